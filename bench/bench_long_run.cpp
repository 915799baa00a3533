// A long run: up to twenty cycles of loading a flat layout of 10,000 Logic Boxes
// through the real window (offscreen, shown, the shipped Logic plug-in on its
// thread) and clearing it again (MainWindow::clearLayout), as a user opening
// layouts one after another does.
// The cycles stop early when one more would take the run past 50 seconds.
// After the first and after the last cycle, with the layout cleared and the
// plug-in side gone, it measures the running tick's notification
// (AppId::notifyAll with the second, CPU and memory bits, as the tick calls
// it: the processor time of the calling thread and of the library thread
// that hands the notifications out, the median of batches over some
// thousands of calls) and the resident size of the
// process (/proc/self/statm, no trimming of the heap; once at the end it
// also shows the size after malloc_trim, for the record).
// The reference is the program itself after its first cycle: the same empty
// layout, the same live objects; what the later cycles add is what the run
// has kept from the layouts it no longer holds.
// Last line: per-tick cost after the last cycle over that after the first.
// Usage: bench_long_run [cycles, default 20] [instances, default 10000]
#include "BenchWindow.h"

#include <QFile>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "vx_api5plugin.h"

using namespace benchwindow;

namespace {

const char* const kBench = "bench_long_run";

double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    return fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One tick's notification, in microseconds of processor time of the two
// threads it takes: the calling (GUI) thread's and the library thread's,
// which hands each plug-in object its notification. The median over
// batches of 200 calls, each batch's time running until the library thread
// has handled what it was sent, in four rounds apart from each other, so
// that neither a batch the machine interrupted nor the state one round
// happened to meet moves the figure.
double notifyCost(AppLibrary* library)
{
    constexpr int kRounds = 4;
    constexpr int kBatches = 40;
    constexpr int kBatch = 200;
    const int mask = VX_NOTE_SECOND | VX_NOTE_CPU | VX_NOTE_MEM;
    const clockid_t libClock = libraryClock(library, kBench);
    std::vector<double> perCall;
    perCall.reserve(kRounds * kBatches);
    for (int r = 0; r < kRounds; ++r) {
        drain(20);
        for (int b = 0; b < kBatches; ++b) {
            const qint64 gui0 = threadCpuNs();
            const qint64 lib0 = clockNs(libClock);
            for (int i = 0; i < kBatch; ++i)
                AppId::notifyAll(mask, 0);
            drainLibrary(library, kBench);
            const qint64 gui1 = threadCpuNs();
            const qint64 lib1 = clockNs(libClock);
            perCall.push_back(double((gui1 - gui0) + (lib1 - lib0)) / 1000.0 / kBatch);
            drain(5);
        }
    }
    drain(20);
    return median(perCall);
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer whole;
    whole.start();
    prepareEnvironment();
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    Window w(kBench);
    w.startLogic();
    const int baseApp = AppId::appObjectCount();
    const int baseLib = AppId::libObjectCount();
    const QString path = w.writeLayout(QStringLiteral("long-run.xml"), layoutXml(count, false));

    std::printf("up to %d cycles: load a flat layout of %d Logic Boxes through the window, clear it\n", cycles, count);
    std::printf("%-8s %10s %10s %16s %10s\n", "cycle", "load ms", "clear ms", "tick notify us", "RSS MB");
    double firstCost = 0, firstRss = 0, lastCost = 0, lastRss = 0;
    // What the run may take (ms) up to its last measurement; the rest of
    // the minute is for the teardown.
    constexpr qint64 kBudget = 50000;
    qint64 measureMs = 0;
    qint64 cyclesMs = 0;
    int last = cycles;
    for (int c = 1; c <= last; ++c) {
        QElapsedTimer t;
        t.start();
        w.load(path, count);
        const double loadMs = t.elapsed();
        t.start();
        w.window->clearLayout();
        const double clearMs = t.elapsed();
        t.start();
        if (!w.window->instanceTree()->isEmpty() || AppId::appObjectCount() != baseApp)
            fail(kBench, "the layout was not cleared");
        if (!waitFor([baseLib] { return AppId::libObjectCount() == baseLib; }, 60000))
            fail(kBench, "plug-in-side objects of the layout stayed");
        drain(50);
        cyclesMs += t.elapsed() + qint64(loadMs + clearMs);
        // This is the last cycle unless one more and the measurements after it fit.
        if (c >= 2 && c < last && whole.elapsed() + cyclesMs / c + 2 * measureMs > kBudget)
            last = c;
        if (c == 1 || c == last || c % 5 == 0) {
            QElapsedTimer m;
            m.start();
            const double cost = notifyCost(w.library);
            measureMs = std::max(measureMs, qint64(m.elapsed()));
            const double rss = residentMb();
            std::printf("%-8d %10.0f %10.0f %16.2f %10.1f\n", c, loadMs, clearMs, cost, rss);
            if (c == 1) {
                firstCost = cost;
                firstRss = rss;
            }
            lastCost = cost;
            lastRss = rss;
        } else {
            std::printf("%-8d %10.0f %10.0f\n", c, loadMs, clearMs);
        }
        std::fflush(stdout);
    }
    std::printf("after cycle 1: %.2f us a tick, %.1f MB; after cycle %d: %.2f us a tick (%+.0f %%), %.1f MB (%+.1f MB)\n",
                firstCost, firstRss, last, lastCost, firstCost > 0 ? (lastCost / firstCost - 1) * 100 : 0, lastRss,
                lastRss - firstRss);
    // For the record only: how much of what the process holds is freed heap
    // that the allocator keeps (the figures above are taken without this).
    malloc_trim(0);
    std::printf("after malloc_trim: %.1f MB\n", residentMb());
    std::printf("whole run %.1f s\n", whole.elapsed() / 1000.0);
    std::printf("ratio: %.2f\n", firstCost > 0 ? lastCost / firstCost : 0);
    return 0;
}
