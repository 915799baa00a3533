#include "LibLibrary.h"

#include "CrashCharge.h"

#include "AppGlobals.h"
#include "AppLibrary.h"
#include "EventBase.h"
#include "Events.h"
#include "LibClass.h"
#include "HeapRelease.h"
#include "LibDevice.h"
#include "LibInstance.h"
#include "LogHtml.h"
#include "CoreHost.h"
#include "CrashGuard.h"
#include "VxCallback.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <QThread>

namespace {

QString nameOf(QLibrary* library)
{
    return library ? AppLibrary::idFromPath(QFileInfo(library->fileName())) : QString();
}

} // namespace

LibLibrary::LibLibrary(QLibrary* library, AppId id, const QString& name)
    : LibObject(id, name.isEmpty() ? nameOf(library) : name, nullptr, nullptr)
    , library_(library)
{
}

LibLibrary::~LibLibrary() = default;

vx_object_calltable* LibLibrary::lock()
{
    return table_;
}

void LibLibrary::unlock()
{
}

QString LibLibrary::init()
{
    vx_create_t create = nullptr;
    vx_get_object_calltable_t getTable = nullptr;
    if (library_) {
        const QByteArray name = objectName().toUtf8();
        CrashGuard::InLoader mark(name.constData());
        create = reinterpret_cast<vx_create_t>(library_->resolve("vx_create"));
        getTable = reinterpret_cast<vx_get_object_calltable_t>(library_->resolve("vx_get_object_calltable"));
        destroy_ = reinterpret_cast<vx_destroy_t>(library_->resolve("vx_destroy"));
    }
    if (!create)
        return tr("missing vx_create()");
    if (!getTable)
        return tr("missing vx_get_object_calltable()");
    if (!destroy_)
        return tr("missing vx_destroy()");
    // From here on its code runs: a crash the program cannot contain in
    // its image, or on a thread it makes, is charged to it.
    CrashCharge::enter(objectName().toUtf8().constData(), reinterpret_cast<const void*>(create));

    obj = create(vx_callback, this);
    if (!obj)
        return tr("vx_create() failed");
    // From here on term() releases the plug-in object, whatever fails next.
    table_ = getTable(obj);
    if (!table_)
        return tr("vx_get_object_calltable returned NULL");
    if (table_->size != int(sizeof(vx_object_calltable))) {
        table_ = nullptr;
        return tr("vx_object_calltable is wrong size");
    }
    // A fresh image whose symbols bound to a crashed one's would run that code.
    if (LibObject::inCrashedImage(*table_)) {
        table_ = nullptr;
        return tr("its vx_object_calltable lies in an image of a plug-in that crashed");
    }
    return LibObject::init();
}

int LibLibrary::notify(int note, void* param)
{
    CoreHost* host = coreHost();
    if ((note & VX_NOTE_SECOND) && host)
        QCoreApplication::postEvent(host->eventTarget(), new EventClearTimeout(objectName()),
                                    EventClearTimeout::priority());
    return LibObject::notify(note, param) | VX_NOTE_SECOND;
}

void LibLibrary::postLoaded()
{
    id.postAppEvent(new EventLibraryLoaded(), EventLibraryLoaded::priority());
    notify(0, nullptr);
}

void LibLibrary::term()
{
    if (!id.isValid()) {
        qWarning() << "LibLibrary::term()" << metaObject()->className() << objectName() << "has no id";
        return;
    }
    const QObjectList snapshot = children();
    for (QObject* child : snapshot) {
        if (LibObject* lo = qobject_cast<LibObject*>(child)) {
            lo->term();
            delete lo;
        }
    }
    // Registered until the plug-in is gone: it withdraws its devices (code 10)
    // in its own teardown, under this object's id.
    if (beginTerm()) {
        obj_term();
        // A plug-in that never made an object is not handed a null one.
        if (destroy_ && obj)
            destroy_(obj);
        unregister();
    }
    obj = nullptr;
    table_ = nullptr;
    destroy_ = nullptr;
}

LibObject* LibLibrary::childFor(int childId) const
{
    // Through the registry: a pass over the children for every instance
    // made or ended would make a layout's worth of them quadratic. An
    // object that has already ended (unregistered, its deletion queued)
    // is not found; it goes by itself.
    LibObject* lo = AppId(childId).lockLibObject();
    if (!lo)
        return nullptr;
    const bool mine = lo->parent() == this;
    AppId::unlock();
    return mine ? lo : nullptr;
}

bool LibLibrary::handleEvent(QEvent* event)
{
    if (event->type() == EventObjectDestroy::type() && id != 0) {
        // The library thread terminates and deletes this object once its
        // loop has ended; doing it here would leave it a deleted object.
        thread()->exit(0);
        return true;
    }
    if (LibObject::handleEvent(event))
        return true;
    if (int(event->type()) < int(QEvent::User))
        return false;

    const QEvent::Type type = event->type();
    if (type == EventCreateInstance::type()) {
        createInstance(static_cast<EventCreateInstance*>(event));
        return true;
    }
    if (type == EventRender::type()) {
        const EventRender* e = static_cast<EventRender*>(event);
        if (LibDevice* device = qobject_cast<LibDevice*>(childFor(e->deviceId)))
            device->render(e->frame);
        return true;
    }
    if (type == EventDeviceCreate::type()) {
        const EventDeviceCreate* e = static_cast<EventDeviceCreate*>(event);
        LibDevice* device = new LibDevice(e->deviceId, e->devid, this);
        const QString error = device->init();
        if (!error.isEmpty()) {
            qWarning() << "EventDeviceCreate:" << error;
            device->term();
            delete device;
        }
        return true;
    }
    if (type == EventDeviceOpen::type()) {
        // The device object opens itself.
        return true;
    }
    if (type == EventDeviceClose::type()) {
        if (LibDevice* device = qobject_cast<LibDevice*>(childFor(static_cast<EventDeviceClose*>(event)->deviceId)))
            device->close();
        return true;
    }
    if (type == EventDestroyInstance::type()) {
        const EventDestroyInstance* e = static_cast<EventDestroyInstance*>(event);
        // A layout's worth going, here and on the GUI side before it.
        const HeapRelease::Scope release(e->more.size());
        destroyInstance(e->instanceId);
        for (int more : e->more)
            destroyInstance(more);
        return true;
    }
    EventBase::warnUnhandled("LibLibrary::event() unhandled user event", event, this);
    return false;
}

void LibLibrary::destroyInstance(int instanceId)
{
    if (LibObject* instance = childFor(instanceId)) {
        instance->term();
        delete instance;
    }
}

void LibLibrary::createInstance(const EventCreateInstance* e)
{
    if (verboseLoadLogging)
        LogHtml::debug(
            QStringLiteral("<span style=\"background-color: #f0f0f0;\"><tt>%1</tt></span> "
                           "Create instance %2 of type %3")
                .arg(LogHtml::escaped(id.toString()), LogHtml::escaped(AppId(e->instanceId).toString()),
                     LogHtml::escaped(e->classId)));
    // One plug-in object per instance: a create repeated while the first was
    // queued, or one for an instance the GUI side has already ended, is dropped.
    const AppId instanceId(e->instanceId);
    if (childFor(e->instanceId) || instanceId.hasLibObject() || !instanceId.hasAppObject())
        return;
    const LibClass* cls = findClass(e->classId);
    const vx_class* record = cls ? cls->record : nullptr;
    if (!record || record->object_table.size != int(sizeof(vx_object_calltable))
        || record->instance_table.size != int(sizeof(vx_instance_calltable))) {
        qWarning() << "LibLibrary::event()::EventCreateInstance can't instantiate " << e->classId;
        return;
    }
    void* instanceObj = record->instance_table.obj_new ? record->instance_table.obj_new(record) : nullptr;
    if (!instanceObj) {
        qWarning() << "LibLibrary::event()::EventCreateInstance fails: obj_new() returned NULL for" << e->classId;
        return;
    }
    LibInstance* instance = new LibInstance(e->instanceId, *cls, e->instanceName, instanceObj, this);
    const QString error = instance->init();
    if (!error.isEmpty()) {
        qWarning() << e->classId << ":" << error;
        // term() hands the plug-in's object back before the instance goes.
        instance->term();
        delete instance;
    }
}
