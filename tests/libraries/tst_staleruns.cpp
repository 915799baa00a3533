#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

#include "AppDevice.h"
#include "AppInstance.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppState.h"
#include "Events.h"
#include "LibLibrary.h"
#include "LibraryTestKit.h"
#include "vx_staletest_probe.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_SLOW_BUILD 1
#endif
#endif
#ifndef VX_SLOW_BUILD
#define VX_SLOW_BUILD 0
#endif

namespace {

QString stalePlugin(const QString& folder)
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/stale/") + folder + QStringLiteral("/VX_StaleTest.so");
}

QString logicPlugin()
{
    return QStringLiteral(VX_BIN_DIR "/VX_Logic.so");
}

// The knobs of the image the library runs now.
vxstale_probe_t* runningProbe(AppLibrary* lib)
{
    QLibrary* image = lib ? lib->library() : nullptr;
    auto probe = image ? reinterpret_cast<vxstale_probe_fn>(image->resolve("vxstale_probe")) : nullptr;
    return probe ? probe() : nullptr;
}

bool runsBound(AppLibrary* lib)
{
    return lib->state() == AppLibrary::Running && lib->libThread() && lib->libThread()->libLibrary();
}

} // namespace

class tst_StaleRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void staleThreadAfterRestart_data();
    void staleThreadAfterRestart();
    void recordOfCrashedImageNotAdopted_data();
    void recordOfCrashedImageNotAdopted();
    void logicCrashRestartCycles_data();
    void logicCrashRestartCycles();

private:
    // The stale-thread plug-in of folder started, its reader waiting, and
    // crashed; then started again. old is the crashed image's probe.
    AppLibrary* crashWithReaderAndRestart(const QString& folder, vxstale_probe_t** old);
    // Everything the library's run and the window side have been told so
    // far is handled: a notification goes through the library thread and
    // back, twice, with the pair's messages for the window taken between.
    void settle(AppLibrary* lib, vxstale_probe_t* fresh);
    void notifyAndWait(AppLibrary* lib, vxstale_probe_t* fresh);

    QObject root;
    std::unique_ptr<AppState> state;
};

void tst_StaleRuns::initTestCase()
{
    qRegisterMetaType<AppLibrary::ReleaseReason>();
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QSettings().clear();
}

void tst_StaleRuns::cleanup()
{
    qDeleteAll(root.children());
    state.reset();
    QSettings().clear();
}

void tst_StaleRuns::notifyAndWait(AppLibrary* lib, vxstale_probe_t* fresh)
{
    const int seen = fresh->notify_calls;
    lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    QVERIFY(QTest::qWaitFor([&] { return fresh->notify_calls.load() > seen || !lib->libThread(); }, 20000));
}

void tst_StaleRuns::settle(AppLibrary* lib, vxstale_probe_t* fresh)
{
    for (int round = 0; round < 2; ++round) {
        notifyAndWait(lib, fresh);
        lib->id.sendPostedAppEvents();
        QCoreApplication::processEvents();
    }
}

AppLibrary* tst_StaleRuns::crashWithReaderAndRestart(const QString& folder, vxstale_probe_t** old)
{
    const QString path = stalePlugin(folder);
    if (!QFileInfo::exists(path))
        return nullptr;
    AppState::setFolderOverride(QFileInfo(path).absolutePath(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    AppLibrary* lib = makeLibrary(path, &root);
    QSignalSpy released(lib, &AppLibrary::released);
    lib->start();
    if (!QTest::qWaitFor([&] { return runsBound(lib); }, 20000))
        return nullptr;
    vxstale_probe_t* probe = runningProbe(lib);
    if (!probe)
        return nullptr;
    probe->start_reader = 1;
    probe->crash_in_notify = 1;
    lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    if (!QTest::qWaitFor([&] { return released.count() == 1 && !lib->libThread(); }, 20000))
        return nullptr;
    if (!probe->reader_waiting.load() || lib->state() != AppLibrary::Stopped)
        return nullptr;
    if (!lib->request(AppLibrary::Restart) || !QTest::qWaitFor([&] { return runsBound(lib); }, 20000))
        return nullptr;
    *old = probe;
    return lib;
}

// A reader thread of the crashed run calls the host after the restart, under
// the id its run was given: its device, its log line and its unload reach
// nothing of the new run, and the refusal is said once.
void tst_StaleRuns::staleThreadAfterRestart_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("built as the project builds plug-ins") << QStringLiteral("own");
    QTest::newRow("built with plain g++ defaults") << QStringLiteral("plain");
}

void tst_StaleRuns::staleThreadAfterRestart()
{
    QFETCH(QString, folder);
    MessageRecorder log;
    vxstale_probe_t* old = nullptr;
    AppLibrary* lib = crashWithReaderAndRestart(folder, &old);
    QVERIFY(lib && old);
    vxstale_probe_t* fresh = runningProbe(lib);
    QVERIFY(fresh && fresh != old);
    QCOMPARE(fresh->init_calls.load(), 1);
    const int oldCalls = old->device_calls;

    old->go = 1;
    QTRY_VERIFY_WITH_TIMEOUT(old->reader_done.load(), 20000);
    settle(lib, fresh);

    QVERIFY(runsBound(lib));
    QVERIFY(!lib->libThread()->quitRequested());
    QVERIFY(lib->findChildren<AppDevice*>().isEmpty());
    QCOMPARE(old->device_calls.load(), oldCalls);
    QCOMPARE(log.count(QStringLiteral("VX_StaleTest: reader calls")), 0);
    QCOMPARE(log.count(QStringLiteral("\"VX_StaleTest\" refused a call (code 9) from a thread of a run of it")), 1);
    QCOMPARE(log.count(QStringLiteral("refused a call")), 1);
    QCOMPARE(log.count(QStringLiteral("cannot go from state")), 0);
}

// The new run hands over a record of the crashed image (as a fresh image
// bound to the crashed one's symbols would): it is not adopted, while the
// new image's own record is.
void tst_StaleRuns::recordOfCrashedImageNotAdopted_data()
{
    QTest::addColumn<bool>("device");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("device record") << true
                                   << QStringLiteral("LibDevice::arrive(stale): refused: it lies in the code of a "
                                                     "plug-in image that crashed");
    QTest::newRow("class record") << false
                                  << QStringLiteral("\"VX_StaleTest\": class \"Box\" refused: it lies in the code "
                                                    "of a plug-in image that crashed");
}

void tst_StaleRuns::recordOfCrashedImageNotAdopted()
{
    QFETCH(bool, device);
    QFETCH(QString, refusal);
    MessageRecorder log;
    vxstale_probe_t* old = nullptr;
    AppLibrary* lib = crashWithReaderAndRestart(QStringLiteral("own"), &old);
    QVERIFY(lib && old);
    vxstale_probe_t* fresh = runningProbe(lib);
    QVERIFY(fresh && fresh != old && fresh->device != old->device && fresh->own_classes != old->own_classes);
    // An image that ran before without crashing starts again: counted from here.
    const int oldCalls = old->device_calls + old->class_calls;
    auto handOver = [&](vxstale_probe_t* from) {
        if (device) {
            fresh->announce = from->device;
        } else {
            fresh->class_list = from->own_classes;
            fresh->refresh_classes = 1;
        }
    };
    auto adopted = [&] {
        return device ? lib->findChildren<AppDevice*>().size() : lib->classes().size();
    };

    handOver(old);
    settle(lib, fresh);
    QCOMPARE(adopted(), 0);
    QCOMPARE(log.count(refusal), 1);

    handOver(fresh);
    notifyAndWait(lib, fresh);
    QTRY_COMPARE_WITH_TIMEOUT(adopted(), 1, 20000);
    if (device)
        QTRY_VERIFY_WITH_TIMEOUT(fresh->device_calls.load() > 0, 20000);
    QCOMPARE(old->device_calls.load() + old->class_calls.load(), oldCalls);
    QCOMPARE(log.count(refusal), 1);
    QVERIFY(runsBound(lib));
    old->go = 1;
    QTRY_VERIFY_WITH_TIMEOUT(old->reader_done.load(), 20000);
}

// The shipped Logic plug-in with a layout's worth of objects crashes and is
// started again, cycle after cycle: each start ends Running with every
// object bound, also when the thread's finished() is taken before the
// thread's own crash report.
void tst_StaleRuns::logicCrashRestartCycles_data()
{
    QTest::addColumn<bool>("finishedFirst");
    QTest::newRow("as the event loop takes them") << false;
    QTest::newRow("finished() before the crash report") << true;
}

void tst_StaleRuns::logicCrashRestartCycles()
{
    QFETCH(bool, finishedFirst);
    // A sanitized build runs the same cycles, fewer of them.
    const int objects = VX_SLOW_BUILD ? 100 : 200;
    const int cycles = VX_SLOW_BUILD ? 40 : 200;
    QVERIFY(QFileInfo::exists(logicPlugin()));
    MessageRecorder log;
    AppState::setFolderOverride(QFileInfo(logicPlugin()).absolutePath(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    std::vector<std::unique_ptr<AppInstance>> instances;
    for (int i = 0; i < objects; ++i) {
        instances.emplace_back(new AppInstance(QStringLiteral("VX_Logic/LogicBox")));
        instances.back()->init();
    }
    QPointer<AppLibrary> lib = makeLibrary(logicPlugin(), &root);
    auto allBound = [&] {
        if (!runsBound(lib))
            return false;
        for (const auto& inst : instances) {
            if (!inst->id.hasLibObject())
                return false;
        }
        return true;
    };
    lib->start();
    QVERIFY(QTest::qWaitFor(allBound, 30000));

    for (int cycle = 0; cycle < cycles; ++cycle) {
        const unsigned crashes = lib->crashCount;
        AppLibraryThread* thread = lib->libThread();
        QMetaObject::invokeMethod(
            thread->libLibrary(), [] { std::raise(SIGSEGV); }, Qt::QueuedConnection);
        if (finishedFirst) {
            // Taken as the window's loop may take it: Qt's finished() ahead of
            // the report the thread queued before it ended.
            QVERIFY(thread->wait(30000));
            lib->threadFinished();
        }
        QVERIFY2(QTest::qWaitFor([&] { return !lib->libThread() && lib->crashCount == crashes + 1; }, 30000),
                 qPrintable(QStringLiteral("cycle %1").arg(cycle)));
        QCOMPARE(lib->state(), AppLibrary::Stopped);
        QVERIFY(lib->request(AppLibrary::Load));
        QVERIFY2(QTest::qWaitFor(allBound, 30000), qPrintable(QStringLiteral("cycle %1").arg(cycle)));
    }
    QCOMPARE(log.count(QStringLiteral("cannot go from state")), 0);
    QCOMPARE(lib->crashCount.load(), unsigned(cycles));
    for (const auto& inst : instances)
        inst->term();
}

QTEST_MAIN(tst_StaleRuns)
#include "tst_staleruns.moc"
