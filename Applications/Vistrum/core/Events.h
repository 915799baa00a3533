#ifndef EVENTS_H
#define EVENTS_H

#include "EventBase.h"
#include "EventRawInput.h"
#include "EventRawInputRefresh.h"
#include "LibSetupItem.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

// The messages between the two halves of an object pair, and the few posted
// directly to the main window, the input model or the debug dialog.
// Each is created with new, posted once, and deleted by the queue or the registry.

// The plug-in-side twin exists (plug-in to GUI).
class EventObjectCreated : public EventBase
{
    VX_MESSAGE(EventObjectCreated, 0)
public:
    explicit EventObjectCreated(int id_);

    int id;
};

// Terminate the plug-in-side twin (GUI to plug-in).
class EventObjectDestroy : public EventBase
{
    VX_MESSAGE(EventObjectDestroy, 0)
public:
    EventObjectDestroy() : EventBase(type()) {}
};

// Enumerate setup items, or: enumeration finished.
class EventSetupItemEnum : public EventBase
{
    VX_MESSAGE(EventSetupItemEnum, 0)
public:
    EventSetupItemEnum() : EventBase(type()) {}
};

// One enumerated setup item (plug-in to GUI).
class EventSetupItem : public EventBase
{
    VX_MESSAGE(EventSetupItem, 0)
public:
    explicit EventSetupItem(const LibSetupItem& item_);

    LibSetupItem item;
};

// A changed setup value, either way.
class EventSetupItemRefresh : public EventBase
{
    VX_MESSAGE(EventSetupItemRefresh, 0)
public:
    explicit EventSetupItemRefresh(const LibSetupItem& item_);

    LibSetupItem item;
};

// End of the setup handshake, either way.
class EventSetupComplete : public EventBase
{
    VX_MESSAGE(EventSetupComplete, 0)
public:
    explicit EventSetupComplete(int id_);

    int id;
};

// Notification bits for a plug-in-side object.
class EventNotify : public EventBase
{
    VX_MESSAGE(EventNotify, 0)
public:
    EventNotify(int note_, int param_);

    int note;
    int param;
    // The state the broadcast announces, read once for all its objects;
    // null: each object reads it from AppState.
    const vx_systemstate_t* sampled = nullptr;
};

// Ask the plug-in for its polling interval.
class EventRequestPolling : public EventBase
{
    VX_MESSAGE(EventRequestPolling, 0)
public:
    EventRequestPolling() : EventBase(type()) {}
};

// Read the plug-in's class list again.
class EventLoadClassList : public EventBase
{
    VX_MESSAGE(EventLoadClassList, 0)
public:
    EventLoadClassList() : EventBase(type()) {}
};

// The plug-in asks to be unloaded.
class EventRequestUnload : public EventBase
{
    VX_MESSAGE(EventRequestUnload, 0)
public:
    explicit EventRequestUnload(const QString& reason_);

    QString reason;
};

// The plug-in asks for another layout.
class EventLayoutLoad : public EventBase
{
    VX_MESSAGE(EventLayoutLoad, 0)
public:
    explicit EventLayoutLoad(const QString& path_);

    QString path;
};

// The layout folder or file changed.
class EventLayoutChanged : public EventBase
{
    VX_MESSAGE(EventLayoutChanged, 0)
public:
    EventLayoutChanged(const QString& dir_, const QString& name_);

    QString dir;
    QString name;
};

// The layout was saved.
class EventLayoutSaved : public EventBase
{
    VX_MESSAGE(EventLayoutSaved, 0)
public:
    EventLayoutSaved(const QString& dir_, const QString& name_);

    QString dir;
    QString name;
};

// The plug-in is bound and its classes are read.
class EventLibraryLoaded : public EventBase
{
    VX_MESSAGE(EventLibraryLoaded, 0)
public:
    EventLibraryLoaded() : EventBase(type()) {}
};

// A library thread's word about itself to its library's GUI side (plug-in
// to GUI): the file did not load, the plug-in's error text after binding,
// bound, the event loop has ended, or the plug-in crashed.
class EventLibraryThread : public EventBase
{
    VX_MESSAGE(EventLibraryThread, 0)
public:
    enum Step { LoadFailed, BindResult, Bound, LoopEnded, Crashed };
    EventLibraryThread(Step step_, int run_, const QString& error_ = QString());

    Step step;
    // The run (RunIds) that reports: one that has ended changes nothing.
    int run;
    // The error text for LoadFailed and BindResult (empty: bound without one).
    QString error;
};

// A class the plug-in offers.
class EventClassLoaded : public EventBase
{
    VX_MESSAGE(EventClassLoaded, 0)
public:
    EventClassLoaded(const QString& id_, const QString& path_, const QString& name_, int width_, int height_);

    QString id;
    QString path;
    QString name;
    int width;
    int height;
};

// A class the plug-in no longer offers.
class EventClassRemoved : public EventBase
{
    VX_MESSAGE(EventClassRemoved, 0)
public:
    explicit EventClassRemoved(const QString& id_);

    QString id;
};

// Create the plug-in object of a layout instance.
class EventCreateInstance : public EventBase
{
    VX_MESSAGE(EventCreateInstance, 0)
public:
    EventCreateInstance(const QString& classId_, int instanceId_, const QString& instanceName_);

    QString classId;
    int instanceId;
    QString instanceName;
};

// Terminate a layout instance.
class EventDestroyInstance : public EventBase
{
    VX_MESSAGE(EventDestroyInstance, 0)
public:
    explicit EventDestroyInstance(int instanceId_);

    int instanceId;
    // On the message to a library that ends instances with what is below
    // them (AppInstance::endInstances): the further instances to end, in
    // this order, after instanceId.
    QVector<int> more;
};

// Render an instance; width or height -1 when not fixed.
class EventInstanceRender : public EventBase
{
    VX_MESSAGE(EventInstanceRender, 0)
public:
    EventInstanceRender(int id_, int width_, int widthUnits_, int widthMod_, int height_, int heightUnits_, int heightMod_);

    int id;
    int width;
    int widthUnits;
    int widthMod;
    int height;
    int heightUnits;
    int heightMod;
};

// A rendered instance image.
class EventInstanceRendered : public EventBase
{
    VX_MESSAGE(EventInstanceRendered, 0)
public:
    EventInstanceRendered(int id_, const QImage& image_, int pluginWidth_, int pluginHeight_);

    int id;
    QImage image;
    int pluginWidth;
    int pluginHeight;
};

// The plug-in asks for a render.
class EventRequestRender : public EventBase
{
    VX_MESSAGE(EventRequestRender, 0)
public:
    explicit EventRequestRender(int id_);

    int id;
};

// Show or hide an instance.
class EventRequestVisibility : public EventBase
{
    VX_MESSAGE(EventRequestVisibility, 0)
public:
    EventRequestVisibility(int id_, bool visible_);

    int id;
    bool visible;
};

// A device arrived (plug-in to GUI).
class EventCreateAppDevice : public EventBase
{
    VX_MESSAGE(EventCreateAppDevice, 2)
public:
    EventCreateAppDevice(const QByteArray& devid_, const QString& name_, int width_, int height_, int depth_, bool autoSelect_, const QImage& logo_);

    QByteArray devid;
    QString name;
    int width;
    int height;
    int depth;
    bool autoSelect;
    QImage logo;
};

// A device left (plug-in to GUI).
class EventDestroyAppDevice : public EventBase
{
    VX_MESSAGE(EventDestroyAppDevice, 2)
public:
    explicit EventDestroyAppDevice(const QByteArray& devid_);

    QByteArray devid;
};

// Create the plug-in-side device.
class EventDeviceCreate : public EventBase
{
    VX_MESSAGE(EventDeviceCreate, 0)
public:
    EventDeviceCreate(int deviceId_, const QByteArray& devid_);

    int deviceId;
    QByteArray devid;
};

// Close and remove a device.
class EventDeviceDestroy : public EventBase
{
    VX_MESSAGE(EventDeviceDestroy, 0)
public:
    explicit EventDeviceDestroy(const QByteArray& devid_);

    QByteArray devid;
};

// Open the new output device.
class EventDeviceOpen : public EventBase
{
    VX_MESSAGE(EventDeviceOpen, 0)
public:
    explicit EventDeviceOpen(int deviceId_);

    int deviceId;
};

// Close the previous output device.
class EventDeviceClose : public EventBase
{
    VX_MESSAGE(EventDeviceClose, 0)
public:
    explicit EventDeviceClose(int deviceId_);

    int deviceId;
};

// The output device's size and depth changed.
class EventDeviceChanged : public EventBase
{
    VX_MESSAGE(EventDeviceChanged, 0)
public:
    EventDeviceChanged(int width_, int height_, int depth_);

    int width;
    int height;
    int depth;
};

// One frame for the output device.
class EventRender : public EventBase
{
    VX_MESSAGE(EventRender, 0)
public:
    EventRender(int deviceId_, const QImage& frame_);

    int deviceId;
    QImage frame;
};

// Watchdog answer of a library.
class EventClearTimeout : public EventBase
{
    VX_MESSAGE(EventClearTimeout, 0)
public:
    explicit EventClearTimeout(const QString& name_);

    QString name;
};

// Start a library.
class EventLibraryStart : public EventBase
{
    VX_MESSAGE(EventLibraryStart, 0)
public:
    explicit EventLibraryStart(int libraryId_);

    int libraryId;
};

// Stop a library.
class EventLibraryStop : public EventBase
{
    VX_MESSAGE(EventLibraryStop, 0)
public:
    explicit EventLibraryStop(int libraryId_);

    int libraryId;
};

// Look for new plug-in files.
class EventRefreshPlugins : public EventBase
{
    VX_MESSAGE(EventRefreshPlugins, 0)
public:
    EventRefreshPlugins() : EventBase(type()) {}
};

// Refresh the debug dialog.
class EventDebugStateRefresh : public EventBase
{
    VX_MESSAGE(EventDebugStateRefresh, 0)
public:
    EventDebugStateRefresh() : EventBase(type()) {}
};

#endif // EVENTS_H
