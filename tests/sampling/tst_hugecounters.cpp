// Counters in the system files beyond what the samplers' 64-bit arithmetic
// holds: the results stop at the largest value instead of wrapping.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

#include "AppState.h"
#include "CPUEngine.h"
#include "PlatformSampler.h"
#include "SystemFiles.h"

namespace {

// 9223372036854775807, the value at which times and sums are expected to stop.
const qint64 maxValue = std::numeric_limits<qint64>::max();

// A temporary directory stands in for the root of the file system, and a clock set by hand for the
// time, so a test decides which counters are read and when.
struct Fixture
{
    QTemporaryDir dir;
    // Shared, so a change made through the fixture is seen by each copy of the SystemFiles, and
    // the value lives as long as any of them.
    std::shared_ptr<qint64> clock = std::make_shared<qint64>(1000);

    SystemFiles files() const
    {
        // Captures the clock's pointer and not the fixture itself, so the reader doesn't depend on
        // the fixture's address.
        auto c = clock;
        return SystemFiles(dir.path(), [c] { return *c; });
    }

    // The relative path starts with a slash: "/proc/stat" is written below the temporary
    // directory, with missing parents created. Writing again replaces the old content.
    void write(const QString& rel, const QByteArray& text) const
    {
        const QString path = dir.path() + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    void writeNet(const QByteArray& rx, const QByteArray& tx) const
    {
        for (const char* name : {"eth0", "eth1"}) {
            const QString base = QStringLiteral("/sys/class/net/") + QLatin1String(name);
            write(base + QStringLiteral("/type"), "1\n");
            // The last character of the name serves as the index, so eth0 gets 0 and eth1 gets 1.
            write(base + QStringLiteral("/ifindex"), QByteArray(name).right(1) + "\n");
            write(base + QStringLiteral("/statistics/rx_bytes"), rx + '\n');
            write(base + QStringLiteral("/statistics/tx_bytes"), tx + '\n');
        }
    }
};

} // namespace

class tst_HugeCounters : public QObject
{
    Q_OBJECT

private slots:
    // Each factory holds a reader of its test's directory, so it is removed before the next test,
    // also after a failure.
    void cleanup() { AppState::setSamplerFactory(nullptr); }
    void tickConversion_data();
    void tickConversion();
    void coreTimesSaturate_data();
    void coreTimesSaturate();
    void loadOverSaturatedCores();
    void networkSumsSaturate();
};

void tst_HugeCounters::tickConversion_data()
{
    QTest::addColumn<qint64>("ticks");
    QTest::addColumn<qint64>("expected");
    const qint64 hz = CPUEngine::ticksPerSecond();
    // One second is 10000000 units of 100 ns, whatever the tick rate.
    QTest::newRow("one second") << hz << qint64(10000000);
    // The largest count that still fits, and the first above it.
    const qint64 fits = (maxValue / 10000000) * hz;
    // At 100 ticks a second, 92233720368500 ticks give 9223372036850000000, which is 4775807 below
    // the largest value.
    QTest::newRow("largest that fits") << fits << (fits / hz) * 10000000;
    // This is 1e12 seconds, or 1e19 units, above the limit of about 9.22e18.
    QTest::newRow("1e14 ticks") << qint64(100000000000000LL) * hz / 100 << maxValue;
    QTest::newRow("largest count") << maxValue << maxValue;
}

void tst_HugeCounters::tickConversion()
{
    QFETCH(qint64, ticks);
    QFETCH(qint64, expected);
    QCOMPARE(CPUEngine::ticksTo100ns(ticks), expected);
}

void tst_HugeCounters::coreTimesSaturate_data()
{
    QTest::addColumn<QByteArray>("line");
    // user nice system idle iowait irq softirq steal
    QTest::newRow("idle above 9.2e13") << QByteArray("cpu0 1 0 0 100000000000000 0 0 0 0");
    // At 100 ticks a second each half would fit by itself as 5e18 units; only their sum of 1e14
    // ticks is too large.
    QTest::newRow("busy sum above 9.2e13") << QByteArray("cpu0 50000000000000 50000000000000 0 1 0 0 0 0");
    // Here the three busy fields already overflow when added as ticks, before any conversion.
    QTest::newRow("fields near the 64-bit end")
        << QByteArray("cpu0 9000000000000000000 9000000000000000000 9000000000000000000 "
                      "9000000000000000000 9000000000000000000 0 0 0");
}

void tst_HugeCounters::coreTimesSaturate()
{
    QFETCH(QByteArray, line);
    Fixture fx;
    fx.write(QStringLiteral("/proc/stat"), "cpu  1 2 3 4 5 6 7 8\n" + line + "\n");
    CPUEngine engine(fx.files());
    vx_cpudata out[CPUEngine::DefaultCapacity] = {};
    // The "cpu" line with the totals isn't counted as a core, so one core is reported.
    QCOMPARE(engine.sample(1, out), 1);
    // Never negative, never wrapped: a time too large to hold is the largest one.
    QVERIFY2(out[0].idle >= 0, QByteArray::number(qint64(out[0].idle)));
    QVERIFY2(out[0].work >= 0, QByteArray::number(qint64(out[0].work)));
    // The rows push different sides over the limit, so it is enough that one of them stops there.
    QVERIFY(out[0].idle == maxValue || out[0].work == maxValue);
}

void tst_HugeCounters::loadOverSaturatedCores()
{
    Fixture fx;
    const QByteArray huge = "9000000000000000000";
    QByteArray stat = "cpu  1 2 3 4 5 6 7 8\n";
    // Each core's counters fit in 64 bits, but the sum over four cores doesn't, so adding them up
    // must stop at the limit too.
    for (int i = 0; i < 4; ++i)
        stat += "cpu" + QByteArray::number(i) + " " + huge + " 0 0 " + huge + " 0 0 0 0\n";
    fx.write(QStringLiteral("/proc/stat"), stat);
    // The two huge fields are the process's user and system times, the 14th and 15th in this file.
    fx.write(QStringLiteral("/proc/self/stat"),
             "1 (x) S 1 1 1 0 -1 0 0 0 0 0 " + huge + " " + huge + " 0 0 20 0 1 0 1 1 1 1\n");
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    // The counters never change, so from the second round on the differences are zero, and the
    // load must stay within its range then too.
    for (int second = 1; second <= 3; ++second) {
        *fx.clock = 1000 * second;
        state.sampleCpu();
        state.refresh();
        QVERIFY2(state.cpuLoad() >= 0 && state.cpuLoad() <= 10000, QByteArray::number(state.cpuLoad()));
        QVERIFY(state.cpuSelfNow() >= 0);
        QVERIFY(state.cpuSelfAvg() >= 0);
    }
}

void tst_HugeCounters::networkSumsSaturate()
{
    Fixture fx;
    // Ten below the limit: one interface fits, the sum of two doesn't.
    const QByteArray near = QByteArray::number(maxValue - 10);
    fx.writeNet(near, near);
    const SystemFiles files = fx.files();
    AppState::setSamplerFactory([files] { return new PlatformSampler(files); });
    AppState state;
    *fx.clock = 1000;
    state.sampleNetwork(QString());
    // The result is higher than either counter, so both interfaces were added.
    QCOMPARE(state.netData().bytes_in, maxValue);
    QCOMPARE(state.netData().bytes_out, maxValue);
    state.refresh();
    // The counters start again from small numbers: no rate from going backwards.
    fx.writeNet("5", "-9223372036854775807");
    *fx.clock = 2000;
    // The received count drops to a small number and the sent one below zero, so subtracting the
    // old sums can't give a real rate.
    state.sampleNetwork(QString());
    state.refresh();
    QCOMPARE(state.netRateIn(), 0);
    QCOMPARE(state.netRateOut(), 0);
}

// Nothing here needs a window, so the test runs with a QCoreApplication and no display.
QTEST_GUILESS_MAIN(tst_HugeCounters)
#include "tst_hugecounters.moc"
