/*
 * Lists, opens and writes to HID devices through hidapi, and spares itself needless walks: the
 * text of a directory listing serves as a fingerprint, and enumerate() returns its stored list
 * while that text stays the same. mayHaveChanged() makes the same comparison but stores nothing,
 * so the next enumerate() still notices the change. Enumerating, opening and closing take turns on
 * one mutex; write() does not take it.
 */
#include "VX_HidrawBackend.h"

#include <hidapi.h>

#include <dirent.h>

static QString fromWide(const wchar_t* s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

QByteArray VX_HidrawBackend::listing(const char* folder)
{
    QByteArray text;
    DIR* dir = ::opendir(folder);
    if (!dir)
        return text;
    while (const dirent* entry = ::readdir(dir)) {
        text += entry->d_name;
        text += ' ';
        text += QByteArray::number(quint64(entry->d_ino));
        text += '\n';
    }
    ::closedir(dir);
    return text;
}

VX_HidrawBackend::VX_HidrawBackend(const QByteArray& nodes)
    : nodes(nodes)
{
}

bool VX_HidrawBackend::mayHaveChanged()
{
    QMutexLocker lock(&mutex);
    // The flag covers the time before the first walk: with no folder the listing is empty, just
    // like the initial lastListing.
    return !enumerated || listing(nodes.constData()) != lastListing;
}

QVector<VX_HidDeviceInfo> VX_HidrawBackend::enumerate()
{
    QMutexLocker lock(&mutex);
    // Taken before the walk, so a node that appears during it makes the next listing differ and
    // the devices are walked again.
    const QByteArray now = listing(nodes.constData());
    if (enumerated && now == lastListing)
        return lastList;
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
    lastList = list;
    lastListing = now;
    enumerated = true;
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
