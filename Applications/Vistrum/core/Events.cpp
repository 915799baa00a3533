/*
 * Builds the messages that carry data: each constructor hands type() to EventBase and copies its
 * arguments into members unchanged, with no checking. Strings, byte arrays and images are held by
 * value, so a message does not depend on the sender's variables after posting. Qt shares their
 * contents between copies until one is written to, which keeps even large ones cheap to pass.
 */
#include "Events.h"

EventObjectCreated::EventObjectCreated(int id_)
    : EventBase(type())
    , id(id_)
{
}

EventSetupItem::EventSetupItem(const LibSetupItem& item_)
    : EventBase(type())
    , item(item_)
{
}

EventSetupItemRefresh::EventSetupItemRefresh(const LibSetupItem& item_)
    : EventBase(type())
    , item(item_)
{
}

EventSetupComplete::EventSetupComplete(int id_)
    : EventBase(type())
    , id(id_)
{
}

// sampled is not an argument and stays null unless the sender sets it before posting. Only the
// pointer is held, so the state must outlive delivery.
EventNotify::EventNotify(int note_, int param_)
    : EventBase(type())
    , note(note_)
    , param(param_)
{
}

EventRequestUnload::EventRequestUnload(const QString& reason_)
    : EventBase(type())
    , reason(reason_)
{
}

EventLayoutLoad::EventLayoutLoad(const QString& path_)
    : EventBase(type())
    , path(path_)
{
}

// Same contents as EventLayoutSaved; only the type tells a receiver which of the two happened.
EventLayoutChanged::EventLayoutChanged(const QString& dir_, const QString& name_)
    : EventBase(type())
    , dir(dir_)
    , name(name_)
{
}

EventLayoutSaved::EventLayoutSaved(const QString& dir_, const QString& name_)
    : EventBase(type())
    , dir(dir_)
    , name(name_)
{
}

EventLibraryThread::EventLibraryThread(Step step_, int run_, const QString& error_)
    : EventBase(type())
    , step(step_)
    , run(run_)
    , error(error_)
{
}

EventClassLoaded::EventClassLoaded(const QString& id_, const QString& path_, const QString& name_, int width_, int height_)
    : EventBase(type())
    , id(id_)
    , path(path_)
    , name(name_)
    , width(width_)
    , height(height_)
{
}

EventClassRemoved::EventClassRemoved(const QString& id_)
    : EventBase(type())
    , id(id_)
{
}

// Ties the instance id to its class and name; EventDestroyInstance later carries ids alone.
EventCreateInstance::EventCreateInstance(const QString& classId_, int instanceId_, const QString& instanceName_)
    : EventBase(type())
    , classId(classId_)
    , instanceId(instanceId_)
    , instanceName(instanceName_)
{
}

// more starts empty, so the message ends a single instance unless the sender fills it before
// posting.
EventDestroyInstance::EventDestroyInstance(int instanceId_)
    : EventBase(type())
    , instanceId(instanceId_)
{
}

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

// An image built over an outside buffer still refers to that buffer here, so the buffer must live
// as long as the message and any copy taken from it.
EventInstanceRendered::EventInstanceRendered(int id_, const QImage& image_, int pluginWidth_, int pluginHeight_)
    : EventBase(type())
    , id(id_)
    , image(image_)
    , pluginWidth(pluginWidth_)
    , pluginHeight(pluginHeight_)
{
}

EventRequestRender::EventRequestRender(int id_)
    : EventBase(type())
    , id(id_)
{
}

EventRequestVisibility::EventRequestVisibility(int id_, bool visible_)
    : EventBase(type())
    , id(id_)
    , visible(visible_)
{
}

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

EventDestroyAppDevice::EventDestroyAppDevice(const QByteArray& devid_)
    : EventBase(type())
    , devid(devid_)
{
}

// Pairs the two keys of a device: open, close and render messages carry only deviceId,
// EventDeviceDestroy only devid.
EventDeviceCreate::EventDeviceCreate(int deviceId_, const QByteArray& devid_)
    : EventBase(type())
    , deviceId(deviceId_)
    , devid(devid_)
{
}

EventDeviceDestroy::EventDeviceDestroy(const QByteArray& devid_)
    : EventBase(type())
    , devid(devid_)
{
}

EventDeviceOpen::EventDeviceOpen(int deviceId_)
    : EventBase(type())
    , deviceId(deviceId_)
{
}

EventDeviceClose::EventDeviceClose(int deviceId_)
    : EventBase(type())
    , deviceId(deviceId_)
{
}

// Carries no device key, so the message itself does not say which device changed.
EventDeviceChanged::EventDeviceChanged(int width_, int height_, int depth_)
    : EventBase(type())
    , width(width_)
    , height(height_)
    , depth(depth_)
{
}

// The frame shares its pixels with the sender's image; a sender that paints on through QImage gets
// its own copy first.
EventRender::EventRender(int deviceId_, const QImage& frame_)
    : EventBase(type())
    , deviceId(deviceId_)
    , frame(frame_)
{
}

EventClearTimeout::EventClearTimeout(const QString& name_)
    : EventBase(type())
    , name(name_)
{
}

EventLibraryStart::EventLibraryStart(int libraryId_)
    : EventBase(type())
    , libraryId(libraryId_)
{
}

EventLibraryStop::EventLibraryStop(int libraryId_)
    : EventBase(type())
    , libraryId(libraryId_)
{
}

