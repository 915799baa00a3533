#pragma once

#include <QString>

// What a backend reports about one HID device; the path is the backend's
// handle for opening it and may change when the device is plugged in again.
struct VX_HidDeviceInfo
{
    QString path;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serialNumber;
    QString manufacturer;
    QString product;
    int interfaceNumber = -1;
    quint16 usagePage = 0;
    quint16 usage = 0;
};
