/*
 * Guards a plug-in's device record with a mutex that stays locked from a successful lock() until
 * unlock(), and keeps such guards by name in a map with a mutex of its own. The holding thread is
 * noted in an atomic, so that lock() and clear() can tell a nested call from another thread's and
 * do not deadlock. After clear() the guard object remains, but lock() gives null.
 */
#include "LibDevicePointer.h"

#include <QThread>

LibDevicePointer::Ref LibDevicePointer::Map::add(vx_device* record, const QString& name)
{
    QMutexLocker locker(&mutex);
    if (pointers.contains(name))
        return Ref();
    Ref pointer(new LibDevicePointer(record, name));
    pointers.insert(name, pointer);
    return pointer;
}

LibDevicePointer::Ref LibDevicePointer::Map::find(const QString& name) const
{
    QMutexLocker locker(&mutex);
    return pointers.value(name);
}

LibDevicePointer::Ref LibDevicePointer::Map::take(const QString& name)
{
    QMutexLocker locker(&mutex);
    return pointers.take(name);
}

int LibDevicePointer::Map::count() const
{
    QMutexLocker locker(&mutex);
    return pointers.size();
}

LibDevicePointer::LibDevicePointer(vx_device* record, const QString& name)
    : record_(record)
    , name_(name)
{
}

LibDevicePointer::~LibDevicePointer()
{
    if (record_.load()) {
        QMutexLocker locker(&mutex_);
        record_ = nullptr;
    }
}

vx_device* LibDevicePointer::lock()
{
    const Qt::HANDLE self = QThread::currentThreadId();
    // The mutex is not recursive: a nested use on the holding thread is refused.
    if (holder_.load() == self)
        return nullptr;
    mutex_.lock();
    vx_device* record = record_.load();
    if (!record) {
        mutex_.unlock();
        return nullptr;
    }
    // Set while the mutex is held, so another thread's lock() or clear() can't mistake itself for
    // the holder.
    holder_ = self;
    return record;
}

void LibDevicePointer::unlock()
{
    // Reset before the mutex is released; afterwards it could wipe out the id the next holder has
    // just stored.
    holder_ = nullptr;
    mutex_.unlock();
}

void LibDevicePointer::clear()
{
    if (holder_.load() == QThread::currentThreadId()) {
        // Withdrawn from inside a device call on this thread: the call in
        // progress still holds the lock.
        record_ = nullptr;
        return;
    }
    QMutexLocker locker(&mutex_);
    record_ = nullptr;
}

bool LibDevicePointer::hasRecord() const
{
    return record_.load() != nullptr;
}
