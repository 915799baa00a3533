#include "Outbox.h"

#include "AppId.h"
#include "AppObject.h"
#include "Events.h"
#include "LibObject.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <algorithm>

namespace {

// The outbox of each thread that has one.
struct Boxes
{
    QMutex lock;
    std::vector<std::pair<QThread*, Outbox*>> list;
};

// Never destroyed: threads may post while the process exits.
Boxes& boxes()
{
    static Boxes* b = new Boxes;
    return *b;
}

Outbox* findLocked(const QThread* thread)
{
    for (const auto& entry : boxes().list) {
        if (entry.first == thread)
            return entry.second;
    }
    return nullptr;
}

} // namespace

Outbox::Outbox()
{
    Boxes& b = boxes();
    QMutexLocker locker(&b.lock);
    b.list.emplace_back(thread(), this);
}

Outbox::~Outbox()
{
    flush();
    Boxes& b = boxes();
    QMutexLocker locker(&b.lock);
    b.list.erase(std::remove_if(b.list.begin(), b.list.end(),
                                [this](const std::pair<QThread*, Outbox*>& e) { return e.second == this; }),
                 b.list.end());
}

Outbox* Outbox::current()
{
    QThread* here = QThread::currentThread();
    Boxes& b = boxes();
    {
        QMutexLocker locker(&b.lock);
        if (Outbox* box = findLocked(here))
            return box;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != here)
        return nullptr;
    // Goes with the application object.
    auto* box = new Outbox;
    box->setParent(app);
    return box;
}

void Outbox::post(int id, Side side, QEvent* message, int priority)
{
    // Addressed now, as a post at once would be: without a registered
    // receiver the message goes here and now.
    QThread* to = AppId(id).receiverThread(side == ToLib, message);
    if (!to) {
        delete message;
        return;
    }
    postTo(id, side, to, message, priority);
}

void Outbox::postTo(int id, Side side, QThread* to, QEvent* message, int priority)
{
    pending_.push_back(Entry{id, side, priority, to, message});
    if (!flushPosted_) {
        flushPosted_ = true;
        // Queued behind what this pass still handles: it all leaves together.
        QCoreApplication::postEvent(this, new EventOutboxFlush, EventOutboxFlush::priority());
    }
}

void Outbox::flush()
{
    if (pending_.empty())
        return;
    std::vector<Entry> due;
    due.swap(pending_);
    // By receiving thread and priority, each batch in the order posted.
    struct Group
    {
        QThread* thread;
        int priority;
        EventMessageBatch* batch;
    };
    std::vector<Group> groups;
    for (const Entry& e : due) {
        QThread* to = e.thread;
        auto at = std::find_if(groups.begin(), groups.end(),
                               [to, &e](const Group& g) { return g.thread == to && g.priority == e.priority; });
        if (at == groups.end()) {
            groups.push_back(Group{to, e.priority, new EventMessageBatch});
            at = groups.end() - 1;
        }
        at->batch->entries.append({e.id, e.side == ToLib, e.message});
    }
    // Higher priorities first, as the event queue would hand them out.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.priority > b.priority; });
    for (const Group& g : groups) {
        if (g.thread == thread()) {
            deliver(g.batch);
            delete g.batch;
            continue;
        }
        Boxes& b = boxes();
        QMutexLocker locker(&b.lock);
        if (Outbox* to = findLocked(g.thread)) {
            // Under the lock: the receiving box cannot go meanwhile.
            QCoreApplication::postEvent(to, g.batch, g.priority);
            continue;
        }
        locker.unlock();
        // A thread without an outbox: each message posted on its own.
        for (EventMessageBatch::Entry& entry : g.batch->entries) {
            const AppId target(entry.id);
            const auto* notify = entry.message->type() == EventNotify::type()
                                     ? static_cast<const EventNotify*>(entry.message)
                                     : nullptr;
            if (entry.toLib && notify && !notify->targets.isEmpty()) {
                for (int id : notify->targets)
                    AppId(id).postLibEventNow(new EventNotify(notify->note, notify->param), g.priority);
                delete entry.message;
            } else if (entry.toLib)
                target.postLibEventNow(entry.message, g.priority);
            else
                target.postAppEventNow(entry.message, g.priority);
            entry.message = nullptr;
        }
        delete g.batch;
    }
}

void Outbox::deliver(EventMessageBatch* batch)
{
    const QThread* here = thread();
    for (EventMessageBatch::Entry& entry : batch->entries) {
        // Looked up one by one: a message may end the receiver of the next.
        // Objects of this thread are deleted only here, so the one found
        // stays while its message is handled.
        const AppId target(entry.id);
        if (entry.toLib && entry.message->type() == EventNotify::type()
            && !static_cast<const EventNotify*>(entry.message)->targets.isEmpty()) {
            deliverBroadcast(static_cast<const EventNotify*>(entry.message));
            delete entry.message;
            entry.message = nullptr;
            continue;
        }
        QObject* receiver = entry.toLib ? static_cast<QObject*>(target.libObjectOn(here))
                                        : static_cast<QObject*>(target.appObject());
        // Straight to the handler, as the queue would hand it: the batch
        // passed the queue's filters once.
        if (receiver && (entry.toLib || receiver->thread() == here))
            receiver->event(entry.message);
        delete entry.message;
        entry.message = nullptr;
    }
}

void Outbox::deliverBroadcast(const EventNotify* broadcast)
{
    // Each object named is handed a notification of its own through its
    // handler, one message serving them all. Looked up one by one: a
    // notification may end another object.
    EventNotify one(broadcast->note, broadcast->param);
    for (int target : broadcast->targets) {
        if (LibObject* obj = AppId(target).libObjectOn(thread()))
            static_cast<QObject*>(obj)->event(&one);
    }
}

bool Outbox::event(QEvent* event)
{
    if (event->type() == EventOutboxFlush::type()) {
        flushPosted_ = false;
        flush();
        return true;
    }
    if (event->type() == EventMessageBatch::type()) {
        deliver(static_cast<EventMessageBatch*>(event));
        return true;
    }
    return QObject::event(event);
}
