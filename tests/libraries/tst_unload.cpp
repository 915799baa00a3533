#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "AppDevice.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "RunningImage.h"
#include "VX_HidTestBackend.h"
#include "vx_crashtest_probe.h"
#include "vx_unloadtest_probe.h"

namespace {

QString unloadPlugin()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/unload/VX_UnloadTest.so");
}

// The knobs of the image the library runs, reached without a hold of the
// test's own; every image stays mapped for the process's life.
vxunload_probe_t* runningProbe(AppLibrary* lib)
{
    QLibrary* image = lib ? lib->library() : nullptr;
    auto probe = image ? reinterpret_cast<vxunload_probe_fn>(image->resolve("vxunload_probe")) : nullptr;
    return probe ? probe() : nullptr;
}

// Some descriptor of this process names the file.
bool openHere(const QByteArray& path)
{
    const QString fds = QStringLiteral("/proc/self/fd");
    for (const QString& fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, int(n)) == path)
            return true;
    }
    return false;
}

int mappingCount()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll().count('\n') : -1;
}

int descriptorCount()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

int lineIndex(const QStringList& lines, const QString& part)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(part))
            return i;
    }
    return -1;
}

} // namespace

class tst_Unload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void qtWorkLeftAtTheEnd_data();
    void qtWorkLeftAtTheEnd();
    void quitWithQtWorkLeft();
    void shippedDriverRestartsWithADeviceGone();
    void ownThreadAndStaticDestructorAtUnload();
    void unloadLoadCyclesStayFlat();
    void translatorBesideThePlugin();
    // Last: crashed images stay mapped for the rest of the process.
    void crashHoldingALockThenRestart();
    void startRunsTheCheckedBytes();
    void lowDescriptorLimitRunsEachOwnPlugin();
    void crashWithOwnThreadRunning();

private:
    // The unload test plug-in from its build folder, started on a library of the test's own.
    AppLibrary* startUnloadLibrary();
    void waitForRunning(AppLibrary* l);
    // Sets the knobs and has the plug-in act on them in its obj_notify.
    vxunload_probe_t* notifyWith(AppLibrary* l, int timerMs, bool deleteLater, bool ownThread, bool crash,
                                 bool crashHoldingLock = false);
    void guiThreadAnswers();
    // The window started on a copy of the plug-in file in folder, with that
    // plug-in, enabled, its only library (lib), running.
    void startWindowWith(const QString& plugin, const QTemporaryDir& folder, std::unique_ptr<MainWindow>& window,
                         QPointer<AppLibrary>& lib);
    // The window's quit ends with every library gone and nothing said wrong.
    void quitsInOrder(MainWindow& window, const QPointer<AppLibrary>& lib, const MessageRecorder& log);

    QObject root;
    std::unique_ptr<AppState> state;
};

void tst_Unload::initTestCase()
{
    qRegisterMetaType<AppLibrary::ReleaseReason>();
    AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
        return r.defaultButton != QMessageBox::NoButton ? r.defaultButton : QMessageBox::Ok;
    });
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QVERIFY(QFileInfo::exists(unloadPlugin()));
    QSettings().clear();
}

void tst_Unload::cleanup()
{
    qDeleteAll(root.children());
    state.reset();
    QSettings().clear();
}

AppLibrary* tst_Unload::startUnloadLibrary()
{
    AppState::setFolderOverride(QFileInfo(unloadPlugin()).absolutePath(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    AppLibrary* lib = makeLibrary(unloadPlugin(), &root);
    lib->start();
    return lib;
}

void tst_Unload::waitForRunning(AppLibrary* l)
{
    QTRY_VERIFY_WITH_TIMEOUT(l->state() == AppLibrary::Running && l->libThread() && l->libThread()->libLibrary(),
                             10000);
}

vxunload_probe_t* tst_Unload::notifyWith(AppLibrary* l, int timerMs, bool deleteLater, bool ownThread, bool crash,
                                         bool crashHoldingLock)
{
    vxunload_probe_t* probe = runningProbe(l);
    if (!probe)
        return nullptr;
    probe->timer_ms = timerMs;
    probe->delete_later_in_term = deleteLater ? 1 : 0;
    probe->own_thread = ownThread ? 1 : 0;
    probe->crash_in_notify = crash ? 1 : 0;
    probe->crash_holding_lock = crashHoldingLock ? 1 : 0;
    crash = crash || crashHoldingLock;
    const int seen = probe->notify_calls;
    l->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    if (!crash && !QTest::qWaitFor([&] { return probe->notify_calls > seen; }, 10000))
        return nullptr;
    return probe;
}

void tst_Unload::guiThreadAnswers()
{
    bool answered = false;
    QTimer::singleShot(0, this, [&answered] { answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
}

void tst_Unload::startWindowWith(const QString& plugin, const QTemporaryDir& folder,
                                 std::unique_ptr<MainWindow>& window, QPointer<AppLibrary>& lib)
{
    const QString name = QFileInfo(plugin).completeBaseName();
    QVERIFY(QFile::copy(plugin, folder.filePath(QFileInfo(plugin).fileName())));
    QSettings().setValue(QStringLiteral("plugins/%1/enabled").arg(name), true);
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    window = std::make_unique<MainWindow>();
    window->trayDisabled = true;
    setAppHost(window.get());
    stepTo(*window, MainWindow::RunWelcome);
    QCOMPARE(window->libraries().size(), 1);
    lib = window->libraries().first();
    waitForRunning(lib);
}

void tst_Unload::quitsInOrder(MainWindow& window, const QPointer<AppLibrary>& lib, const MessageRecorder& log)
{
    window.term();
    QCOMPARE(window.runStateValue(), int(MainWindow::RunQuit));
    QVERIFY(!lib);
    QCOMPARE(log.count(QStringLiteral("All plugins unloaded")), 1);
    QCOMPARE(log.count(QStringLiteral("Exception")), 0);
    QCOMPARE(log.count(QStringLiteral("not responding")), 0);
    QCOMPARE(log.count(QStringLiteral("still")), 0);
}

void tst_Unload::qtWorkLeftAtTheEnd_data()
{
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<bool>("deleteLater");
    QTest::addColumn<int>("request");
    QTest::newRow("pending timer, unload") << 600000 << false << int(AppLibrary::Unload);
    QTest::newRow("deleteLater in obj_term, unload") << 0 << true << int(AppLibrary::Unload);
    QTest::newRow("pending timer, restart") << 600000 << false << int(AppLibrary::Restart);
    QTest::newRow("both, restart") << 600000 << true << int(AppLibrary::Restart);
}

// The plug-in leaves a pending timer or a deferred delete on its library
// thread: QThread's own end runs or drops them after run() has returned,
// and only then is the file unloaded. The program goes on.
void tst_Unload::qtWorkLeftAtTheEnd()
{
    QFETCH(int, timerMs);
    QFETCH(bool, deleteLater);
    QFETCH(int, request);
    MessageRecorder log;
    AppLibrary* lib = startUnloadLibrary();
    waitForRunning(lib);
    QVERIFY(notifyWith(lib, timerMs, deleteLater, false, false));

    QSignalSpy released(lib, &AppLibrary::released);
    QVERIFY(lib->request(AppLibrary::Request(request)));
    QTRY_VERIFY_WITH_TIMEOUT(released.count() >= 1, 10000);
    guiThreadAnswers();
    QCOMPARE(log.count(QStringLiteral("Exception")), 0);
    QCOMPARE(log.count(QStringLiteral("timer fired")), 0);
    QCOMPARE(log.count(QStringLiteral("VX_UnloadTest: helper destroyed")), deleteLater ? 1 : 0);
    QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" unloading")), 1);
    if (deleteLater) {
        // The plug-in's code ran while its file was still there.
        const QStringList lines = log.lines();
        QVERIFY(lineIndex(lines, QStringLiteral("helper destroyed"))
                < lineIndex(lines, QStringLiteral("\"VX_UnloadTest\" unloading")));
    }
    // Its image stays mapped, and a start of the unchanged file runs it again.
    QVERIFY(lib->imageStillMapped());

    if (request == AppLibrary::Restart) {
        waitForRunning(lib);
        QVERIFY(log.count(QStringLiteral("starts again in the image its last run left mapped")) >= 1);
        QVERIFY(lib->libThread());
        lib->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
        QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" unloading")), 2);
    }
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(!lib->library());
    guiThreadAnswers();
}

// The window's quit with such a plug-in running ends in order.
void tst_Unload::quitWithQtWorkLeft()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("VX_UnloadTest.so"));
    MessageRecorder log;
    std::unique_ptr<MainWindow> window;
    QPointer<AppLibrary> lib;
    startWindowWith(unloadPlugin(), folder, window, lib);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(notifyWith(lib, 600000, true, false, false));

    quitsInOrder(*window, lib, log);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(log.count(QStringLiteral("VX_UnloadTest: helper destroyed")), 1);
    window.reset();
    setAppHost(nullptr);
}

// The shipped 160x43 driver deletes a device that went offline later, on
// its library thread: gone just before a restart, that delete may still be
// pending when the loop ends. Each restart and the quit end in order.
void tst_Unload::shippedDriverRestartsWithADeviceGone()
{
    VX_HidTestBackend backend;
    QTemporaryDir folder;
    MessageRecorder log;
    std::unique_ptr<MainWindow> window;
    QPointer<AppLibrary> lib;
    startWindowWith(QStringLiteral(VX_BIN_DIR "/VX_Lg160x43.so"), folder, window, lib);
    if (QTest::currentTestFailed())
        return;
    for (int round = 0; round < 3; ++round) {
        const QString device = backend.addDevice(0x046D, 0xC22E, QStringLiteral("G15 Keyboard"), QStringLiteral("SN9"));
        QTRY_VERIFY_WITH_TIMEOUT(!lib->findChildren<AppDevice*>().isEmpty(), 10000);
        QSignalSpy released(lib, &AppLibrary::released);
        backend.removeDevice(device);
        QVERIFY(lib->request(AppLibrary::Restart));
        QTRY_VERIFY_WITH_TIMEOUT(released.count() == 1, 10000);
        waitForRunning(lib);
        guiThreadAnswers();
    }
    quitsInOrder(*window, lib, log);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(log.count(QStringLiteral("\"VX_Lg160x43\" unloading")), 4);
    window.reset();
    setAppHost(nullptr);
}

// A thread of the plug-in's own is in its code when the library thread
// crashes: the image stays mapped, that thread goes on, and a restart runs
// in a fresh image of the file, with its static data set up anew.
void tst_Unload::crashWithOwnThreadRunning()
{
    MessageRecorder log;
    AppLibrary* lib = startUnloadLibrary();
    waitForRunning(lib);
    QSignalSpy released(lib, &AppLibrary::released);
    vxunload_probe_t* probe = notifyWith(lib, 600000, false, true, true);
    QVERIFY(probe);
    QTRY_VERIFY_WITH_TIMEOUT(released.count() >= 1, 10000);
    const int reusedBefore = log.count(QStringLiteral("starts again in the image"));
    QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" caused a segmentation violation")), 1);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(lib->crashCount.load(), 1u);
    QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" stays mapped until the program ends")), 1);
    QCOMPARE(log.count(QStringLiteral("unloading")), 0);
    QVERIFY(lib->imageStillMapped());

    // Its own thread still runs its code.
    QTRY_VERIFY_WITH_TIMEOUT(probe->own_running.load(), 10000);
    const long laps = probe->laps;
    QTRY_VERIFY_WITH_TIMEOUT(probe->laps.load() > laps + 20, 10000);
    guiThreadAnswers();

    lib->start();
    waitForRunning(lib);
    QCOMPARE(log.count(QStringLiteral("starts again in the image")), reusedBefore);
    vxunload_probe_t* fresh = runningProbe(lib);
    QVERIFY(fresh && fresh != probe);
    QCOMPARE(fresh->init_calls.load(), 1);
    QCOMPARE(fresh->own_running.load(), 0);
    // Nothing of the copy it was loaded from is left beside the file.
    QCOMPARE(QDir(QFileInfo(unloadPlugin()).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(lib->imageStillMapped());
    QCOMPARE(log.count(QStringLiteral("Exception")), 0);
    QVERIFY(probe->own_running.load());

    probe->stop_own = 1;
    QTRY_VERIFY_WITH_TIMEOUT(!probe->own_running.load(), 10000);
}

// A plain thread of the plug-in's own loops in its code, and its static
// destructors would wait 30 s: an Unload lets go of it without unmapping
// anything or running those destructors, and a Load of the unchanged file
// runs the same image again.
void tst_Unload::ownThreadAndStaticDestructorAtUnload()
{
    qputenv("VXU_SLOW_STATIC_DTOR", "1");
    MessageRecorder log;
    AppLibrary* lib = startUnloadLibrary();
    waitForRunning(lib);
    vxunload_probe_t* probe = notifyWith(lib, 0, false, true, false);
    QVERIFY(probe);
    const int inits = probe->init_calls;
    QTRY_VERIFY_WITH_TIMEOUT(probe->own_running.load(), 10000);
    for (int round = 0; round < 2; ++round) {
        QSignalSpy released(lib, &AppLibrary::released);
        QVERIFY(lib->request(round == 0 ? AppLibrary::Unload : AppLibrary::Restart));
        QTRY_VERIFY_WITH_TIMEOUT(released.count() >= 1, 10000);
        guiThreadAnswers();
        const long laps = probe->laps;
        QTRY_VERIFY_WITH_TIMEOUT(probe->laps.load() > laps + 20, 10000);
        if (round == 0)
            lib->start();
        waitForRunning(lib);
        QCOMPARE(runningProbe(lib), probe);
    }
    QCOMPARE(probe->init_calls.load(), inits + 2);
    QCOMPARE(log.count(QStringLiteral("Exception")), 0);
    probe->stop_own = 1;
    QTRY_VERIFY_WITH_TIMEOUT(!probe->own_running.load(), 10000);
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    qunsetenv("VXU_SLOW_STATIC_DTOR");
}

// Unload and Load of an unchanged file that did not crash cost nothing
// that grows.
void tst_Unload::unloadLoadCyclesStayFlat()
{
    AppLibrary* lib = startUnloadLibrary();
    waitForRunning(lib);
    // Waited for by qWaitFor's short steps, not QTRY's 50 ms ones, which
    // made a thousand cycles take minutes.
    auto cycle = [&] {
        QSignalSpy released(lib, &AppLibrary::released);
        lib->stop();
        QVERIFY(QTest::qWaitFor([&] { return released.count() >= 1; }, 10000));
        lib->start();
        QVERIFY(QTest::qWaitFor(
            [&] { return lib->state() == AppLibrary::Running && lib->libThread() && lib->libThread()->libLibrary(); },
            10000));
    };
    for (int i = 0; i < 20; ++i)
        cycle();
    const int inits = runningProbe(lib)->init_calls;
    const int maps = mappingCount();
    const int fds = descriptorCount();
    for (int i = 0; i < 1000 && !QTest::currentTestFailed(); ++i)
        cycle();
    // A mapping a cycle would be a thousand; the allocator may still map a
    // region of its own now and then (a sanitizer's does).
    const int grown = mappingCount() - maps;
    QVERIFY2(grown < 10, qPrintable(QString::number(grown)));
    QCOMPARE(descriptorCount(), fds);
    QCOMPARE(runningProbe(lib)->init_calls.load(), inits + 1000);
}

// A plug-in built with the default runpath finds the translation library
// beside itself, as the program's folder holds it.
void tst_Unload::translatorBesideThePlugin()
{
    QTemporaryDir folder;
    const QString plugin = folder.filePath(QStringLiteral("VX_TranslatorOrigin.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/translator/origin/VX_TranslatorOrigin.so"), plugin));
    QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/libvx_simpletranslator.so"),
                        folder.filePath(QStringLiteral("libvx_simpletranslator.so"))));
    MessageRecorder log;
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    AppLibrary* lib = makeLibrary(plugin, &root);
    lib->start();
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running || !lib->libThread(), 10000);
    QVERIFY2(lib->state() == AppLibrary::Running, qPrintable(lib->error()));
    // What the loader took its folder from is the plug-in's folder.
    Dl_info where;
    QVERIFY(::dladdr(reinterpret_cast<void*>(lib->library()->resolve("vx_create")), &where));
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(where.dli_fname)).absolutePath(), QFileInfo(plugin).absolutePath());
    QCOMPARE(log.count(QStringLiteral("failed to load")), 0);
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
}

// The plug-in crashes holding a lock of its own that its obj_init takes: a
// restart runs in a fresh image, whose lock is free, and reaches Running.
void tst_Unload::crashHoldingALockThenRestart()
{
    MessageRecorder log;
    AppLibrary* lib = startUnloadLibrary();
    waitForRunning(lib);
    QSignalSpy released(lib, &AppLibrary::released);
    vxunload_probe_t* crashed = notifyWith(lib, 0, false, false, false, true);
    QVERIFY(crashed);
    const int inits = crashed->init_calls;
    QTRY_VERIFY_WITH_TIMEOUT(released.count() >= 1, 10000);
    QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" caused a segmentation violation")), 1);
    QVERIFY(lib->request(AppLibrary::Restart));
    waitForRunning(lib);
    vxunload_probe_t* fresh = runningProbe(lib);
    QVERIFY(fresh && fresh != crashed);
    QCOMPARE(fresh->init_calls.load(), 1);
    QCOMPARE(crashed->init_calls.load(), inits);
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
}

// A file put at the plug-in's path after the start checked it runs none of
// its code: the loader is held (by a static constructor of another library)
// from before the check until the file is replaced.
void tst_Unload::startRunsTheCheckedBytes()
{
    QTemporaryDir folder;
    const QString path = copyPlugin(QStringLiteral("VX_CrashA"), folder.path());
    QVERIFY(!path.isEmpty());
    const QString other = folder.filePath(QStringLiteral(".other.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/loader/vx_ctormark.so"), other));
    const QString mark = folder.filePath(QStringLiteral("constructed"));
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    AppLibrary* lib = makeLibrary(path, &root);

    int toTest[2];
    int toGate[2];
    QCOMPARE(::pipe2(toTest, O_CLOEXEC), 0);
    QCOMPARE(::pipe2(toGate, O_CLOEXEC), 0);
    qputenv("VXG_SIGNAL_FD", QByteArray::number(toTest[1]));
    qputenv("VXG_WAIT_FD", QByteArray::number(toGate[0]));
    qputenv("VXM_MARK_FILE", QFile::encodeName(mark));
    std::thread holder([] { ::dlopen(VX_TEST_PLUGIN_DIR "/loader/vx_loadergate.so", RTLD_NOW); });
    char c = 0;
    QCOMPARE(::read(toTest[0], &c, 1), ssize_t(1));
    // Once the start holds the checked file open, the other takes its place.
    const QByteArray encoded = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    const QByteArray otherName = QFile::encodeName(other);
    std::thread swapper([&] {
        while (!openHere(encoded))
            std::this_thread::yield();
        ::rename(otherName.constData(), encoded.constData());
        ::write(toGate[1], "x", 1);
    });
    const bool started = lib->request(AppLibrary::Load);
    swapper.join();
    holder.join();
    qunsetenv("VXG_SIGNAL_FD");
    qunsetenv("VXG_WAIT_FD");
    for (int fd : {toTest[0], toTest[1], toGate[0], toGate[1]})
        ::close(fd);
    QVERIFY(started);
    waitForRunning(lib);
    qunsetenv("VXM_MARK_FILE");
    QVERIFY(!QFile::exists(mark));
    QVERIFY(runningImageHolds(lib, "<id>VX_CrashA</id>"));
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
}

// With a descriptor limit of 200 (as under "ulimit -n 200"), two plug-ins
// unloaded and loaded again, and started afresh after a crash, each run
// their own code: no name of one image is handed out for the other's file.
void tst_Unload::lowDescriptorLimitRunsEachOwnPlugin()
{
    struct rlimit before;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(200, before.rlim_max);
    QVERIFY(descriptorCount() < 150);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });

    QTemporaryDir folder;
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    const QStringList names{QStringLiteral("VX_CrashA"), QStringLiteral("VX_CrashB")};
    QList<AppLibrary*> libs;
    for (const QString& name : names) {
        const QString path = copyPlugin(name, folder.path());
        QVERIFY(!path.isEmpty());
        libs << makeLibrary(path, &root);
    }
    for (int round = 0; round < 4; ++round) {
        for (AppLibrary* lib : libs)
            QVERIFY(lib->request(AppLibrary::Load));
        for (int i = 0; i < libs.size(); ++i) {
            waitForRunning(libs[i]);
            QVERIFY2(runningImageHolds(libs[i], "<id>" + names[i].toLatin1() + "</id>"), qPrintable(names[i]));
            auto probe = reinterpret_cast<vxcrash_probe_fn>(resolveRunning(libs[i], "vxcrash_probe"));
            QVERIFY(probe);
            QVERIFY(probe()->create_calls.load() >= 1);
        }
        // Every other round the first crashes: its next start maps a copy.
        if (round % 2 == 0) {
            auto probe = reinterpret_cast<vxcrash_probe_fn>(resolveRunning(libs[0], "vxcrash_probe"));
            probe()->crash_in_notify = SIGSEGV;
            libs[0]->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
            QTRY_VERIFY_WITH_TIMEOUT(!libs[0]->libThread(), 10000);
        }
        for (AppLibrary* lib : libs) {
            lib->stop();
            QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
        }
    }
}

QTEST_MAIN(tst_Unload)

#include "tst_unload.moc"
