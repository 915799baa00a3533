#include "AppId.h"

#include "AppObject.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "LibObject.h"
#include "Mailbox.h"

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <memory>
#include <vector>

namespace {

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

// What the queues ask of the registry, under its lock taken the one way.
class RegistryDirectory : public Mailbox::Directory
{
public:
    bool lockShared() override
    {
        RegistryLock lock(RegistryLock::Shared);
        if (!lock)
            return false;
        lock.keep();
        return true;
    }
    void unlockShared() override { RegistryLock::release(); }
    QObject* addressee(int id, bool app, quint64 serial, const QThread* thread) const override
    {
        const Registry& r = registry();
        return app ? static_cast<QObject*>(r.app.addressee(id, serial, thread))
                   : static_cast<QObject*>(r.lib.addressee(id, serial, thread));
    }
};

QString nameOf(const QObject* obj)
{
    const QString name = obj ? obj->objectName() : QString();
    return name.isEmpty() ? QStringLiteral("(blank)") : name;
}

// Registering, asking for and posting to either half of a pair is one code,
// given what tells the two halves apart: the table and the warnings' texts.
template <typename T>
struct Side;

template <>
struct Side<AppObject>
{
    static Table<AppObject>& table() { return registry().app; }
    static constexpr const char* deadlock = "AppId::postAppEvent(): deadlock detected sending";
    static constexpr const char* registering = "AppId::setAppObject(): deadlock detected";
    static constexpr const char* asking = "AppId::hasAppObject(): deadlock detected";
};

template <>
struct Side<LibObject>
{
    static Table<LibObject>& table() { return registry().lib; }
    static constexpr const char* deadlock = "AppId::postLibEvent(): deadlock detected sending";
    static constexpr const char* registering = "AppId::setLibObject(): deadlock detected";
    static constexpr const char* asking = "AppId::hasLibObject(): deadlock detected";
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
            box->put(id, std::is_same<T, AppObject>::value, serial, event, priority);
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
    // Never destroyed, as the registry: a queue may drain while the process exits.
    static RegistryDirectory* directory = new RegistryDirectory;
    auto* box = new Mailbox(thread, directory);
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

template <typename T>
void store(int id, T* obj)
{
    if (id <= 0)
        return;
    const QString name = nameOf(obj);
    const QThread* thread = obj ? obj->thread() : nullptr;
    RegistryLock lock(RegistryLock::Alone);
    if (!lock) {
        qWarning("%s", Side<T>::registering);
        return;
    }
    Side<T>::table().store(id, obj, name, thread, obj ? mailboxOf(thread) : nullptr, ++registry().serial);
}

// The name goes with the entry: ids are never reused, and a name kept for
// every object ever made would only pile up.
template <typename T>
void clear(int id, const T* owner)
{
    RegistryLock lock(RegistryLock::Alone);
    if (!lock) {
        qWarning("%s", Side<T>::registering);
        return;
    }
    Side<T>::table().clear(id, owner);
}

template <typename T>
bool has(int id)
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock) {
        qWarning("%s", Side<T>::asking);
        return false;
    }
    return Side<T>::table().find(id) != nullptr;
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
    store<AppObject>(id_, obj);
}

void AppId::setLibObject(LibObject* obj) const
{
    store<LibObject>(id_, obj);
}

void AppId::clearAppObject(const AppObject* owner) const
{
    clear<AppObject>(id_, owner);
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
    clear<LibObject>(id_, owner);
}

bool AppId::hasAppObject() const
{
    return has<AppObject>(id_);
}

bool AppId::hasLibObject() const
{
    return has<LibObject>(id_);
}

AppObject* AppId::appObject() const
{
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return nullptr;
    return registry().app.find(id_);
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
    auto sampled = std::make_shared<Mailbox::Sampled>();
    if (AppState* s = AppState::instance())
        s->updateForNote(&sampled->rec, note);
    struct Group
    {
        Mailbox* box;
        std::vector<Mailbox::Target> targets;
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
        groups[last].targets.push_back(Mailbox::Target{id, serial});
    });
    for (Group& g : groups) {
        g.box->putBroadcast(note, param, sampled, std::move(g.targets), EventNotify::priority());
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
