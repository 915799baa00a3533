/*
 * Keeps track of the one current output device and tells the plug-in half, by events posted to the
 * shared id, to open, close or destroy it. A device announces itself to the main window once its
 * creation event has been handled, and can be selected from then on. Selecting does not wait for
 * the plug-in: the device counts as current at once, and a close event coming back takes that away
 * again.
 */
#include "AppDevice.h"

#include "AppGlobals.h"
#include "EventBase.h"
#include "Events.h"
#include "CoreHost.h"

#include <QCoreApplication>

#include <QDebug>

namespace {

AppDevice* currentDevice = nullptr;

QString nameFromDevid(const QByteArray& devid)
{
    // Only the bytes before the first NUL name the object; devid itself keeps them all.
    const int nul = devid.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? devid : devid.left(nul));
}

} // namespace

AppDevice::AppDevice(QObject* library, const QByteArray& devid_, const QString& name_, int width_, int height_,
                     int depth_, bool autoSelect_, const QImage& logo_)
    : AppObject(library)
    , devid(devid_)
    , name(name_)
    , width(width_)
    , height(height_)
    , depth(depth_)
    , logo(logo_)
    , autoSelect(autoSelect_)
{
    setObjectName(nameFromDevid(devid));
}

AppDevice::AppDevice()
    : AppObject(nullptr)
    , name(tr("(no device)"))
    , width(320)
    , height(240)
    , depth(32)
    , autoSelect(true)
{
}

AppDevice::~AppDevice()
{
    if (currentDevice == this)
        currentDevice = nullptr;
}

AppDevice* AppDevice::current()
{
    if (currentDevice)
        return currentDevice;
    // Made on first use and never deleted. Having no parent, it fails isUsable(), so setCurrent()
    // refuses it.
    static AppDevice* placeholder = new AppDevice();
    return placeholder;
}

bool AppDevice::isUsable() const
{
    return depth != 0 && parent() && id != 0;
}

bool AppDevice::setCurrent(AppDevice* device)
{
    // Checked before anything is closed, so a refused device leaves the current one open.
    if (device && !device->isUsable())
        return false;
    if (currentDevice) {
        // The close is posted before the open below; choosing the current device again therefore
        // closes and reopens it.
        currentDevice->id.postLibEvent(new EventDeviceClose(currentDevice->id), EventDeviceClose::priority());
        currentDevice = nullptr;
    }
    if (!device)
        return true;
    currentDevice = device;
    device->id.postLibEvent(new EventDeviceOpen(device->id), EventDeviceOpen::priority());
    return true;
}

void AppDevice::term()
{
    if (!id.isValid()) {
        qWarning() << "AppDevice::term()" << metaObject()->className() << objectName() << "not initialized";
        return;
    }
    id.postLibEvent(new EventDeviceDestroy(devid), EventDeviceDestroy::priority());
    AppObject::term();
}

bool AppDevice::event(QEvent* event)
{
    if (AppObject::event(event)) {
        // Only now can the device be opened: tell the main window's device list.
        CoreHost* host = coreHost();
        if (event->type() == EventObjectCreated::type() && host)
            QCoreApplication::postEvent(host->eventTarget(), new EventDeviceCreate(id, devid),
                                        EventDeviceCreate::priority());
        return true;
    }
    if (int(event->type()) < int(QEvent::User))
        return false;
    // Another device may have been chosen since the open was posted; the comparison below keeps a
    // late close from clearing that one.
    if (event->type() == EventDeviceClose::type()) {
        // The plug-in side could not open the device: it is not shown as
        // current any more, and selecting it again retries the open.
        if (currentDevice == this)
            currentDevice = nullptr;
        return true;
    }
    EventBase::warnUnhandled("AppDevice::event() unhandled user event", event, this);
    return false;
}
