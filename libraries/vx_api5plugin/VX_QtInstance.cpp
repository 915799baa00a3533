/*
 * Lets the host create, measure, draw and delete layout objects through function tables.
 * completeClassRecord() puts this file's functions into a class record wherever the plug-in left
 * an entry empty. obj_new then looks up the factory for that record and returns the new object's
 * handle, which the other functions turn back into an instance to call its virtual methods. The
 * base methods are placeholders that return -1 for a size and null for a picture.
 */
#include "VX_QtInstance.h"

#include "VX_QtPlugin.h"

namespace {

VX_QtInstance* instanceOf(void* obj)
{
    return static_cast<VX_QtInstance*>(VX_QtObject::fromHandle(obj));
}

void* obj_new(const vx_class* cls)
{
    // The lookup goes by the record's address in the plug-in's class chain, so the host must pass
    // the very record it got from class_list().
    VX_QtInstance* (*factory)() = VX_QtPlugin::findFactory(cls);
    if (!factory)
        return nullptr;
    VX_QtInstance* instance = factory();
    return instance ? instance->handle() : nullptr;
}

void obj_prerender(void* obj)
{
    instanceOf(obj)->prerender();
}

int obj_width(void* obj, int height)
{
    return instanceOf(obj)->width(height);
}

int obj_height(void* obj, int width)
{
    return instanceOf(obj)->height(width);
}

const vx_blob* obj_render_blob(void* obj, int width, int height)
{
    return instanceOf(obj)->render_blob(width, height);
}

QImage* obj_render_qimage(void* obj, int width, int height)
{
    return instanceOf(obj)->render_qimage(width, height);
}

void obj_delete(void* obj)
{
    // The destructor is virtual, so the plug-in's own class is destroyed too; the handle is dead
    // afterwards.
    delete instanceOf(obj);
}

template<typename T>
void fillIfNull(T& entry, T value)
{
    if (!entry)
        entry = value;
}

} // namespace

VX_QtInstance::VX_QtInstance(QObject* parent)
    : VX_QtObject(parent)
{
}

VX_QtInstance::~VX_QtInstance() = default;

QImage* VX_QtInstance::initImage(int width, int height, QImage::Format format)
{
    // An impossible size also drops the old image, so image() returns null as well.
    if (width <= 0 || height <= 0) {
        image_ = QImage();
        return nullptr;
    }
    // With the same size and format the image is kept, old pixels included, and a new one starts
    // uninitialised. Either way the caller has to paint or clear the whole area.
    if (image_.width() != width || image_.height() != height || image_.format() != format)
        image_ = QImage(width, height, format);
    return image_.isNull() ? nullptr : &image_;
}

void VX_QtInstance::completeClassRecord(vx_class* cls)
{
    if (!cls)
        return;
    // Only a zero size is filled in, and below only null entries, so running this again on each
    // class_list() call changes nothing.
    if (cls->size == 0)
        cls->size = sizeof(vx_class);

    // A scratch table is the way to reach the object functions, which are local to
    // VX_QtObject.cpp.
    vx_object_calltable sdk;
    VX_QtObject::fillObjectCalltable(&sdk);
    vx_object_calltable& ot = cls->object_table;
    if (ot.size == 0)
        ot.size = sizeof(vx_object_calltable);
    fillIfNull(ot.obj_init, sdk.obj_init);
    fillIfNull(ot.obj_setup_data, sdk.obj_setup_data);
    fillIfNull(ot.obj_setup_resize, sdk.obj_setup_resize);
    fillIfNull(ot.obj_setup_change, sdk.obj_setup_change);
    fillIfNull(ot.obj_setup_input, sdk.obj_setup_input);
    fillIfNull(ot.obj_polling, sdk.obj_polling);
    fillIfNull(ot.obj_notify, sdk.obj_notify);
    fillIfNull(ot.obj_class_list, sdk.obj_class_list);
    fillIfNull(ot.obj_term, sdk.obj_term);

    vx_instance_calltable& it = cls->instance_table;
    if (it.size == 0)
        it.size = sizeof(vx_instance_calltable);
    // The defaults belong together: a plug-in with its own obj_new that leaves other entries empty
    // must return the handle of a VX_QtInstance, because those entries cast to it.
    fillIfNull(it.obj_new, &obj_new);
    fillIfNull(it.obj_prerender, &obj_prerender);
    fillIfNull(it.obj_width, &obj_width);
    fillIfNull(it.obj_height, &obj_height);
    fillIfNull(it.obj_render_blob, &obj_render_blob);
    fillIfNull(it.obj_render_qimage, &obj_render_qimage);
    fillIfNull(it.obj_delete, &obj_delete);
}

void VX_QtInstance::prerender()
{
}

int VX_QtInstance::width(int height)
{
    Q_UNUSED(height)
    return -1;
}

int VX_QtInstance::height(int width)
{
    Q_UNUSED(width)
    return -1;
}

const vx_blob* VX_QtInstance::render_blob(int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    return nullptr;
}

QImage* VX_QtInstance::render_qimage(int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    return nullptr;
}
