#include "VxCallback.h"

#include "AppId.h"
#include "Events.h"
#include "LibDevice.h"
#include "LibObject.h"
#include "LibSetupItem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QPointer>

#include <cstring>

namespace {

QMutex g_inputMutex;
QPointer<QObject> g_inputReceiver;

// The handle registered under the id, compared while the registry is held.
enum class Sender { Matches, Mismatch, NoObject, NoLock };

Sender checkSender(int id, const void* obj)
{
    if (id <= 0)
        return Sender::NoObject;
    LibObject* target = AppId(id).lockLibObject();
    if (!target) {
        // Either nothing is registered or the lock timed out; tell which.
        return AppId(id).hasLibObject() ? Sender::NoLock : Sender::NoObject;
    }
    const bool same = target->obj == obj;
    AppId::unlock();
    return same ? Sender::Matches : Sender::Mismatch;
}

QString utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void toLocal8Bit(char* text)
{
    const size_t length = std::strlen(text);
    const QByteArray local = QString::fromUtf8(text, int(length)).toLocal8Bit();
    if (size_t(local.size()) <= length)
        std::memcpy(text, local.constData(), size_t(local.size()) + 1);
}

} // namespace

void VxCallback::setRawInputReceiver(QObject* receiver)
{
    QMutexLocker locker(&g_inputMutex);
    g_inputReceiver = receiver;
}

QObject* VxCallback::rawInputReceiver()
{
    QMutexLocker locker(&g_inputMutex);
    return g_inputReceiver.data();
}

void vx_callback(int id, const void* obj, vx_callbackcode_t code, void* param)
{
    LibObject::rateLimit(id);

    switch (checkSender(id, obj)) {
    case Sender::Matches:
        break;
    case Sender::Mismatch:
        qWarning() << "vx_callback: code" << int(code) << "for" << AppId(id)
                   << "dropped: the calling handle is not that object's";
        return;
    case Sender::NoObject:
        qWarning() << "vx_callback: code" << int(code) << "for id" << id << "dropped: no such object";
        return;
    case Sender::NoLock:
        qWarning() << "vx_callback: code" << int(code) << "for id" << id << "dropped: deadlock detected";
        return;
    }

    const AppId target(id);
    switch (code) {
    case vx_cb_unload:
        target.postLibEvent(new EventRequestUnload(utf8(static_cast<const char*>(param))),
                            EventRequestUnload::priority());
        break;
    case vx_cb_setup_refresh:
        if (vx_setup_item_t* rec = static_cast<vx_setup_item_t*>(param)) {
            target.postAppEvent(new EventSetupItemRefresh(LibSetupItem(rec)), EventSetupItemRefresh::priority());
            rec->flags &= ~VX_FLAG_REFRESH_PENDING;
        }
        break;
    case vx_cb_setup_rebuild:
        target.postLibEvent(new EventSetupItemEnum, EventSetupItemEnum::priority());
        break;
    case vx_cb_log:
        if (const char* text = static_cast<const char*>(param)) {
            QDebug line = qDebug();
            line.noquote() << target.toString();
            line.quote() << QString::fromUtf8(text);
        }
        break;
    case vx_cb_polling:
        target.postLibEvent(new EventRequestPolling, EventRequestPolling::priority());
        break;
    case vx_cb_notify:
        target.postLibEvent(new EventNotify(0, 0), EventNotify::priority());
        break;
    case vx_cb_class_refresh:
        target.postLibEvent(new EventLoadClassList, EventLoadClassList::priority());
        break;
    case vx_cb_render:
        target.postAppEvent(new EventRequestRender(id), EventRequestRender::priority());
        break;
    case vx_cb_sethidden:
        if (const int* hidden = static_cast<const int*>(param))
            target.postAppEvent(new EventRequestVisibility(id, *hidden == 0), EventRequestVisibility::priority());
        break;
    case vx_cb_arrive:
        LibDevice::arrive(id, obj, static_cast<vx_device*>(param));
        break;
    case vx_cb_leave:
        LibDevice::leave(id, obj, static_cast<vx_device*>(param));
        break;
    case vx_cb_input:
        if (const vx_input* in = static_cast<const vx_input*>(param)) {
            QMutexLocker locker(&g_inputMutex);
            if (g_inputReceiver) {
                QCoreApplication::postEvent(g_inputReceiver,
                                            new EventRawInput(id, QByteArray(in->devid ? in->devid : ""),
                                                              utf8(in->control), in->item, in->value, in->flags),
                                            EventRawInput::priority());
            }
        }
        break;
    case vx_cb_load_layout:
        if (const char* path = static_cast<const char*>(param))
            target.postAppEvent(new EventLayoutLoad(QString::fromUtf8(path)), EventLayoutLoad::priority());
        break;
    case vx_cb_local8bit:
        if (char* text = static_cast<char*>(param))
            toLocal8Bit(text);
        break;
    default:
        break; // unknown codes are ignored
    }
}
