/*
 * Guards a device's info and its write handle with one mutex, so getters and writes may come from
 * different threads. The first write() opens the path through the hub's current backend; the
 * handle then stays open until a write fails, the path changes, the device goes offline or the
 * object is destroyed. The hub calls setInfo(), setOnline() and setOffline(), which change state
 * but emit nothing; announcing is left to the hub.
 */
#include "VX_HidDevice.h"

#include "VX_HidBackend.h"
#include "VX_HidHub.h"

#include <QDebug>

VX_HidDevice::VX_HidDevice(const VX_HidDeviceInfo& info, const QString& id, const QString& key)
    : deviceInfo(info), key(key)
{
    setObjectName(id);
}

VX_HidDevice::~VX_HidDevice()
{
    QMutexLocker lock(&mutex);
    closeHandleLocked();
}

quint16 VX_HidDevice::vendorId() const { QMutexLocker l(&mutex); return deviceInfo.vendorId; }
quint16 VX_HidDevice::productId() const { QMutexLocker l(&mutex); return deviceInfo.productId; }
QString VX_HidDevice::manufacturer() const { QMutexLocker l(&mutex); return deviceInfo.manufacturer; }
QString VX_HidDevice::serialNumber() const { QMutexLocker l(&mutex); return deviceInfo.serialNumber; }
QString VX_HidDevice::path() const { QMutexLocker l(&mutex); return deviceInfo.path; }
int VX_HidDevice::interfaceNumber() const { QMutexLocker l(&mutex); return deviceInfo.interfaceNumber; }
quint16 VX_HidDevice::usagePage() const { QMutexLocker l(&mutex); return deviceInfo.usagePage; }
quint16 VX_HidDevice::usage() const { QMutexLocker l(&mutex); return deviceInfo.usage; }
VX_HidDeviceInfo VX_HidDevice::info() const { QMutexLocker l(&mutex); return deviceInfo; }

QString VX_HidDevice::productName() const
{
    QMutexLocker l(&mutex);
    if (!deviceInfo.product.isEmpty())
        return deviceInfo.product;
    // Without a product name the ids are shown as four hex digits each: 0x12 and 0xab34 give "HID
    // device 0012:ab34".
    return QStringLiteral("HID device %1:%2")
        .arg(deviceInfo.vendorId, 4, 16, QLatin1Char('0'))
        .arg(deviceInfo.productId, 4, 16, QLatin1Char('0'));
}

bool VX_HidDevice::online() const
{
    // Read without the mutex, so asking does not wait for a write in progress.
    return isOnline.load();
}

int VX_HidDevice::write(const QByteArray& report)
{
    return write(reinterpret_cast<const unsigned char*>(report.constData()), report.size());
}

int VX_HidDevice::write(const unsigned char* data, int length)
{
    if (!data || length <= 0)
        return -1;
    QMutexLocker lock(&mutex);
    // Checked under the mutex that setOffline() also takes: a write either ends before the handle
    // is closed or finds the device offline and opens nothing.
    if (!isOnline.load())
        return -1;
    if (!handle) {
        VX_HidBackend* backend = VX_HidHub::instance()->backend();
        handle = backend ? backend->open(deviceInfo.path) : nullptr;
        if (!handle) {
            // Frames come many times a second: say it once per presence.
            if (!openWarned)
                qWarning() << "vx_hid: cannot open" << deviceInfo.path;
            openWarned = true;
            return -1;
        }
        // The hub's backend can be replaced later, but the handle must be written and closed by
        // the one that opened it.
        handleOwner = backend;
    }
    int written = handleOwner->write(handle, data, length);
    if (written < 0) {
        if (!writeWarned)
            qWarning() << "vx_hid: write failed on" << deviceInfo.path;
        writeWarned = true;
        closeHandleLocked();  // reopened by the next write
    }
    return written;
}

bool VX_HidDevice::subscribe(QObject* receiver, const char* member)
{
    return VX_HidHub::instance()->subscribe(receiver, member);
}

QList<VX_HidDevice*> VX_HidDevice::devices()
{
    return VX_HidHub::instance()->devices();
}

void VX_HidDevice::setInfo(const VX_HidDeviceInfo& info)
{
    QMutexLocker lock(&mutex);
    // An open handle belongs to the old path; the next write opens the new one.
    if (info.path != deviceInfo.path)
        closeHandleLocked();
    deviceInfo = info;
}

void VX_HidDevice::setOnline()
{
    QMutexLocker lock(&mutex);
    // A new presence may warn again about a failed open or write.
    openWarned = false;
    writeWarned = false;
    isOnline.store(true);
}

void VX_HidDevice::setOffline()
{
    QMutexLocker lock(&mutex);
    isOnline.store(false);
    closeHandleLocked();
}

// The caller holds the mutex. Both pointers are cleared, so a second call does nothing.
void VX_HidDevice::closeHandleLocked()
{
    if (handle && handleOwner)
        handleOwner->close(handle);
    handle = nullptr;
    handleOwner = nullptr;
}
