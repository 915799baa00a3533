// What a cleared layout gives back: a flat layout of 50,000 Logic Boxes
// (the first argument another number) loaded through the real window
// (offscreen, shown, the shipped Logic plug-in on its thread) and cleared
// (MainWindow::clearLayout). Once the plug-in side has gone too, for the
// next seconds: the resident size (/proc/self/statm) every 100 ms. From the
// clear's start to the end of those seconds, since the heap is given back
// while the clear still frees: the longest gap between the runs of a 1 ms
// timer on the window's thread and on the library's, the two threads that
// must answer (wall time: a thread waiting on a lock the heap's release holds
// shows there). The window's gap is taken once its clear call has returned
// (the call is the clear's own work, shown beside it); the library's covers
// its own part of the clear too, so its processor time for the clear is shown
// beside it. The same gaps over as long a time with nothing to do, before the
// load, show what the machine alone gives (the goal for both threads: at most
// 50 ms beyond their own work). And how the heap was given back: the trims
// (the longest holds an arena's lock all along) or the allocator's own runs.
// Beside the load: its page faults (the heap growing). The reference is the
// program itself before the load: the same window and plug-in, no layout.
// Last line: the resident size 5 s after the clear over that before the load.
// Usage: bench_heap_release [instances, default 50000]
#include "BenchWindow.h"

#include <QFile>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "HeapRelease.h"

using namespace benchwindow;

namespace {

const char* const kBench = "bench_heap_release";
constexpr int kWatchMs = 5000;

// The longest gap between two runs of a 1 ms timer on the thread it was
// made on, taken (and begun again) from any thread. Each run allocates and
// frees, as every event a thread handles does: a small block, and one too
// large for the thread's own cache of freed blocks, so that a thread held
// up by a lock of the heap shows here.
// The gap a take() falls in is the earlier measurement's.
class GapMeter : public QObject
{
public:
    GapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] {
            delete new QEvent(QEvent::User);
            QByteArray block(4096, 'x');
            sink_ += block.at(int(sink_) & 4095);
            const qint64 now = clock_.nsecsElapsed() / 1000;
            const qint64 gap = now - last_;
            last_ = now;
            if (restart_.exchange(false))
                return;
            qint64 seen = longestUs_.load();
            while (gap > seen && !longestUs_.compare_exchange_weak(seen, gap)) {
            }
        });
        clock_.start();
        timer_.start();
    }
    qint64 take()
    {
        restart_ = true;
        return longestUs_.exchange(0);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::atomic<qint64> longestUs_{0};
    std::atomic<bool> restart_{false};
    int sink_ = 0;
};

// Pages the process has touched for the first time (or again after they
// were given back): what growing the heap costs the load.
long minorFaults()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

} // namespace

int main(int argc, char** argv)
{
    prepareEnvironment();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;

    Window w(kBench);
    w.startLogic();
    LibLibrary* lib = w.library->libThread() ? w.library->libThread()->libLibrary() : nullptr;
    if (!lib)
        fail(kBench, "the library has no thread");
    const int baseLib = AppId::libObjectCount();
    const QString path = w.writeLayout(QStringLiteral("heap-release.xml"), layoutXml(count, false));

    GapMeter gui;
    GapMeter* library = nullptr;
    QMetaObject::invokeMethod(lib, [&] { library = new GapMeter; }, Qt::BlockingQueuedConnection);

    // The machine alone.
    drain(200);
    gui.take();
    library->take();
    drain(kWatchMs);
    const double quietGui = gui.take() / 1000.0;
    const double quietLib = library->take() / 1000.0;
    const double before = residentMb();

    QElapsedTimer t;
    const long faults0 = minorFaults();
    t.start();
    w.load(path, count);
    const double loadMs = t.elapsed();
    const long loadFaults = minorFaults() - faults0;
    const double loaded = residentMb();
    const int trimsBefore = HeapRelease::trims();
    const qint64 runsBefore = HeapRelease::allocatorRuns();
    const qint64 pagesBefore = HeapRelease::allocatorPagesGivenBack();

    const clockid_t libClock = libraryClock(w.library, kBench);
    const qint64 libCpu0 = clockNs(libClock);
    gui.take();
    library->take();
    t.start();
    w.window->clearLayout();
    const double clearMs = t.elapsed();
    // The call is the window's own part of the clear; from its end on, the
    // window's thread only waits for what the others do.
    gui.take();
    if (!waitFor([baseLib] { return AppId::libObjectCount() == baseLib; }, 120000))
        fail(kBench, "plug-in-side objects of the layout stayed");
    const double goneMs = t.elapsed();
    const double cleared = residentMb();
    drainLibrary(w.library, kBench);
    const double libCpuMs = (clockNs(libClock) - libCpu0) / 1e6;

    std::vector<double> sizes;
    QElapsedTimer watch;
    watch.start();
    double backAt = -1;
    while (watch.elapsed() < kWatchMs) {
        drain(100);
        const double rss = residentMb();
        sizes.push_back(rss);
        if (backAt < 0 && rss - before < (loaded - before) / 4)
            backAt = watch.elapsed() / 1000.0;
    }
    const double releaseGui = gui.take() / 1000.0;
    const double releaseLib = library->take() / 1000.0;
    const double after = residentMb();
    QMetaObject::invokeMethod(lib, [&] { delete library; }, Qt::BlockingQueuedConnection);

    std::printf("%d Logic Boxes, flat: load %.0f ms (%ld page faults), clear %.0f ms, plug-in side gone after %.0f ms\n",
                count, loadMs, loadFaults, clearMs, goneMs);
    std::printf("resident MB: before the load %.1f, loaded %.1f, when the plug-in side had gone %.1f\n", before,
                loaded, cleared);
    std::printf("after the clear:");
    for (size_t i = 9; i < sizes.size(); i += 10)
        std::printf(" %.0f s %.1f MB;", (i + 1) / 10.0, sizes[i]);
    std::printf("\n");
    if (backAt >= 0)
        std::printf("within a quarter of the layout's growth after %.1f s\n", backAt);
    else
        std::printf("not within a quarter of the layout's growth after %.1f s\n", kWatchMs / 1000.0);
    if (HeapRelease::byAllocator())
        std::printf("heap given back by the allocator's own thread from the clear on: %lld runs, %.1f MB\n",
                    static_cast<long long>(HeapRelease::allocatorRuns() - runsBefore),
                    (HeapRelease::allocatorPagesGivenBack() - pagesBefore) * double(sysconf(_SC_PAGESIZE)) / 1048576.0);
    else
        std::printf("heap trims from the clear on: %d, the longest %.1f ms (on a thread of its own, holding an arena)\n",
                    HeapRelease::trims() - trimsBefore, HeapRelease::longestTrimUs() / 1000.0);
    std::printf("longest gap from the clear on, window's thread after its call: %.1f ms (machine alone %.1f ms); "
                "library's thread: %.1f ms, its processor time for the clear %.1f ms (alone %.1f ms); goal 50 ms\n",
                releaseGui, quietGui, releaseLib, libCpuMs, quietLib);
    std::printf("ratio: %.2f\n", before > 0 ? after / before : 0);
    return 0;
}
