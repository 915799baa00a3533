/*
 * Decides which backend a caller gets: the installed factory's, or a new udev backend when none is
 * installed. One mutex guards the stored function for both create and setFactory.
 */
#include "RawInputBackend.h"

#include <QCoreApplication>
#include <QMutex>

#include "RawInputUdevBackend.h"

namespace {

QMutex factoryLock;
std::function<RawInputBackend*()>& factory()
{
    static std::function<RawInputBackend*()> f;
    return f;
}

} // namespace

RawInputBackend::~RawInputBackend() = default;

QString RawInputBackend::emptyReason() const
{
    return QCoreApplication::translate("RawInput", "The system lists no keyboard, mouse or other HID device.");
}

RawInputBackend* RawInputBackend::create()
{
    QMutexLocker locker(&factoryLock);
    // Called with the lock held: a factory must not call create or setFactory, since the mutex is
    // not recursive.
    if (factory())
        return factory()();
    return new RawInputUdevBackend;
}

void RawInputBackend::setFactory(std::function<RawInputBackend*()> f)
{
    QMutexLocker locker(&factoryLock);
    factory() = std::move(f);
}
