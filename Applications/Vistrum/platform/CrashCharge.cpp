/*
 * Keeps a fixed table of plug-in images and the start time of each, so that a code address can be
 * turned into the plug-in to charge. enter() fills a slot under the lock; slotOf() scans the table
 * without it, as a signal handler must. Each thread also carries a slot number, used when no
 * address matches. setFile() names the record file, which take() reads back and markCounted()
 * extends.
 */
#include "CrashCharge.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include <execinfo.h>
#include <link.h>

namespace {

// Once 64 slots are in use, a plug-in with a new name gets none, and crashes in its image are
// charged to nobody.
constexpr int kSlots = 64;
constexpr size_t kNameSize = 128;
constexpr size_t kPathSize = 4096;

// Written under the lock, read by the handler without it: the bounds are
// atomics, set last, so a reader never sees a name half written.
struct Slot
{
    std::atomic<std::uintptr_t> low{0};
    std::atomic<std::uintptr_t> high{0};
    std::atomic<long> startMs{0};
    char name[kNameSize] = {};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free, "read by the handler");

Slot g_slots[kSlots];
// Only grows, and slots are never moved, so a slot number held by a thread stays valid.
std::atomic<int> g_used{0};
std::mutex g_lock;
char g_file[kPathSize] = {};

thread_local int t_slot = -1;

struct Span
{
    std::uintptr_t address;
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

// Called by dl_iterate_phdr for each loaded image; returning 1 stops the walk. The span runs from
// the lowest to the highest loadable segment: loaded at 0x7000 with segments 0 to 0x1000 and
// 0x2000 to 0x2800, it is 0x7000 up to, not including, 0x9800.
int findImage(dl_phdr_info* info, size_t, void* data)
{
    auto* span = static_cast<Span*>(data);
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        low = std::min<std::uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<std::uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (span->address < low || span->address >= high)
        return 0;
    span->low = low;
    span->high = high;
    return 1;
}

} // namespace

void CrashCharge::setFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const std::lock_guard<std::mutex> lock(g_lock);
    std::memset(g_file, 0, sizeof g_file);
    // A path that does not fit with its closing zero leaves the name empty, which counts as no
    // file set.
    if (size_t(name.size()) < sizeof g_file)
        std::memcpy(g_file, name.constData(), size_t(name.size()));
}

const char* CrashCharge::file()
{
    return g_file;
}

bool CrashCharge::take(Record* record)
{
    QFile f(QFile::decodeName(g_file));
    if (!g_file[0] || !f.open(QIODevice::ReadOnly))
        return false;
    // "foo", "11", "2500", "thread" on four lines reads as signal 11, 2500 ms after the start, not
    // in the loader.
    const QList<QByteArray> lines = f.read(8192).split('\n');
    // Removed before it is checked, so that a damaged record is not met again at the next start.
    f.remove();
    // name, signal, ms, kind, then "counted" once the end counted it.
    if (lines.size() < 4 || lines.at(0).isEmpty()) {
        qWarning() << "Removed" << f.fileName() << ": it is no record of a crash";
        return false;
    }
    record->name = QString::fromUtf8(lines.at(0));
    record->signal = lines.at(1).toInt();
    record->ms = lines.at(2).toLongLong();
    record->inLoader = lines.at(3) == "loader";
    record->counted = lines.contains("counted");
    return true;
}

void CrashCharge::markCounted()
{
    QFile f(QFile::decodeName(g_file));
    // Opening for append would create a missing file, and the next start would then find a record
    // without a crash.
    if (g_file[0] && f.exists() && f.open(QIODevice::Append))
        f.write("counted\n");
}

void CrashCharge::enter(const char* name, const void* address)
{
    Span span{reinterpret_cast<std::uintptr_t>(address)};
    if (!dl_iterate_phdr(findImage, &span))
        return;
    const std::lock_guard<std::mutex> lock(g_lock);
    int free = -1;
    const int used = g_used.load();
    for (int i = 0; i < used; ++i) {
        Slot& s = g_slots[i];
        // Only the first 127 characters are stored, so only those are compared.
        const bool same = std::strncmp(s.name, name, kNameSize - 1) == 0;
        const bool overlaps = s.low.load() < span.high && span.low < s.high.load();
        // Another image at that place now, or this plug-in's new one.
        if (same || overlaps) {
            // With high at 0 no address can match, so the old range is out of use from this store
            // on.
            s.high = 0;
            s.low = 0;
        }
        // A slot keeps its name: the threads it made are charged to it.
        if (free < 0 && same)
            free = i;
    }
    if (free < 0) {
        if (used == kSlots)
            return;
        free = used;
    }
    Slot& s = g_slots[free];
    std::memset(s.name, 0, sizeof s.name);
    std::strncpy(s.name, name, kNameSize - 1);
    s.startMs = monotonicMs();
    // The slot still matches nothing after this store; setting high is what makes it visible to
    // slotOf().
    s.low = span.low;
    s.high = span.high;
    // Raised last, so that a reader never scans a new slot before it is filled.
    if (free == used)
        g_used = used + 1;
}

int CrashCharge::slotOf(std::uintptr_t address)
{
    const int used = g_used.load();
    for (int i = 0; i < used; ++i) {
        if (address >= g_slots[i].low.load() && address < g_slots[i].high.load())
            return i;
    }
    return -1;
}

int CrashCharge::slotOfCaller()
{
    if (g_used.load() > 0) {
        void* frames[32];
        const int n = backtrace(frames, 32);
        // Frame 0 is this function itself; going outwards, the innermost plug-in on the stack is
        // taken.
        for (int i = 1; i < n; ++i) {
            const int slot = slotOf(reinterpret_cast<std::uintptr_t>(frames[i]));
            if (slot >= 0)
                return slot;
        }
    }
    return t_slot;
}

void CrashCharge::setThreadSlot(int slot)
{
    t_slot = slot;
}

int CrashCharge::threadSlot()
{
    return t_slot;
}

const char* CrashCharge::nameOf(int slot)
{
    return slot >= 0 && slot < kSlots ? g_slots[slot].name : "";
}

long CrashCharge::startMsOf(int slot)
{
    return slot >= 0 && slot < kSlots ? g_slots[slot].startMs.load() : 0;
}

long CrashCharge::monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345; the rest of a millisecond is dropped.
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
