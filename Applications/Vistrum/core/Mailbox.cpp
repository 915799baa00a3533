#include "Mailbox.h"

#include "AppState.h"
#include "Events.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>

// A broadcast's one notification for the objects of one thread, handed to
// each in turn from a single place in that thread's queue.
struct Mailbox::Broadcast
{
    Broadcast(int note, int param, std::shared_ptr<const Sampled> state, std::vector<Target> targets)
        : event(note, param)
        , sampled(std::move(state))
        , targets(std::move(targets))
        , refs(int(this->targets.size()))
    {
        event.sampled = sampled ? &sampled->rec : nullptr;
    }
    // One reference a target: its share handed out or dropped.
    void release(int n)
    {
        if (n > 0 && refs.fetch_sub(n, std::memory_order_acq_rel) == n)
            delete this;
    }
    // A later broadcast taken into this one, none of whose shares has been
    // handed out: its bits join these and each part of the state is the
    // latest read of it, so what the objects are told is as it is now; and
    // its targets are the objects registered now, so one registered between
    // the two is told too. Under the queue's mutex.
    void absorb(const Broadcast& later)
    {
        targets = later.targets;
        refs.store(int(targets.size()), std::memory_order_relaxed);
        const int note = event.note | later.event.note;
        if (later.event.note == note) {
            sampled = later.sampled;
        } else {
            auto merged = std::make_shared<Sampled>();
            AppState::copyForNote(&sampled->rec, &merged->rec, event.note);
            AppState::copyForNote(&later.sampled->rec, &merged->rec, later.event.note);
            sampled = std::move(merged);
        }
        event.note = note;
        event.param = later.event.param;
        event.sampled = sampled ? &sampled->rec : nullptr;
    }
    EventNotify event;
    std::shared_ptr<const Sampled> sampled;
    std::vector<Target> targets;
    size_t next = 0; // the first target not yet taken; under the queue's mutex
    std::atomic<int> refs;
};

void Mailbox::Entry::drop()
{
    switch (kind) {
    case Kind::Message:
        delete event;
        break;
    case Kind::Broadcast:
        broadcast->release(int(broadcast->targets.size() - broadcast->next));
        break;
    case Kind::Share:
        broadcast->release(1);
        break;
    }
}

namespace {

// Holds the directory's shared lock for a scope, when it was had.
class SharedScope
{
public:
    explicit SharedScope(Mailbox::Directory* directory)
        : directory_(directory)
        , held_(directory->lockShared())
    {
    }
    ~SharedScope()
    {
        if (held_)
            directory_->unlockShared();
    }
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;
    explicit operator bool() const { return held_; }

private:
    Mailbox::Directory* directory_;
    bool held_;
};

// A drain on the window's thread hands out messages for this long, then
// lets the input, paints, timers and the quit that came meanwhile in.
constexpr qint64 drainSliceMs = 5;

} // namespace

Mailbox::Mailbox(const QThread* thread, Directory* directory)
    : thread_(thread)
    , directory_(directory)
    , sliced_(QCoreApplication::instance() && QCoreApplication::instance()->thread() == thread)
{
}

Mailbox::~Mailbox()
{
    for (auto& l : lanes_) {
        for (Entry& q : l.second)
            q.drop();
    }
}

QEvent::Type Mailbox::drainType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

std::deque<Mailbox::Entry>& Mailbox::lane(int priority)
{
    auto at = lanes_.begin();
    while (at != lanes_.end() && at->first > priority)
        ++at;
    if (at == lanes_.end() || at->first != priority)
        at = lanes_.insert(at, std::make_pair(priority, std::deque<Entry>()));
    return at->second;
}

bool Mailbox::pop(Entry* q, quint64 limit)
{
    if (waiting_ == 0)
        return false;
    for (auto& l : lanes_) {
        if (l.second.empty() || l.second.front().seq > limit)
            continue;
        Entry& first = l.second.front();
        if (first.kind == Entry::Kind::Message) {
            *q = first;
            l.second.pop_front();
            --waiting_;
            return true;
        }
        Broadcast* b = first.broadcast;
        if (b == unstarted_)
            unstarted_ = nullptr;
        const Target& t = b->targets[b->next++];
        *q = Entry{Entry::Kind::Share, t.id, false, t.serial, first.seq, nullptr, b};
        if (b->next == b->targets.size()) {
            l.second.pop_front();
            --waiting_;
        }
        return true;
    }
    return false;
}

bool Mailbox::waitingBy(quint64 limit, int* priority) const
{
    for (const auto& l : lanes_) {
        if (!l.second.empty() && l.second.front().seq <= limit) {
            *priority = l.first;
            return true;
        }
    }
    return false;
}

bool Mailbox::mark(int priority)
{
    if (posted_ && priority <= postedPriority_)
        return false;
    posted_ = true;
    postedPriority_ = priority;
    return true;
}

bool Mailbox::enqueue(const Entry& q, int priority)
{
    std::deque<Entry>& l = lane(priority);
    l.push_back(q);
    l.back().seq = ++lastSeq_;
    ++waiting_;
    return mark(priority);
}

void Mailbox::postDrain(int priority)
{
    QCoreApplication::postEvent(this, new QEvent(drainType()), priority);
}

void Mailbox::admit(Entry q, int priority)
{
    bool wake = false;
    bool taken = false;
    {
        QMutexLocker locker(&mutex_);
        if (!closed_ && q.kind == Entry::Kind::Broadcast && unstarted_) {
            unstarted_->absorb(*q.broadcast);
        } else if (!closed_) {
            taken = true;
            wake = enqueue(q, priority);
            if (q.kind == Entry::Kind::Broadcast)
                unstarted_ = q.broadcast;
        }
    }
    if (!taken) {
        q.drop();
        return;
    }
    if (wake)
        postDrain(priority);
}

void Mailbox::put(int id, bool app, quint64 serial, QEvent* event, int priority)
{
    admit(Entry{Entry::Kind::Message, id, app, serial, 0, event, nullptr}, priority);
}

void Mailbox::putBroadcast(int note, int param, std::shared_ptr<const Sampled> state, std::vector<Target> targets,
                           int priority)
{
    if (targets.empty())
        return;
    auto* b = new Broadcast(note, param, std::move(state), std::move(targets));
    admit(Entry{Entry::Kind::Broadcast, 0, false, 0, 0, nullptr, b}, priority);
}

int Mailbox::waiting()
{
    QMutexLocker locker(&mutex_);
    int n = 0;
    for (const auto& l : lanes_) {
        for (const Entry& q : l.second)
            n += q.kind == Entry::Kind::Broadcast ? int(q.broadcast->targets.size() - q.broadcast->next) : 1;
    }
    return n;
}

void Mailbox::close()
{
    QMutexLocker locker(&mutex_);
    closed_ = true;
    unstarted_ = nullptr;
    for (auto& l : lanes_) {
        for (Entry& q : l.second)
            q.drop();
    }
    lanes_.clear();
    waiting_ = 0;
}

bool Mailbox::event(QEvent* e)
{
    if (e->type() != drainType())
        return QObject::event(e);
    // What came by now, as Qt's own pass takes what was posted before it
    // began: a loop told to end meanwhile ends before what came later.
    quint64 limit;
    {
        QMutexLocker locker(&mutex_);
        posted_ = false;
        postedPriority_ = INT_MIN;
        limit = lastSeq_;
    }
    drain(limit);
    return true;
}

void Mailbox::drain(quint64 limit)
{
    QElapsedTimer slice;
    if (sliced_)
        slice.start();
    for (;;) {
        if (sliced_ && slice.elapsed() >= drainSliceMs) {
            yieldDrain();
            return;
        }
        Entry q{};
        QObject* target = nullptr;
        {
            SharedScope lock(directory_);
            if (!lock) {
                qWarning("AppId: deadlock detected handing out messages");
                QMutexLocker locker(&mutex_);
                if (mark(0))
                    postDrain(0);
                return;
            }
            int again = INT_MIN;
            {
                QMutexLocker locker(&mutex_);
                if (!pop(&q, limit))
                    return;
                // The rest stay reachable while this one's handler runs.
                int next = 0;
                if (waitingBy(limit, &next) && mark(next))
                    again = next;
            }
            if (again != INT_MIN)
                postDrain(again);
            target = addressee(q);
        }
        // Past the lock: a handler may register, unregister and post.
        deliver(q, target);
    }
}

void Mailbox::yieldDrain()
{
    {
        QMutexLocker locker(&mutex_);
        if (waiting_ == 0)
            return;
        // Whatever comes meanwhile waits for that one event.
        posted_ = true;
        postedPriority_ = INT_MAX;
    }
    // Posted at a higher priority, the event for the rest would go ahead of
    // a paint's request and be taken in the same pass of Qt's.
    QCoreApplication::removePostedEvents(this, drainType());
    QCoreApplication::postEvent(this, new QEvent(drainType()), INT_MIN);
}

QObject* Mailbox::addressee(const Entry& q) const
{
    return directory_->addressee(q.id, q.app, q.serial, thread_);
}

void Mailbox::deliver(Entry& q, QObject* target)
{
    if (target) {
        QEvent* e = q.kind == Entry::Kind::Message ? q.event : &q.broadcast->event;
        e->setAccepted(true);
        if (q.kind == Entry::Kind::Message) {
            // Through the application's notify, as a posted event would go:
            // event filters see it.
            QCoreApplication::sendEvent(target, e);
        } else {
            // A share goes straight to the object's own handler: the notify
            // path's two reads of the object's private data were most of a
            // share's cost at rest (bench/idle_cost.sh). Nothing filters the
            // plug-in-side objects: a plug-in never sees them.
            target->event(e);
        }
    }
    q.drop();
}

void Mailbox::deliverTo(int id)
{
    for (;;) {
        Entry q{};
        QObject* target = nullptr;
        {
            SharedScope lock(directory_);
            if (!lock)
                return;
            {
                QMutexLocker locker(&mutex_);
                bool found = false;
                for (auto& l : lanes_) {
                    auto at = std::find_if(l.second.begin(), l.second.end(), [id](const Entry& x) {
                        return x.kind == Entry::Kind::Message && x.app && x.id == id;
                    });
                    if (at != l.second.end()) {
                        q = *at;
                        l.second.erase(at);
                        --waiting_;
                        found = true;
                        break;
                    }
                }
                if (!found)
                    return;
            }
            target = addressee(q);
        }
        deliver(q, target);
    }
}
