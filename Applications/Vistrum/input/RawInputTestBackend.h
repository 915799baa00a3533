#ifndef RAWINPUTTESTBACKEND_H
#define RAWINPUTTESTBACKEND_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QVector>

#include <linux/input.h>

#include "RawInputBackend.h"

// Devices without hardware: the test lists the devices, and each opened node
// is a packet socket whose other end the test writes evdev events or HID
// reports into, one read's worth per packet. Hot-plug notices on demand.
class RawInputTestBackend : public RawInputBackend
{
public:
    RawInputTestBackend();
    ~RawInputTestBackend() override;

    QList<RawInputDeviceInfo> enumerate() override;
    int openNode(const QByteArray& path, QString* error) override;
    int hotplugFd() const override { return hotplugFd_; }
    bool readHotplug() override;

    void addDevice(const RawInputDeviceInfo& info);
    void removeDevice(const QByteArray& path);
    // Nodes that fail to open, with the reason.
    void failOpen(const QByteArray& path, const QString& error);
    // A hot-plug notice, as when a node comes or goes.
    void announce();
    // One read's worth for an open node; false when the node is not open.
    bool send(const QByteArray& path, const QByteArray& bytes);
    bool sendEvents(const QByteArray& path, const QVector<input_event>& events);
    // Whether the engine still holds the node open.
    bool isOpen(const QByteArray& path);
    int openCount() const;

    static input_event event(int type, int code, int value);

private:
    mutable QMutex lock_;
    QList<RawInputDeviceInfo> devices_;
    QHash<QByteArray, QString> failures_;
    QHash<QByteArray, int> writers_;
    int opens_ = 0;
    int hotplugFd_ = -1;
};

#endif // RAWINPUTTESTBACKEND_H
