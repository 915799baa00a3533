/*
 * Checks the CPU, memory and network engines, and the figures AppState derives from them, against
 * a made-up /proc and /sys tree and a clock the test moves by hand. A test writes counter files
 * through Fixture, then either builds an engine on them or installs a sampler factory and creates
 * an AppState, which must come after the factory is set. Loads and rates are differences, so the
 * state tests sample and refresh, change files and clock, and do both again before comparing. The
 * factory outlives a single test, so cleanup() takes it away again. CPU counters are mostly given
 * in multiples of the machine's tick rate, which keeps the expected figures independent of it.
 */
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <time.h>

#include <cstring>
#include <limits>
#include <memory>

#include "AppState.h"
#include "CPUEngine.h"
#include "KernelFile.h"
#include "MemoryEngine.h"
#include "NetworkEngine.h"
#include "PlatformSampler.h"
#include "SystemFiles.h"

namespace {

// A /proc and /sys tree below a temporary folder, and a clock the test sets.
struct Fixture
{
    // The folder is deleted together with the Fixture, so a Fixture has to be declared before the
    // engines and states that read from it.
    QTemporaryDir dir;
    // Shared, because the function given to SystemFiles keeps its own reference to the value. It
    // starts above 0, since a time of 0 stands for a record that was never sampled.
    std::shared_ptr<qint64> clock = std::make_shared<qint64>(1000);

    // The lambda captures the pointer and not the Fixture, so SystemFiles can be passed on into a
    // sampler factory. The clock is looked up at each call: setting it after an engine is built
    // still takes effect.
    SystemFiles files() const
    {
        auto c = clock;
        return SystemFiles(dir.path(), [c] { return *c; });
    }

    // The relative path starts with a slash and is appended to the folder as it is. Missing
    // folders are made on the way, and the file is closed on return, so a reader then finds the
    // whole text.
    void write(const QString& rel, const QByteArray& text) const
    {
        const QString path = dir.path() + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed QVERIFY here leaves write() only; the test is marked as failed but its body
        // goes on. Truncate matters when a shorter text replaces a longer one, which would
        // otherwise keep its old tail.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // One "cpuN" line per core: user nice system idle iowait irq softirq steal.
    void writeStat(const QList<QList<qint64>>& cores) const
    {
        // The machine-wide line is constant and is not the sum of the cores below it. A test that
        // needs figures from this line writes its own text.
        QByteArray text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
        for (int i = 0; i < cores.size(); ++i) {
            text += "cpu" + QByteArray::number(i);
            // As many fields are written as the list holds: some tests give four, as old kernels
            // do, and one gives ten, with the guest times.
            for (qint64 v : cores[i])
                text += ' ' + QByteArray::number(v);
            text += '\n';
        }
        // Lines of other kinds follow the cores, as in the real file, so the reader must not take
        // them for processors.
        text += "intr 12345 1 2 3\nctxt 999\nbtime 1700000000\nprocesses 42\n";
        write(QStringLiteral("/proc/stat"), text);
    }

    // Writes the two times as fields 14 and 15 of the line. The name would shift them for a reader
    // that splits at blanks from the start or stops at the first closing parenthesis; counting
    // must begin after the last one.
    void writeSelf(qint64 utime, qint64 stime) const
    {
        // A command name with a blank and a parenthesis of its own.
        write(QStringLiteral("/proc/self/stat"),
              "4242 (tst (x) y) S 1 4242 4242 0 -1 4194560 500 0 0 0 " + QByteArray::number(utime) + ' '
                  + QByteArray::number(stime) + " 0 0 20 0 3 0 100 1000000 200 18446744073709551615\n");
    }

    // Lays out one interface as /sys does. Writing the same name again with another index imitates
    // an interface that was removed and created anew. /proc/net/dev is not touched, so unless a
    // test writes it the totals come from these statistics files.
    void writeNet(const QString& name, int type, qint64 index, qint64 rx, qint64 tx) const
    {
        const QString base = QStringLiteral("/sys/class/net/") + name;
        write(base + QStringLiteral("/type"), QByteArray::number(type) + '\n');
        write(base + QStringLiteral("/ifindex"), QByteArray::number(index) + '\n');
        write(base + QStringLiteral("/statistics/rx_bytes"), QByteArray::number(rx) + '\n');
        write(base + QStringLiteral("/statistics/tx_bytes"), QByteArray::number(tx) + '\n');
    }
};

// Counters in the files are in ticks, so hz() ticks stand for one second whatever the machine's
// rate is.
qint64 hz()
{
    return CPUEngine::ticksPerSecond();
}

// Per core: user nice system idle iowait irq softirq steal, in ticks.
using Cores = QList<QList<qint64>>;

} // namespace

// Lets the type be used as a test data column with addColumn and QFETCH. The macro specializes a
// Qt template and therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Cores)

class tst_Sampling : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot of this name after each test function and, for tests with data, after
    // each row.
    void cleanup();

    // A slot ending in _data fills the table for the test of the same name, which then runs once
    // per row.
    void loadBetween_data();
    void loadBetween();
    void coreTimesFromStat();
    void statVariants_data();
    void statVariants();
    void moreCoresThanArrays();
    void fewerCoresZeroesRequested();
    void selfUsage_data();
    void selfUsage();
    void cpuFiguresOverTwoRefreshes();
    void loadStaysAShare_data();
    void loadStaysAShare();
    void selfFiguresRoundHalfUp();
    void selfFigureOutsideMachineIsNoReading();
    void memory_data();
    void memory();
    void adapterListWithLoopback();
    void networkSums();
    void networkWithoutInterfaces();
    void rates_data();
    void rates();
    void firstRefreshRateIsZero();
    void fixtureFilesReadAfresh();
    void procNetDevLine_data();
    void procNetDevLine();
    void networkFromProcNetDev();
    void networkSumsManyInterfaces();
};

// Without the reset a later AppState would be built on the folder of a finished test. The second
// check makes sure that the AppState a test keeps on its stack is gone by now.
void tst_Sampling::cleanup()
{
    AppState::setSamplerFactory(nullptr);
    QVERIFY(!AppState::instance());
}

// Loads are in hundredths of a percent: work / (idle + work) * 10000. In the first row that is 125
// / 1000 * 10000 = 1250. A positive scale multiplies this by scale / elapsed milliseconds; 0
// leaves it alone.
void tst_Sampling::loadBetween_data()
{
    QTest::addColumn<qint64>("aWhen");
    QTest::addColumn<qint64>("aIdle");
    QTest::addColumn<qint64>("aWork");
    QTest::addColumn<qint64>("bWhen");
    QTest::addColumn<qint64>("bIdle");
    QTest::addColumn<qint64>("bWork");
    QTest::addColumn<qint64>("scale");
    QTest::addColumn<int>("load");

    QTest::newRow("12.5 %") << qint64(1000) << qint64(0) << qint64(0) << qint64(2000) << qint64(875)
                            << qint64(125) << qint64(0) << 1250;
    // The same two records swapped: the difference is taken from the earlier to the later one,
    // whichever argument comes first.
    QTest::newRow("order does not matter") << qint64(2000) << qint64(875) << qint64(125) << qint64(1000)
                                           << qint64(0) << qint64(0) << qint64(0) << 1250;
    // 99994 of 100000 is 9999.4, which must not be rounded up or shown as full load.
    QTest::newRow("99.994 % truncates") << qint64(1) << qint64(0) << qint64(0) << qint64(2) << qint64(6)
                                        << qint64(99994) << qint64(0) << 9999;
    // Without any time between the records there is no stretch to measure, so the load is 0
    // although the counters differ.
    QTest::newRow("equal times") << qint64(5) << qint64(0) << qint64(0) << qint64(5) << qint64(10) << qint64(10)
                                 << qint64(0) << 0;
    // A record with time 0 holds no sample yet; its zero counters must not serve as a starting
    // point. The next row checks the other argument.
    QTest::newRow("first time 0") << qint64(0) << qint64(0) << qint64(0) << qint64(5) << qint64(10)
                                  << qint64(10) << qint64(0) << 0;
    QTest::newRow("second time 0") << qint64(5) << qint64(0) << qint64(0) << qint64(0) << qint64(10)
                                   << qint64(10) << qint64(0) << 0;
    QTest::newRow("scale 1000 at 1000 ms is 1") << qint64(1000) << qint64(0) << qint64(0) << qint64(2000)
                                                << qint64(500) << qint64(500) << qint64(1000) << 5000;
    // Half of the time was work, 5000, and 1000 / 2000 ms halves it to 2500.
    QTest::newRow("scale 1000 at 2000 ms halves") << qint64(1000) << qint64(0) << qint64(0) << qint64(3000)
                                                  << qint64(500) << qint64(500) << qint64(1000) << 2500;
    // Also 2000 ms apart, but the scale is ignored, so the plain share of 5000 remains.
    QTest::newRow("negative scale skipped") << qint64(1000) << qint64(0) << qint64(0) << qint64(3000)
                                            << qint64(500) << qint64(500) << qint64(-5) << 5000;
    // Idle and work both differ by 0, which would make the divisor 0.
    QTest::newRow("no processor time between") << qint64(1000) << qint64(7) << qint64(9) << qint64(2000)
                                               << qint64(7) << qint64(9) << qint64(1000) << 0;
    // Both differences are negative and count as 0, giving load 0 and not a share made of two
    // negative numbers.
    QTest::newRow("counters went backwards") << qint64(1000) << qint64(700) << qint64(900) << qint64(2000)
                                             << qint64(100) << qint64(100) << qint64(0) << 0;
    // The idle difference of -100 counts as 0, leaving 200 / 200. Used as it is, it would give 200
    // / 100, twice a full load.
    QTest::newRow("idle went back, work went on") << qint64(1000) << qint64(700) << qint64(0) << qint64(2000)
                                                  << qint64(600) << qint64(200) << qint64(0) << 10000;
    // 10000 * 1000 / 992 would be 10080, so the result is capped at 10000 after scaling.
    QTest::newRow("scale from a shorter stretch") << qint64(1000) << qint64(0) << qint64(0) << qint64(1992)
                                                  << qint64(0) << qint64(500) << qint64(1000) << 10000;
}

void tst_Sampling::loadBetween()
{
    QFETCH(qint64, aWhen);
    QFETCH(qint64, aIdle);
    QFETCH(qint64, aWork);
    QFETCH(qint64, bWhen);
    QFETCH(qint64, bIdle);
    QFETCH(qint64, bWork);
    QFETCH(qint64, scale);
    // Filled by position, in the order when, idle, work. The three values have the same type here,
    // so a changed field order would still compile and silently swap them.
    const vx_cpudata a{aWhen, aIdle, aWork};
    const vx_cpudata b{bWhen, bIdle, bWork};
    QTEST(AppState::cpuLoadBetween(&a, &b, scale), "load");
    // A missing record on either side gives load 0, whatever the scale of the row.
    QCOMPARE(AppState::cpuLoadBetween(nullptr, &b, scale), 0);
    QCOMPARE(AppState::cpuLoadBetween(&a, nullptr, scale), 0);
}

void tst_Sampling::coreTimesFromStat()
{
    Fixture fx;
    // user nice system idle iowait irq softirq steal guest guest_nice
    fx.writeStat({{100, 20, 30, 400, 50, 6, 7, 8, 90, 10}, {1, 0, 0, 2, 0, 0, 0, 0, 0, 0}});
    *fx.clock = 123456;
    CPUEngine engine(fx.files());
    QCOMPARE(engine.count(), 2);

    vx_cpudata out[4];
    // The pattern tells a field that sample() wrote from one it left alone, which zeroes could
    // not.
    std::memset(out, 0x5a, sizeof out);
    QCOMPARE(engine.sample(2, out, 4), 2);
    QCOMPARE(out[0].when, qint64(123456));
    // Idle counts iowait; busy is user, nice, system, irq, softirq and steal
    // (guest time is part of user time already).
    QCOMPARE(out[0].idle, CPUEngine::ticksTo100ns(450));
    // 100 + 20 + 30 + 6 + 7 + 8 = 171. Adding the guest time of 90 would count it twice and give
    // 261.
    QCOMPARE(out[0].work, CPUEngine::ticksTo100ns(171));
    QCOMPARE(out[1].idle, CPUEngine::ticksTo100ns(2));
    QCOMPARE(out[1].work, CPUEngine::ticksTo100ns(1));
    // One second is ten million units of 100 ns, at any tick rate.
    QCOMPARE(CPUEngine::ticksTo100ns(hz()), qint64(10000000));
    // Four billion seconds. The result of 4 * 10^16 fits in 64 bits, but ticks multiplied by ten
    // million before the division would not at 250 ticks a second or more.
    QCOMPARE(CPUEngine::ticksTo100ns(hz() * 4000000000LL), qint64(10000000) * 4000000000LL);
    // Records beyond those written are untouched.
    QCOMPARE(out[2].when, qint64(0x5a5a5a5a5a5a5a5a));

    // Asking for no records, or giving no array, returns 0 records written.
    QCOMPARE(engine.sample(0, out, 4), 0);
    QCOMPARE(engine.sample(2, nullptr, 4), 0);
}

// The count column is the number of processors found, and idle0 the idle time expected in the
// first record.
void tst_Sampling::statVariants_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("idle0");

    // Fields missing at the end count as 0, so idle is 9 with no iowait to add.
    QTest::newRow("old kernel, four fields") << QByteArray("cpu  1 1 1 1\ncpu0 3 0 1 9\ncpu1 1 1 1 1\n") << 2
                                             << CPUEngine::ticksTo100ns(9);
    // The count is that of the lines present, 2, and not the highest core number plus one.
    QTest::newRow("offline core leaves a gap") << QByteArray("cpu  1 1 1 1\ncpu0 3 0 1 9 0\ncpu2 1 1 1 5 0\n")
                                               << 2 << CPUEngine::ticksTo100ns(9);
    // With no core lines the machine-wide line stands in as a single processor, idle for 80 + 20
    // ticks.
    QTest::newRow("only the machine-wide line") << QByteArray("cpu  10 0 10 80 20 0 0 0\nintr 1\n") << 1
                                                << CPUEngine::ticksTo100ns(100);
    QTest::newRow("no processor lines") << QByteArray("intr 1\nctxt 2\n") << 0 << qint64(0);
    // The unreadable cpu0 takes up no record: cpu1 moves into the first one, hence idle 4.
    QTest::newRow("malformed line skipped") << QByteArray("cpu0 x y z\ncpu1 1 2 3 4\n") << 1
                                            << CPUEngine::ticksTo100ns(4);
    // The last line counts even when the text ends without a line break.
    QTest::newRow("no trailing line break") << QByteArray("cpu0 1 2 3 4") << 1 << CPUEngine::ticksTo100ns(4);
}

void tst_Sampling::statVariants()
{
    QFETCH(QByteArray, stat);
    QFETCH(int, count);
    Fixture fx;
    fx.write(QStringLiteral("/proc/stat"), stat);
    CPUEngine engine(fx.files());
    QCOMPARE(engine.count(), count);
    vx_cpudata out[2];
    std::memset(out, 0x5a, sizeof out);
    // Two records are requested even in rows with fewer processors; what was not found must not
    // keep the pattern.
    engine.sample(2, out, 2);
    QTEST(qint64(out[0].idle), "idle0");
    if (count == 0)
        QCOMPARE(out[0].when, qint64(0)); // the requested records are zeroed

    // A missing file: no processors.
    Fixture empty;
    // This Fixture has had nothing written to it, so there is neither a stat file nor a self/stat
    // file.
    CPUEngine none(empty.files());
    QCOMPARE(none.count(), 0);
    QCOMPARE(none.selfUsage(), 0.0);
}

// Checks the limit on cores at both levels: the engine respects the capacity it is given, and the
// state keeps to MaxCores. Core i has i ticks of work, so a record shows by its value which core
// it came from.
void tst_Sampling::moreCoresThanArrays()
{
    Fixture fx;
    QList<QList<qint64>> cores;
    for (int i = 0; i < 300; ++i)
        cores << QList<qint64>{i, 0, 0, 1000 - i, 0, 0, 0, 0};
    fx.writeStat(cores);

    CPUEngine engine(fx.files());
    QCOMPARE(engine.count(), 300);
    // Guard records after the array's end stay as they were.
    std::vector<vx_cpudata> out(130);
    std::memset(out.data(), 0x5a, sizeof(vx_cpudata) * out.size());
    // 300 cores are requested and present, but the capacity of 128 decides how many are written.
    // The vector has two records more so that a write past the limit shows in the checks below.
    QCOMPARE(engine.sample(300, out.data(), 128), 128);
    QCOMPARE(out[127].work, CPUEngine::ticksTo100ns(127));
    QCOMPARE(out[128].when, qint64(0x5a5a5a5a5a5a5a5a));
    QCOMPARE(out[129].idle, qint64(0x5a5a5a5a5a5a5a5a));

    const SystemFiles files = fx.files();
    // The lambda holds its own SystemFiles, since the factory is called later, when the AppState
    // needs its sampler.
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    state.sampleCpu();
    QCOMPARE(state.cpuCount(), int(AppState::MaxCores));
    QCOMPARE(state.cpuCores().size(), int(AppState::MaxCores));
    QCOMPARE(state.cpuCores().last().work, CPUEngine::ticksTo100ns(127));
    // The clock stands still here, so this pair of refreshes is about running over the capped
    // arrays; the load itself has no stretch to be measured on.
    state.refresh();
    state.refresh();
    QVERIFY(state.cpuLoad() >= 0);
}

void tst_Sampling::fewerCoresZeroesRequested()
{
    Fixture fx;
    fx.writeStat({{1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {4, 0, 0, 4}});
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    state.sampleCpu();
    QCOMPARE(state.cpuCount(), 4);

    // Two cores go offline: the count state works with stays until the next
    // sample, whose records past the found ones are zeroed.
    fx.writeStat({{5, 0, 0, 5}, {6, 0, 0, 6}});
    // refresh() takes a sample of its own with the remembered count of 4. The two cores still
    // listed get fresh values and the other two records become zero, so no stale counters remain.
    state.refresh();
    const QVector<vx_cpudata> cores = state.cpuCores();
    QCOMPARE(cores.size(), 4);
    QCOMPARE(cores[1].work, CPUEngine::ticksTo100ns(6));
    QCOMPARE(cores[2].when, qint64(0));
    QCOMPARE(cores[3].idle, qint64(0));
    // sampleCpu() looks at the number of processors again, and the list shrinks to 2.
    state.sampleCpu();
    QCOMPARE(state.cpuCount(), 2);
}

// The result is processor time in seconds divided by the number of cores: 2 seconds over four
// cores give 0.5.
void tst_Sampling::selfUsage_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("ticks");
    QTest::addColumn<double>("seconds");

    QTest::newRow("one core") << 1 << hz() * 3 << 3.0;
    QTest::newRow("four cores") << 4 << hz() * 2 << 0.5;
    // The process has used time, but without a processor count there is nothing to divide by, so
    // the result is 0.
    QTest::newRow("no processor known") << 0 << hz() * 2 << 0.0;
}

void tst_Sampling::selfUsage()
{
    QFETCH(int, cores);
    QFETCH(qint64, ticks);
    Fixture fx;
    QList<QList<qint64>> list;
    for (int i = 0; i < cores; ++i)
        list << QList<qint64>{1, 1, 1, 1};
    if (cores > 0)
        fx.writeStat(list);
    else
        fx.write(QStringLiteral("/proc/stat"), "intr 1\n");
    // The second part is the remainder and not another half, so that both add up to ticks even
    // when that is odd.
    fx.writeSelf(ticks / 2, ticks - ticks / 2);
    CPUEngine engine(fx.files());
    QTEST(engine.selfUsage(), "seconds");
}

// Follows one AppState over three refreshes. The own figures are shares of the whole machine in
// hundredths of a percent, and the average divides the total by the number of refreshes, not by
// the clock.
void tst_Sampling::cpuFiguresOverTwoRefreshes()
{
    Fixture fx;
    const qint64 h = hz();
    fx.writeStat({{h, 0, 0, h, 0, 0, 0, 0}, {h, 0, 0, h, 0, 0, 0, 0}});
    fx.writeSelf(h / 4, h / 4); // 0.5 s over two cores: 0.25
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;

    *fx.clock = 10000;
    state.sampleCpu();
    state.refresh();
    // The previous refresh's samples are still zero: no load yet; the own
    // share covers everything since the start.
    QCOMPARE(state.cpuLoad(), 0);
    // 0.25 s per core in the first second is a quarter of the machine: 2500.
    QCOMPARE(state.cpuSelfNow(), 2500);
    QCOMPARE(state.cpuSelfAvg(), 2500);
    // refresh() keeps its sample as the previous one, which the next refresh measures against.
    QCOMPARE(state.cpuCoresPrev()[0].when, qint64(10000));

    // One second later: per core 3 s idle and 1 s busy more -> 25 %.
    fx.writeStat({{2 * h, 0, 0, 4 * h, 0, 0, 0, 0}, {2 * h, 0, 0, 4 * h, 0, 0, 0, 0}});
    fx.writeSelf(h / 2, h); // 1.5 s over two cores: 0.75
    *fx.clock = 11000;
    // sampleCpu() and the sample inside refresh() carry the same time. The load must therefore be
    // taken against the previous refresh; against this sample it would be 0 for lack of elapsed
    // time.
    state.sampleCpu();
    state.refresh();
    // The counters advance by 4 s per core while the clock advances by 1 s. The load is still 1 /
    // (1 + 3), as it depends on the counters' proportions.
    QCOMPARE(state.cpuLoad(), 2500);
    // 0.75 - 0.25 = 0.5 for this second, so 5000; the average is 0.75 / 2 = 0.375, so 3750.
    QCOMPARE(state.cpuSelfNow(), 5000);
    QCOMPARE(state.cpuSelfAvg(), 3750);
    QCOMPARE(state.seconds(), 2);
    QCOMPARE(state.secondsPrev(), 2.0);
    QCOMPARE(state.cpuSelfPrev(), 0.75);

    // Nothing moved at all: no division by zero, load 0.
    *fx.clock = 12000;
    state.sampleCpu();
    state.refresh();
    // Idle and work stand still, and the own total stays at 0.75: nothing for this second, and
    // 0.75 / 3 = 0.25 on average.
    QCOMPARE(state.cpuLoad(), 0);
    QCOMPARE(state.cpuSelfNow(), 0);
    QCOMPARE(state.cpuSelfAvg(), 2500);
}

// Two refreshes as the running tick makes them (a tick sample, then the
// refresh's own), over /proc/stat sequences a busy machine gives.
void tst_Sampling::loadStaysAShare_data()
{
    QTest::addColumn<Cores>("first");
    QTest::addColumn<Cores>("second");
    QTest::addColumn<qint64>("msecs"); // between the two refreshes
    QTest::addColumn<int>("load");

    const qint64 h = hz();
    // Refreshes may come up to 10 ms early; the counters still cover the
    // stretch between the two reads.
    QTest::newRow("saturated, refresh 8 ms early")
        << Cores{{h, 0, h, h, 0, 0, 0, 0}, {h, 0, h, h, 0, 0, 0, 0}}
        << Cores{{2 * h, 0, h, h, 0, 0, 0, 0}, {2 * h, 0, h, h, 0, 0, 0, 0}} << qint64(992) << 10000;
    // Scaling to a full second would show 10000 * 1000 / 1020 = 9803 on a machine that had no idle
    // time at all.
    QTest::newRow("saturated, refresh 20 ms late")
        << Cores{{h, 0, h, h, 0, 0, 0, 0}, {h, 0, h, h, 0, 0, 0, 0}}
        << Cores{{2 * h, 0, h, h, 0, 0, 0, 0}, {2 * h, 0, h, h, 0, 0, 0, 0}} << qint64(1020) << 10000;
    // The share is 5000; scaled by 1000 / 995 it would come out as 5025.
    QTest::newRow("half busy, refresh early")
        << Cores{{h, 0, 0, h, 0, 0, 0, 0}} << Cores{{h + h / 2, 0, 0, h + h / 2, 0, 0, 0, 0}} << qint64(995)
        << 5000;
    // The kernel's iowait may go backwards; busy all the while.
    QTest::newRow("iowait went back") << Cores{{h, 0, 0, h, 50, 0, 0, 0}}
                                      << Cores{{2 * h, 0, 0, h, 40, 0, 0, 0}} << qint64(1000) << 10000;
    // A decrease has to be dropped per core, before summing: h / (h + h) is 5000. If the first
    // core's -10 were taken off the other's idle time, 100 ticks a second would give 100 / 190, or
    // 5263.
    QTest::newRow("one core's iowait went back, the other idled")
        << Cores{{h, 0, 0, h, 50, 0, 0, 0}, {h, 0, 0, h, 0, 0, 0, 0}}
        << Cores{{2 * h, 0, 0, h, 40, 0, 0, 0}, {h, 0, 0, 2 * h, 0, 0, 0, 0}} << qint64(1000) << 5000;
    // Steal and interrupt time are time the core was busy for someone.
    QTest::newRow("steal and irq count as busy")
        << Cores{{0, 0, 0, 0, 0, 0, 0, 0}} << Cores{{0, 0, 0, h, 0, h / 2, 0, h / 2}} << qint64(1000) << 5000;
}

// The first refresh has nothing to measure against and sets the baseline; the second gives the
// load of the row. The process's own times are held at zero as they play no part here.
void tst_Sampling::loadStaysAShare()
{
    QFETCH(Cores, first);
    QFETCH(Cores, second);
    QFETCH(qint64, msecs);

    Fixture fx;
    fx.writeStat(first);
    fx.writeSelf(0, 0);
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;

    *fx.clock = 50000;
    state.sampleCpu();
    state.refresh();
    QCOMPARE(state.cpuLoad(), 0);

    fx.writeStat(second);
    *fx.clock = 50000 + msecs;
    state.sampleCpu();
    state.refresh();
    QTEST(state.cpuLoad(), "load");
    QVERIFY(state.cpuLoad() >= 0 && state.cpuLoad() <= 10000);
}

void tst_Sampling::selfFiguresRoundHalfUp()
{
    // One tick has to be exactly 0.01 s for the half in 12.5 to arise.
    if (hz() != 100)
        QSKIP("the fixture's figures assume 100 clock ticks per second");
    Fixture fx;
    QList<QList<qint64>> cores;
    for (int i = 0; i < 8; ++i)
        cores << QList<qint64>{1, 0, 0, 1};
    fx.writeStat(cores);
    fx.writeSelf(1, 0); // 0.01 s over eight cores: 12.5 hundredths of a percent
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    // No sampleCpu() came before: refresh() alone is enough to read the process's own time.
    state.refresh();
    QCOMPARE(state.cpuSelfNow(), 13);
    QCOMPARE(state.cpuSelfAvg(), 13);
    state.refresh();
    QCOMPARE(state.cpuSelfNow(), 0);
    // The average comes from the unrounded total: 12.5 / 2 = 6.25 gives 6. Halving the figure of
    // 13 shown before would give 6.5 and round up to 7.
    QCOMPARE(state.cpuSelfAvg(), 6); // 6.25
}

// A share below 0 or above 10000 cannot be real, so the figure shown before stays in its place.
// The current second and the average are judged separately, and the counter just read still
// becomes the new baseline.
void tst_Sampling::selfFigureOutsideMachineIsNoReading()
{
    Fixture fx;
    const qint64 h = hz();
    fx.writeStat({{h, 0, 0, h, 0, 0, 0, 0}, {h, 0, 0, h, 0, 0, 0, 0}});
    fx.writeSelf(h / 4, h / 4); // 0.25 of the machine
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    state.refresh();
    QCOMPARE(state.cpuSelfNow(), 2500);
    QCOMPARE(state.cpuSelfAvg(), 2500);

    // The counters went back (a restored container): the share of the last
    // second would be negative; the average is still a share.
    fx.writeSelf(0, 0);
    state.refresh();
    // 0 - 0.25 is negative, so 2500 stays. The average is 0 / 2 = 0, which is within range and is
    // taken over.
    QCOMPARE(state.cpuSelfNow(), 2500);
    QCOMPARE(state.cpuSelfAvg(), 0);

    // Far past the machine in one second, and on average.
    fx.writeSelf(100 * h, 100 * h);
    state.refresh();
    // 200 s over two cores are 100 per core. Neither that second's share nor the average of 100 /
    // 3 fits the machine, so both figures stay.
    QCOMPARE(state.cpuSelfNow(), 2500);
    QCOMPARE(state.cpuSelfAvg(), 0);

    // The next second is measured from there again.
    fx.writeSelf(100 * h + h / 2, 100 * h + h / 2);
    state.refresh();
    // 100.5 - 100 = 0.5 shows that the rejected reading was kept as the baseline. The average of
    // 100.5 / 4 is still out of range.
    QCOMPARE(state.cpuSelfNow(), 5000);
    QCOMPARE(state.cpuSelfAvg(), 0);

    // A failed read counts nothing: no fall below zero.
    QVERIFY(QFile::remove(fx.dir.path() + QStringLiteral("/proc/self/stat")));
    state.refresh();
    // The last good figure remains on display when the file can no longer be read.
    QCOMPARE(state.cpuSelfNow(), 5000);
    QCOMPARE(state.cpuSelfAvg(), 0);
}

// The file counts in units of 1024 bytes, hence the factor k. The page totals are memory and swap
// together.
void tst_Sampling::memory_data()
{
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<quint64>("totPhys");
    QTest::addColumn<quint64>("freePhys");
    QTest::addColumn<quint64>("totPage");
    QTest::addColumn<quint64>("freePage");

    const quint64 k = 1024;
    // MemAvailable is used and not the much smaller MemFree, so free page space is 9000000 +
    // 1500000.
    QTest::newRow("current kernel")
        << QByteArray("MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    9000000 kB\n"
                      "Buffers:          200000 kB\nCached:          5000000 kB\nSwapCached:            0 kB\n"
                      "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n")
        << 16000000 * k << 9000000 * k << 18000000 * k << 10500000 * k;
    // Without MemAvailable the sum 100 + 20 + 300 = 420 of free memory, buffers and cache takes
    // its place.
    QTest::newRow("no MemAvailable: free and caches")
        << QByteArray("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\nSwapTotal: 0 kB\n"
                      "SwapFree: 0 kB\n")
        << 1000 * k << 420 * k << 1000 * k << 420 * k;
    // Missing swap lines count as no swap, so the page figures equal the physical ones.
    QTest::newRow("no swap lines") << QByteArray("MemTotal: 1000 kB\nMemAvailable: 600 kB\n") << 1000 * k << 600 * k
                                   << 1000 * k << 600 * k;
    // Free page space is 600 + 40 = 640; taking SwapCached for it would give 607.
    QTest::newRow("SwapCached is not SwapFree")
        << QByteArray("MemTotal: 1000 kB\nMemAvailable: 600 kB\nSwapCached: 7 kB\nSwapTotal: 50 kB\n"
                      "SwapFree: 40 kB\n")
        << 1000 * k << 600 * k << 1050 * k << 640 * k;
    // A free figure without a total makes no sense, so MemFree is dropped as well.
    QTest::newRow("no MemTotal: zeroed") << QByteArray("MemFree: 100 kB\n") << quint64(0) << quint64(0)
                                         << quint64(0) << quint64(0);
    QTest::newRow("empty file: zeroed") << QByteArray() << quint64(0) << quint64(0) << quint64(0) << quint64(0);
}

void tst_Sampling::memory()
{
    QFETCH(QByteArray, meminfo);
    Fixture fx;
    fx.write(QStringLiteral("/proc/meminfo"), meminfo);
    MemoryEngine engine(fx.files());
    vx_memdata m;
    // The pattern makes sure that zeroes in the result were written by sample() and were not there
    // before.
    std::memset(&m, 0x5a, sizeof m);
    engine.sample(&m);
    QTEST(quint64(m.tot_phys), "totPhys");
    QTEST(quint64(m.free_phys), "freePhys");
    QTEST(quint64(m.tot_page), "totPage");
    QTEST(quint64(m.free_page), "freePage");
    // A null record is accepted and ignored; the check is that the call returns.
    engine.sample(nullptr);

    // A missing file gives a zeroed record too.
    Fixture none;
    MemoryEngine missing(none.files());
    std::memset(&m, 0x5a, sizeof m);
    missing.sample(&m);
    const vx_memdata zero{};
    // Compares the bytes of the whole record, not just the four fields checked above.
    QVERIFY(std::memcmp(&m, &zero, sizeof m) == 0);
}

void tst_Sampling::adapterListWithLoopback()
{
    Fixture fx;
    fx.writeNet(QStringLiteral("lo"), 772, 1, 5000, 5000);
    fx.writeNet(QStringLiteral("wlan0"), 1, 2, 100, 10);
    // Written after wlan0 but before it in the alphabet; the index decides, so wlan0 with 2 comes
    // ahead of eth0 with 3.
    fx.writeNet(QStringLiteral("eth0"), 1, 3, 200, 20);
    // No statistics: never offered.
    fx.write(QStringLiteral("/sys/class/net/dummy0/type"), "1\n");
    fx.write(QStringLiteral("/sys/class/net/dummy0/ifindex"), "4\n");
    // A loopback that only its flags give away.
    fx.writeNet(QStringLiteral("lo2"), 1, 5, 7, 7);
    // 0x9 is IFF_UP (0x1) and IFF_LOOPBACK (0x8). Type and name alone would let this interface
    // through.
    fx.write(QStringLiteral("/sys/class/net/lo2/flags"), "0x9\n");

    NetworkEngine engine(fx.files());
    QVERIFY(engine.isReady());
    // Kernel index order, loopback left out.
    QCOMPARE(engine.adapters(), QStringList({QStringLiteral("wlan0"), QStringLiteral("eth0")}));

    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    // The state passes on the same names in the same order as an engine on these files.
    QCOMPARE(state.netAdapters(), engine.adapters());
}

// Runs one engine over several adapter names in turn. Source is 0 for the sum of all interfaces
// and for a name that is not found, and otherwise the kernel's index.
void tst_Sampling::networkSums()
{
    Fixture fx;
    fx.writeNet(QStringLiteral("lo"), 772, 1, 5000, 6000);
    fx.writeNet(QStringLiteral("eth0"), 1, 2, 100, 10);
    fx.writeNet(QStringLiteral("eth1"), 1, 7, 200, 20);
    NetworkEngine engine(fx.files());

    struct Row
    {
        const char* adapter;
        qint64 source, in, out;
    } rows[] = {
        {"", 0, 300, 30},            // every interface but the loopback
        {"eth1", 7, 200, 20},        // one by name: its index is the source
        {"lo", 1, 5000, 6000},       // loopback counts when named
        {"Eth1", 0, 0, 0},           // names are case-sensitive
        {"nothing", 0, 0, 0},        // no such adapter: time set, totals 0
    };
    qint64 when = 5000;
    for (const Row& r : rows) {
        *fx.clock = ++when;
        // Starting from -1 shows that the zeroes expected in some rows are really written.
        vx_netdata d{-1, -1, -1, -1};
        engine.sample(&d, QString::fromLatin1(r.adapter));
        QCOMPARE(d.when, when);
        QCOMPARE(d.source, r.source);
        QCOMPARE(d.bytes_in, r.in);
        QCOMPARE(d.bytes_out, r.out);
    }

    // An interface whose counters vanish is skipped; the others still count.
    QFile::remove(fx.dir.path() + QStringLiteral("/sys/class/net/eth0/statistics/rx_bytes"));
    // The engine was built while the file still existed, so this also shows that a later
    // disappearance is noticed at the next sample.
    vx_netdata d{};
    engine.sample(&d, QString());
    QCOMPARE(d.bytes_in, qint64(200));
    // As with memory, a null record must be tolerated.
    engine.sample(nullptr, QString());
}

void tst_Sampling::networkWithoutInterfaces()
{
    Fixture fx;
    NetworkEngine engine(fx.files());
    QVERIFY(!engine.isReady());
    QVERIFY(engine.adapters().isEmpty());
    // An engine that is not ready leaves the record as it was, unlike a ready one asked for an
    // unknown name, which sets the time and zeroes the rest.
    vx_netdata d{3, 4, 5, 6};
    engine.sample(&d, QString());
    QCOMPARE(d.source, qint64(3));
    QCOMPARE(d.when, qint64(4));
    QCOMPARE(d.bytes_in, qint64(5));
    QCOMPARE(d.bytes_out, qint64(6));

    // Interfaces whose counters cannot be read do not make it ready either.
    fx.write(QStringLiteral("/sys/class/net/eth0/type"), "1\n");
    NetworkEngine broken(fx.files());
    QVERIFY(!broken.isReady());
}

// A rate is the byte difference * 1000 / milliseconds. The first row has 1000 * 1000 / 500 = 2000
// in and 250 * 1000 / 500 = 500 out. A 0 is expected wherever two samples cannot be compared.
void tst_Sampling::rates_data()
{
    QTest::addColumn<QString>("adapter1");
    QTest::addColumn<QString>("adapter2");
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<qint64>("moreIn");
    QTest::addColumn<qint64>("moreOut");
    QTest::addColumn<bool>("recreated");
    QTest::addColumn<int>("rateIn");
    QTest::addColumn<int>("rateOut");

    const QString all;
    const QString eth = QStringLiteral("eth0");
    QTest::newRow("500 ms, 1000 bytes") << all << all << qint64(500) << qint64(1000) << qint64(250) << false
                                        << 2000 << 500;
    QTest::newRow("one adapter") << eth << eth << qint64(1000) << qint64(300) << qint64(0) << false << 300 << 0;
    // 1000000 / 3000 = 333.3 gives 333, and 2000 / 3000 gives 0.
    QTest::newRow("truncated toward zero") << all << all << qint64(3000) << qint64(1000) << qint64(2) << false
                                           << 333 << 0;
    // The source changes from 0 to 2. With eth0 as the sole counted interface the totals do grow
    // by 1000, so nothing but the source tells that they belong to different things.
    QTest::newRow("all to one adapter") << all << eth << qint64(1000) << qint64(1000) << qint64(1000) << false << 0
                                        << 0;
    QTest::newRow("one adapter to all") << eth << all << qint64(1000) << qint64(1000) << qint64(1000) << false << 0
                                        << 0;
    // Same name, but the index goes from 2 to 9, so the old counters belong to another interface.
    QTest::newRow("interface created anew") << eth << eth << qint64(1000) << qint64(1000) << qint64(1000) << true
                                            << 0 << 0;
    // No milliseconds have passed: the rate is 0 and nothing is divided by them.
    QTest::newRow("same time") << all << all << qint64(0) << qint64(1000) << qint64(1000) << false << 0 << 0;
    QTest::newRow("clock went back") << all << all << qint64(-1000) << qint64(1000) << qint64(1000) << false << 0
                                     << 0;
    // The two directions are judged separately: the incoming counter fell and gives 0, while the
    // outgoing one still gives 70.
    QTest::newRow("counter reset") << all << all << qint64(1000) << qint64(-90000) << qint64(70) << false << 0
                                   << 70;
    // 2^40 bytes in one millisecond are far beyond an int, so the rate stops at its largest value
    // and does not wrap around.
    QTest::newRow("too fast for 32 bits") << all << all << qint64(1) << qint64(1) << (qint64(1) << 40) << false
                                          << 1000 << std::numeric_limits<int>::max();
}

void tst_Sampling::rates()
{
    QFETCH(QString, adapter1);
    QFETCH(QString, adapter2);
    QFETCH(qint64, msecs);
    QFETCH(qint64, moreIn);
    QFETCH(qint64, moreOut);
    QFETCH(bool, recreated);

    Fixture fx;
    fx.writeNet(QStringLiteral("lo"), 772, 1, 1, 1);
    fx.writeNet(QStringLiteral("eth0"), 1, 2, 100000, 100000);
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;

    *fx.clock = 50000;
    state.sampleNetwork(adapter1);
    state.refresh();
    QCOMPARE(state.netRateIn(), 0);

    // The start of 100000 leaves room for the row that takes 90000 away without the counter going
    // negative.
    fx.writeNet(QStringLiteral("eth0"), 1, recreated ? 9 : 2, 100000 + moreIn, 100000 + moreOut);
    *fx.clock = 50000 + msecs;
    state.sampleNetwork(adapter2);
    state.refresh();
    QTEST(state.netRateIn(), "rateIn");
    QTEST(state.netRateOut(), "rateOut");
    // The sample just used becomes the previous one, ready for the next refresh.
    QCOMPARE(state.netDataPrev().bytes_in, state.netData().bytes_in);
}

void tst_Sampling::firstRefreshRateIsZero()
{
    // Before any sample the previous sample is all zero: no rate from it.
    Fixture fx;
    fx.writeNet(QStringLiteral("eth0"), 1, 2, 0, 0);
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    // Refreshing without a network sample leaves an all-zero record as the previous one.
    state.refresh();
    fx.writeNet(QStringLiteral("eth0"), 1, 2, 5000, 5000);
    *fx.clock = 2000;
    state.sampleNetwork(QString());
    state.refresh();
    // Measured from the empty record, 5000 bytes in 2000 ms would show as 2500; its time of 0
    // marks it as no sample.
    QCOMPARE(state.netRateIn(), 0);
    QCOMPARE(state.netRateOut(), 0);
    // From then on the rates follow the counters.
    fx.writeNet(QStringLiteral("eth0"), 1, 2, 6000, 7000);
    *fx.clock = 3000;
    state.sampleNetwork(QString());
    state.refresh();
    // 6000 - 5000 and 7000 - 5000 bytes over 1000 ms.
    QCOMPARE(state.netRateIn(), 1000);
    QCOMPARE(state.netRateOut(), 2000);
}

void tst_Sampling::fixtureFilesReadAfresh()
{
    // A plain file is not held open: a replacement and a removal are seen.
    Fixture fx;
    // 10001 bytes, more than a 4096-byte page, so a reader that stopped after one page would be
    // found out.
    fx.write(QStringLiteral("/proc/meminfo"), QByteArray(10000, 'a') + '\n');
    KernelFile file(fx.dir.path() + QStringLiteral("/proc/meminfo"));
    QByteArray text;
    QVERIFY(file.read(text));
    QVERIFY(!file.isKeptOpen());
    QCOMPARE(text.size(), 10001);
    // QSaveFile writes a new file and renames it over the old one. A descriptor still open on the
    // old file would go on giving the ten thousand letters.
    QSaveFile replaced(fx.dir.path() + QStringLiteral("/proc/meminfo"));
    QVERIFY(replaced.open(QIODevice::WriteOnly));
    replaced.write(" 0x1F\n");
    QVERIFY(replaced.commit());
    qint64 value = 0;
    // Leading blanks are skipped and the 0x prefix is understood: 0x1F is 31.
    QVERIFY(file.readNumber(&value));
    QCOMPARE(value, qint64(31));
    // The same buffer is used again and must hold only the new six bytes.
    QVERIFY(file.read(text));
    QCOMPARE(text, QByteArray(" 0x1F\n"));
    QVERIFY(QFile::remove(fx.dir.path() + QStringLiteral("/proc/meminfo")));
    // A failed read empties the text, so old content cannot be taken for new, whereas a failed
    // readNumber() leaves the value alone.
    QVERIFY(!file.read(text));
    QVERIFY(text.isEmpty());
    QVERIFY(!file.readNumber(&value));
    QCOMPARE(value, qint64(31));
    // Without a path there is nothing to open, and reading fails in the ordinary way.
    KernelFile none;
    QVERIFY(!none.read(text));
}

void tst_Sampling::procNetDevLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("found");
    QTest::addColumn<qint64>("in");
    QTest::addColumn<qint64>("out");
    // A line has eight receive fields followed by eight transmit fields. The rows give two fields,
    // then these six, so the next number is the ninth field: the bytes sent.
    const QByteArray tail = " 0 0 0 0 0 0 ";  // the rest of the eight receive fields
    QTest::newRow("padded") << QByteArray("  eth0: 1000 5") + tail + "2000 6 0 0 0 0 0 0\n" << true << qint64(1000) << qint64(2000);
    QTest::newRow("no blank after the colon") << QByteArray("eth0:1000 5") + tail + "2000 6 0 0 0 0 0 0" << true
                                              << qint64(1000) << qint64(2000);
    // The largest signed value must come through intact, and 4294967306 is 2^32 + 10, which would
    // shrink to 10 in 32 bits.
    QTest::newRow("64-bit") << QByteArray("eth0: 9223372036854775807 1") + tail + "4294967306 1 0 0 0 0 0 0\n" << true
                            << qint64(std::numeric_limits<qint64>::max()) << qint64(4294967306);
    // One more than the largest signed value: the line is rejected, not wrapped to a negative
    // count.
    QTest::newRow("beyond the signed range") << QByteArray("eth0: 9223372036854775808 1") + tail + "1 1\n" << false
                                             << qint64(0) << qint64(0);
    // The line ends before the ninth field, so there is no figure for the bytes sent.
    QTest::newRow("too few fields") << QByteArray("eth0: 1000 5 0 0\n") << false << qint64(0) << qint64(0);
    // The bad field is the packet count, which is not among the results, yet the whole line is
    // refused.
    QTest::newRow("not a number") << QByteArray("eth0: 1000 5x") + tail + "2000\n" << false << qint64(0) << qint64(0);
    // The name has to match up to the colon; eth0 is merely the beginning of eth00.
    QTest::newRow("longer name") << QByteArray("eth00: 1 1") + tail + "1 1\n" << false << qint64(0) << qint64(0);
    QTest::newRow("header only") << QByteArray("Inter-|   Receive\n face |bytes\n") << false << qint64(0) << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0);
}

void tst_Sampling::procNetDevLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, found);
    // The header and a lo line come first, so the search must pass lines with other names before
    // it reaches the row's own line.
    const QByteArray text = "Inter-|   Receive   |  Transmit\n face |bytes    packets|bytes\n    lo: 7 1" + QByteArray(" 0").repeated(6)
                            + " 7 1" + QByteArray(" 0").repeated(6) + "\n" + line;
    qint64 in = 0, out = 0;
    QCOMPARE(NetworkEngine::countersIn(text, "eth0", &in, &out), found);
    // When nothing is found just the return value is compared; the zeroes in those rows are
    // fillers.
    if (found) {
        QTEST(in, "in");
        QTEST(out, "out");
    }
}

void tst_Sampling::networkFromProcNetDev()
{
    // All interfaces from one file; one it does not list, or a named one,
    // from its own statistics files.
    Fixture fx;
    // These figures differ from those given for eth0 in /proc/net/dev below, so a result shows
    // which file it was read from.
    fx.writeNet(QStringLiteral("eth0"), 1, 2, 100, 200);
    fx.writeNet(QStringLiteral("wlan0"), 1, 3, 10, 20);
    fx.writeNet(QStringLiteral("lo"), 772, 1, 5, 5);
    fx.write(QStringLiteral("/proc/net/dev"),
             "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
             "    lo:       7 1 0 0 0 0 0 0        7 1 0 0 0 0 0 0\n"
             "  eth0:    1000 5 0 0 0 0 0 0     2000 6 0 0 0 0 0 0\n");
    NetworkEngine engine(fx.files());
    vx_netdata all{-1, -1, -1, -1};
    engine.sample(&all, QString());
    QCOMPARE(all.source, qint64(0));
    // 1000 from the shared file plus 10 from wlan0's own files, which the shared file does not
    // list; the 7 of lo stay out. Sent bytes add up likewise to 2000 + 20.
    QCOMPARE(all.bytes_in, qint64(1010));
    QCOMPARE(all.bytes_out, qint64(2020));
    vx_netdata one{-1, -1, -1, -1};
    engine.sample(&one, QStringLiteral("eth0"));
    QCOMPARE(one.source, qint64(2));
    QCOMPARE(one.bytes_in, qint64(100));
    QCOMPARE(one.bytes_out, qint64(200));
    // The next reading of the file is a fresh one.
    fx.write(QStringLiteral("/proc/net/dev"), "  eth0: 3000 5 0 0 0 0 0 0 4000 6 0 0 0 0 0 0\n");
    // 3000 + 10 and 4000 + 20. This version of the file has no header lines, which the reader does
    // not depend on.
    engine.sample(&all, QString());
    QCOMPARE(all.bytes_in, qint64(3010));
    QCOMPARE(all.bytes_out, qint64(4020));
}

namespace {

// A host with many interfaces, all listed in /proc/net/dev (only the first
// has statistics files of its own); what a sample of them all reads, twice.
qint64 sampledBytesIn(int interfaces)
{
    Fixture fx;
    // One interface with readable counters is needed for the engine to be ready at all.
    fx.writeNet(QStringLiteral("aa0"), 1, 1, 1, 1);
    QByteArray dev = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n";
    dev += "   aa0: 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n";
    // Starts at 1 because aa0 is the first interface. With one byte received on each, the sum
    // equals the number of interfaces.
    for (int i = 1; i < interfaces; ++i) {
        const QByteArray name = "veth" + QByteArray::number(i);
        // The folder is left empty: the interface exists for the engine, but its counters can be
        // found in /proc/net/dev alone.
        QDir().mkpath(fx.dir.path() + QStringLiteral("/sys/class/net/") + QString::fromLatin1(name));
        dev += name + ": 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n";
    }
    fx.write(QStringLiteral("/proc/net/dev"), dev);
    NetworkEngine engine(fx.files());
    vx_netdata data{};
    engine.sample(&data, QString());
    const qint64 first = data.bytes_in;
    // Cleared so that the second result cannot be left over from the first sample.
    data = vx_netdata{};
    engine.sample(&data, QString());
    // -1 stands for two samples that disagree and matches none of the expected sums.
    return first == data.bytes_in ? first : -1;
}

} // namespace

void tst_Sampling::networkSumsManyInterfaces()
{
    // Every interface listed counts once, however many there are; what a
    // sample of many costs is bench_network_sample's to measure.
    QCOMPARE(sampledBytesIn(150), qint64(150));
    // Ten times as many interfaces make the file several pages long, so the sum also shows that it
    // is read to its end.
    QCOMPARE(sampledBytesIn(1500), qint64(1500));
}

// Runs the tests under a QCoreApplication, without a display. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Sampling)
#include "tst_sampling.moc"
