#ifndef RAWINPUTUDEVBACKEND_H
#define RAWINPUTUDEVBACKEND_H

#include <QStringList>
#include <QVector>

#include "RawInputBackend.h"

struct udev;
struct udev_device;
struct udev_monitor;

// The system's input devices: evdev keyboards and mice and hidraw nodes
// listed through libudev from sysfs (nothing is opened to list them), and
// hot-plug notices from the udev monitor, or from inotify on /dev/input and
// /dev where no udev daemon runs.
class RawInputUdevBackend : public RawInputBackend
{
public:
    RawInputUdevBackend();
    ~RawInputUdevBackend() override;

    QList<RawInputDeviceInfo> enumerate() override;
    int openNode(const QByteArray& path, QString* error) override;
    int hotplugFd() const override { return hotplugFd_; }
    bool readHotplug() override;
    QString emptyReason() const override;

    // A sysfs capability bitmap ("120013", or words of "ffff 0 ..." with the
    // highest first) as a bit list; bits past what the text holds are clear.
    static QVector<quint64> parseBitmap(const QByteArray& text);
    static bool testBit(const QVector<quint64>& bits, int bit);
    // "0003:0000046D:0000C227" into bus, vendor and product; false when malformed.
    static bool parseHidId(const QByteArray& text, int* bus, int* vendor, int* product);

private:
    void enumerateEvdev(QList<RawInputDeviceInfo>* out);
    void enumerateHidraw(QList<RawInputDeviceInfo>* out);
    static QString databaseName(udev_device* dev);
    void watchInputFolder();

    udev* enumerator_ = nullptr;
    // Device nodes the last enumerate saw, listed or not.
    int eventNodes_ = 0;
    int hidrawNodes_ = 0;
    udev* monitorContext_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int hotplugFd_ = -1;
    int inotifyFd_ = -1;
    int inputWatch_ = -1;
    int devWatch_ = -1;
};

#endif // RAWINPUTUDEVBACKEND_H
