#include "VxCallback.h"

#include "AppId.h"
#include "Events.h"
#include "LibObject.h"
#include "LibSetupItem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <cstring>

namespace {

QMutex g_inputMutex;
QPointer<QObject> g_inputReceiver;

// Rate windows by object id; the registry hands out ids once only.
struct RateWindow {
    QElapsedTimer started;
    int count = 0;
};
QMutex g_rateMutex;
QHash<int, RateWindow> g_rates;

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

void forgetVanishedWindows()
{
    // Called with g_rateMutex held once the table has grown.
    for (auto it = g_rates.begin(); it != g_rates.end();) {
        if (!AppId(it.key()).hasLibObject())
            it = g_rates.erase(it);
        else
            ++it;
    }
}

void passRateLimiter(int id)
{
    qint64 elapsed = 0;
    int count = 0;
    {
        QMutexLocker locker(&g_rateMutex);
        RateWindow& w = g_rates[id];
        if (!w.started.isValid())
            w.started.start();
        count = ++w.count;
        elapsed = w.started.elapsed();
    }
    if (count <= VxCallback::rateLimit)
        return;
    if (elapsed <= 999) {
        qWarning() << AppId(id) << "is out of control, rate limiting it";
        QThread::msleep(static_cast<unsigned long>(1000 - elapsed));
    }
    QMutexLocker locker(&g_rateMutex);
    if (!AppId(id).hasLibObject()) {
        qWarning() << AppId(id) << "failed to reset rate limiter";
        g_rates.remove(id);
        return;
    }
    RateWindow& w = g_rates[id];
    w.count = 0;
    w.started.start();
    if (g_rates.size() > 4096)
        forgetVanishedWindows();
}

QString utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The plug-in's record as a setup item (no pointer into plug-in memory is
// kept: texts, lists and images are copied).
LibSetupItem itemFromRecord(vx_setup_item_t* rec)
{
    LibSetupItem item;
    item.name = utf8(rec->name);
    if (rec->help)
        item.help = QStringLiteral("<html>") + utf8(rec->help) + QStringLiteral("</html>");
    item.type = rec->type;
    item.flags = rec->flags;
    std::memcpy(item.param, &rec->param, sizeof(item.param));
    item.mime = rec->mime ? QString::fromLatin1(rec->mime) : QString();
    item.publish = utf8(rec->publish);
    item.link = QString::fromUtf8(rec->link, int(qstrnlen(rec->link, sizeof(rec->link))));
    item.extraInt = 0;
    switch (rec->type) {
    case VX_SETUP_INTEGER:
    case VX_SETUP_COLOR:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
        item.value = rec->data.integer;
        break;
    case VX_SETUP_BOOLEAN:
        item.value = rec->data.integer != 0;
        break;
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX:
        item.value = rec->data.integer;
        if (rec->param.list)
            item.list = utf8(rec->param.list).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        item.param[0] = 0;
        break;
    case VX_SETUP_FRACTION:
        item.value = rec->data.fraction;
        break;
    case VX_SETUP_PNG: {
        QImage image;
        if (rec->data.png && rec->param.size > 0 && rec->param.size <= unsigned(INT_MAX))
            image.loadFromData(static_cast<const uchar*>(rec->data.png), int(rec->param.size), "PNG");
        item.value = image;
        break;
    }
    case VX_SETUP_ARGB32:
        item.value = rec->data.image ? QImage(*rec->data.image) : QImage();
        break;
    case VX_SETUP_TEXT:
    case VX_SETUP_SCRIPT:
    case VX_SETUP_FILENAME:
    case VX_SETUP_FONT:
    case VX_SETUP_INPUTSTATE:
    case VX_SETUP_INPUTVALUE:
    case VX_SETUP_BUTTON:
    case VX_SETUP_HTML:
        if (rec->data.text && rec->param.size != 0)
            item.value = QString::fromUtf8(rec->data.text, int(qstrnlen(rec->data.text, rec->param.size)));
        else
            item.value = QString();
        break;
    default:
        break; // no value
    }
    return item;
}

void toLocal8Bit(char* text)
{
    const size_t length = std::strlen(text);
    const QByteArray local = QString::fromUtf8(text, int(length)).toLocal8Bit();
    if (size_t(local.size()) <= length)
        std::memcpy(text, local.constData(), size_t(local.size()) + 1);
}

void deviceArrive(const AppId& id, const vx_device* rec)
{
    // The guarded pointer to the record and the duplicate check come with
    // the output devices; until then the arrival is only announced.
    if (!rec || !rec->devid)
        return;
    id.postAppEvent(new EventCreateAppDevice(QByteArray(rec->devid), utf8(rec->name), rec->width, rec->height,
                                             rec->depth, rec->noauto == 0, QImage()),
                    EventCreateAppDevice::priority());
}

void deviceLeave(const AppId& id, const vx_device* rec)
{
    if (!rec || !rec->devid)
        return;
    id.postAppEvent(new EventDestroyAppDevice(QByteArray(rec->devid)), EventDestroyAppDevice::priority());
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

    passRateLimiter(id);

    const AppId target(id);
    switch (code) {
    case vx_cb_unload:
        target.postLibEvent(new EventRequestUnload(utf8(static_cast<const char*>(param))),
                            EventRequestUnload::priority());
        break;
    case vx_cb_setup_refresh:
        if (vx_setup_item_t* rec = static_cast<vx_setup_item_t*>(param)) {
            target.postAppEvent(new EventSetupItemRefresh(itemFromRecord(rec)), EventSetupItemRefresh::priority());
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
        deviceArrive(target, static_cast<const vx_device*>(param));
        break;
    case vx_cb_leave:
        deviceLeave(target, static_cast<const vx_device*>(param));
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
