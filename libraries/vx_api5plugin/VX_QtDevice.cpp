/*
 * Announces an output device to the host through a C record and routes the host's calls back to
 * virtual methods. The functions in the anonymous namespace turn the opaque handle into a device
 * and forward to it; the base methods do nothing and return null, so a subclass overrides those it
 * supports. arrive() fills the record and sends it, and leave() sends the same record again to
 * withdraw it. The record points into this object's byte arrays, so devid, name and button names
 * must be set before arrive() and left alone until leave().
 */
#include "VX_QtDevice.h"

#include <cstring>

namespace {

VX_QtDevice* deviceOf(void* obj)
{
    // The downcast is unchecked, so the handle must belong to a device, as the one arrive() puts
    // in the record does.
    return static_cast<VX_QtDevice*>(VX_QtObject::fromHandle(obj));
}

const char* obj_open(void* obj)
{
    return deviceOf(obj)->open();
}

const char* obj_render_qimage(void* obj, QImage* frame)
{
    return deviceOf(obj)->render_qimage(frame);
}

const char* obj_render_argb32(void* obj, int width, int height, const void* bits)
{
    return deviceOf(obj)->render_argb32(width, height, bits);
}

const char* obj_render_mono(void* obj, int width, int height, const void* bits)
{
    return deviceOf(obj)->render_mono(width, height, bits);
}

const char* obj_get_backlight(void* obj, void* value)
{
    return deviceOf(obj)->get_backlight(value);
}

const char* obj_set_backlight(void* obj, void* value)
{
    return deviceOf(obj)->set_backlight(value);
}

const char* obj_close(void* obj)
{
    return deviceOf(obj)->close();
}

} // namespace

VX_QtDevice::VX_QtDevice(VX_QtObject* parent)
    : VX_QtObject(parent)
    , announcer_(parent)
{
    std::memset(&record_, 0, sizeof(record_));
}

VX_QtDevice::~VX_QtDevice()
{
    // The host must stop using the record before it goes away.
    leave();
}

void VX_QtDevice::setDevid(const QString& devid)
{
    // Kept as a member because the record stores only a pointer to the bytes. Characters outside
    // Latin-1 do not survive the conversion.
    devid_ = devid.toLatin1();
}

void VX_QtDevice::setObjectName(const QString& name)
{
    // QObject's setter is not virtual, so a call through a QObject pointer changes the object name
    // but not name_.
    QObject::setObjectName(name);
    name_ = name.toUtf8();
}

void VX_QtDevice::setButtonName(int bit, const QString& name)
{
    // Bits outside 0 to VX_DEVICE_BUTTONS - 1 are ignored.
    if (bit >= 0 && bit < VX_DEVICE_BUTTONS)
        buttons_[bit] = name.toUtf8();
}

void VX_QtDevice::arrive()
{
    // Without a host callback the announcer has not been initialised yet; nothing is changed, so
    // arrive() can be called again later.
    if (arrived_ || !announcer_ || !announcer_->hostCallback())
        return;
    std::memset(&record_, 0, sizeof(record_));
    record_.size = sizeof(vx_device);
    record_.obj = handle();
    record_.devid = devid_.constData();
    record_.name = name_.constData();
    record_.width = width;
    record_.height = height;
    record_.depth = depth;
    record_.noauto = noauto;
    // A button without a name is given as null, not as an empty string.
    for (int i = 0; i < VX_DEVICE_BUTTONS; ++i)
        record_.buttons[i] = buttons_[i].isEmpty() ? nullptr : buttons_[i].constData();
    fillObjectCalltable(&record_.object_table);
    vx_device_calltable& dt = record_.device_table;
    dt.size = sizeof(vx_device_calltable);
    dt.obj_open = obj_open;
    dt.obj_render_qimage = obj_render_qimage;
    dt.obj_render_argb32 = obj_render_argb32;
    dt.obj_render_mono = obj_render_mono;
    dt.obj_get_backlight = obj_get_backlight;
    dt.obj_set_backlight = obj_set_backlight;
    dt.obj_close = obj_close;

    announceId_ = announcer_->id();
    announceCallback_ = announcer_->hostCallback();
    announceHandle_ = announcer_->handle();
    // Set before the call, so a leave() made from inside the callback finds the device announced
    // and a nested arrive() does nothing.
    arrived_ = true;
    announceCallback_(announceId_, announceHandle_, vx_cb_arrive, &record_);
}

void VX_QtDevice::leave()
{
    if (!arrived_)
        return;
    // Cleared first, so a nested leave() cannot withdraw the device twice.
    arrived_ = false;
    if (announceCallback_)
        announceCallback_(announceId_, announceHandle_, vx_cb_leave, &record_);
}

const char* VX_QtDevice::open()
{
    return nullptr;
}

const char* VX_QtDevice::render_qimage(QImage* frame)
{
    Q_UNUSED(frame)
    return nullptr;
}

const char* VX_QtDevice::render_argb32(int width, int height, const void* bits)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    Q_UNUSED(bits)
    return nullptr;
}

const char* VX_QtDevice::render_mono(int width, int height, const void* bits)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    Q_UNUSED(bits)
    return nullptr;
}

const char* VX_QtDevice::get_backlight(void* value)
{
    Q_UNUSED(value)
    return nullptr;
}

const char* VX_QtDevice::set_backlight(void* value)
{
    Q_UNUSED(value)
    return nullptr;
}

const char* VX_QtDevice::close()
{
    return nullptr;
}
