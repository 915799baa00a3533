/*
 * Holds a process-wide set of load bases behind a read-write lock; a query asks the loader which
 * image holds an address, then looks that image's base up in the set.
 */
#include "CrashedImages.h"

#include <QReadWriteLock>
#include <QSet>

#include <atomic>

#include <dlfcn.h>

namespace {

QReadWriteLock g_lock;
QSet<quintptr> g_bases;
// The callback's common case, no crash yet, without a lock or a loader look-up.
std::atomic<bool> g_any{false};

} // namespace

quintptr CrashedImages::baseOf(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0)
        return 0;
    return quintptr(info.dli_fbase);
}

void CrashedImages::add(quintptr base)
{
    if (!base)
        return;
    QWriteLocker locker(&g_lock);
    g_bases.insert(base);
    g_any = true;
}

void CrashedImages::remove(quintptr base)
{
    QWriteLocker locker(&g_lock);
    g_bases.remove(base);
    // Worked out under the write lock, so it matches the set: removing one of two bases leaves it
    // true.
    g_any = !g_bases.isEmpty();
}

bool CrashedImages::contains(const void* address)
{
    if (!g_any.load())
        return false;
    const quintptr base = baseOf(address);
    if (!base)
        return false;
    QReadLocker locker(&g_lock);
    return g_bases.contains(base);
}
