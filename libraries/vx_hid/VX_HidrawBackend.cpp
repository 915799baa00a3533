#include "VX_HidrawBackend.h"

#include <hidapi.h>

static QString fromWide(const wchar_t* s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

QVector<VX_HidDeviceInfo> VX_HidrawBackend::enumerate()
{
    QMutexLocker lock(&mutex);
    QVector<VX_HidDeviceInfo> list;
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next) {
        if (!d->path)
            continue;
        VX_HidDeviceInfo info;
        info.path = QString::fromLocal8Bit(d->path);
        info.vendorId = d->vendor_id;
        info.productId = d->product_id;
        info.serialNumber = fromWide(d->serial_number);
        info.manufacturer = fromWide(d->manufacturer_string);
        info.product = fromWide(d->product_string);
        info.interfaceNumber = d->interface_number;
        info.usagePage = d->usage_page;
        info.usage = d->usage;
        list.append(info);
    }
    hid_free_enumeration(all);
    return list;
}

void* VX_HidrawBackend::open(const QString& path)
{
    QMutexLocker lock(&mutex);
    return hid_open_path(path.toLocal8Bit().constData());
}

int VX_HidrawBackend::write(void* handle, const unsigned char* data, int length)
{
    if (!handle)
        return -1;
    return hid_write(static_cast<hid_device*>(handle), data, size_t(length));
}

void VX_HidrawBackend::close(void* handle)
{
    if (!handle)
        return;
    QMutexLocker lock(&mutex);
    hid_close(static_cast<hid_device*>(handle));
}
