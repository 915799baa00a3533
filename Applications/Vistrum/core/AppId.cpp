#include "AppId.h"

#include "AppObject.h"
#include "EventBase.h"
#include "Events.h"
#include "LibLibrary.h"
#include "LibObject.h"

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QThread>

#include <algorithm>
#include <atomic>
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

    // Registers obj under id, living on thread, or (null) clears the entry.
    void store(int id, T* obj, const QString& name, const QThread* thread)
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
            at->obj = obj;
            at->name = name;
            at->thread = thread;
            return;
        }
        if (!obj)
            return;
        entries_.insert(at, Entry{id, obj, name, thread});
        ++live_;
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
        if (T* obj = Side<T>::table().find(id)) {
            // Held (shared) during the hand-over, so the receiver cannot unregister in between.
            QCoreApplication::postEvent(obj, event, priority);
            return;
        }
    }
    delete event;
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
    RegistryLock lock(RegistryLock::Alone);
    if (!lock) {
        qWarning("AppId::setAppObject(): deadlock detected");
        return;
    }
    registry().app.store(id_, obj, name, nullptr);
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
    registry().lib.store(id_, obj, name, thread);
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
    // One message per library thread, which its library object hands every
    // object of the thread in id order. With a message per object, 1,000
    // Logic Boxes at rest cost 0.93 % of a core, with one per thread 0.64 %
    // (bench/idle_cost.sh, boxes, whole process).
    struct Group
    {
        const QThread* thread;
        LibObject* library;
        QVector<int> ids;
    };
    std::vector<Group> groups;
    RegistryLock lock(RegistryLock::Shared);
    if (!lock)
        return;
    registry().lib.forEach([&groups](int id, LibObject* obj, const QThread* thread) {
        auto at = std::find_if(groups.begin(), groups.end(), [thread](const Group& g) { return g.thread == thread; });
        if (at == groups.end()) {
            groups.push_back(Group{thread, nullptr, {}});
            at = groups.end() - 1;
        }
        if (!at->library && qobject_cast<LibLibrary*>(obj))
            at->library = obj;
        at->ids.append(id);
    });
    // Under the lock, as any post: no receiver goes meanwhile.
    for (Group& g : groups) {
        if (g.library) {
            // It lives as long as its thread's loop, while the instances
            // it would be handed with come and go.
            QCoreApplication::postEvent(g.library, new EventNotifyThread(note, param, std::move(g.ids)),
                                        EventNotifyThread::priority());
            continue;
        }
        for (int id : qAsConst(g.ids)) {
            if (LibObject* obj = registry().lib.find(id))
                QCoreApplication::postEvent(obj, new EventNotify(note, param), EventNotify::priority());
        }
    }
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

QDebug operator<<(QDebug dbg, const AppId& id)
{
    return dbg << id.toString();
}
