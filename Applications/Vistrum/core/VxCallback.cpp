/*
 * Turns a plug-in's host calls into events for the target's library or application side, while
 * logging, device changes and text conversion run on the calling thread. RunIds first maps the
 * handed id to the object's own and refuses ended runs; then the rate limiter runs and the code
 * selects the action. Plug-in input goes to the receiver kept under g_inputMutex, or to
 * AppRawInput when there is none.
 */
#include "VxCallback.h"

#include "AppId.h"
#include "AppRawInput.h"
#include "Events.h"
#include "LibDevice.h"
#include "LibObject.h"
#include "LibSetupItem.h"
#include "RunIds.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QPointer>

#include <cstring>

namespace {

QMutex g_inputMutex;
// Becomes null by itself when the receiver is destroyed, which brings the AppRawInput fallback
// back.
QPointer<QObject> g_inputReceiver;

// The code as the plug-in passed it: its bytes read as an int, so a value
// outside the enumeration is never loaded as one.
int codeOf(const vx_callbackcode_t& code)
{
    static_assert(sizeof(vx_callbackcode_t) == sizeof(int), "the code is an int on the wire");
    int value = 0;
    std::memcpy(&value, &code, sizeof value);
    return value;
}

QString utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void toLocal8Bit(char* text)
{
    const size_t length = std::strlen(text);
    const QByteArray local = QString::fromUtf8(text, int(length)).toLocal8Bit();
    // The buffer's size is unknown, so the result is written only if it fits the old length; the
    // extra byte is the terminator. A two-byte UTF-8 letter that becomes one local byte fits; a
    // longer result leaves the text as it was.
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
    if (g_inputReceiver)
        return g_inputReceiver.data();
    return AppRawInput::instance();
}

namespace {

void postRawInput(int id, const vx_input& in)
{
    // The strings are copied into the event, since the plug-in's pointers need not outlive this
    // call.
    auto* event = new EventRawInput(id, QByteArray(in.devid ? in.devid : ""), utf8(in.control), in.item, in.value,
                                    in.flags);
    // Held across the post, so that once setRawInputReceiver returns, no input is still on its way
    // to the previous receiver.
    QMutexLocker locker(&g_inputMutex);
    if (g_inputReceiver)
        QCoreApplication::postEvent(g_inputReceiver, event, EventRawInput::priority());
    else
        AppRawInput::postToInstance(event);
}

} // namespace

void vx_callback(int handed, const void* obj, vx_callbackcode_t code, void* param)
{
    const int value = codeOf(code);
    // Dispatched by the id alone: the handle may be null. The id is the
    // run's, so a thread an earlier run left behind reaches nothing.
    int id = handed;
    if (!RunIds::resolve(handed, value, &id))
        return;
    const AppId target(id);
    LibObject::rateLimit(id);
    // Checked on the int, before the cast below makes an enumeration value of it.
    if (value < vx_cb_unload || value > vx_cb_local8bit)
        return; // unknown codes are ignored
    switch (static_cast<vx_callbackcode_t>(value)) {
    case vx_cb_unload:
        // A null param still posts the request, with a null text; most cases below skip a null
        // param instead.
        target.postLibEvent(new EventRequestUnload(utf8(static_cast<const char*>(param))),
                            EventRequestUnload::priority());
        break;
    case vx_cb_setup_refresh:
        if (vx_setup_item_t* rec = static_cast<vx_setup_item_t*>(param)) {
            target.postAppEvent(new EventSetupItemRefresh(LibSetupItem(rec)), EventSetupItemRefresh::priority());
            // Cleared only after the event's item has been built from the record, and in the
            // plug-in's own memory.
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
        // The sense is turned round: 0 from the plug-in gives true in the event, any other value
        // false.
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
        if (const vx_input* in = static_cast<const vx_input*>(param))
            postRawInput(id, *in);
        break;
    case vx_cb_load_layout:
        if (const char* path = static_cast<const char*>(param))
            target.postAppEvent(new EventLayoutLoad(QString::fromUtf8(path)), EventLayoutLoad::priority());
        break;
    case vx_cb_local8bit:
        // Converted before the callback returns, as the plug-in finds the result in the buffer it
        // passed.
        if (char* text = static_cast<char*>(param))
            toLocal8Bit(text);
        break;
    default:
        break; // unknown codes are ignored
    }
}
