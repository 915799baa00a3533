// The cost of the hook that marks every QThread as it starts: Qt calls it for
// every signal the program emits. Measured with the hook (ours) and without
// it (the floor), the two taking turns, in one run:
// - one signal emitted with nothing connected, and one connected directly to
//   a slot (ns per emission, best of the passes);
// - the user's road: a layout of 1,000 Logic Boxes (nested) loaded through
//   the real main window, with the shipped Logic plug-in on its library
//   thread, until every instance has finished its setup (processor time of
//   all threads and wall time, lower medians of the rounds); the layout is
//   cleared between rounds, unmeasured.
// Last line: ours over the floor on the road's processor time.
// Usage: bench_signal_spy [rounds, default 15]
#include "BenchWindow.h"

#include "CrashGuard.h"

#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace benchwindow;

const char* const kBench = "bench_signal_spy";

class Emitter : public QObject
{
    Q_OBJECT
public:
    void fire(int v) { emit value(v); }
signals:
    void value(int v);
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    long long sum = 0;
public slots:
    void take(int v) { sum += v; }
};

void setHook(bool on)
{
    if (on)
        CrashGuard::install();
    else
        CrashGuard::uninstallThreadMarker();
}

// ns per emission, best of the passes, with the hook and without.
void emissions(Emitter& e, int n, double& withHook, double& without)
{
    withHook = without = 1e30;
    for (int pass = 0; pass < 10; ++pass) {
        for (int side = 0; side < 2; ++side) {
            const bool on = (side == 0) == (pass % 2 == 0);
            setHook(on);
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < n; ++i)
                e.fire(i);
            double& best = on ? withHook : without;
            best = std::min(best, double(clock.nsecsElapsed()) / n);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    CrashGuard::install();
    prepareEnvironment();
    QApplication app(argc, argv);

    Emitter lone;
    Emitter linked;
    Receiver receiver;
    QObject::connect(&linked, &Emitter::value, &receiver, &Receiver::take);
    double loneOn, loneOff, linkedOn, linkedOff;
    emissions(lone, 2000000, loneOn, loneOff);
    emissions(linked, 2000000, linkedOn, linkedOff);
    if (receiver.sum == 0)
        fail(kBench, "the connected slot was never called");
    std::printf("signal, nothing connected: %.2f ns with the hook, %.2f ns without\n", loneOn, loneOff);
    std::printf("signal, one direct slot:   %.2f ns with the hook, %.2f ns without\n", linkedOn, linkedOff);

    Window w(kBench);
    w.startLogic();
    const QString path = w.writeLayout(QStringLiteral("boxes.xml"), layoutXml(1000, true));
    std::vector<double> cpu[2], wall[2];
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool on = round % 2 == 0;
        setHook(on);
        const qint64 cpu0 = processCpuNs();
        QElapsedTimer clock;
        clock.start();
        w.load(path, 1000);
        drainLibrary(w.library, kBench);
        wall[on].push_back(clock.nsecsElapsed() / 1e6);
        cpu[on].push_back((processCpuNs() - cpu0) / 1e6);
        setHook(true);
        w.window->clearLayout();
        drainLibrary(w.library, kBench);
        drain();
    }
    setHook(true);
    const double cpuOn = lowerMedian(cpu[1]), cpuOff = lowerMedian(cpu[0]);
    std::printf("load of 1,000 Logic Boxes, processor: %.1f ms with the hook, %.1f ms without\n", cpuOn, cpuOff);
    std::printf("load of 1,000 Logic Boxes, wall:      %.1f ms with the hook, %.1f ms without\n",
                lowerMedian(wall[1]), lowerMedian(wall[0]));
    std::printf("ratio: %.3f\n", cpuOn / cpuOff);
    return 0;
}

#include "bench_signal_spy.moc"
