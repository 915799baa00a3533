#include "AppId.h"

#include "AppObject.h"
#include "EventBase.h"
#include "Events.h"
#include "LibObject.h"

#include <QCoreApplication>
#include <QMutex>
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

    // The name kept with a registered object; null when there is none.
    const QString* nameOf(int id) const
    {
        const Entry* e = entryOf(id);
        return e && e->obj ? &e->name : nullptr;
    }

    // Registers obj under id, or (null) clears the entry.
    void store(int id, T* obj, const QString& name)
    {
        span_ = qMax(span_, qint64(id) + 1);
        ++version_;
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
            return;
        }
        if (!obj)
            return;
        entries_.insert(at, Entry{id, obj, name});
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

    // f(id, obj) for every registered object, in id order.
    template <typename F>
    void forEach(F f) const
    {
        for (const Entry& e : entries_) {
            if (e.obj)
                f(e.id, e.obj);
        }
    }

    QList<T*> snapshot() const
    {
        QList<T*> list;
        list.reserve(live_);
        forEach([&list](int, T* obj) { list.append(obj); });
        return list;
    }

    // Changes with every registration and every clear, before the entry
    // does: what was learnt from the table holds while it stays the same.
    // Read without the lock too.
    quint64 version() const { return version_.load(std::memory_order_acquire); }

    // f(index, obj) for each of the ids (null when not registered), in one
    // walk over the entries while they ascend.
    template <typename F>
    void findSorted(const int* ids, int n, F f) const
    {
        auto at = entries_.cbegin();
        for (int i = 0; i < n; ++i) {
            if (i > 0 && ids[i] < ids[i - 1])
                at = entries_.cbegin(); // out of order: from the start again
            while (at != entries_.cend() && at->id < ids[i])
                ++at;
            f(i, at != entries_.cend() && at->id == ids[i] ? at->obj : nullptr);
        }
    }

    // Entries kept, live or cleared (for tests of what the table holds).
    int held() const { return int(entries_.size()); }

private:
    struct Entry
    {
        int id;
        T* obj;
        QString name;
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
        ++version_;
        e.obj = nullptr;
        e.name = QString();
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
    std::atomic<quint64> version_{0};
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

bool lockRegistry()
{
    return registry().lock.tryLockForWrite(lockTimeout.load(std::memory_order_relaxed));
}

bool lockRegistryShared()
{
    return registry().lock.tryLockForRead(lockTimeout.load(std::memory_order_relaxed));
}

void unlockRegistry()
{
    registry().lock.unlock();
}

QString nameOf(const QObject* obj)
{
    const QString name = obj ? obj->objectName() : QString();
    return name.isEmpty() ? QStringLiteral("(blank)") : name;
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
    if (!lockRegistry()) {
        qWarning("AppId::setAppObject(): deadlock detected");
        return;
    }
    registry().app.store(id_, obj, name);
    unlockRegistry();
}

void AppId::setLibObject(LibObject* obj) const
{
    if (id_ <= 0)
        return;
    const QString name = nameOf(obj);
    if (!lockRegistry()) {
        qWarning("AppId::setLibObject(): deadlock detected");
        return;
    }
    registry().lib.store(id_, obj, name);
    unlockRegistry();
}

void AppId::clearAppObject(const AppObject* owner) const
{
    if (!lockRegistry()) {
        qWarning("AppId::setAppObject(): deadlock detected");
        return;
    }
    // The name goes with the entry: ids are never reused, and a name kept
    // for every object ever made would only pile up.
    registry().app.clear(id_, owner);
    unlockRegistry();
}

void AppId::renameAppObject(const AppObject* owner, const QString& name) const
{
    const QString text = name.isEmpty() ? QStringLiteral("(blank)") : name;
    if (!lockRegistry())
        return;
    registry().app.rename(id_, owner, text);
    unlockRegistry();
}

void AppId::clearLibObject(const LibObject* owner) const
{
    if (!lockRegistry()) {
        qWarning("AppId::setLibObject(): deadlock detected");
        return;
    }
    registry().lib.clear(id_, owner);
    unlockRegistry();
}

bool AppId::hasAppObject() const
{
    if (!lockRegistryShared()) {
        qWarning("AppId::hasAppObject(): deadlock detected");
        return false;
    }
    const bool has = registry().app.find(id_) != nullptr;
    unlockRegistry();
    return has;
}

bool AppId::hasLibObject() const
{
    if (!lockRegistryShared()) {
        qWarning("AppId::hasLibObject(): deadlock detected");
        return false;
    }
    const bool has = registry().lib.find(id_) != nullptr;
    unlockRegistry();
    return has;
}

AppObject* AppId::appObject() const
{
    if (!lockRegistryShared())
        return nullptr;
    AppObject* obj = registry().app.find(id_);
    unlockRegistry();
    return obj;
}

LibObject* AppId::libObjectOn(const QThread* thread) const
{
    if (!lockRegistryShared())
        return nullptr;
    LibObject* obj = registry().lib.find(id_);
    if (obj && obj->homeThread() != thread)
        obj = nullptr;
    unlockRegistry();
    return obj;
}

LibObject* AppId::lockLibObject() const
{
    if (!lockRegistry())
        return nullptr;
    LibObject* obj = registry().lib.find(id_);
    if (!obj)
        unlockRegistry();
    return obj;
}

void AppId::unlock()
{
    unlockRegistry();
}

void AppId::postAppEvent(QEvent* event, int priority) const
{
    if (!event)
        return;
    if (!lockRegistryShared()) {
        const QString text = toString();
        qWarning() << "AppId::postAppEvent(): deadlock detected sending" << EventBase::typeName(event->type())
                   << "to" << text;
        delete event;
        return;
    }
    if (AppObject* obj = registry().app.find(id_)) {
        // Held (shared) during the hand-over, so the receiver cannot unregister in between.
        QCoreApplication::postEvent(obj, event, priority);
        unlockRegistry();
        return;
    }
    unlockRegistry();
    delete event;
}

void AppId::postLibEvent(QEvent* event, int priority) const
{
    if (!event)
        return;
    if (!lockRegistryShared()) {
        const QString text = toString();
        qWarning() << "AppId::postLibEvent(): deadlock detected sending" << EventBase::typeName(event->type())
                   << "to" << text;
        delete event;
        return;
    }
    if (LibObject* obj = registry().lib.find(id_)) {
        QCoreApplication::postEvent(obj, event, priority);
        unlockRegistry();
        return;
    }
    unlockRegistry();
    delete event;
}

namespace {

// Who a broadcast goes to: the objects with no library object on their
// thread, each posted its own message, and for each library object the ids
// of its thread's objects, in id order. Made again only when the table has
// changed, so a broadcast to objects that stay costs a message per thread,
// not a walk over every object.
struct NotifyPlan
{
    bool made = false;
    quint64 version = 0;
    QVector<LibObject*> direct;
    QVector<LibObject*> relays;
    QVector<QVector<int>> batches;
    QVector<QVector<LibObject*>> batchObjects;

    void make(const Table<LibObject>& table)
    {
        direct.clear();
        relays.clear();
        batches.clear();
        batchObjects.clear();
        table.forEach([this](int, LibObject* obj) {
            if (obj->relaysNotifications())
                relays.append(obj);
        });
        batches.resize(relays.size());
        batchObjects.resize(relays.size());
        table.forEach([this](int id, LibObject* obj) {
            int r = 0;
            while (r < relays.size() && relays.at(r)->homeThread() != obj->homeThread())
                ++r;
            if (r == relays.size())
                direct.append(obj);
            else {
                batches[r].append(id);
                batchObjects[r].append(obj);
            }
        });
        version = table.version();
        made = true;
    }
};

QMutex notifyPlanLock;

NotifyPlan& notifyPlan()
{
    static NotifyPlan* plan = new NotifyPlan;
    return *plan;
}

} // namespace

void AppId::notifyAll(int note, int param)
{
    if (!lockRegistryShared())
        return;
    // Every object gets a message of its own, in id order. Those on a library
    // thread go through its library object, which hands them on: a posted
    // message wakes its thread, and a thread woken once per object would run
    // once per object. The plan's objects are registered (a clear would have
    // changed the table), and the shared lock keeps them so while posting.
    const Table<LibObject>& table = registry().lib;
    {
        QMutexLocker locker(&notifyPlanLock);
        NotifyPlan& plan = notifyPlan();
        if (!plan.made || plan.version != table.version())
            plan.make(table);
        for (LibObject* obj : qAsConst(plan.direct))
            QCoreApplication::postEvent(obj, new EventNotify(note, param), EventNotify::priority());
        for (int r = 0; r < plan.relays.size(); ++r) {
            if (plan.batches.at(r).isEmpty())
                continue;
            auto* batch = new EventNotify(note, param);
            batch->relay = plan.batches.at(r); // shared, not copied
            batch->relayObjects = plan.batchObjects.at(r);
            batch->relayVersion = plan.version;
            QCoreApplication::postEvent(plan.relays.at(r), batch, EventNotify::priority());
        }
    }
    unlockRegistry();
}

quint64 AppId::libTableVersion()
{
    return registry().lib.version();
}

quint64 AppId::libObjectsOn(const QVector<int>& ids, int from, const QThread* thread, std::vector<LibObject*>& out)
{
    out.assign(size_t(qMax(0, ids.size() - from)), nullptr);
    if (out.empty() || !lockRegistryShared())
        return 0;
    const quint64 version = registry().lib.version();
    registry().lib.findSorted(ids.constData() + from, ids.size() - from, [&out, thread](int i, LibObject* obj) {
        if (obj && obj->homeThread() == thread)
            out[size_t(i)] = obj;
    });
    unlockRegistry();
    return version;
}

int AppId::appObjectCount()
{
    if (!lockRegistryShared())
        return 0;
    const int n = registry().app.count();
    unlockRegistry();
    return n;
}

int AppId::libObjectCount()
{
    if (!lockRegistryShared())
        return 0;
    const int n = registry().lib.count();
    unlockRegistry();
    return n;
}

QList<AppObject*> AppId::appObjects()
{
    if (!lockRegistryShared())
        return QList<AppObject*>();
    const QList<AppObject*> list = registry().app.snapshot();
    unlockRegistry();
    return list;
}

QList<LibObject*> AppId::libObjects()
{
    if (!lockRegistryShared())
        return QList<LibObject*>();
    const QList<LibObject*> list = registry().lib.snapshot();
    unlockRegistry();
    return list;
}

QString AppId::toString() const
{
    QString text = QString::number(id_) + QLatin1Char(':');
    if (!lockRegistry())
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
    unlockRegistry();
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
    if (!lockRegistryShared())
        return -1;
    const int n = registry().app.held();
    unlockRegistry();
    return n;
}

int AppId::heldLibEntriesForTests()
{
    if (!lockRegistryShared())
        return -1;
    const int n = registry().lib.held();
    unlockRegistry();
    return n;
}

QDebug operator<<(QDebug dbg, const AppId& id)
{
    return dbg << id.toString();
}
