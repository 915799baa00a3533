#include "HeapRelease.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Any C library header tells whether this is the GNU one.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <dlfcn.h>

// Read by jemalloc when it starts, in a program built on it (and unused in
// one that is not): one background thread gives back pages unused for about
// a second, at once rather than marked for the kernel to take when it likes.
extern "C" {
__attribute__((used)) const char* malloc_conf =
    "background_thread:true,max_background_threads:1,dirty_decay_ms:1000,muzzy_decay_ms:0";
}

namespace {

using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);

// jemalloc's control entry when it is the process's allocator, else null.
Mallctl mallctlEntry()
{
    static const Mallctl entry = [] {
        const auto f = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
        bool background = false;
        size_t size = sizeof background;
        // Without its background thread nothing would give the pages back
        // before the next allocations: the trims serve then.
        if (!f || f("background_thread", &background, &size, nullptr, 0) != 0 || !background)
            return Mallctl(nullptr);
        return f;
    }();
    return entry;
}

// A figure of jemalloc's statistics, summed over its arenas, as of now.
qint64 allocatorStat(const char* name)
{
    const Mallctl f = mallctlEntry();
    if (!f)
        return 0;
    uint64_t epoch = 1;
    size_t size = sizeof epoch;
    f("epoch", &epoch, &size, &epoch, size);
    uint64_t value = 0;
    size = sizeof value;
    return f(name, &value, &size, nullptr, 0) == 0 ? qint64(value) : 0;
}

struct Releaser
{
    std::mutex lock;
    std::condition_variable wake;
    bool started = false;
    bool pending = false;
    std::chrono::steady_clock::time_point askedAt;
    std::atomic<int> trims{0};
    std::atomic<qint64> longestUs{0};

    void trim()
    {
        const auto t0 = std::chrono::steady_clock::now();
#if defined(__GLIBC__)
        // Every arena, the library threads' included.
        malloc_trim(0);
#endif
        const qint64 us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        if (us > longestUs.load())
            longestUs.store(us);
        trims.fetch_add(1);
    }

    void run()
    {
        const auto quiet = std::chrono::milliseconds(HeapRelease::quietMs);
        const auto step = std::chrono::milliseconds(HeapRelease::stepMs);
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            wake.wait(l, [this] { return pending; });
            longestUs.store(0);
            // In steps while the frees go on, each giving back what was
            // freed since the one before, so that no arena's lock is held
            // for a whole layout's worth at once; the last once no ask has
            // come for a while (a clear frees on the window's thread first,
            // then on each library's).
            for (;;) {
                const auto startedAt = std::chrono::steady_clock::now();
                l.unlock();
                trim();
                l.lock();
                if (startedAt - askedAt >= quiet)
                    break;
                wake.wait_for(l, step);
            }
            pending = false;
        }
    }
};

// Never destroyed: the thread may be waiting on it while the program ends.
Releaser& releaser()
{
    static Releaser* r = new Releaser;
    return *r;
}

} // namespace

bool HeapRelease::byAllocator()
{
    return mallctlEntry() != nullptr;
}

void HeapRelease::request()
{
    if (byAllocator())
        return;
    Releaser& r = releaser();
    std::lock_guard<std::mutex> l(r.lock);
    r.pending = true;
    r.askedAt = std::chrono::steady_clock::now();
    if (!r.started) {
        r.started = true;
        std::thread([&r] { r.run(); }).detach();
    }
    r.wake.notify_one();
}

int HeapRelease::trims()
{
    return releaser().trims.load();
}

qint64 HeapRelease::longestTrimUs()
{
    return releaser().longestUs.load();
}

qint64 HeapRelease::allocatorRuns()
{
    return allocatorStat("stats.background_thread.num_runs");
}

qint64 HeapRelease::allocatorPagesGivenBack()
{
    // MALLCTL_ARENAS_ALL: every arena's figures together.
    return allocatorStat("stats.arenas.4096.dirty_purged");
}
