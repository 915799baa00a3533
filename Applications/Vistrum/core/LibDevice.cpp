#include "LibDevice.h"

#include "EventBase.h"
#include "Events.h"
#include "LibThreadState.h"

#include <QDebug>

namespace {

QString latin1UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
}

// A null answer means success; any text, even an empty one, is an error.
QString errorText(const char* text)
{
    if (!text)
        return QString();
    const QString s = QString::fromUtf8(text);
    return s.isNull() ? QStringLiteral("") : s;
}

// Locks the object that announces a device (the caller unlocks); null, and
// said, when it is gone.
LibObject* lockAnnouncer(const char* where, const QByteArray& devid, const AppId& announcer)
{
    LibObject* owner = announcer.lockLibObject();
    if (!owner)
        qCritical("%s(%s): parent_id.lock() failed (%d)%s", where, devid.constData(), announcer.toInt(),
                  announcer.hasLibObject() ? "" : " (no LibObject)");
    return owner;
}

// Sizes the scene and the frames can be made in: 1..4096 pixels a side and
// a depth the frame formats know (0: listed, never selectable).
bool acceptableGeometry(int width, int height, int depth)
{
    const bool sides = width >= 1 && width <= 4096 && height >= 1 && height <= 4096;
    return sides && (depth == 0 || depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32);
}

} // namespace

LibDevice::LibDevice(AppId id_, const QByteArray& devid_, QObject* library)
    : LibObject(id_, latin1UpToNul(devid_), nullptr, library)
    , devid(devid_)
{
}

LibDevice::~LibDevice()
{
    if (held_)
        unlock();
}

QString LibDevice::pointerName(const QByteArray& devid)
{
    QString name = latin1UpToNul(devid);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name;
}

LibDevicePointer::Ref LibDevice::findPointer() const
{
    // The announcer is the library object or one of its plug-in-side descendants.
    LibObject* owner = qobject_cast<LibObject*>(parent());
    if (!owner)
        return LibDevicePointer::Ref();
    const QString name = objectName();
    if (LibDevicePointer::Ref p = pointersOf(owner).find(name))
        return p;
    const QList<LibObject*> below = owner->findChildren<LibObject*>();
    for (LibObject* o : below) {
        if (LibDevicePointer::Ref p = pointersOf(o).find(name))
            return p;
    }
    return LibDevicePointer::Ref();
}

void LibDevice::dropPointer()
{
    LibObject* owner = qobject_cast<LibObject*>(parent());
    if (!owner)
        return;
    const QString name = objectName();
    if (pointersOf(owner).take(name))
        return;
    const QList<LibObject*> below = owner->findChildren<LibObject*>();
    for (LibObject* o : below) {
        if (pointersOf(o).take(name))
            return;
    }
}

vx_device* LibDevice::lockDevice()
{
    LibDevicePointer::Ref p = findPointer();
    if (!p)
        return nullptr;
    vx_device* record = p->lock();
    if (record)
        held_ = p;
    return record;
}

vx_object_calltable* LibDevice::lock()
{
    vx_device* record = lockDevice();
    return record ? &record->object_table : nullptr;
}

void LibDevice::unlock()
{
    // The pointer held since lockDevice(): it may have left the map meanwhile.
    LibDevicePointer::Ref p = held_;
    held_.reset();
    if (p)
        p->unlock();
}

vx_device_calltable* LibDevice::lockDeviceTable()
{
    vx_device* record = lockDevice();
    return record ? &record->device_table : nullptr;
}

QString LibDevice::init()
{
    vx_device* record = lockDevice();
    if (!record) {
        // Left before its host objects were made: let it arrive again later.
        dropPointer();
        return tr("can't find device %1").arg(QString::fromUtf8(devid));
    }
    obj = record->obj;
    unlock();
    return LibObject::init();
}

QString LibDevice::open()
{
    vx_device_calltable* table = lockDeviceTable();
    if (!table)
        return QString();
    QString error;
    if (table->obj_open)
        error = errorText(table->obj_open(obj));
    unlock();
    return error;
}

void LibDevice::render(const QImage& frame)
{
    vx_device_calltable* table = lockDeviceTable();
    if (!table)
        return;
    if (table->obj_render_qimage) {
        QImage copy = frame;
        const char* text = table->obj_render_qimage(obj, &copy);
        // Read before the guard goes: the text belongs to the plug-in.
        if (text && *text)
            qWarning("%s: %s", devid.constData(), text);
    }
    unlock();
}

bool LibDevice::close()
{
    vx_device_calltable* table = lockDeviceTable();
    if (!table)
        return true;
    bool ok = true;
    if (table->obj_close) {
        if (const char* text = table->obj_close(obj)) {
            qDebug() << objectName() << "failed to close:" << QString::fromLatin1(text);
            ok = false;
        }
    }
    unlock();
    return ok;
}

bool LibDevice::handleEvent(QEvent* event)
{
    if (LibObject::handleEvent(event))
        return true;
    if (int(event->type()) < int(QEvent::User))
        return false;

    const QEvent::Type type = event->type();
    if (type == EventDeviceOpen::type()) {
        const QString error = open();
        if (!error.isNull()) {
            qWarning("Failed to open device \"%s\": \"%s\"\n", devid.constData(), error.toUtf8().constData());
            // The device stays, closed, so that selecting it again retries;
            // the GUI side stops showing it as current.
            id.postAppEvent(new EventDeviceClose(id), EventDeviceClose::priority());
        }
        return true;
    }
    if (type == EventDeviceClose::type()) {
        close();
        return true;
    }
    if (type == EventRender::type()) {
        render(static_cast<EventRender*>(event)->frame);
        return true;
    }
    if (type == EventDeviceDestroy::type()) {
        close();
        dropPointer();
        deleteLater();
        return true;
    }
    EventBase::warnUnhandled("LibDevice::event() unhandled user event", event, this);
    return false;
}

// ---- host callback codes 9 and 10 ----------------------------------------------

void LibDevice::arrive(int id, const void* obj, vx_device* record)
{
    Q_UNUSED(obj)
    if (!record || !record->devid)
        return;
    const QByteArray devid(record->devid);
    if (!acceptableGeometry(record->width, record->height, record->depth)) {
        qWarning("LibDevice::arrive(%s): refused: %dx%d pixels, depth %d", devid.constData(), record->width,
                 record->height, record->depth);
        return;
    }
    // Before the registry lock: the look-up may wait for the loader's.
    if (inCrashedImage(*record)) {
        qWarning("LibDevice::arrive(%s): refused: it lies in the code of a plug-in image that crashed",
                 devid.constData());
        return;
    }
    const QString name = pointerName(devid);
    const AppId announcer(id);
    LibObject* owner = lockAnnouncer("LibDevice::arrive", devid, announcer);
    if (!owner)
        return;
    const LibDevicePointer::Ref made = pointersOf(owner).add(record, name);
    AppId::unlock();
    if (!made)
        return; // announced before and not yet gone
    announcer.postAppEvent(new EventCreateAppDevice(devid, QString::fromUtf8(record->name ? record->name : ""),
                                                    record->width, record->height, record->depth,
                                                    record->noauto == 0, QImage()),
                           EventCreateAppDevice::priority());
}

void LibDevice::leave(int id, const void* obj, vx_device* record)
{
    Q_UNUSED(obj)
    if (!record || !record->devid)
        return;
    const QByteArray devid(record->devid);
    const QString name = pointerName(devid);
    const AppId announcer(id);
    LibObject* owner = lockAnnouncer("LibDevice::leave", devid, announcer);
    if (!owner)
        return;
    const LibDevicePointer::Ref pointer = pointersOf(owner).find(name);
    AppId::unlock();
    if (!pointer)
        return;
    // Not under the registry lock: a device call in progress may need it
    // for a callback of its own before it lets go of the record.
    pointer->clear();
    announcer.postAppEvent(new EventDestroyAppDevice(devid), EventDestroyAppDevice::priority());
}

bool LibDevice::inCrashedImage(const vx_device& record)
{
    const vx_device_calltable& t = record.device_table;
    return LibThreadState::anyInCrashedImage(&record, t.obj_open, t.obj_render_qimage, t.obj_render_argb32,
                                             t.obj_render_mono, t.obj_get_backlight, t.obj_set_backlight,
                                             t.obj_close)
           || LibObject::inCrashedImage(record.object_table);
}

LibDevicePointer::Map& LibDevice::pointersOf(LibObject* announcer)
{
    return announcer->devicePointers;
}
