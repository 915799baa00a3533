/*
 * Checks how AppState collects counters and folder names and copies them into vx_systemstate_t
 * records. init() installs a factory for FakeSampler, whose static counters a test sets before it
 * asks the state to sample. Values travel in two steps: a sample method takes them into the state,
 * then a fill or update method writes them into a record, and a record stays as it was until that
 * second step. Records own the memory they point to, and freeSystemState() releases it.
 * AppState::instance() must be null again after each test, so no test may leave a state behind.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "AppState.h"
#include "SystemSampler.h"
#include "VX_Logger.h"

namespace {

// Scripted counters: what a platform sampler would read from the system.
struct FakeSampler : SystemSampler
{
    // Static because the factory creates the sampler for AppState and the tests hold no pointer to
    // it. Static values also outlast a test, so init() resets the counters.
    static int processors;
    static int seed;
    static vx_memdata memory;
    static vx_netdata network;
    static QString lastAdapter;

    int processorCount() override { return processors; }
    int sampleCpu(int count, vx_cpudata* out) override
    {
        // Never writes past the caller's array: count is its capacity, and the return value is the
        // number of elements filled.
        const int n = qMin(count, processors);
        // Gives each core its own numbers. With seed 5, core 3 gets when 1005, idle 10 * 3 + 5 =
        // 35 and work 20 * 3 + 5 = 65.
        for (int i = 0; i < n; ++i)
            out[i] = vx_cpudata{1000 + seed, 10 * i + seed, 20 * i + seed};
        return n;
    }
    double selfUsage() override { return 0.0; }
    void sampleMemory(vx_memdata* out) override { *out = memory; }
    void sampleNetwork(vx_netdata* out, const QString& adapter) override
    {
        lastAdapter = adapter;
        *out = network;
    }
    QStringList adapters() override { return {QStringLiteral("eth0"), QStringLiteral("wlan0")}; }
};

int FakeSampler::processors = 0;
int FakeSampler::seed = 0;
vx_memdata FakeSampler::memory{};
vx_netdata FakeSampler::network{};
QString FakeSampler::lastAdapter;

// Owns a record for the length of a scope. Do not copy it: both destructors would free the same
// blocks.
struct Record
{
    vx_systemstate_t rec;
    // Zeroed so that freeing a record that was never filled finds no pointers. memset also clears
    // padding bytes, which matters where whole records are compared with memcmp.
    Record() { std::memset(&rec, 0, sizeof rec); }
    ~Record() { AppState::freeSystemState(&rec); }
};

} // namespace

class tst_AppState : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void singleton();
    void folders();
    void dataFolderOverrideCreated();
    void setLayout_data();
    void setLayout();
    void fillBeforeSamples();
    void fillStringsAreUtf8();
    void cpuRecordFollowsCount();
    void refreshRollsUpCounters();
    void netAndMemory();
    void copyForNoteMatchesUpdate_data();
    void copyForNoteMatchesUpdate();
    void updateLayout();
    void freeTwiceAndForeignRecord();
    void renderCountFromThreads();

private:
    std::unique_ptr<QTemporaryDir> tmp;
};

void tst_AppState::init()
{
    // A new folder for each test; the reset deletes the previous one from disk.
    tmp.reset(new QTemporaryDir);
    FakeSampler::processors = 0;
    FakeSampler::seed = 0;
    FakeSampler::memory = vx_memdata{};
    FakeSampler::network = vx_netdata{};
    // Has to be in place before a test builds its AppState.
    AppState::setSamplerFactory([] { return new FakeSampler; });
    // Empty strings switch the override off, so folders() sees the normal locations.
    AppState::setFolderOverride(QString(), QString());
}

void tst_AppState::cleanup()
{
    AppState::setSamplerFactory(nullptr);
    AppState::setFolderOverride(QString(), QString());
    // Fails when a test leaves its AppState alive, since the next one could then not become the
    // instance.
    QCOMPARE(AppState::instance(), static_cast<AppState*>(nullptr));
}

void tst_AppState::singleton()
{
    QCOMPARE(AppState::instance(), static_cast<AppState*>(nullptr));
    auto* first = new AppState;
    QCOMPARE(AppState::instance(), first);
    QCOMPARE(first->objectName(), QStringLiteral("AppState"));

    // A second construction does not replace the first.
    auto* second = new AppState;
    QCOMPARE(AppState::instance(), first);
    // Deleting the extra object must not clear the instance pointer, which belongs to the first
    // one.
    delete second;
    QCOMPARE(AppState::instance(), first);

    delete first;
    QCOMPARE(AppState::instance(), static_cast<AppState*>(nullptr));
}

void tst_AppState::folders()
{
    AppState state;
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QCOMPARE(state.dirBinaries(), bin);
    QCOMPARE(state.dirPlugins(), bin);
    // Folder names end with a slash, so a file name can be appended directly.
    QVERIFY(state.dirData().endsWith(QLatin1Char('/')));
    // Compared through QDir, so a trailing slash on one side makes no difference.
    QCOMPARE(QDir(state.dirData()).absolutePath(), QDir(VX_Logger::dataPath()).absolutePath());
    QVERIFY(QFileInfo(state.dirData()).isDir());
    QVERIFY(state.dirLayout().isEmpty());
    QVERIFY(state.layoutFile().isEmpty());
}

void tst_AppState::dataFolderOverrideCreated()
{
    // Neither a nor b exists yet, so the whole chain of folders has to be created.
    const QString data = tmp->path() + QStringLiteral("/a/b/Vistrum");
    AppState::setFolderOverride(tmp->path() + QStringLiteral("/bin"), data);
    // The override is given without trailing slashes and is read when the state is built; both
    // folders come back with a slash.
    AppState state;
    QCOMPARE(state.dirData(), data + QLatin1Char('/'));
    QVERIFY(QFileInfo(data).isDir());
    QCOMPARE(state.dirBinaries(), tmp->path() + QStringLiteral("/bin/"));
    // There is no override for the plug-in folder; it follows the one for the binaries.
    QCOMPARE(state.dirPlugins(), state.dirBinaries());
}

void tst_AppState::setLayout_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("layoutDir");
    QTest::addColumn<QString>("layoutFile");

    // The folder part of the file name moves into the layout folder: "/a" with "b/c.xml" gives
    // "/a/b/" and "c.xml".
    QTest::newRow("relative file") << "/a" << "b/c.xml" << "/a/b/" << "c.xml";
    QTest::newRow("folder with slash") << "/a/" << "c.xml" << "/a/" << "c.xml";
    QTest::newRow("absolute file ignores folder") << "/a" << "/x/y/z.xml" << "/x/y/" << "z.xml";
    // The step up is resolved, not kept in the text: "/a/x/../c.xml" ends up in "/a/".
    QTest::newRow("parent step") << "/a/x" << "../c.xml" << "/a/" << "c.xml";
    QTest::newRow("file in root") << "/" << "c.xml" << "/" << "c.xml";
}

void tst_AppState::setLayout()
{
    QFETCH(QString, dir);
    QFETCH(QString, file);
    AppState state;
    state.setLayout(dir, file);
    // QTEST compares with the column of that name in the current data row.
    QTEST(state.dirLayout(), "layoutDir");
    QTEST(state.layoutFile(), "layoutFile");
}

void tst_AppState::fillBeforeSamples()
{
    AppState state;
    // A null record is accepted and ignored.
    state.fillSystemState(nullptr);

    Record r;
    state.fillSystemState(&r.rec);
    QCOMPARE(r.rec.size, int32_t(sizeof(vx_systemstate_t)));
    QCOMPARE(r.rec.dev_width, 0);
    QCOMPARE(r.rec.dev_height, 0);
    QCOMPARE(r.rec.dev_depth, 0);
    // Nothing has been sampled yet, so there are no cores and no array, not an array of length
    // zero.
    QCOMPARE(r.rec.cpu_count, 0);
    QVERIFY(r.rec.cpu_cores == nullptr);
    QCOMPARE(r.rec.net_max_in, 13107200);
    QCOMPARE(r.rec.net_max_out, 13107200);
    QCOMPARE(r.rec.reserved1, 0);
    QCOMPARE(r.rec.reserved2, 0);
    QCOMPARE(r.rec.reserved3, 0);
    // Layout texts are empty strings before a layout is set, never null.
    QVERIFY(r.rec.dir_layout != nullptr);
    QVERIFY(r.rec.layout_file != nullptr);
    QCOMPARE(r.rec.dir_layout[0], '\0');
    QCOMPARE(r.rec.layout_file[0], '\0');
}

void tst_AppState::fillStringsAreUtf8()
{
    const QString data = tmp->path() + QStringLiteral("/D\u00e4ten \u65e5\u672c");
    const QString bin = tmp->path() + QStringLiteral("/pr\u00f6gram");
    AppState::setFolderOverride(bin, data);
    // Built after the override is set, so it starts with the two non-ASCII folders.
    AppState state;
    state.setLayout(tmp->path() + QStringLiteral("/l\u00e4youts"), QStringLiteral("\u00fc.xml"));

    Record r;
    state.fillSystemState(&r.rec);
    const char* texts[] = {r.rec.dir_binaries, r.rec.dir_plugins, r.rec.dir_data, r.rec.dir_layout,
                           r.rec.layout_file};
    for (const char* t : texts)
        QVERIFY(t != nullptr);
    QCOMPARE(QString::fromUtf8(r.rec.dir_binaries), bin + QLatin1Char('/'));
    QCOMPARE(QString::fromUtf8(r.rec.dir_plugins), bin + QLatin1Char('/'));
    QCOMPARE(QString::fromUtf8(r.rec.dir_data), data + QLatin1Char('/'));
    QCOMPARE(QString::fromUtf8(r.rec.dir_layout), tmp->path() + QStringLiteral("/l\u00e4youts/"));
    QCOMPARE(QString::fromUtf8(r.rec.layout_file), QStringLiteral("\u00fc.xml"));
    // Five separate blocks: a plug-in may hold each one on its own.
    QVERIFY(r.rec.dir_binaries != r.rec.dir_plugins);
}

void tst_AppState::cpuRecordFollowsCount()
{
    FakeSampler::processors = 4;
    AppState state;
    Record r;
    state.fillSystemState(&r.rec);
    // The sampler already knows 4 processors, but the record follows the state, which has not
    // sampled yet.
    QCOMPARE(r.rec.cpu_count, 0);

    state.sampleCpu();
    QCOMPARE(state.cpuCount(), 4);
    state.updateCpu(&r.rec);
    QCOMPARE(r.rec.cpu_count, 4);
    QVERIFY(r.rec.cpu_cores != nullptr);
    // Core 3 with seed 0: idle 10 * 3 and work 20 * 3.
    QCOMPARE(r.rec.cpu_cores[3].idle, qint64(30));
    QCOMPARE(r.rec.cpu_cores[3].work, qint64(60));

    // An unchanged count keeps the array and overwrites its elements.
    vx_cpudata* before = r.rec.cpu_cores;
    FakeSampler::seed = 5;
    state.sampleCpu();
    state.updateCpu(&r.rec);
    // The same address means a plug-in that kept the pointer goes on reading current values, as
    // long as the count does not change.
    QCOMPARE(r.rec.cpu_cores, before);
    QCOMPARE(r.rec.cpu_cores[3].idle, qint64(35));
    QCOMPARE(r.rec.cpu_cores[0].when, qint64(1005));

    // A record filled now gets its own copy.
    Record second;
    state.fillSystemState(&second.rec);
    QCOMPARE(second.rec.cpu_count, 4);
    QVERIFY(second.rec.cpu_cores != r.rec.cpu_cores);
    // Core 2 with seed 5: 20 * 2 + 5.
    QCOMPARE(second.rec.cpu_cores[2].work, qint64(45));

    // A changed count gives an array of the new count.
    FakeSampler::processors = 2;
    state.sampleCpu();
    // Do not use the earlier address after this, as the array has been replaced by one for 2
    // cores.
    state.updateCpu(&r.rec);
    QCOMPARE(r.rec.cpu_count, 2);
    QCOMPARE(r.rec.cpu_cores[1].idle, qint64(15));

    // More processors than the arrays hold are capped, never overrun.
    FakeSampler::processors = 300;
    state.sampleCpu();
    QCOMPARE(state.cpuCount(), int(AppState::MaxCores));
    state.updateCpu(&r.rec);
    QCOMPARE(r.rec.cpu_count, int(AppState::MaxCores));
}

void tst_AppState::refreshRollsUpCounters()
{
    AppState state;
    Record r;
    state.fillSystemState(&r.rec);

    for (int i = 0; i < 3; ++i)
        state.countFrame();
    for (int i = 0; i < 5; ++i)
        state.countRender();
    QCOMPARE(state.frameCount(), 3);
    QCOMPARE(state.renderCount(), 5);

    // One call stands for one second: the running counts become the per-second values and start
    // again at 0. The test calls it by hand, so no time has to pass.
    state.refresh();
    QCOMPARE(state.seconds(), 1);
    QCOMPARE(state.framesPerSecond(), 3);
    QCOMPARE(state.rendersPerSecond(), 5);
    QCOMPARE(state.frameCount(), 0);
    QCOMPARE(state.renderCount(), 0);

    // A marker that shows updateCounters() really writes this field: it must be 0 afterwards.
    r.rec.reserved1 = 77;
    state.updateCounters(&r.rec);
    QCOMPARE(r.rec.dev_fps, 3);
    QCOMPARE(r.rec.run_time, 1);
    QCOMPARE(r.rec.render_rate, 5);
    QCOMPARE(r.rec.reserved1, 0);

    // A second with no frames gives 0, not the rate of the second before.
    state.refresh();
    state.updateCounters(&r.rec);
    QCOMPARE(r.rec.dev_fps, 0);
    QCOMPARE(r.rec.run_time, 2);
    QCOMPARE(r.rec.render_rate, 0);
}

void tst_AppState::netAndMemory()
{
    FakeSampler::memory = vx_memdata{8000, 9000, 3000, 4000};
    // The second value is the time, the third the bytes in and the last the bytes out, as the
    // checks below read them.
    FakeSampler::network = vx_netdata{0, 123456, 1000, 2000};
    AppState state;
    QCOMPARE(state.netAdapters(), QStringList({QStringLiteral("eth0"), QStringLiteral("wlan0")}));
    Record r;
    state.fillSystemState(&r.rec);
    // The sampler has values, but the state has not taken them yet.
    QCOMPARE(r.rec.mem_data.tot_phys, quint64(0));

    state.sampleMemory();
    state.sampleNetwork(QStringLiteral("wlan0"));
    QCOMPARE(FakeSampler::lastAdapter, QStringLiteral("wlan0"));
    // The limits are set on the state and not sampled; updateNet() carries them into the record
    // together with the traffic.
    state.setNetMaxIn(1024);
    state.setNetMaxOut(2048);
    state.updateMemory(&r.rec);
    state.updateNet(&r.rec);
    QCOMPARE(r.rec.mem_data.tot_phys, quint64(8000));
    QCOMPARE(r.rec.mem_data.free_page, quint64(4000));
    QCOMPARE(r.rec.net_data.when, qint64(123456));
    QCOMPARE(r.rec.net_data.bytes_out, qint64(2000));
    QCOMPARE(r.rec.net_max_in, 1024);
    QCOMPARE(r.rec.net_max_out, 2048);

    // The refresh keeps the sample as the previous one.
    state.refresh();
    QCOMPARE(state.netDataPrev().bytes_in, qint64(1000));
}

void tst_AppState::copyForNoteMatchesUpdate_data()
{
    QTest::addColumn<int>("note");
    QTest::addColumn<int>("processorsBefore");
    // The second number is the processor count when the records are first filled. It is 4 at the
    // time of the copy, so the rows with 2 and 6 make the array in the target grow or shrink.
    QTest::newRow("none") << 0 << 4;
    QTest::newRow("second") << int(VX_NOTE_SECOND) << 4;
    QTest::newRow("cpu") << int(VX_NOTE_CPU) << 4;
    QTest::newRow("cpu, other count") << int(VX_NOTE_CPU) << 2;
    QTest::newRow("memory") << int(VX_NOTE_MEM) << 4;
    QTest::newRow("network") << int(VX_NOTE_NET) << 4;
    QTest::newRow("all") << int(VX_NOTE_SECOND | VX_NOTE_CPU | VX_NOTE_MEM | VX_NOTE_NET) << 4;
    QTest::newRow("all, other count") << int(VX_NOTE_SECOND | VX_NOTE_CPU | VX_NOTE_MEM | VX_NOTE_NET) << 6;
}

// A record refreshed from another one refreshed for the same bits holds what
// a refresh from the state itself gives, field by field, and no more.
void tst_AppState::copyForNoteMatchesUpdate()
{
    QFETCH(int, note);
    QFETCH(int, processorsBefore);
    FakeSampler::processors = processorsBefore;
    FakeSampler::memory = vx_memdata{1, 2, 3, 4};
    FakeSampler::network = vx_netdata{0, 10, 20, 30};
    AppState state;
    state.sampleCpu();
    Record direct, copied, from;
    state.fillSystemState(&direct.rec);
    state.fillSystemState(&copied.rec);
    // direct is refreshed from the state, from serves as the source of the copy, and copied is its
    // target. They start with equal contents.
    state.fillSystemState(&from.rec);

    // Every source is changed after the filling. A field outside the note's bits must keep its old
    // content, so a copy that takes too much or too little differs from direct.
    FakeSampler::processors = 4;
    FakeSampler::seed = 9;
    FakeSampler::memory = vx_memdata{8000, 9000, 3000, 4000};
    FakeSampler::network = vx_netdata{0, 123456, 1000, 2000};
    for (int i = 0; i < 3; ++i)
        state.countFrame();
    state.sampleCpu();
    state.sampleMemory();
    state.sampleNetwork(QString());
    state.setNetMaxIn(4096);
    state.refresh();
    // Marked in both records to be compared but not in from, so a copy that touches the field
    // without being asked gives itself away.
    direct.rec.reserved1 = 77;
    copied.rec.reserved1 = 77;

    state.updateForNote(&direct.rec, note);
    state.updateForNote(&from.rec, note);
    AppState::copyForNote(&from.rec, &copied.rec, note);

    QCOMPARE(copied.rec.cpu_count, direct.rec.cpu_count);
    QCOMPARE(copied.rec.cpu_cores != nullptr, direct.rec.cpu_cores != nullptr);
    if (direct.rec.cpu_cores) {
        // The copy must have an array of its own; a shared one would be freed twice by the Record
        // destructors.
        QVERIFY(copied.rec.cpu_cores != from.rec.cpu_cores);
        QCOMPARE(std::memcmp(copied.rec.cpu_cores, direct.rec.cpu_cores, sizeof(vx_cpudata) * size_t(direct.rec.cpu_count)), 0);
    }
    // The rest byte for byte: the pointers set alike, then compared whole.
    vx_systemstate_t a = direct.rec;
    // Plain structs and not Records, so the shared pointers in these shallow copies are never
    // freed through them.
    vx_systemstate_t b = copied.rec;
    b.cpu_cores = a.cpu_cores;
    b.dir_binaries = a.dir_binaries;
    b.dir_plugins = a.dir_plugins;
    b.dir_data = a.dir_data;
    b.dir_layout = a.dir_layout;
    b.layout_file = a.layout_file;
    QCOMPARE(std::memcmp(&a, &b, sizeof a), 0);
    if (note == 0)
        QCOMPARE(copied.rec.reserved1, 77);
}

void tst_AppState::updateLayout()
{
    AppState state;
    Record r;
    state.fillSystemState(&r.rec);
    // The record was filled before this call, so it still holds the empty layout texts.
    state.setLayout(QStringLiteral("/srv/layouts"), QStringLiteral("g19-default.xml"));
    // Only the update carries the new layout into a record.
    QCOMPARE(r.rec.layout_file[0], '\0');
    state.updateLayout(&r.rec);
    QCOMPARE(QString::fromUtf8(r.rec.dir_layout), QStringLiteral("/srv/layouts/"));
    QCOMPARE(QString::fromUtf8(r.rec.layout_file), QStringLiteral("g19-default.xml"));
}

void tst_AppState::freeTwiceAndForeignRecord()
{
    FakeSampler::processors = 2;
    AppState state;
    state.sampleCpu();

    // Not a Record, as the test frees it by hand.
    vx_systemstate_t rec;
    std::memset(&rec, 0, sizeof rec);
    state.fillSystemState(&rec);
    QVERIFY(rec.cpu_cores != nullptr);
    AppState::freeSystemState(&rec);
    const vx_systemstate_t zero{};
    // Freeing clears the whole record, size and pointers included. That is why the second call
    // below has nothing left to release.
    QVERIFY(std::memcmp(&rec, &zero, sizeof rec) == 0);
    AppState::freeSystemState(&rec); // released once only
    QVERIFY(std::memcmp(&rec, &zero, sizeof rec) == 0);
    AppState::freeSystemState(nullptr);

    // A record whose size is not ours is left alone.
    vx_systemstate_t foreign;
    std::memset(&foreign, 0, sizeof foreign);
    foreign.size = 160;
    // Lives on the stack, so an attempt to free it would be an error. The differing size has to
    // stop the call before it looks at the pointers.
    char text[] = "kept";
    foreign.dir_data = text;
    AppState::freeSystemState(&foreign);
    QCOMPARE(foreign.size, 160);
    QVERIFY(foreign.dir_data == text);
}

void tst_AppState::renderCountFromThreads()
{
    AppState state;
    std::vector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads use state by reference, so they must have ended before it goes out of scope.
        threads.push_back(QThread::create([&state] {
            for (int i = 0; i < 10000; ++i)
                state.countRender();
        }));
        threads.back()->start();
    }
    for (QThread* t : threads) {
        // A thread may be deleted only after it has finished; the wait gives each one up to ten
        // seconds.
        QVERIFY(t->wait(10000));
        delete t;
    }
    // Runs after the last thread has ended, so all counts fall into one second. 4 threads with
    // 10000 calls each must give exactly 40000; an increment that is not atomic could lose some.
    state.refresh();
    QCOMPARE(state.rendersPerSecond(), 40000);
}

// A core application is enough: nothing here opens a window, but applicationDirPath() needs an
// application object.
QTEST_GUILESS_MAIN(tst_AppState)
#include "tst_appstate.moc"
