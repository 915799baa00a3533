#ifndef RAWINPUTENGINE_H
#define RAWINPUTENGINE_H

#include <QList>
#include <QMutex>
#include <QString>

class AppRawInput;
class RawInputDevice;

// The list of input devices and its lock. The lock is not recursive: what
// holds it must not call anything that takes it again.
class RawInputEngine
{
public:
    explicit RawInputEngine(AppRawInput* owner);
    virtual ~RawInputEngine();

    // Deletes every device.
    virtual void clear();
    // Appends the devices found; the base finds none.
    virtual void scan();
    // For the user: why the last scan found no device (GUI thread, as scan).
    virtual QString emptyReason() const;

    QMutex mutex;
    AppRawInput* owner;
    QList<RawInputDevice*> devices;

protected:
    // The base clear, for a caller that holds the lock.
    void deleteDevices();
};

#endif // RAWINPUTENGINE_H
