#pragma once

#include "VX_HidBackend.h"

#include <QMutex>

// hidapi on Linux hidraw. Enumeration reads sysfs only; devices are opened on
// the first write and never grabbed.
class VX_HidrawBackend : public VX_HidBackend
{
public:
    QVector<VX_HidDeviceInfo> enumerate() override;
    void* open(const QString& path) override;
    int write(void* handle, const unsigned char* data, int length) override;
    void close(void* handle) override;

private:
    QMutex mutex;  // hidapi's enumeration and open share global state
};
