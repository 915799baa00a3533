#ifndef EVENTS_H
#define EVENTS_H

#include "EventBase.h"
#include "LibSetupItem.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

class LibObject;

// The messages between the two halves of an object pair, and the few posted
// directly to the main window, the input model or the debug dialog.
// Each is created with new, posted once, and deleted by the queue or the registry.

// The plug-in-side twin exists (plug-in to GUI).
class EventObjectCreated : public EventBase
{
public:
    explicit EventObjectCreated(int id_);
    ~EventObjectCreated() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int id;
};

// Terminate the plug-in-side twin (GUI to plug-in).
class EventObjectDestroy : public EventBase
{
public:
    EventObjectDestroy();
    ~EventObjectDestroy() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// Enumerate setup items, or: enumeration finished.
class EventSetupItemEnum : public EventBase
{
public:
    EventSetupItemEnum();
    ~EventSetupItemEnum() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// One enumerated setup item (plug-in to GUI).
class EventSetupItem : public EventBase
{
public:
    explicit EventSetupItem(const LibSetupItem& item_);
    ~EventSetupItem() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    LibSetupItem item;
};

// A changed setup value, either way.
class EventSetupItemRefresh : public EventBase
{
public:
    explicit EventSetupItemRefresh(const LibSetupItem& item_);
    ~EventSetupItemRefresh() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    LibSetupItem item;
};

// End of the setup handshake, either way.
class EventSetupComplete : public EventBase
{
public:
    explicit EventSetupComplete(int id_);
    ~EventSetupComplete() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int id;
};

// Notification bits for a plug-in-side object.
class EventNotify : public EventBase
{
public:
    EventNotify(int note_, int param_);
    ~EventNotify() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int note;
    int param;
    // A broadcast's one message for a thread: every object of it named
    // here, in this order, is handed the notification.
    QVector<int> targets;
};

// Ask the plug-in for its polling interval.
class EventRequestPolling : public EventBase
{
public:
    EventRequestPolling();
    ~EventRequestPolling() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// Read the plug-in's class list again.
class EventLoadClassList : public EventBase
{
public:
    EventLoadClassList();
    ~EventLoadClassList() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// The plug-in asks to be unloaded.
class EventRequestUnload : public EventBase
{
public:
    explicit EventRequestUnload(const QString& reason_);
    ~EventRequestUnload() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString reason;
};

// The plug-in asks for another layout.
class EventLayoutLoad : public EventBase
{
public:
    explicit EventLayoutLoad(const QString& path_);
    ~EventLayoutLoad() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString path;
};

// The layout folder or file changed.
class EventLayoutChanged : public EventBase
{
public:
    EventLayoutChanged(const QString& dir_, const QString& name_);
    ~EventLayoutChanged() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString dir;
    QString name;
};

// The layout was saved.
class EventLayoutSaved : public EventBase
{
public:
    EventLayoutSaved(const QString& dir_, const QString& name_);
    ~EventLayoutSaved() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString dir;
    QString name;
};

// The plug-in is bound and its classes are read.
class EventLibraryLoaded : public EventBase
{
public:
    EventLibraryLoaded();
    ~EventLibraryLoaded() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// A class the plug-in offers.
class EventClassLoaded : public EventBase
{
public:
    EventClassLoaded(const QString& id_, const QString& path_, const QString& name_, int width_, int height_);
    ~EventClassLoaded() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString id;
    QString path;
    QString name;
    int width;
    int height;
};

// A class the plug-in no longer offers.
class EventClassRemoved : public EventBase
{
public:
    explicit EventClassRemoved(const QString& id_);
    ~EventClassRemoved() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString id;
};

// Create the plug-in object of a layout instance.
class EventCreateInstance : public EventBase
{
public:
    EventCreateInstance(const QString& classId_, int instanceId_, const QString& instanceName_);
    ~EventCreateInstance() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString classId;
    int instanceId;
    QString instanceName;
};

// Terminate a layout instance.
class EventDestroyInstance : public EventBase
{
public:
    explicit EventDestroyInstance(int instanceId_);
    ~EventDestroyInstance() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int instanceId;
    // On the message to a library that ends instances with what is below
    // them (AppInstance::endInstances): the further instances to end, in
    // this order, after instanceId.
    QVector<int> more;
};

// Render an instance; width or height -1 when not fixed.
class EventInstanceRender : public EventBase
{
public:
    EventInstanceRender(int id_, int width_, int widthUnits_, int widthMod_, int height_, int heightUnits_, int heightMod_);
    ~EventInstanceRender() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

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
public:
    EventInstanceRendered(int id_, const QImage& image_, int pluginWidth_, int pluginHeight_);
    ~EventInstanceRendered() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int id;
    QImage image;
    int pluginWidth;
    int pluginHeight;
};

// The messages of object pairs one thread's outbox sends to another
// thread's in one pass, in the order they were posted.
class EventMessageBatch : public EventBase
{
public:
    EventMessageBatch();
    // Deletes the messages not handed on.
    ~EventMessageBatch() override;

    static QEvent::Type type();

    struct Entry {
        int id;
        bool toLib; // for the plug-in-side half, else the GUI-side one
        QEvent* message;
    };
    QVector<Entry> entries;
};

// An outbox's pass is over: what it holds leaves.
class EventOutboxFlush : public EventBase
{
public:
    EventOutboxFlush();
    ~EventOutboxFlush() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// The plug-in asks for a render.
class EventRequestRender : public EventBase
{
public:
    explicit EventRequestRender(int id_);
    ~EventRequestRender() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int id;
};

// Show or hide an instance.
class EventRequestVisibility : public EventBase
{
public:
    EventRequestVisibility(int id_, bool visible_);
    ~EventRequestVisibility() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int id;
    bool visible;
};

// A device arrived (plug-in to GUI).
class EventCreateAppDevice : public EventBase
{
public:
    EventCreateAppDevice(const QByteArray& devid_, const QString& name_, int width_, int height_, int depth_, bool autoSelect_, const QImage& logo_);
    ~EventCreateAppDevice() override;

    static QEvent::Type type();
    static constexpr int priority() { return 2; }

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
public:
    explicit EventDestroyAppDevice(const QByteArray& devid_);
    ~EventDestroyAppDevice() override;

    static QEvent::Type type();
    static constexpr int priority() { return 2; }

    QByteArray devid;
};

// Create the plug-in-side device.
class EventDeviceCreate : public EventBase
{
public:
    EventDeviceCreate(int deviceId_, const QByteArray& devid_);
    ~EventDeviceCreate() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int deviceId;
    QByteArray devid;
};

// Close and remove a device.
class EventDeviceDestroy : public EventBase
{
public:
    explicit EventDeviceDestroy(const QByteArray& devid_);
    ~EventDeviceDestroy() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QByteArray devid;
};

// Open the new output device.
class EventDeviceOpen : public EventBase
{
public:
    explicit EventDeviceOpen(int deviceId_);
    ~EventDeviceOpen() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int deviceId;
};

// Close the previous output device.
class EventDeviceClose : public EventBase
{
public:
    explicit EventDeviceClose(int deviceId_);
    ~EventDeviceClose() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int deviceId;
};

// The output device's size and depth changed.
class EventDeviceChanged : public EventBase
{
public:
    EventDeviceChanged(int width_, int height_, int depth_);
    ~EventDeviceChanged() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int width;
    int height;
    int depth;
};

// One frame for the output device.
class EventRender : public EventBase
{
public:
    EventRender(int deviceId_, const QImage& frame_);
    ~EventRender() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int deviceId;
    QImage frame;
};

// Watchdog answer of a library.
class EventClearTimeout : public EventBase
{
public:
    explicit EventClearTimeout(const QString& name_);
    ~EventClearTimeout() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    QString name;
};

// Start a library.
class EventLibraryStart : public EventBase
{
public:
    explicit EventLibraryStart(int libraryId_);
    ~EventLibraryStart() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int libraryId;
};

// Stop a library.
class EventLibraryStop : public EventBase
{
public:
    explicit EventLibraryStop(int libraryId_);
    ~EventLibraryStop() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }

    int libraryId;
};

// Look for new plug-in files.
class EventRefreshPlugins : public EventBase
{
public:
    EventRefreshPlugins();
    ~EventRefreshPlugins() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// Refresh the debug dialog.
class EventDebugStateRefresh : public EventBase
{
public:
    EventDebugStateRefresh();
    ~EventDebugStateRefresh() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

// One input from a device or a plug-in.
class EventRawInput : public EventBase
{
public:
    EventRawInput(int id_, const QByteArray& devid_, const QString& control_, int item_, int val_, int flags_);
    ~EventRawInput() override;

    static QEvent::Type type();
    static constexpr int priority() { return 2; }

    int id;
    QByteArray devid;
    QString control;
    int item;
    int val;
    int flags;
};

// The input devices changed.
class EventRawInputRefresh : public EventBase
{
public:
    EventRawInputRefresh();
    ~EventRawInputRefresh() override;

    static QEvent::Type type();
    static constexpr int priority() { return 0; }
};

#endif // EVENTS_H
