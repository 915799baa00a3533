#include <QDateTime>
#include <QElapsedTimer>
#include <QtTest>

#include <QDir>
#include <QThread>

#include "AppState.h"
#include "KernelFile.h"
#include "PlatformSampler.h"

namespace {

// Field 20 of /proc/self/stat: the number of threads.
int threadsIn(const QByteArray& stat)
{
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 17 ? fields.at(17).toInt() : -1;
}

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

} // namespace

// The engines on this machine's own /proc and /sys: only ranges can be known.
class tst_RealSystem : public QObject
{
    Q_OBJECT

private slots:
    void engines();
    void figuresThroughState();
    void kernelFilesStayOpen();
};

void tst_RealSystem::engines()
{
    PlatformSampler sampler;
    const int cores = sampler.processorCount();
    QVERIFY2(cores >= 1 && cores <= 4096, qPrintable(QString::number(cores)));

    std::vector<vx_cpudata> out(AppState::MaxCores);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const int written = sampler.sampleCpu(cores, out.data());
    QCOMPARE(written, qMin(cores, int(AppState::MaxCores)));
    for (int i = 0; i < written; ++i) {
        QVERIFY(out[i].when >= before && out[i].when <= before + 5000);
        QVERIFY(out[i].idle >= 0);
        QVERIFY(out[i].work > 0);
    }
    const double self = sampler.selfUsage();
    QVERIFY(self >= 0.0 && self < 3600.0);

    vx_memdata mem{};
    sampler.sampleMemory(&mem);
    QVERIFY(mem.tot_phys >= quint64(16) << 20);
    QVERIFY(mem.free_phys > 0 && mem.free_phys <= mem.tot_phys);
    QVERIFY(mem.tot_page >= mem.tot_phys);
    QVERIFY(mem.free_page >= mem.free_phys && mem.free_page <= mem.tot_page);

    // Loopback is never offered, but can be sampled by name.
    const QStringList adapters = sampler.adapters();
    QVERIFY(!adapters.contains(QStringLiteral("lo")));
    vx_netdata all{-1, -1, -1, -1};
    sampler.sampleNetwork(&all, QString());
    QCOMPARE(all.source, qint64(0));
    QVERIFY(all.when >= before);
    QVERIFY(all.bytes_in >= 0 && all.bytes_out >= 0);
    vx_netdata lo{-1, -1, -1, -1};
    sampler.sampleNetwork(&lo, QStringLiteral("lo"));
    QVERIFY(lo.source > 0);
    QVERIFY(lo.bytes_in >= 0 && lo.bytes_out >= 0);
}

void tst_RealSystem::figuresThroughState()
{
    AppState state; // the default sampler: the machine's own
    state.sampleCpu();
    state.sampleMemory();
    state.sampleNetwork(QString());
    state.refresh();
    QVERIFY(state.cpuCount() >= 1 && state.cpuCount() <= int(AppState::MaxCores));

    // Keep one core busy for about a second.
    QElapsedTimer t;
    t.start();
    volatile double x = 0;
    while (t.elapsed() < 1000)
        x = x + 1.0;
    state.sampleCpu();
    state.sampleNetwork(QString());
    state.refresh();

    const int cores = state.cpuCount();
    QVERIFY2(state.cpuLoad() > 0 && state.cpuLoad() <= 10000, qPrintable(QString::number(state.cpuLoad())));
    // Our share of the whole machine: at most one core's worth, more than
    // nothing (other processes may take some of that core).
    QVERIFY2(state.cpuSelfNow() > 0 && state.cpuSelfNow() <= 10000 / cores + 500,
             qPrintable(QString::number(state.cpuSelfNow())));
    QVERIFY(state.cpuSelfAvg() > 0 && state.cpuSelfAvg() <= 10000 + 500);
    QVERIFY(state.netRateIn() >= 0 && state.netRateOut() >= 0);
    QVERIFY(state.memData().tot_phys > 0);
}

void tst_RealSystem::kernelFilesStayOpen()
{
    // One descriptor, and every reading made afresh by the kernel.
    KernelFile self(QStringLiteral("/proc/self/stat"));
    QByteArray text;
    QVERIFY(self.read(text));
    QVERIFY(self.isKeptOpen());
    QVERIFY(text.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + " ("));
    const int threads = threadsIn(text);
    QVERIFY(threads >= 1);
    const int descriptors = openDescriptors();
    QThread thread;
    thread.start();
    QVERIFY(self.read(text));
    QVERIFY(threadsIn(text) >= threads + 1);
    thread.quit();
    QVERIFY(thread.wait(10000));
    for (int i = 0; i < 100; ++i)
        QVERIFY(self.read(text));
    QCOMPARE(openDescriptors(), descriptors);
    // The kernel lets the ended thread go a little after wait() returns.
    QTRY_COMPARE_WITH_TIMEOUT((self.read(text), threadsIn(text)), threads, 5000);

    // /proc/stat is longer than one page on a machine with many cores: read whole.
    KernelFile stat(QStringLiteral("/proc/stat"));
    QVERIFY(stat.read(text));
    QVERIFY(stat.isKeptOpen());
    QVERIFY(text.startsWith("cpu "));
    QVERIFY(text.endsWith('\n'));
    QFile plain(QStringLiteral("/proc/stat"));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QCOMPARE(text.count('\n'), plain.readAll().count('\n'));

    if (!QFile::exists(QStringLiteral("/sys/class/net/lo/ifindex")))
        QSKIP("no loopback interface in /sys");
    KernelFile ifindex(QStringLiteral("/sys/class/net/lo/ifindex"));
    qint64 first = 0, second = 0;
    QVERIFY(ifindex.readNumber(&first));
    QVERIFY(ifindex.isKeptOpen());
    QVERIFY(ifindex.readNumber(&second));
    QVERIFY(first > 0);
    QCOMPARE(second, first);
}

QTEST_GUILESS_MAIN(tst_RealSystem)
#include "tst_realsystem.moc"
