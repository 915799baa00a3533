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
// Beside it, the change from the first cycle to the last: what the later
// cycles add is what the run has kept from the layouts it no longer holds.
// The floor, measured in the same batches, taking turns: the bare work of
// one tick's notification with no object left, with the same hops: one
// message put in a locked queue of a thread of its own (one Qt event wakes
// it for what came meanwhile, as the program's registry wakes a thread
// once per burst; the call walks a locked table of receivers, as the
// registry's broadcast does), whose handler refreshes a state record from shared
// figures under a lock (the per-core table with them), calls a notify
// function, and puts one answer back the same way, as the library object
// answers a second with its time-out's clearing; drained the same way.
// Last line: per-tick cost after the last cycle over the floor's there.
// Usage: bench_long_run [cycles, default 20] [instances, default 10000]
#include "BenchWindow.h"

#include <QFile>
#include <QMutex>
#include <QThread>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "BareInbox.h"
#include "vx_api5plugin.h"

using namespace benchwindow;

namespace {

const char* const kBench = "bench_long_run";

// The figures a tick's notification refreshes a record from.
struct BareState
{
    QMutex lock;
    vx_systemstate_t figures{};
    vx_cpudata cores[128]{};
};

struct Note
{
    int note;
    int param;
};

// The answer, as the library object's clearing of its time-out.
struct Answer
{
    int note;
};

// Takes the floor's answers on the calling thread.
class BareBack : public BareInbox<Answer>
{
public:
    int received = 0;

protected:
    void take(Answer&) override { ++received; }
};

// The record's owner on the floor's thread.
class BareObject : public BareInbox<Note>
{
public:
    BareObject(BareState* state, BareBack* back)
        : state_(state)
        , back_(back)
    {
        std::memset(&rec_, 0, sizeof rec_);
        rec_.cpu_cores = cores_;
    }
    std::atomic<int> handled{0};

protected:
    void take(Note& n) override
    {
        {
            QMutexLocker l(&state_->lock);
            const vx_systemstate_t& f = state_->figures;
            rec_.dev_fps = f.dev_fps;
            rec_.run_time = f.run_time;
            rec_.render_rate = f.render_rate;
            rec_.mem_data = f.mem_data;
            rec_.cpu_count = f.cpu_count;
            std::memcpy(cores_, state_->cores, sizeof(vx_cpudata) * size_t(f.cpu_count));
            rec_.cpu_load = f.cpu_load;
            rec_.cpu_self_now = f.cpu_self_now;
            rec_.cpu_self_avg = f.cpu_self_avg;
        }
        notified_ = notifySink(&rec_, n.note, n.param);
        back_->put(Answer{n.note});
        handled.fetch_add(1);
    }

private:
    static int notifySink(const vx_systemstate_t* rec, int note, int param)
    {
        return (note & VX_NOTE_SECOND) ? rec->run_time + param : param;
    }

    BareState* state_;
    BareBack* back_;
    vx_systemstate_t rec_;
    vx_cpudata cores_[128];
    volatile int notified_ = 0;
};

class Floor
{
public:
    Floor()
    {
        state_.figures.cpu_count = std::min(128, QThread::idealThreadCount());
        object_ = new BareObject(&state_, &back_);
        object_->moveToThread(&thread_);
        table_.set(0, object_);
        thread_.start();
        int r = -1;
        QMetaObject::invokeMethod(
            object_, [&] { r = pthread_getcpuclockid(pthread_self(), &clock_); }, Qt::BlockingQueuedConnection);
        if (r != 0)
            fail(kBench, "no processor clock for the floor's thread");
    }
    ~Floor()
    {
        table_.set(0, nullptr);
        QMetaObject::invokeMethod(object_, [this] { delete object_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    void notify(int note)
    {
        table_.postAll([this, note](BareObject* o) {
            ++sent_;
            o->put(Note{note, 0});
        });
    }
    // As drainLibrary.
    void drain()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QMetaObject::invokeMethod(object_, [] {}, Qt::BlockingQueuedConnection);
        }
        QCoreApplication::processEvents();
    }
    clockid_t clock() const { return clock_; }
    bool taken() const { return object_->handled.load() == sent_; }
    // Each call handled and answered.
    bool allAnswered() const { return object_->handled.load() == sent_ && back_.received == sent_; }

private:
    BareState state_;
    BareBack back_;
    BareObject* object_ = nullptr;
    // The registered receivers, walked under their lock at each call.
    BareTable<BareObject> table_;
    int sent_ = 0;
    QThread thread_;
    clockid_t clock_{};
};

// One tick's notification, in microseconds of processor time of the two
// threads it takes: the calling (GUI) thread's and the library thread's,
// which hands each plug-in object its notification; and the floor's, of the
// calling thread and its own. The median over batches of 200 calls, each
// batch's time running until the other thread has handled what it was sent
// and the calling thread the answers, the two sides taking turns at going
// first, in four rounds apart from each other, so that neither a batch the
// machine interrupted nor the state one round happened to meet moves the
// figure.
std::pair<double, double> notifyCost(AppLibrary* library, Floor& floor)
{
    constexpr int kRounds = 4;
    constexpr int kBatches = 40;
    constexpr int kBatch = 200;
    const int mask = VX_NOTE_SECOND | VX_NOTE_CPU | VX_NOTE_MEM;
    const clockid_t libClock = libraryClock(library, kBench);
    const QThread* libThread = library->libThread();
    std::vector<double> perCall, floorPerCall;
    perCall.reserve(kRounds * kBatches);
    floorPerCall.reserve(kRounds * kBatches);
    const auto ours = [&] {
        const qint64 gui0 = threadCpuNs();
        const qint64 lib0 = clockNs(libClock);
        for (int i = 0; i < kBatch; ++i) {
            AppId::notifyAll(mask, 0);
            // A broadcast the thread has not begun takes in the next one,
            // while the tick's are a second apart: each is let in first.
            while (AppId::waitingOnForTests(libThread) > 0)
                usleep(20);
        }
        drainLibrary(library, kBench);
        const qint64 gui1 = threadCpuNs();
        const qint64 lib1 = clockNs(libClock);
        perCall.push_back(double((gui1 - gui0) + (lib1 - lib0)) / 1000.0 / kBatch);
    };
    const auto bare = [&] {
        const qint64 gui0 = threadCpuNs();
        const qint64 other0 = clockNs(floor.clock());
        for (int i = 0; i < kBatch; ++i) {
            floor.notify(mask);
            while (!floor.taken())
                usleep(20);
        }
        floor.drain();
        const qint64 gui1 = threadCpuNs();
        const qint64 other1 = clockNs(floor.clock());
        if (!floor.allAnswered())
            fail(kBench, "the floor's answers did not all come back");
        floorPerCall.push_back(double((gui1 - gui0) + (other1 - other0)) / 1000.0 / kBatch);
    };
    for (int r = 0; r < kRounds; ++r) {
        drain(20);
        for (int b = 0; b < kBatches; ++b) {
            if ((b + r) % 2 == 0) {
                ours();
                bare();
            } else {
                bare();
                ours();
            }
            drain(5);
        }
    }
    drain(20);
    return {median(perCall), median(floorPerCall)};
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
    Floor floor;
    const int baseApp = AppId::appObjectCount();
    const int baseLib = AppId::libObjectCount();
    const QString path = w.writeLayout(QStringLiteral("long-run.xml"), layoutXml(count, false));

    std::printf("up to %d cycles: load a flat layout of %d Logic Boxes through the window, clear it\n", cycles, count);
    std::printf("%-8s %10s %10s %16s %10s %10s\n", "cycle", "load ms", "clear ms", "tick notify us", "floor us",
                "RSS MB");
    double firstCost = 0, firstRss = 0, lastCost = 0, lastRss = 0, lastFloor = 0;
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
            const std::pair<double, double> costs = notifyCost(w.library, floor);
            const double cost = costs.first;
            measureMs = std::max(measureMs, qint64(m.elapsed()));
            const double rss = residentMb();
            std::printf("%-8d %10.0f %10.0f %16.2f %10.2f %10.1f\n", c, loadMs, clearMs, cost, costs.second, rss);
            if (c == 1) {
                firstCost = cost;
                firstRss = rss;
            }
            lastCost = cost;
            lastFloor = costs.second;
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
    std::printf("after cycle %d: %.2f us a tick, floor %.2f us\n", last, lastCost, lastFloor);
    std::printf("ratio: %.2f\n", lastFloor > 0 ? lastCost / lastFloor : 0);
    return 0;
}
