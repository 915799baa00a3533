#include "Events.h"

EventObjectCreated::EventObjectCreated(int id_)
    : EventBase(type())
    , id(id_)
{
}

EventObjectCreated::~EventObjectCreated() = default;

VX_EVENT_TYPE(EventObjectCreated)

EventObjectDestroy::EventObjectDestroy()
    : EventBase(type())
{
}

EventObjectDestroy::~EventObjectDestroy() = default;

VX_EVENT_TYPE(EventObjectDestroy)

EventSetupItemEnum::EventSetupItemEnum()
    : EventBase(type())
{
}

EventSetupItemEnum::~EventSetupItemEnum() = default;

VX_EVENT_TYPE(EventSetupItemEnum)

EventSetupItem::EventSetupItem(const LibSetupItem& item_)
    : EventBase(type())
    , item(item_)
{
}

EventSetupItem::~EventSetupItem() = default;

VX_EVENT_TYPE(EventSetupItem)

EventSetupItemRefresh::EventSetupItemRefresh(const LibSetupItem& item_)
    : EventBase(type())
    , item(item_)
{
}

EventSetupItemRefresh::~EventSetupItemRefresh() = default;

VX_EVENT_TYPE(EventSetupItemRefresh)

EventSetupComplete::EventSetupComplete(int id_)
    : EventBase(type())
    , id(id_)
{
}

EventSetupComplete::~EventSetupComplete() = default;

VX_EVENT_TYPE(EventSetupComplete)

EventNotify::EventNotify(int note_, int param_)
    : EventBase(type())
    , note(note_)
    , param(param_)
{
}

EventNotify::~EventNotify() = default;

VX_EVENT_TYPE(EventNotify)

EventRequestPolling::EventRequestPolling()
    : EventBase(type())
{
}

EventRequestPolling::~EventRequestPolling() = default;

VX_EVENT_TYPE(EventRequestPolling)

EventLoadClassList::EventLoadClassList()
    : EventBase(type())
{
}

EventLoadClassList::~EventLoadClassList() = default;

VX_EVENT_TYPE(EventLoadClassList)

EventRequestUnload::EventRequestUnload(const QString& reason_)
    : EventBase(type())
    , reason(reason_)
{
}

EventRequestUnload::~EventRequestUnload() = default;

VX_EVENT_TYPE(EventRequestUnload)

EventLayoutLoad::EventLayoutLoad(const QString& path_)
    : EventBase(type())
    , path(path_)
{
}

EventLayoutLoad::~EventLayoutLoad() = default;

VX_EVENT_TYPE(EventLayoutLoad)

EventLayoutChanged::EventLayoutChanged(const QString& dir_, const QString& name_)
    : EventBase(type())
    , dir(dir_)
    , name(name_)
{
}

EventLayoutChanged::~EventLayoutChanged() = default;

VX_EVENT_TYPE(EventLayoutChanged)

EventLayoutSaved::EventLayoutSaved(const QString& dir_, const QString& name_)
    : EventBase(type())
    , dir(dir_)
    , name(name_)
{
}

EventLayoutSaved::~EventLayoutSaved() = default;

VX_EVENT_TYPE(EventLayoutSaved)

EventLibraryLoaded::EventLibraryLoaded()
    : EventBase(type())
{
}

EventLibraryLoaded::~EventLibraryLoaded() = default;

VX_EVENT_TYPE(EventLibraryLoaded)

EventClassLoaded::EventClassLoaded(const QString& id_, const QString& path_, const QString& name_, int width_, int height_)
    : EventBase(type())
    , id(id_)
    , path(path_)
    , name(name_)
    , width(width_)
    , height(height_)
{
}

EventClassLoaded::~EventClassLoaded() = default;

VX_EVENT_TYPE(EventClassLoaded)

EventClassRemoved::EventClassRemoved(const QString& id_)
    : EventBase(type())
    , id(id_)
{
}

EventClassRemoved::~EventClassRemoved() = default;

VX_EVENT_TYPE(EventClassRemoved)

EventCreateInstance::EventCreateInstance(const QString& classId_, int instanceId_, const QString& instanceName_)
    : EventBase(type())
    , classId(classId_)
    , instanceId(instanceId_)
    , instanceName(instanceName_)
{
}

EventCreateInstance::~EventCreateInstance() = default;

VX_EVENT_TYPE(EventCreateInstance)

EventDestroyInstance::EventDestroyInstance(int instanceId_)
    : EventBase(type())
    , instanceId(instanceId_)
{
}

EventDestroyInstance::~EventDestroyInstance() = default;

VX_EVENT_TYPE(EventDestroyInstance)

EventInstanceRender::EventInstanceRender(int id_, int width_, int widthUnits_, int widthMod_, int height_, int heightUnits_, int heightMod_)
    : EventBase(type())
    , id(id_)
    , width(width_)
    , widthUnits(widthUnits_)
    , widthMod(widthMod_)
    , height(height_)
    , heightUnits(heightUnits_)
    , heightMod(heightMod_)
{
}

EventInstanceRender::~EventInstanceRender() = default;

VX_EVENT_TYPE(EventInstanceRender)

EventInstanceRendered::EventInstanceRendered(int id_, const QImage& image_, int pluginWidth_, int pluginHeight_)
    : EventBase(type())
    , id(id_)
    , image(image_)
    , pluginWidth(pluginWidth_)
    , pluginHeight(pluginHeight_)
{
}

EventInstanceRendered::~EventInstanceRendered() = default;

VX_EVENT_TYPE(EventInstanceRendered)

EventMessageBatch::EventMessageBatch()
    : EventBase(type())
{
}

EventMessageBatch::~EventMessageBatch()
{
    for (const Entry& e : entries)
        delete e.message;
}

VX_EVENT_TYPE(EventMessageBatch)

EventOutboxFlush::EventOutboxFlush()
    : EventBase(type())
{
}

EventOutboxFlush::~EventOutboxFlush() = default;

VX_EVENT_TYPE(EventOutboxFlush)

EventRequestRender::EventRequestRender(int id_)
    : EventBase(type())
    , id(id_)
{
}

EventRequestRender::~EventRequestRender() = default;

VX_EVENT_TYPE(EventRequestRender)

EventRequestVisibility::EventRequestVisibility(int id_, bool visible_)
    : EventBase(type())
    , id(id_)
    , visible(visible_)
{
}

EventRequestVisibility::~EventRequestVisibility() = default;

VX_EVENT_TYPE(EventRequestVisibility)

EventCreateAppDevice::EventCreateAppDevice(const QByteArray& devid_, const QString& name_, int width_, int height_, int depth_, bool autoSelect_, const QImage& logo_)
    : EventBase(type())
    , devid(devid_)
    , name(name_)
    , width(width_)
    , height(height_)
    , depth(depth_)
    , autoSelect(autoSelect_)
    , logo(logo_)
{
}

EventCreateAppDevice::~EventCreateAppDevice() = default;

VX_EVENT_TYPE(EventCreateAppDevice)

EventDestroyAppDevice::EventDestroyAppDevice(const QByteArray& devid_)
    : EventBase(type())
    , devid(devid_)
{
}

EventDestroyAppDevice::~EventDestroyAppDevice() = default;

VX_EVENT_TYPE(EventDestroyAppDevice)

EventDeviceCreate::EventDeviceCreate(int deviceId_, const QByteArray& devid_)
    : EventBase(type())
    , deviceId(deviceId_)
    , devid(devid_)
{
}

EventDeviceCreate::~EventDeviceCreate() = default;

VX_EVENT_TYPE(EventDeviceCreate)

EventDeviceDestroy::EventDeviceDestroy(const QByteArray& devid_)
    : EventBase(type())
    , devid(devid_)
{
}

EventDeviceDestroy::~EventDeviceDestroy() = default;

VX_EVENT_TYPE(EventDeviceDestroy)

EventDeviceOpen::EventDeviceOpen(int deviceId_)
    : EventBase(type())
    , deviceId(deviceId_)
{
}

EventDeviceOpen::~EventDeviceOpen() = default;

VX_EVENT_TYPE(EventDeviceOpen)

EventDeviceClose::EventDeviceClose(int deviceId_)
    : EventBase(type())
    , deviceId(deviceId_)
{
}

EventDeviceClose::~EventDeviceClose() = default;

VX_EVENT_TYPE(EventDeviceClose)

EventDeviceChanged::EventDeviceChanged(int width_, int height_, int depth_)
    : EventBase(type())
    , width(width_)
    , height(height_)
    , depth(depth_)
{
}

EventDeviceChanged::~EventDeviceChanged() = default;

VX_EVENT_TYPE(EventDeviceChanged)

EventRender::EventRender(int deviceId_, const QImage& frame_)
    : EventBase(type())
    , deviceId(deviceId_)
    , frame(frame_)
{
}

EventRender::~EventRender() = default;

VX_EVENT_TYPE(EventRender)

EventClearTimeout::EventClearTimeout(const QString& name_)
    : EventBase(type())
    , name(name_)
{
}

EventClearTimeout::~EventClearTimeout() = default;

VX_EVENT_TYPE(EventClearTimeout)

EventLibraryStart::EventLibraryStart(int libraryId_)
    : EventBase(type())
    , libraryId(libraryId_)
{
}

EventLibraryStart::~EventLibraryStart() = default;

VX_EVENT_TYPE(EventLibraryStart)

EventLibraryStop::EventLibraryStop(int libraryId_)
    : EventBase(type())
    , libraryId(libraryId_)
{
}

EventLibraryStop::~EventLibraryStop() = default;

VX_EVENT_TYPE(EventLibraryStop)

EventRefreshPlugins::EventRefreshPlugins()
    : EventBase(type())
{
}

EventRefreshPlugins::~EventRefreshPlugins() = default;

VX_EVENT_TYPE(EventRefreshPlugins)

EventDebugStateRefresh::EventDebugStateRefresh()
    : EventBase(type())
{
}

EventDebugStateRefresh::~EventDebugStateRefresh() = default;

VX_EVENT_TYPE(EventDebugStateRefresh)

EventRawInput::EventRawInput(int id_, const QByteArray& devid_, const QString& control_, int item_, int val_, int flags_)
    : EventBase(type())
    , id(id_)
    , devid(devid_)
    , control(control_)
    , item(item_)
    , val(val_)
    , flags(flags_)
{
}

EventRawInput::~EventRawInput() = default;

VX_EVENT_TYPE(EventRawInput)

EventRawInputRefresh::EventRawInputRefresh()
    : EventBase(type())
{
}

EventRawInputRefresh::~EventRawInputRefresh() = default;

VX_EVENT_TYPE(EventRawInputRefresh)
