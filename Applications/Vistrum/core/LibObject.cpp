/*
 * Runs the plug-in's object table for one host object: each wrapper takes lock(), checks the table
 * and the entry, calls it and ends with unlock(). init() registers the object under its id before
 * the first plug-in call, and term() removes it before the last one. In between, posted events
 * reach handleEvent(), which lists setup items and classes, polls, notifies and reports to the
 * twin through the id. Events run under a crash return point where the thread has one. The rate
 * limiter stands apart: it finds its object by id and makes the calling thread sleep.
 */
#include "LibObject.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "LibClass.h"
#include "LibSetupItem.h"
#include "LibThreadState.h"
#include "LogHtml.h"
#include "RunIds.h"
#include "VxCallback.h"
#include "CrashGuard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimerEvent>

#include <cstdint>
#include <cstring>

namespace {

// The rate limiter's replaceable clock and sleep, both guarded by lock; an empty function means
// the real one is used.
struct RateClock
{
    QMutex lock;
    std::function<qint64()> now;
    std::function<void(int)> sleep;
};

RateClock& rateClock()
{
    // Allocated once and not deleted, so it still exists for a thread that runs while statics are
    // being destroyed.
    static RateClock* c = new RateClock;
    return *c;
}

qint64 realNow()
{
    // Started by the first call, so a value has meaning only as a difference from another one.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

qint64 rateNow()
{
    RateClock& c = rateClock();
    QMutexLocker locker(&c.lock);
    // A replacement clock runs with the lock held and must not call setRateClockForTests(): the
    // mutex is not recursive.
    return c.now ? c.now() : realNow();
}

void rateSleep(int ms)
{
    // Copied out so that the lock is free during the sleep; otherwise one throttled thread would
    // block rateNow() in the others.
    std::function<void(int)> sleep;
    {
        RateClock& c = rateClock();
        QMutexLocker locker(&c.lock);
        sleep = c.sleep;
    }
    if (sleep)
        sleep(ms);
    else
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

LibObject::LibObject(AppId id_, const QString& name, void* obj_, QObject* parent)
    : QObject(parent)
    , id(id_)
    , obj(obj_)
{
    rateStart = rateNow();
    // Zeroed first, so that freeSystemState() in the destructor gets defined contents even when
    // there was no AppState to fill them in.
    std::memset(&state, 0, sizeof(state));
    if (AppState* s = AppState::instance())
        s->fillSystemState(&state);
    if (!name.isEmpty()) {
        QString n = name;
        // "/" separates owner and class in LibClass ids, so an object named "a/b" is stored as
        // "a-b".
        n.replace(QLatin1Char('/'), QLatin1Char('-'));
        nameUtf8 = n.toUtf8();
        setObjectName(n);
    }
}

LibObject::~LibObject()
{
    if (id.isValid()) {
        qWarning() << metaObject()->className() << objectName() << "has not been terminated";
        // The registry must not keep pointing at a deleted object.
        id.clearLibObject(this);
    }
    // Gone while its run goes on (a layout cleared, a device left): the id
    // names nothing any more. A crashed run's ids stay known as late.
    RunIds::retire(handedId);
    stopPolling();
    qDeleteAll(classes);
    classes.clear();
    AppState::freeSystemState(&state);
}

vx_object_calltable* LibObject::lock()
{
    // The base has no table. Null means that nothing is held, so callers return without unlock().
    return nullptr;
}

void LibObject::unlock()
{
}

QString LibObject::init()
{
    // Registered before obj_init(), so that a look-up by id made during that call can find the
    // object; taken back if the plug-in reports an error.
    id.setLibObject(this);
    const QString error = obj_init();
    if (!error.isEmpty()) {
        id.clearLibObject(this);
        return error;
    }
    postToTwin(new EventObjectCreated(id), EventObjectCreated::priority());
    return QString();
}

void LibObject::postToSelf(QEvent* message, int priority)
{
    id.postLibEvent(message, priority);
}

void LibObject::postToTwin(QEvent* message, int priority)
{
    id.postAppEvent(message, priority);
}

int LibObject::notify(int note, void* param)
{
    // The state is brought up to date before the plug-in is told: from the broadcast's sample if
    // there is one, else from AppState.
    const vx_systemstate_t* from = sampled;
    sampled = nullptr;
    if (from)
        AppState::copyForNote(from, &state, note);
    else if (AppState* s = AppState::instance())
        s->updateForNote(&state, note);
    return obj_notify(note, param);
}

void LibObject::term()
{
    // A second call ends here, because unregister() has emptied the id by then.
    if (!beginTerm())
        return;
    unregister();
    obj_term();
}

bool LibObject::beginTerm()
{
    // Closes the gate for raw input and stops the timer first, so neither reaches the plug-in
    // during the teardown. The classes go even when the id turns out to be missing.
    setupDone = false;
    stopPolling();
    while (!classes.isEmpty()) {
        LibClass* c = classes.takeFirst();
        // The removals need the id to reach the twin, so they are posted before unregister()
        // empties it.
        id.postAppEvent(new EventClassRemoved(c->id), EventClassRemoved::priority());
        delete c;
    }
    if (id.isValid())
        return true;
    qWarning() << "LibObject::term()" << metaObject()->className() << objectName() << "has no id";
    return false;
}

void LibObject::unregister()
{
    // A newer twin may already hold the entry: clear only our own.
    id.clearLibObject(this);
    // The empty id marks the object as terminated: handleEvent() drops later user events and the
    // destructor doesn't warn.
    id = AppId();
}

void LibObject::deviceChanged(int width, int height, int depth)
{
    // Changes the stored state here and, by recursion, in the child LibObjects; the plug-in is not
    // notified from here.
    state.dev_width = width;
    state.dev_height = height;
    state.dev_depth = depth;
    state.dev_fps = 0;
    for (QObject* child : children()) {
        if (LibObject* lo = qobject_cast<LibObject*>(child))
            lo->deviceChanged(width, height, depth);
    }
}

void LibObject::loadClassList()
{
    // Reads the plug-in's class list and posts just the difference by id. With A and B held and B
    // and C in the new list, it posts C as loaded and A as removed. A record that changed under
    // the same id replaces the old one without an event.
    const vx_class* const* list = obj_class_list();
    QList<LibClass*> fresh;
    // Stays -1 in the log when the plug-in gives no list, which sets it apart from an empty list's
    // 0.
    int count = -1;
    if (list) {
        for (int i = 0; list[i]; ++i) {
            const vx_class* c = list[i];
            // The size is compared first, since name and id can be read at their expected places
            // only in a record of this layout. A bad entry ends the reading, but the classes
            // before it are kept.
            if (c->size != int(sizeof(vx_class)) || !c->name || !c->id) {
                qWarning() << id << ": illegal class list entry";
                break;
            }
            // A fresh image bound to a crashed one's symbols would hand these out.
            if (inCrashedImage(*c)) {
                qWarning().noquote() << QStringLiteral("\"%1\": class \"%2\" refused: it lies in the code of a "
                                                       "plug-in image that crashed")
                                            .arg(objectName(), QString::fromUtf8(c->id));
                continue;
            }
            fresh.append(new LibClass(c, this));
        }
        count = fresh.size();
    }
    if (verboseLoadLogging)
        LogHtml::debug(
            QStringLiteral("<span style=\"background-color: #f0f0f0;\">Classes</span> <tt>%1</tt> "
                           "vx_class_list: %2 items")
                .arg(LogHtml::escaped(objectName()))
                .arg(count));

    auto contains = [](const QList<LibClass*>& in, const QString& classId) {
        for (const LibClass* c : in) {
            if (c->id == classId)
                return true;
        }
        return false;
    };
    for (const LibClass* c : qAsConst(fresh)) {
        if (!contains(classes, c->id))
            id.postAppEvent(new EventClassLoaded(c->id, c->path, c->name, c->width, c->height),
                            EventClassLoaded::priority());
    }
    const QList<LibClass*> old = classes;
    classes.clear();
    for (LibClass* c : old) {
        if (!contains(fresh, c->id))
            id.postAppEvent(new EventClassRemoved(c->id), EventClassRemoved::priority());
        // Pointers from an earlier findClass() end here: even a class that stays in the list gets
        // a new LibClass.
        delete c;
    }
    classes = fresh;
}

LibClass* LibObject::findClass(const QString& classId) const
{
    for (LibClass* c : classes) {
        if (c->id == classId)
            return c;
    }
    return nullptr;
}

void LibObject::dispatchInput(const EventRawInput* event)
{
    // One control may drive several items, so the loop goes on after a match. itemControls runs
    // parallel to items by index.
    for (int i = 0; i < itemCount; ++i) {
        vx_setup_item_t* item = items[i];
        if (item->type != VX_SETUP_INPUTSTATE && item->type != VX_SETUP_INPUTVALUE)
            continue;
        if (itemControls.value(i) == event->control)
            obj_setup_input(item, event->flags, event->val);
    }
}

// ---- the object table ------------------------------------------------------

QString LibObject::obj_init()
{
    // An empty result means success to init(), so a plug-in that answers with an empty text counts
    // as initialised.
    vx_object_calltable* table = lock();
    if (!table)
        return QStringLiteral("obj_init() can't lock object");
    if (!table->obj_init) {
        unlock();
        return QStringLiteral("missing obj_init()");
    }
    // Fresh for this run: a call from a thread an earlier run left behind
    // names an id of that run.
    handedId = RunIds::issue(id, LibThreadState::currentRun());
    const char* error = table->obj_init(obj, vx_callback, handedId, nameUtf8.constData(), &state);
    // Converted while the lock is held, because the text is the plug-in's memory.
    const QString text = error ? QString::fromUtf8(error) : QString();
    unlock();
    return text;
}

vx_setup_item_t** LibObject::obj_setup_data()
{
    vx_object_calltable* table = lock();
    if (!table)
        return nullptr;
    // The array and its items remain the plug-in's. They are used after unlock(), by later
    // refreshes and input too, so they must outlive this call.
    vx_setup_item_t** list = table->obj_setup_data ? table->obj_setup_data(obj) : nullptr;
    unlock();
    return list;
}

void LibObject::obj_setup_resize(vx_setup_item_t* item, unsigned size)
{
    vx_object_calltable* table = lock();
    if (!table)
        return;
    if (table->obj_setup_resize)
        table->obj_setup_resize(obj, item, size);
    unlock();
}

void LibObject::obj_setup_change(vx_setup_item_t* item)
{
    vx_object_calltable* table = lock();
    if (!table)
        return;
    if (table->obj_setup_change)
        table->obj_setup_change(obj, item);
    unlock();
}

void LibObject::obj_setup_input(vx_setup_item_t* item, int flags, int value)
{
    vx_object_calltable* table = lock();
    if (!table)
        return;
    if (table->obj_setup_input)
        table->obj_setup_input(obj, item, flags, value);
    unlock();
}

int LibObject::obj_polling()
{
    vx_object_calltable* table = lock();
    if (!table)
        return 0;
    // An answer of 5, or a negative one, is returned as 16; 40 is returned as it is. A missing
    // entry gives 0 and so stops polling.
    int r = 0;
    if (table->obj_polling) {
        r = table->obj_polling(obj);
        // 0 stops polling; anything faster than 16 ms is slowed to 16 ms.
        if (r != 0 && r < 16)
            r = 16;
    }
    unlock();
    return r;
}

int LibObject::obj_notify(int note, void* param)
{
    vx_object_calltable* table = lock();
    if (!table) {
        qCritical() << metaObject()->className() << objectName() << "LibObject::obj_notify(" << note << ", " << param
                    << "): failed to lock()";
        return 0;
    }
    // A missing entry quietly answers 0; a table that can't be locked gives the same 0 but is
    // logged.
    const int r = table->obj_notify ? table->obj_notify(obj, note, param) : 0;
    unlock();
    return r;
}

const vx_class* const* LibObject::obj_class_list()
{
    vx_object_calltable* table = lock();
    if (!table)
        return nullptr;
    // The list is read after unlock(), by loadClassList(), so the plug-in must keep it alive
    // beyond this call.
    const vx_class* const* list = table->obj_class_list ? table->obj_class_list(obj) : nullptr;
    unlock();
    return list;
}

void LibObject::obj_term()
{
    vx_object_calltable* table = lock();
    if (!table) {
        qDebug("LibObject::obj_term(): lock() failed for %s", nameUtf8.constData());
        return;
    }
    if (table->obj_term)
        table->obj_term(obj);
    unlock();
}

// ---- events ------------------------------------------------------------------

bool LibObject::event(QEvent* event)
{
    // Without a return point on this thread there is nowhere to jump back to, so the event is
    // handled directly and not counted.
    if (!CrashGuard::hasReturnPoint())
        return handleEvent(event);
    // After a crash the remaining events are swallowed as handled, so none of them enters the
    // plug-in again.
    if (LibThreadState::currentHasCrashed())
        return true;
    sigjmp_buf here;
    // Event handling can nest, so the outer point is remembered. It is set before sigsetjmp() and
    // not changed after it, which keeps its value defined when a jump comes back.
    sigjmp_buf* const outer = CrashGuard::returnPoint();
    // The direct call gives 0 and goes on below; a jump back gives the signal number. The 0
    // argument leaves the signal mask unsaved, so the signal has to be unblocked by hand.
    if (const int sig = sigsetjmp(here, 0)) {
        CrashGuard::setReturnPoint(outer);
        CrashGuard::unblock(sig);
        LibThreadState::crashedInEvent(sig);
        return true;
    }
    CrashGuard::setReturnPoint(&here);
    const bool handled = handleEvent(event);
    // The buffer lives in this stack frame, so the outer point must be back in place before the
    // method returns.
    CrashGuard::setReturnPoint(outer);
    // A thread working through the host's messages is not hung, however
    // long the queue ahead of the next heartbeat.
    if (int(event->type()) >= int(QEvent::User))
        LibThreadState::countHandled();
    return handled;
}

bool LibObject::handleEvent(QEvent* event)
{
    // Returns false for a user event it doesn't know, which lets an override such as LibDevice's
    // go on with its own types. Qt's own events go to QObject.
    if (int(event->type()) < int(QEvent::User))
        return QObject::event(event);
    // Events may still be queued between term() and the actual deletion; they are reported as
    // handled and dropped.
    if (id == 0) {
        EventBase::debugDeadEvent("LibObject::event() : dead event", event, this);
        return true;
    }

    const QEvent::Type type = event->type();
    if (type == EventSetupItemRefresh::type()) {
        refreshSetupItem(event);
    } else if (type == EventLoadClassList::type()) {
        loadClassList();
    } else if (type == EventRequestUnload::type()) {
        qWarning() << nameUtf8 << "requested unload" << static_cast<EventRequestUnload*>(event)->reason;
        thread()->exit(0);
    } else if (type == EventRequestPolling::type()) {
        requestPolling();
    } else if (type == EventNotify::type()) {
        const EventNotify* e = static_cast<EventNotify*>(event);
        sampled = e->sampled;
        // Widened to pointer size first, since the plug-in interface takes the number as a
        // pointer.
        notify(e->note, reinterpret_cast<void*>(static_cast<intptr_t>(e->param)));
        // The copy goes with the broadcast: an override that never asked
        // for it must not leave it to a later call.
        sampled = nullptr;
    } else if (type == EventSetupItemEnum::type()) {
        enumerateSetupItems();
    } else if (type == EventRawInput::type()) {
        if (setupDone)
            dispatchInput(static_cast<EventRawInput*>(event));
    } else if (type == EventObjectDestroy::type()) {
        term();
        // Deleted later, because this object is still inside its own event handler.
        deleteLater();
    } else if (type == EventSetupComplete::type()) {
        if (setupDone) {
            qDebug() << metaObject()->className() << id << "Duplicate EventSetupComplete";
        } else {
            // From here raw input reaches the plug-in. Polling and the first notification are
            // posted, not called, so they run as events of their own. The flag keeps a duplicate
            // event from starting them twice, until enumerateSetupItems() clears it.
            setupDone = true;
            postToSelf(new EventRequestPolling(), EventRequestPolling::priority());
            postToSelf(new EventNotify(0, 0), EventNotify::priority());
            postToTwin(new EventSetupComplete(id), EventSetupComplete::priority());
        }
    } else if (type == EventDeviceChanged::type()) {
        const EventDeviceChanged* e = static_cast<EventDeviceChanged*>(event);
        deviceChanged(e->width, e->height, e->depth);
    } else if (type == EventLayoutChanged::type()) {
        if (AppState* s = AppState::instance())
            s->updateLayout(&state);
    } else {
        return false;
    }
    return true;
}

void LibObject::timerEvent(QTimerEvent* event)
{
    if (pollTimerId != 0 && event->timerId() == pollTimerId) {
        // The interval changes only through a polling request.
        obj_polling();
        return;
    }
    QObject::timerEvent(event);
}

void LibObject::refreshSetupItem(QEvent* event)
{
    if (!items)
        return;
    // Carries a value into the first item of that name; a later item with the same name is not
    // reached.
    const LibSetupItem& record = static_cast<EventSetupItemRefresh*>(event)->item;
    for (int i = 0; i < itemCount; ++i) {
        vx_setup_item_t* item = items[i];
        if (QString::fromUtf8(item->name ? item->name : "") != record.name)
            continue;
        const unsigned needed = record.bufferSize(item);
        // The plug-in is asked for room before the value is written: a need of 300 against a size
        // of 256 calls obj_setup_resize() with 300.
        if (needed > item->param.size)
            obj_setup_resize(item, needed);
        if (record.fillItem(item)) {
            // Stored before the plug-in hears of the change, so input is matched against the new
            // control from then on.
            itemControls[i] = record.extraStr;
            itemFilters[i] = record.extraInt;
            obj_setup_change(item);
        }
        return;
    }
}

void LibObject::enumerateSetupItems()
{
    // Cleared before the plug-in is asked, so that input and refreshes don't work on the old list
    // in the meantime.
    setupDone = false;
    itemCount = 0;
    items = obj_setup_data();
    int count = 0;
    if (items) {
        // A null entry ends the list, and so does an invalid type: with a bad third entry, count
        // stays 2 and the first two items are used.
        for (; items[count]; ++count) {
            const vx_setup_item_t* item = items[count];
            if (item->type < VX_SETUP_INTEGER || item->type > VX_SETUP_HTML) {
                qWarning() << QStringLiteral("%1: invalid setup_item_list[%2] (0x%3) type=%4 flags=0x%5")
                                  .arg(id.toString())
                                  .arg(count)
                                  .arg(quintptr(item), 0, 16)
                                  .arg(item->type)
                                  .arg(uint(item->flags), 0, 16);
                break;
            }
        }
    }
    itemCount = count;
    // Old control bindings are dropped, since the indices may now mean other items;
    // refreshSetupItem() fills them in again.
    itemControls = QVector<QString>(itemCount);
    itemFilters = QVector<int>(itemCount, 0);
    for (int i = 0; i < itemCount; ++i) {
        LibSetupItem record(items[i]);
        record.clampValue();
        postToTwin(new EventSetupItem(record), EventSetupItem::priority());
    }
    // Sent for an empty or missing list too, so the twin gets an answer either way.
    postToTwin(new EventSetupItemEnum(), EventSetupItemEnum::priority());
}

void LibObject::requestPolling()
{
    // Polls once at once and takes the answer as the new interval: 0 stops the timer, 5 restarts
    // it at 16 ms. Answers to the timer's own polls don't change it.
    const int r = obj_polling();
    if (r == 0) {
        stopPolling();
        return;
    }
    if (pollTimerId != 0)
        killTimer(pollTimerId);
    pollTimerId = startTimer(r, Qt::CoarseTimer);
    // startTimer() gives 0 when it fails, and the interval then reads 0 as well.
    pollInterval = pollTimerId != 0 ? r : 0;
}

void LibObject::stopPolling()
{
    // May be called repeatedly, as term() and then the destructor do: an id of 0 means there is no
    // timer to kill.
    if (pollTimerId != 0)
        killTimer(pollTimerId);
    pollTimerId = 0;
    pollInterval = 0;
}

// ---- rate limiter ------------------------------------------------------------

void LibObject::setRateClockForTests(std::function<qint64()> nowMs, std::function<void(int)> sleepMs)
{
    RateClock& c = rateClock();
    QMutexLocker locker(&c.lock);
    // Passing empty functions brings back the real clock and sleep.
    c.now = std::move(nowMs);
    c.sleep = std::move(sleepMs);
}

void LibObject::rateLimit(int id)
{
    // Lets rateLimitCount calls through, then makes the calling thread wait out the rest of the
    // second since rateStart: at 300 ms it sleeps 700 ms. If the second has already passed, the
    // window restarts without a sleep.
    const AppId target(id);
    LibObject* o = target.lockLibObject();
    if (!o)
        return;
    const int count = ++o->rateCount;
    const qint64 elapsed = rateNow() - o->rateStart;
    // Released before the sleep; held, it would make look-ups of other objects wait as well.
    AppId::unlock();

    if (count <= rateLimitCount)
        return;
    if (elapsed <= 999) {
        qWarning() << target << "is out of control, rate limiting it";
        rateSleep(int(1000 - elapsed));
    }
    // The object may have gone during the sleep, so it is looked up again and the old pointer is
    // not reused.
    o = target.lockLibObject();
    if (!o) {
        qWarning() << target << "failed to reset rate limiter";
        return;
    }
    o->rateCount = 0;
    o->rateStart = rateNow();
    AppId::unlock();
}

bool LibObject::inCrashedImage(const vx_object_calltable& table)
{
    // The entries are checked as well as the table's address, since a table outside a crashed
    // image can still point into it.
    return LibThreadState::anyInCrashedImage(&table, table.obj_init, table.obj_setup_data, table.obj_setup_resize,
                                             table.obj_setup_change, table.obj_setup_input, table.obj_polling,
                                             table.obj_notify, table.obj_class_list, table.obj_term);
}

bool LibObject::inCrashedImage(const vx_class& record)
{
    // A class brings two tables, one for its instances and an object table; a single hit in either
    // refuses the class.
    const vx_instance_calltable& t = record.instance_table;
    return LibThreadState::anyInCrashedImage(&record, t.obj_new, t.obj_prerender, t.obj_width, t.obj_height,
                                             t.obj_render_blob, t.obj_render_qimage, t.obj_delete)
           || inCrashedImage(record.object_table);
}
