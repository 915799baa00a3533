#include "AppId.h"

#include "AppObject.h"
#include "EventBase.h"
#include "Events.h"
#include "LibObject.h"

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QThread>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> idCounter{1};
std::atomic<int> lockTimeout{10000};

struct Registry
{
    // Readers (posting, look-ups) share it: postEvent wakes the receiving
    // thread, and a poster must not keep other posters waiting meanwhile.
    // Writers (registering, lockLibObject) hold it alone.
    QReadWriteLock lock;
    QVector<AppObject*> app;
    QVector<LibObject*> lib;
    // The text forms' names, kept here so that no thread reads the name of
    // an object that lives on another.
    QVector<QString> appName;
    QVector<QString> libName;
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

template <typename T>
T* entryOf(const QVector<T*>& table, int id)
{
    return (id >= 0 && id < table.size()) ? table.at(id) : nullptr;
}

template <typename T>
void storeEntry(QVector<T>& table, int id, const T& obj)
{
    if (id >= table.size())
        table.resize(id + 1);
    table[id] = obj;
}

template <typename T>
QList<T*> snapshotOf(const QVector<T*>& table)
{
    QList<T*> list;
    for (T* obj : table) {
        if (obj)
            list.append(obj);
    }
    return list;
}

template <typename T>
int countOf(const QVector<T*>& table)
{
    int n = 0;
    for (T* obj : table) {
        if (obj)
            ++n;
    }
    return n;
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
    storeEntry(registry().app, id_, obj);
    storeEntry(registry().appName, id_, name);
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
    storeEntry(registry().lib, id_, obj);
    storeEntry(registry().libName, id_, name);
    unlockRegistry();
}

void AppId::clearAppObject(const AppObject* owner) const
{
    if (!lockRegistry()) {
        qWarning("AppId::setAppObject(): deadlock detected");
        return;
    }
    Registry& r = registry();
    // The name goes with the entry: ids are never reused, and a name kept
    // for every object ever made would only pile up.
    if (owner && entryOf(r.app, id_) == owner) {
        r.app[id_] = nullptr;
        r.appName[id_] = QString();
    }
    unlockRegistry();
}

void AppId::renameAppObject(const AppObject* owner, const QString& name) const
{
    const QString text = name.isEmpty() ? QStringLiteral("(blank)") : name;
    if (!lockRegistry())
        return;
    Registry& r = registry();
    if (owner && entryOf(r.app, id_) == owner)
        r.appName[id_] = text;
    unlockRegistry();
}

void AppId::clearLibObject(const LibObject* owner) const
{
    if (!lockRegistry()) {
        qWarning("AppId::setLibObject(): deadlock detected");
        return;
    }
    Registry& r = registry();
    if (owner && entryOf(r.lib, id_) == owner) {
        r.lib[id_] = nullptr;
        r.libName[id_] = QString();
    }
    unlockRegistry();
}

bool AppId::hasAppObject() const
{
    if (!lockRegistryShared()) {
        qWarning("AppId::hasAppObject(): deadlock detected");
        return false;
    }
    const bool has = entryOf(registry().app, id_) != nullptr;
    unlockRegistry();
    return has;
}

bool AppId::hasLibObject() const
{
    if (!lockRegistryShared()) {
        qWarning("AppId::hasLibObject(): deadlock detected");
        return false;
    }
    const bool has = entryOf(registry().lib, id_) != nullptr;
    unlockRegistry();
    return has;
}

AppObject* AppId::appObject() const
{
    if (!lockRegistryShared())
        return nullptr;
    AppObject* obj = entryOf(registry().app, id_);
    unlockRegistry();
    return obj;
}

LibObject* AppId::libObjectOn(const QThread* thread) const
{
    if (!lockRegistryShared())
        return nullptr;
    LibObject* obj = entryOf(registry().lib, id_);
    if (obj && obj->homeThread() != thread)
        obj = nullptr;
    unlockRegistry();
    return obj;
}

LibObject* AppId::lockLibObject() const
{
    if (!lockRegistry())
        return nullptr;
    LibObject* obj = entryOf(registry().lib, id_);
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
    if (AppObject* obj = entryOf(registry().app, id_)) {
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
    if (LibObject* obj = entryOf(registry().lib, id_)) {
        QCoreApplication::postEvent(obj, event, priority);
        unlockRegistry();
        return;
    }
    unlockRegistry();
    delete event;
}

void AppId::notifyAll(int note, int param)
{
    if (!lockRegistryShared())
        return;
    // Every object gets a message of its own, in id order. Those on a library
    // thread go through its library object, which hands them on: a posted
    // message wakes its thread, and a thread woken once per object would run
    // once per object.
    const QVector<LibObject*>& table = registry().lib;
    QVarLengthArray<LibObject*, 8> relays;
    for (LibObject* obj : table) {
        if (obj && obj->relaysNotifications())
            relays.append(obj);
    }
    QVarLengthArray<EventNotify*, 8> batches(relays.size());
    std::fill(batches.begin(), batches.end(), nullptr);
    for (int id = 0; id < table.size(); ++id) {
        LibObject* obj = table.at(id);
        if (!obj)
            continue;
        int r = 0;
        while (r < relays.size() && relays.at(r)->homeThread() != obj->homeThread())
            ++r;
        if (r == relays.size()) {
            QCoreApplication::postEvent(obj, new EventNotify(note, param), EventNotify::priority());
            continue;
        }
        if (!batches[r])
            batches[r] = new EventNotify(note, param);
        batches[r]->relay.append(id);
    }
    for (int r = 0; r < relays.size(); ++r) {
        if (batches[r])
            QCoreApplication::postEvent(relays.at(r), batches[r], EventNotify::priority());
    }
    unlockRegistry();
}

int AppId::appObjectCount()
{
    if (!lockRegistryShared())
        return 0;
    const int n = countOf(registry().app);
    unlockRegistry();
    return n;
}

int AppId::libObjectCount()
{
    if (!lockRegistryShared())
        return 0;
    const int n = countOf(registry().lib);
    unlockRegistry();
    return n;
}

QList<AppObject*> AppId::appObjects()
{
    if (!lockRegistryShared())
        return QList<AppObject*>();
    const QList<AppObject*> list = snapshotOf(registry().app);
    unlockRegistry();
    return list;
}

QList<LibObject*> AppId::libObjects()
{
    if (!lockRegistryShared())
        return QList<LibObject*>();
    const QList<LibObject*> list = snapshotOf(registry().lib);
    unlockRegistry();
    return list;
}

QString AppId::toString() const
{
    QString text = QString::number(id_) + QLatin1Char(':');
    if (!lockRegistry())
        return text + QStringLiteral("(nolock)");
    const Registry& r = registry();
    if (id_ < 0 || id_ >= r.app.size())
        text += QStringLiteral("(bounds)");
    else if (r.app.at(id_))
        text += r.appName.at(id_);
    else if (entryOf(r.lib, id_))
        text += r.libName.at(id_);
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

QDebug operator<<(QDebug dbg, const AppId& id)
{
    return dbg << id.toString();
}
