#include "AppId.h"

#include "AppObject.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "LibObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <climits>
#include <type_traits>
#include <deque>
#include <memory>
#include <vector>

namespace {

// The state a broadcast announces, read under AppState's lock once for all
// the objects it reaches; read-only from then on.
struct Sampled
{
    Sampled() = default;
    Sampled(const Sampled&) = delete;
    Sampled& operator=(const Sampled&) = delete;
    ~Sampled() { delete[] rec.cpu_cores; }
    vx_systemstate_t rec{};
};

// A broadcast's one notification for the objects of one thread, handed to
// each in turn from a single place in that thread's queue.
struct SharedNotify
{
    struct Target
    {
        int id;
        quint64 serial;
    };
    SharedNotify(int note, int param, std::shared_ptr<const Sampled> state, std::vector<Target> targets)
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
    // latest read of it, so what the objects are told is as it is now.
    void absorb(const SharedNotify& later)
    {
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
    const std::vector<Target> targets;
    size_t next = 0; // the first target not yet taken; under the queue's mutex
    std::atomic<int> refs;
};

// A message waiting on its receiving thread: the addressee by id and by the
// registration it was posted to, so that nothing of it is asked of an
// object that may have gone meanwhile. A broadcast waits as one entry (cast)
// that gives out one share a turn.
struct Queued
{
    int id;
    bool app;
    quint64 serial;
    quint64 seq = 0;        // order of arrival in its queue
    QEvent* event;          // owned; null for a broadcast's share
    SharedNotify* shared;   // the broadcast's notification, or null
    bool cast = false;      // the broadcast's entry: its shares not yet taken
    void drop()
    {
        delete event;
        if (shared)
            shared->release(cast ? int(shared->targets.size() - shared->next) : 1);
    }
};

// The messages to the objects of one thread, in the order of posting (a
// higher priority first), handed out there by one posted event: a burst
// wakes the thread once, not once a message. bench_render_path: 158,000
// renders a second so, 63,000 with a wake-up a message; bench/load_cost.sh:
// 10,000 Logic Boxes loaded in 4.7 s of processor time, 5.8 s so (medians of
// three runs each).
// While a message is handed out and others wait, an event for the rest
// stays posted, so that a nested loop in its handler goes on from the head:
// every object's messages keep the order of posting, a broadcast's share
// included, whatever loop runs in a handler. Objects hold no posted events
// of their own, so deleting one walks no queue.
class Mailbox : public QObject
{
public:
    explicit Mailbox(const QThread* thread)
        : thread_(thread)
        , sliced_(QCoreApplication::instance() && QCoreApplication::instance()->thread() == thread)
    {
    }
    ~Mailbox() override;

    const QThread* thread() const { return thread_; }

    // Under the registry lock, shared or alone: the mailbox stays meanwhile.
    void put(const Queued& q, int priority);
    // The same for a broadcast's entry (cast): while the one before waits
    // with none of its shares handed out, this one is taken into it.
    void putCast(const Queued& q, int priority);
    // Messages and broadcast shares waiting (for tests of what a queue holds).
    int waiting();
    // On its thread: hands out now what waits for that GUI-side half.
    void deliverTo(int id);
    // Under the registry lock held alone: what waits is dropped, and what
    // comes is.
    void close();

protected:
    bool event(QEvent* e) override;

private:
    static QEvent::Type drainType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    std::deque<Queued>& lane(int priority);
    // The first message of the highest priority that came by limit.
    bool pop(Queued* q, quint64 limit);
    bool waitingBy(quint64 limit, int* priority) const;
    // True when an event must be posted for a message of this priority.
    bool mark(int priority);
    // Appends under the mutex; true when an event must be posted for it.
    bool enqueue(const Queued& q, int priority);
    void postDrain(int priority) { QCoreApplication::postEvent(this, new QEvent(drainType()), priority); }
    void drain(quint64 limit);
    // Ends a slice: the rest waits for one event behind all that Qt has queued.
    void yieldDrain();
    QObject* addressee(const Queued& q) const;
    void deliver(Queued& q, QObject* target);

    const QThread* thread_;
    // The window's thread: a drain there takes a slice at a time.
    const bool sliced_;
    QMutex mutex_;
    // Highest priority first; each lane in the order of posting.
    std::vector<std::pair<int, std::deque<Queued>>> lanes_;
    size_t waiting_ = 0;
    quint64 lastSeq_ = 0;
    bool posted_ = false;
    int postedPriority_ = INT_MIN;
    bool closed_ = false;
    // The latest broadcast queued here while none of its shares has been
    // handed out: a thread that does not take its broadcasts (hung, or
    // given up) holds one of them, whatever number comes.
    SharedNotify* unstarted_ = nullptr;
};

std::atomic<int> idCounter{1};
std::atomic<int> lockTimeout{10000};

// The registered halves of one side, in id order: the live entries and,
// until the next compaction, the ones cleared since. Ids are never reused,
// and a run that loads layout after layout hands out a great many: what the
// table holds and what a walk over it costs follow the objects that exist,
// not every id handed out.
template <typename T>
class Table
{
public:
    T* find(int id) const
    {
        const Entry* e = entryOf(id);
        return e ? e->obj : nullptr;
    }

    // The object registered under id while it lives on thread; null otherwise.
    T* findOn(int id, const QThread* thread) const
    {
        const Entry* e = entryOf(id);
        if (!e || !e->obj || e->thread != thread)
            return nullptr;
        Q_ASSERT(e->obj->thread() == thread);
        return e->obj;
    }

    // The name kept with a registered object; null when there is none.
    const QString* nameOf(int id) const
    {
        const Entry* e = entryOf(id);
        return e && e->obj ? &e->name : nullptr;
    }

    // Where a message for id goes: the object, the registration it was
    // posted to and its thread's queue; null when nothing is registered.
    T* route(int id, quint64* serial, Mailbox** box) const
    {
        const Entry* e = entryOf(id);
        if (!e || !e->obj)
            return nullptr;
        *serial = e->serial;
        *box = e->box;
        return e->obj;
    }

    // The object a queued message was posted to, while that registration
    // lasts and it lives on thread; null otherwise.
    T* addressee(int id, quint64 serial, const QThread* thread) const
    {
        const Entry* e = entryOf(id);
        if (!e || !e->obj || e->serial != serial || e->thread != thread)
            return nullptr;
        return e->obj;
    }

    // Registers obj under id, living on thread, or (null) clears the entry.
    // A new object under an id is a new registration: what was posted to
    // the one before is not handed to it.
    void store(int id, T* obj, const QString& name, const QThread* thread, Mailbox* box, quint64 serial)
    {
        span_ = qMax(span_, qint64(id) + 1);
        auto at = lowerBound(id);
        if (at != entries_.end() && at->id == id) {
            if (!obj) {
                clearEntry(*at);
                return;
            }
            if (!at->obj) {
                ++live_;
                --cleared_;
            }
            if (at->obj != obj)
                at->serial = serial;
            at->obj = obj;
            at->name = name;
            at->thread = thread;
            at->box = box;
            return;
        }
        if (!obj)
            return;
        entries_.insert(at, Entry{id, obj, name, thread, box, serial});
        ++live_;
    }

    // The entries whose thread's queue goes lose it: what is posted to
    // them from now on is dropped.
    void forget(const Mailbox* box)
    {
        for (Entry& e : entries_) {
            if (e.box == box)
                e.box = nullptr;
        }
    }

    // Clears the entry only while it still holds owner.
    void clear(int id, const T* owner)
    {
        Entry* e = entryOf(id);
        if (owner && e && e->obj == owner)
            clearEntry(*e);
    }

    void rename(int id, const T* owner, const QString& name)
    {
        Entry* e = entryOf(id);
        if (owner && e && e->obj == owner)
            e->name = name;
    }

    int count() const { return live_; }

    // One more than the highest id ever stored: the size the table would
    // have as an array indexed by id.
    qint64 span() const { return span_; }

    // f(id, serial, box) for every registered object, in id order.
    template <typename F>
    void forEachRoute(F f) const
    {
        for (const Entry& e : entries_) {
            if (e.obj)
                f(e.id, e.serial, e.box);
        }
    }

    // f(id, obj, thread) for every registered object, in id order, with
    // the thread it was registered on.
    template <typename F>
    void forEach(F f) const
    {
        for (const Entry& e : entries_) {
            if (e.obj)
                f(e.id, e.obj, e.thread);
        }
    }

    QList<T*> snapshot() const
    {
        QList<T*> list;
        list.reserve(live_);
        forEach([&list](int, T* obj, const QThread*) { list.append(obj); });
        return list;
    }

    // Entries kept, live or cleared (for tests of what the table holds).
    int held() const { return int(entries_.size()); }

private:
    struct Entry
    {
        int id;
        T* obj;
        QString name;
        // Kept here, not asked of the object (a cache miss through its
        // private data) in the broadcasts' walks: at rest, 50,000 Logic
        // Boxes cost 16-17 % of a core with it and 24-29 % without
        // (bench/idle_cost.sh with IDLE_BOXES=50000). Plug-in-side objects
        // are registered while they live on their thread, and never move.
        const QThread* thread;
        Mailbox* box;
        quint64 serial;
    };

    typename std::vector<Entry>::iterator lowerBound(int id)
    {
        // Most registrations come with the newest id: one look at the end.
        if (entries_.empty() || entries_.back().id < id)
            return entries_.end();
        return std::lower_bound(entries_.begin(), entries_.end(), id,
                                [](const Entry& e, int wanted) { return e.id < wanted; });
    }

    const Entry* entryOf(int id) const
    {
        auto at = std::lower_bound(entries_.cbegin(), entries_.cend(), id,
                                   [](const Entry& e, int wanted) { return e.id < wanted; });
        return at != entries_.cend() && at->id == id ? &*at : nullptr;
    }

    Entry* entryOf(int id) { return const_cast<Entry*>(static_cast<const Table*>(this)->entryOf(id)); }

    void clearEntry(Entry& e)
    {
        if (!e.obj)
            return;
        e.obj = nullptr;
        e.name = QString();
        e.thread = nullptr;
        e.box = nullptr;
        --live_;
        ++cleared_;
        // Once the cleared outnumber the live ones, they go in one pass:
        // a clear costs a constant share of it, and walks stay within
        // twice the live entries.
        if (cleared_ > 64 && cleared_ > live_)
            compact();
    }

    void compact()
    {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.obj; }),
                       entries_.end());
        cleared_ = 0;
        if (entries_.capacity() > 2 * entries_.size() + 256)
            entries_.shrink_to_fit();
    }

    std::vector<Entry> entries_;
    int live_ = 0;
    int cleared_ = 0;
    qint64 span_ = 0;
};

struct Registry
{
    // Readers (posting, look-ups) share it: postEvent wakes the receiving
    // thread, and a poster must not keep other posters waiting meanwhile.
    // Writers (registering, lockLibObject) hold it alone.
    QReadWriteLock lock;
    // The names are kept here for the text forms, so that no thread reads
    // the name of an object that lives on another.
    Table<AppObject> app;
    Table<LibObject> lib;
    // One queue per thread objects are registered on, until it ends.
    std::vector<Mailbox*> boxes;
    quint64 serial = 0;
};

// Never destroyed: plug-in threads may still post while the process exits.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// Tries the registry's lock (shared or alone) and, when it got it, lets it
// go at the end of the scope, unless kept for a caller to let go (release()).
// The only code that takes or lets go of the lock.
class RegistryLock
{
public:
    enum Mode { Shared, Alone };
    explicit RegistryLock(Mode mode)
        : held_(tryLock(mode))
    {
    }
    ~RegistryLock()
    {
        if (held_)
            release();
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    explicit operator bool() const { return held_; }
    void keep() { held_ = false; }
    // Lets go of a lock kept by an earlier guard.
    static void release() { registry().lock.unlock(); }

private:
    static bool tryLock(Mode mode)
    {
        const int timeout = lockTimeout.load(std::memory_order_relaxed);
        return mode == Alone ? registry().lock.tryLockForWrite(timeout) : registry().lock.tryLockForRead(timeout);
    }

    bool held_;
};

QString nameOf(const QObject* obj)
{
    const QString name = obj ? obj->objectName() : QString();
    return name.isEmpty() ? QStringLiteral("(blank)") : name;
}

// Posting to either half of a pair is one code, given what tells the two
// halves apart: the table and the warning's text.
template <typename T>
struct Side;

template <>
struct Side<AppObject>
{
    static Table<AppObject>& table() { return registry().app; }
    static constexpr const char* deadlock = "AppId::postAppEvent(): deadlock detected sending";
};

template <>
struct Side<LibObject>
{
    static Table<LibObject>& table() { return registry().lib; }
    static constexpr const char* deadlock = "AppId::postLibEvent(): deadlock detected sending";
};

template <typename T>
void warnDeadlock(AppId id, const QEvent* message)
{
    const QString text = id.toString();
    qWarning() << Side<T>::deadlock << EventBase::typeName(message->type()) << "to" << text;
}

template <typename T>
void post(AppId id, QEvent* event, int priority)
{
    if (!event)
        return;
    {
        RegistryLock lock(RegistryLock::Shared);
        if (!lock) {
            warnDeadlock<T>(id, event);
            delete event;
            return;
        }
        quint64 serial = 0;
        Mailbox* box = nullptr;
        // Held (shared) while queued, so the thread's queue stays meanwhile;
        // an object whose thread has ended gets nothing.
        if (Side<T>::table().route(id, &serial, &box) && box) {
            box->put(Queued{id, std::is_same<T, AppObject>::value, serial, 0, event, nullptr}, priority);
            return;
        }
    }
    delete event;
}

void retire(Mailbox* box);

// The queue of the thread an object registers on; under the registry lock
// held alone.
Mailbox* mailboxOf(const QThread* thread)
{
    if (!thread)
        return nullptr;
    Registry& r = registry();
    for (Mailbox* box : r.boxes) {
        if (box->thread() == thread)
            return box;
    }
    auto* box = new Mailbox(thread);
    QThread* qthread = const_cast<QThread*>(thread);
    if (QThread::currentThread() != qthread)
        box->moveToThread(qthread);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != qthread) {
        // Emitted on that thread as it ends, after its last handler. The
        // connection goes with the QThread: disconnecting it here would touch
        // that object while its owner may already see the thread ended.
        QObject::connect(qthread, &QThread::finished, [box] { retire(box); });
    }
    r.boxes.push_back(box);
    return box;
}

void retire(Mailbox* box)
{
    {
        RegistryLock lock(RegistryLock::Alone);
        if (!lock) {
            qWarning("AppId: deadlock detected closing a thread's queue");
            return;
        }
        Registry& r = registry();
        // A QThread started again keeps the connection of its first run.
        auto at = std::find(r.boxes.begin(), r.boxes.end(), box);
        if (at == r.boxes.end())
            return;
        r.boxes.erase(at);
        r.app.forget(box);
        r.lib.forget(box);
        box->close();
    }
    delete box;
}

Mailbox::~Mailbox()
{
    for (auto& l : lanes_) {
        for (Queued& q : l.second)
            q.drop();
    }
}

std::deque<Queued>& Mailbox::lane(int priority)
{
    auto at = lanes_.begin();
    while (at != lanes_.end() && at->first > priority)
        ++at;
    if (at == lanes_.end() || at->first != priority)
        at = lanes_.insert(at, std::make_pair(priority, std::deque<Queued>()));
    return at->second;
}

bool Mailbox::pop(Queued* q, quint64 limit)
{
    if (waiting_ == 0)
        return false;
    for (auto& l : lanes_) {
        if (l.second.empty() || l.second.front().seq > limit)
            continue;
        Queued& first = l.second.front();
        if (!first.cast) {
            *q = first;
            l.second.pop_front();
            --waiting_;
            return true;
        }
        SharedNotify* s = first.shared;
        if (s == unstarted_)
            unstarted_ = nullptr;
        const SharedNotify::Target& t = s->targets[s->next++];
        *q = Queued{t.id, false, t.serial, first.seq, nullptr, s};
        if (s->next == s->targets.size()) {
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

bool Mailbox::enqueue(const Queued& q, int priority)
{
    std::deque<Queued>& l = lane(priority);
    l.push_back(q);
    l.back().seq = ++lastSeq_;
    ++waiting_;
    return mark(priority);
}

void Mailbox::put(const Queued& q, int priority)
{
    bool wake = false;
    bool taken = false;
    {
        QMutexLocker locker(&mutex_);
        if (!closed_) {
            taken = true;
            wake = enqueue(q, priority);
        }
    }
    if (!taken) {
        Queued dropped = q;
        dropped.drop();
        return;
    }
    if (wake)
        postDrain(priority);
}

void Mailbox::putCast(const Queued& q, int priority)
{
    bool wake = false;
    bool taken = false;
    {
        QMutexLocker locker(&mutex_);
        if (!closed_ && unstarted_) {
            unstarted_->absorb(*q.shared);
        } else if (!closed_) {
            taken = true;
            wake = enqueue(q, priority);
            unstarted_ = q.shared;
        }
    }
    if (!taken) {
        Queued dropped = q;
        dropped.drop();
        return;
    }
    if (wake)
        postDrain(priority);
}

int Mailbox::waiting()
{
    QMutexLocker locker(&mutex_);
    int n = 0;
    for (const auto& l : lanes_) {
        for (const Queued& q : l.second)
            n += q.cast ? int(q.shared->targets.size() - q.shared->next) : 1;
    }
    return n;
}

void Mailbox::close()
{
    QMutexLocker locker(&mutex_);
    closed_ = true;
    unstarted_ = nullptr;
    for (auto& l : lanes_) {
        for (Queued& q : l.second)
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

// A drain on the window's thread hands out messages for this long, then
// lets the input, paints, timers and the quit that came meanwhile in.
constexpr qint64 drainSliceMs = 5;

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
        Queued q{};
        QObject* target = nullptr;
        {
            RegistryLock lock(RegistryLock::Shared);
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

QObject* Mailbox::addressee(const Queued& q) const
{
    const Registry& r = registry();
    return q.app ? static_cast<QObject*>(r.app.addressee(q.id, q.serial, thread_))
                 : static_cast<QObject*>(r.lib.addressee(q.id, q.serial, thread_));
}

void Mailbox::deliver(Queued& q, QObject* target)
{
    if (target) {
        QEvent* e = q.event ? q.event : &q.shared->event;
        e->setAccepted(true);
        if (q.event) {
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
        Queued q{};
        QObject* target = nullptr;
        {
            RegistryLock lock(RegistryLock::Shared);
            if (!lock)
                return;
            {
                QMutexLocker locker(&mutex_);
                bool found = false;
                for (auto& l : lanes_) {
                    auto at = std::find_if(l.second.begin(), l.second.end(),
                                           [id](const Queued& x) { return x.app && x.id == id; });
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

} // namespace

AppId AppId::allocate()
{
    return AppId(idCounter.fetch_add(1));
}

bool AppId::isValid() const
{
    return id_ > 0 && id_ < idCounter.load();
}

void AppId::setAppObject(AppObject* obj) const
{
    if (id_ <= 0)
        return;
    const QString name = nameOf(obj);
    const QThread* thread = obj ? obj->thread() : nullptr;
    RegistryLock lock(RegistryLock::Alone);
    if (!lock) {
        qWarning("AppId::setAppObject(): deadlock detected");
        return;
    }
    Registry& r = registry();
    r.app.store(id_, obj, name, thread, obj ? mailboxOf(thread) : nullptr, ++r.serial);
}

void AppId::setLibObject(LibObject* obj) const
{
    if (id_ <= 0)
        return;
    const QString name = nameOf(obj);
    const QThread* thread = obj ? obj->thread() : nullptr;
    RegistryLock lock(RegistryLock::Alone);
    if (!lock) {
        qWarning("AppId::setLibObject(): deadlock detected");
        return;
    }
    Registry& r = registry();
    r.lib.store(id_, obj, name, thread, obj ? mailboxOf(thread) : nullptr, ++r.serial);
}

void AppId::clearAppObject(const AppObject* owner) const
{
    RegistryLock lock(RegistryLock::Alone);
    if (!lock) {
        qWarning("AppId::setAppObject(): deadlock detected");
        return;
    }
    // The name goes with the entry: ids are never reused, and a name kept
    // for every object ever made would only pile up.
    registry().app.clear(id_, owner);
}

void AppId::renameAppObject(const AppObject* owner, const QString& name) const
{
    const QString text = name.isEmpty() ? QStringLiteral("(blank)") : name;
    RegistryLock lock(RegistryLock::Alone);
    if (!lock)
        return;
    registry().app.rename(id_, owner, text);
}

void AppId::clearLibObject(const LibObject* owner) const
{
    RegistryLock lock(RegistryLock::Alone);
    if (!lock) {
        qWarning("AppId::setLibObject(): deadlock detected");
        return;
    }
    registry().lib.clear(id_, owner);
}

bool AppId::hasAppObject() const
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock) {
        qWarning("AppId::hasAppObject(): deadlock detected");
        return false;
    }
    return registry().app.find(id_) != nullptr;
}

bool AppId::hasLibObject() const
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock) {
        qWarning("AppId::hasLibObject(): deadlock detected");
        return false;
    }
    return registry().lib.find(id_) != nullptr;
}

AppObject* AppId::appObject() const
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return nullptr;
    return registry().app.find(id_);
}

LibObject* AppId::libObjectOn(const QThread* thread) const
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return nullptr;
    return registry().lib.findOn(id_, thread);
}

LibObject* AppId::lockLibObject() const
{
    RegistryLock lock(RegistryLock::Alone);
    if (!lock)
        return nullptr;
    LibObject* obj = registry().lib.find(id_);
    // Found, it stays locked until unlock().
    if (obj)
        lock.keep();
    return obj;
}

void AppId::unlock()
{
    RegistryLock::release();
}

void AppId::postAppEvent(QEvent* event, int priority) const
{
    post<AppObject>(id_, event, priority);
}

void AppId::postLibEvent(QEvent* event, int priority) const
{
    post<LibObject>(id_, event, priority);
}

void AppId::notifyAll(int note, int param)
{
    // One entry per thread in its queue, behind what was posted to it
    // before, that gives each of its objects its share in turn; one
    // notification per thread, so that handlers on two threads never write
    // one event, and one reading of the state for all.
    auto sampled = std::make_shared<Sampled>();
    if (AppState* s = AppState::instance())
        s->updateForNote(&sampled->rec, note);
    struct Group
    {
        Mailbox* box;
        std::vector<SharedNotify::Target> targets;
    };
    std::vector<Group> groups;
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return;
    size_t last = 0;
    registry().lib.forEachRoute([&](int id, quint64 serial, Mailbox* box) {
        if (!box)
            return;
        if (last >= groups.size() || groups[last].box != box) {
            auto at = std::find_if(groups.begin(), groups.end(), [box](const Group& g) { return g.box == box; });
            if (at == groups.end()) {
                groups.push_back(Group{box, {}});
                at = groups.end() - 1;
            }
            last = size_t(at - groups.begin());
        }
        groups[last].targets.push_back(SharedNotify::Target{id, serial});
    });
    for (Group& g : groups) {
        auto* shared = new SharedNotify(note, param, sampled, std::move(g.targets));
        Queued entry{0, false, 0, 0, nullptr, shared};
        entry.cast = true;
        g.box->putCast(entry, EventNotify::priority());
    }
}

void AppId::sendPostedAppEvents() const
{
    Mailbox* box = nullptr;
    {
        RegistryLock lock(RegistryLock::Shared);
        if (!lock)
            return;
        quint64 serial = 0;
        if (!registry().app.route(id_, &serial, &box) || !box || box->thread() != QThread::currentThread())
            return;
    }
    // Only this thread closes its queue.
    box->deliverTo(id_);
}

int AppId::appObjectCount()
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return 0;
    return registry().app.count();
}

int AppId::libObjectCount()
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return 0;
    return registry().lib.count();
}

QList<AppObject*> AppId::appObjects()
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return QList<AppObject*>();
    return registry().app.snapshot();
}

QList<LibObject*> AppId::libObjects()
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return QList<LibObject*>();
    return registry().lib.snapshot();
}

QString AppId::toString() const
{
    QString text = QString::number(id_) + QLatin1Char(':');
    RegistryLock lock(RegistryLock::Alone);
    if (!lock)
        return text + QStringLiteral("(nolock)");
    const Registry& r = registry();
    if (id_ < 0 || id_ >= r.app.span())
        text += QStringLiteral("(bounds)");
    else if (const QString* name = r.app.nameOf(id_))
        text += *name;
    else if (const QString* name = r.lib.nameOf(id_))
        text += *name;
    else
        text += QStringLiteral("(null)");
    return text;
}

AppId AppId::fromString(const QString& text)
{
    if (text.isEmpty())
        return AppId();
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return AppId();
    return AppId(text.left(colon).toInt());
}

void AppId::setLockTimeoutForTests(int msecs)
{
    lockTimeout.store(msecs);
}

int AppId::heldAppEntriesForTests()
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return -1;
    return registry().app.held();
}

int AppId::heldLibEntriesForTests()
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return -1;
    return registry().lib.held();
}

int AppId::waitingOnForTests(const QThread* thread)
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return -1;
    for (Mailbox* box : registry().boxes) {
        if (box->thread() == thread)
            return box->waiting();
    }
    return -1;
}

QDebug operator<<(QDebug dbg, const AppId& id)
{
    return dbg << id.toString();
}
