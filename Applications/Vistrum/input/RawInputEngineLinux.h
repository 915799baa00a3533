#ifndef RAWINPUTENGINELINUX_H
#define RAWINPUTENGINELINUX_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>

#include "RawInputEngine.h"

class EvdevTranslator;
class QThread;
class RawInputBackend;
class RawInputDeviceLinux;

// The engine on Linux: one thread that polls an eventfd (stop, or the set
// of open nodes changed), the backend's hot-plug descriptor and the nodes of
// the monitored devices, and hands what it reads to their devices. Only the
// nodes of monitored devices are open, and only while they are monitored.
class RawInputEngineLinux : public RawInputEngine
{
public:
    // Takes the backend; without one, RawInputBackend::create() gives it.
    explicit RawInputEngineLinux(AppRawInput* owner, RawInputBackend* backend = nullptr);
    // Wakes the thread and waits for it up to kStopWaitMs; one that has not
    // ended by then is given up (left running: it is never terminated).
    ~RawInputEngineLinux() override;

    void clear() override;
    void scan() override;
    QString emptyReason() const override { return emptyReason_; }

    // Sets the device's monitored flag, then opens the nodes of the
    // monitored devices and closes the others, under the lock.
    void setMonitored(RawInputDeviceLinux* device, bool on);

    bool threadRunning() const;
    // The paths of the open nodes (takes the lock).
    QList<QByteArray> openNodes();
    RawInputBackend* backend() const { return backend_; }

private:
    struct Node
    {
        QByteArray path;
        int fd = -1;
        bool hidraw = false;
        EvdevTranslator* evdev = nullptr;
    };

    void run();
    void wake();
    void syncNodes(); // the lock is held
    void closeNode(Node& node);
    // Reads what the node has; false when the node is gone. The lock is held.
    bool readNode(Node& node);
    QList<RawInputDeviceLinux*> devicesAt(const QByteArray& path) const;

    RawInputBackend* backend_;
    // How long the destructor waits for the thread before giving it up.
    static constexpr unsigned long kStopWaitMs = 1000;
    QThread* thread_ = nullptr;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    int generation_ = 0;
    QList<Node> nodes_;
    QString emptyReason_;
};

#endif // RAWINPUTENGINELINUX_H
