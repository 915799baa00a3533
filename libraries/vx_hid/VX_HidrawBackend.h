#pragma once

#include "VX_HidBackend.h"

#include <QMutex>

// hidapi on Linux hidraw. Enumeration reads sysfs only; devices are opened on
// the first write and never grabbed.
class VX_HidrawBackend : public VX_HidBackend
{
public:
    // The folder whose listing tells whether to walk the devices again.
    explicit VX_HidrawBackend(const QByteArray& nodes = QByteArrayLiteral("/sys/class/hidraw"));

    QVector<VX_HidDeviceInfo> enumerate() override;
    bool mayHaveChanged() override;
    void* open(const QString& path) override;
    int write(void* handle, const unsigned char* data, int length) override;
    void close(void* handle) override;

    // The hidraw nodes the kernel lists now: names and node numbers, which
    // it gives anew to every device. Empty when there is no such folder.
    static QByteArray listing(const char* folder = "/sys/class/hidraw");

private:
    QMutex mutex;  // hidapi's enumeration and open share global state
    const QByteArray nodes;
    // The last enumeration and the listing it was made for: hidapi walks
    // udev's view of every node, while the listing costs one directory read.
    QVector<VX_HidDeviceInfo> lastList;
    QByteArray lastListing;
    bool enumerated = false;
};
