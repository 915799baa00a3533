/*
 * An in-memory backend that installs itself in the hub on construction and puts the former one
 * back on destruction. Devices added here are listed and can be opened, and accepted writes are
 * recorded with their path. Adding or removing a device refreshes the hub at once while
 * autoRefresh is set. Opens can be made to fail and enumerations to block. The mutex must be free
 * when the hub is called, since a refresh comes back into enumerate() and close().
 */
#include "VX_HidTestBackend.h"

#include "VX_HidHub.h"

VX_HidTestBackend::VX_HidTestBackend()
{
    // Read before the switch, or it would be this object itself.
    previous = VX_HidHub::instance()->backend();
    VX_HidHub::instance()->setBackend(this);
}

VX_HidTestBackend::~VX_HidTestBackend()
{
    VX_HidHub* hub = VX_HidHub::instance();
    // A backend installed later is left in place. Otherwise the switch takes all devices offline,
    // which closes their handles through this object, so it must precede deleting what remains.
    if (hub->backend() == this)
        hub->setBackend(previous);
    qDeleteAll(handles);
}

QString VX_HidTestBackend::addDevice(quint16 vendorId, quint16 productId, const QString& product,
                                     const QString& serialNumber)
{
    VX_HidDeviceInfo info;
    info.vendorId = vendorId;
    info.productId = productId;
    info.product = product;
    info.manufacturer = QStringLiteral("Test");
    info.serialNumber = serialNumber;
    info.interfaceNumber = 0;
    info.usagePage = 0xFF00;
    info.usage = 1;
    return addDevice(info);
}

QString VX_HidTestBackend::addDevice(VX_HidDeviceInfo info)
{
    {
        QMutexLocker lock(&mutex);
        if (info.path.isEmpty())
            info.path = QStringLiteral("test:%1").arg(nextPath++);
        present.append(info);
    }
    changed();
    return info.path;
}

void VX_HidTestBackend::removeDevice(const QString& path)
{
    {
        QMutexLocker lock(&mutex);
        // Walks backwards so that removing an entry does not shift those still to be checked;
        // every entry with the path goes.
        for (int i = present.size() - 1; i >= 0; --i) {
            if (present[i].path == path)
                present.remove(i);
        }
    }
    changed();
}

void VX_HidTestBackend::setAutoRefresh(bool on)
{
    QMutexLocker lock(&mutex);
    autoRefresh = on;
}

void VX_HidTestBackend::changed()
{
    bool now;
    {
        QMutexLocker lock(&mutex);
        now = autoRefresh;
    }
    // While another backend is installed, changes here do not concern the hub.
    if (now && VX_HidHub::instance()->backend() == this)
        VX_HidHub::instance()->refresh();
}

QList<QByteArray> VX_HidTestBackend::writes(const QString& path) const
{
    QMutexLocker lock(&mutex);
    QList<QByteArray> list;
    for (const auto& w : written) {
        if (w.first == path)
            list.append(w.second);
    }
    return list;
}

void VX_HidTestBackend::clearWrites()
{
    QMutexLocker lock(&mutex);
    written.clear();
}

int VX_HidTestBackend::openHandles() const
{
    QMutexLocker lock(&mutex);
    return handles.size();
}

void VX_HidTestBackend::setOpenFails(bool fail)
{
    QMutexLocker lock(&mutex);
    openFails = fail;
}

void VX_HidTestBackend::setEnumerateHangs(bool hang)
{
    QMutexLocker lock(&mutex);
    enumerateHangs = hang;
    if (!hang)
        released.wakeAll();
}

int VX_HidTestBackend::hangingCalls() const
{
    QMutexLocker lock(&mutex);
    return hanging;
}

QVector<VX_HidDeviceInfo> VX_HidTestBackend::enumerate()
{
    QMutexLocker lock(&mutex);
    if (enumerateHangs) {
        ++hanging;
        // Waiting releases the mutex, so setEnumerateHangs(false) can get in; the loop checks
        // again after each wakeup. Meanwhile hangingCalls() counts this call.
        while (enumerateHangs)
            released.wait(&mutex);
        --hanging;
    }
    return present;
}

void* VX_HidTestBackend::open(const QString& path)
{
    QMutexLocker lock(&mutex);
    if (openFails)
        return nullptr;
    for (const VX_HidDeviceInfo& info : qAsConst(present)) {
        if (info.path == path) {
            Handle* h = new Handle{path};
            handles.append(h);
            return h;
        }
    }
    return nullptr;
}

int VX_HidTestBackend::write(void* handle, const unsigned char* data, int length)
{
    QMutexLocker lock(&mutex);
    Handle* h = static_cast<Handle*>(handle);
    // Only the pointer is compared, so a handle already closed is refused without being read.
    if (!handles.contains(h))
        return -1;
    bool there = false;
    for (const VX_HidDeviceInfo& info : qAsConst(present))
        there = there || info.path == h->path;
    // A removed device fails the write even though its handle is still open, as after unplugging.
    if (!there)
        return -1;
    written.append({h->path, QByteArray(reinterpret_cast<const char*>(data), length)});
    return length;
}

void VX_HidTestBackend::close(void* handle)
{
    QMutexLocker lock(&mutex);
    Handle* h = static_cast<Handle*>(handle);
    // Deletes only a handle still listed, so closing twice does nothing.
    if (handles.removeOne(h))
        delete h;
}
