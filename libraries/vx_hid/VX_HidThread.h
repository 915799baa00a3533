#pragma once

#include <QMutex>
#include <QThread>

// The HID library's thread: watches the backend for devices coming and going
// (a cheap sysfs listing every poll interval) until asked to quit; then every
// device goes offline.
class VX_HidThread : public QThread
{
    Q_OBJECT

public:
    explicit VX_HidThread(QObject* parent = nullptr);
    ~VX_HidThread() override;

    int pollInterval() const;
    // Before start(); default 1000. 0: no polls of its own, only poll().
    void setPollInterval(int ms);

    // Gives up on a thread that does not end (stuck in its backend): it
    // loses its parent, so no owner's destructor waits for it, and deletes
    // itself once it has ended. Returns at once.
    static void leave(VX_HidThread* thread);

public slots:
    // One poll now, from any thread: the cheap look happens in the caller's
    // thread, and only a change wakes this one to walk the devices.
    void poll();

protected:
    void run() override;

private:
    int interval = 1000;
    QMutex agentMutex;
    QObject* agent = nullptr;  // lives in the thread while it runs
};
