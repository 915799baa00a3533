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
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "AppDevice.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "KeptImages.h"
#include "MainWindow.h"
#include "PluginFileCheck.h"
#include "PluginInfo.h"
#include "RunningImage.h"
#include "UniqueSymbols.h"
#include "VX_HidTestBackend.h"
#include "vx_crashtest_probe.h"
#include "vx_unloadtest_probe.h"

namespace {

QString unloadPlugin()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/unload/VX_UnloadTest.so");
}

// The same plug-in built with g++'s defaults: GNU unique symbols.
QString uniquePlugin()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/unload/VX_UniqueTest.so");
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The built plug-in at another revision, signed, put in place by a rename
// as an update puts it; false when that failed.
bool writeRevision(const QString& from, const QString& to, int revision)
{
    QByteArray bytes = readFile(from);
    const int at = bytes.indexOf("<rev>001</rev>");
    if (at < 0 || revision < 1 || revision > 999)
        return false;
    bytes.replace(at + 5, 3, QByteArray::number(revision).rightJustified(3, '0'));
    const QString part = to + QStringLiteral(".part");
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return false;
    out.close();
    PluginInfo info;
    info.read(QFileInfo(part));
    if (!info.buildSignature().isEmpty() || !info.writeSignature().isEmpty())
        return false;
    return ::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) == 0;
}

bool canCreateIn(const QString& folder)
{
    QFile probe(folder + QStringLiteral("/.probe"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    probe.remove();
    return true;
}

void setImmutable(const QString& folder, bool on)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0)
        ::close(fd);
}

// Nothing can be made in the folder, by root neither; false where that
// cannot be had.
bool makeUnwritable(const QString& folder)
{
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    if (canCreateIn(folder))
        setImmutable(folder, true);
    return !canCreateIn(folder);
}

void makeWritable(const QString& folder)
{
    setImmutable(folder, false);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The copies the folder holds, by the clean-up's own form.
QStringList copiesIn(const QString& folder)
{
    QStringList copies;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (PluginFileCheck::isCopyName(name))
            copies << name;
    }
    return copies;
}

// A process number that was in use and is no more.
qint64 endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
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
    void restartAfterCrash_data();
    void restartAfterCrash();
    void keptImagesStayWithinTheirBound_data();
    void keptImagesStayWithinTheirBound();
    void imageFileStaysWhileMapped();
    void copyReplacedBeforeItsLoad();
    void staleCopyNames_data();
    void staleCopyNames();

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
    // Beside the files lie only the copies the images kept are mapped from.
    const QString folder = QFileInfo(unloadPlugin()).absolutePath();
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!name.startsWith(QLatin1Char('.')) || PluginFileCheck::isCopyName(name), qPrintable(name));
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

void tst_Unload::restartAfterCrash_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("holdingLock");
    // "fresh": a new image; "again": the crashed image runs again; or the
    // watchdog's verdict on a start that never comes up.
    QTest::addColumn<QString>("comesUp");
    QTest::newRow("g++ defaults") << uniquePlugin() << true << false << "fresh";
    QTest::newRow("folder not writable") << unloadPlugin() << false << false << "again";
    QTest::newRow("g++ defaults, folder not writable") << uniquePlugin() << false << false << "again";
    // Last: the lock stays held, and every image of the plug-in in this
    // process binds to it (unique symbols are the process's, by name).
    QTest::newRow("g++ defaults, crash holding its unique lock") << uniquePlugin() << true << true << "not responding";
}

// After a crash a plug-in built with g++'s defaults, or lying in a folder
// the program cannot write, starts again: in a fresh image where a copy
// can be made (sharing only its GNU unique objects with the crashed one),
// else in the crashed image with a new library object; the row says which.
// A start that never comes up is the watchdog's "not responding", with the
// window answering throughout.
void tst_Unload::restartAfterCrash()
{
    QFETCH(QString, plugin);
    QFETCH(bool, writable);
    QFETCH(bool, holdingLock);
    QFETCH(QString, comesUp);
    if (plugin == uniquePlugin() && !definesUniqueSymbol(plugin))
        QSKIP("This compiler makes no GNU unique symbol (only g++ does)");
    QTemporaryDir folder;
    const QString path = folder.filePath(QFileInfo(plugin).fileName());
    QVERIFY(QFile::copy(plugin, path));
    auto writableAgain = qScopeGuard([&] { makeWritable(folder.path()); });
    if (!writable && !makeUnwritable(folder.path()))
        QSKIP("No folder can be made unwritable here");
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    MessageRecorder log;
    AppLibrary* lib = makeLibrary(path, &root);
    lib->start();
    waitForRunning(lib);
    QSignalSpy released(lib, &AppLibrary::released);
    vxunload_probe_t* crashed = notifyWith(lib, 0, false, false, !holdingLock, holdingLock);
    QVERIFY(crashed);
    const int inits = crashed->init_calls;
    QTRY_VERIFY_WITH_TIMEOUT(released.count() >= 1, 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(lib->request(AppLibrary::Restart));
    if (comesUp == QLatin1String("not responding")) {
        // The window's watchdog seconds: the fresh image waits for the lock
        // the crashed one holds.
        QTRY_VERIFY_WITH_TIMEOUT((lib->watchdogSecond(), lib->state() == AppLibrary::Crashed), 30000);
        QCOMPARE(lib->error(), QStringLiteral("not responding"));
        QVERIFY(runningProbe(lib) != crashed);
        guiThreadAnswers();
        return;
    }
    waitForRunning(lib);
    vxunload_probe_t* now = runningProbe(lib);
    QVERIFY(now);
    if (comesUp == QLatin1String("fresh")) {
        QVERIFY(now != crashed);
        QCOMPARE(now->init_calls.load(), 1);
        QCOMPARE(crashed->init_calls.load(), inits);
        // One count for both images: the unique objects are shared.
        QCOMPARE(now->unique_starts.load(), crashed->unique_starts.load() + 1);
        QVERIFY2(lib->error().startsWith(QStringLiteral("started afresh, but sharing its GNU unique symbols")),
                 qPrintable(lib->error()));
    } else {
        QCOMPARE(now, crashed);
        QCOMPARE(now->init_calls.load(), inits + 1);
        QVERIFY2(lib->error().startsWith(QStringLiteral("runs again in the image that crashed")),
                 qPrintable(lib->error()));
        QVERIFY2(lib->error().endsWith(QStringLiteral("the program must be restarted to start it afresh")),
                 qPrintable(lib->error()));
    }
    QCOMPARE(log.count(QStringLiteral("refused")), 0);
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
}

void tst_Unload::keptImagesStayWithinTheirBound_data()
{
    QTest::addColumn<bool>("crashes");
    QTest::newRow("200 revision changes") << false;
    QTest::newRow("200 crash-restarts") << true;
}

// One file's images stay within the bound: past it a new revision leaves
// the last image running and the row says a restart brings it; a crashed
// image runs again and the row says a restart brings a fresh one. A
// revision still kept runs its own image again, whichever ran last.
void tst_Unload::keptImagesStayWithinTheirBound()
{
    QFETCH(bool, crashes);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("VX_UnloadTest.so"));
    QVERIFY(writeRevision(unloadPlugin(), path, 1));
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    AppLibrary* lib = makeLibrary(path, &root);
    const int bound = KeptImages::maxPerFile;
    const int maps = mappingCount();
    QHash<int, vxunload_probe_t*> probes;
    auto running = [&] {
        return QTest::qWaitFor(
            [&] { return lib->state() == AppLibrary::Running && lib->libThread() && lib->libThread()->libLibrary(); },
            10000);
    };
    lib->start();
    QVERIFY(running());
    for (int round = 2; round <= 201 && !QTest::currentTestFailed(); ++round) {
        vxunload_probe_t* before = runningProbe(lib);
        if (crashes) {
            before->crash_in_notify = 1;
            lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
            QVERIFY(QTest::qWaitFor([&] { return !lib->libThread(); }, 10000));
        } else {
            lib->stop();
            QVERIFY(QTest::qWaitFor([&] { return !lib->libThread(); }, 10000));
            probes.insert(lib->runningInfo().revision(), before);
            QVERIFY(writeRevision(unloadPlugin(), path, round));
        }
        QVERIFY(KeptImages::count(path) <= bound);
        QVERIFY2(lib->request(AppLibrary::Load), qPrintable(QString::number(round) + QLatin1Char(' ') + lib->error()));
        QVERIFY2(running(), qPrintable(QString::number(round) + QLatin1Char(' ') + lib->error()));
        const bool fresh = round <= bound;
        QCOMPARE(runningProbe(lib) != before, fresh);
        if (fresh)
            QCOMPARE(lib->error(), QString());
        else if (crashes)
            QVERIFY2(lib->error().startsWith(QStringLiteral("runs again in the image that crashed")),
                     qPrintable(lib->error()));
        else
            QCOMPARE(lib->error(), QStringLiteral("the program must be restarted to run revision %1").arg(round));
    }
    QCOMPARE(KeptImages::count(path), bound);
    QVERIFY(copiesIn(folder.path()).size() <= bound);
    // A mapping a start would be hundreds.
    const int grown = mappingCount() - maps;
    QVERIFY2(grown < 15 * bound, qPrintable(QString::number(grown)));
    if (crashes) {
        lib->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
        return;
    }
    // Back to a revision kept before the last: its own image runs.
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QVERIFY(writeRevision(unloadPlugin(), path, 3));
    QVERIFY(lib->request(AppLibrary::Load));
    QVERIFY(running());
    QCOMPARE(runningProbe(lib), probes.value(3));
    QCOMPARE(lib->runningInfo().revision(), 3);
    QCOMPARE(lib->error(), QString());
    QCOMPARE(KeptImages::count(path), bound);
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
}

// The plug-in's code has a file while its image is mapped: the hidden
// copy of the checked bytes it was loaded from, which dladdr (and so a
// debugger or a profiler) names, kept after an Unload and a crash, left
// alone by the scan of the same process and removed by the window's end.
void tst_Unload::imageFileStaysWhileMapped()
{
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
    QPointer<AppLibrary> lib;
    startWindowWith(unloadPlugin(), folder, window, lib);
    if (QTest::currentTestFailed())
        return;
    auto named = [&] {
        Dl_info where;
        const auto code = reinterpret_cast<void*>(lib->library()->resolve("vx_create"));
        return code && ::dladdr(code, &where) && where.dli_fname ? QString::fromLocal8Bit(where.dli_fname) : QString();
    };
    const QString first = named();
    QCOMPARE(QFileInfo(first).canonicalPath(), QFileInfo(folder.path()).canonicalFilePath());
    QVERIFY2(PluginFileCheck::isCopyName(QFileInfo(first).fileName()), qPrintable(first));
    QCOMPARE(readFile(first), readFile(unloadPlugin()));

    vxunload_probe_t* probe = notifyWith(lib, 0, false, false, true);
    QVERIFY(probe);
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QVERIFY(QFile::exists(first));
    lib->start();
    waitForRunning(lib);
    const QString second = named();
    QVERIFY(second != first);
    QVERIFY(QFile::exists(first) && QFile::exists(second));
    PluginFileCheck::removeStaleCopies(folder.path());
    QCOMPARE(copiesIn(folder.path()).size(), 2);

    MessageRecorder log;
    quitsInOrder(*window, lib, log);
    QCOMPARE(copiesIn(folder.path()), QStringList());
    window.reset();
    setAppHost(nullptr);
}

// A file renamed over the copy a start made, before its load: the start
// says the file changed while it was loaded, and the next Load runs the
// plug-in. The loader is held (as in startRunsTheCheckedBytes) until the
// copy is replaced.
void tst_Unload::copyReplacedBeforeItsLoad()
{
    QTemporaryDir folder;
    const QString path = copyPlugin(QStringLiteral("VX_CrashA"), folder.path());
    QVERIFY(!path.isEmpty());
    const QString other = folder.filePath(QStringLiteral(".other.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/loader/vx_ctormark.so"), other));
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    AppLibrary* lib = makeLibrary(path, &root);
    // A crash first: the start after it makes a copy without asking the
    // loader anything on this thread.
    QVERIFY(lib->request(AppLibrary::Load));
    waitForRunning(lib);
    auto probe = reinterpret_cast<vxcrash_probe_fn>(resolveRunning(lib, "vxcrash_probe"));
    QVERIFY(probe);
    probe()->crash_in_notify = SIGSEGV;
    lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    const QStringList before = copiesIn(folder.path());

    int toTest[2];
    int toGate[2];
    QCOMPARE(::pipe2(toTest, O_CLOEXEC), 0);
    QCOMPARE(::pipe2(toGate, O_CLOEXEC), 0);
    qputenv("VXG_SIGNAL_FD", QByteArray::number(toTest[1]));
    qputenv("VXG_WAIT_FD", QByteArray::number(toGate[0]));
    qputenv("VXM_MARK_FILE", QFile::encodeName(folder.filePath(QStringLiteral("constructed"))));
    // A file of its own: one the process loaded already runs no constructor.
    const QByteArray gate = QFile::encodeName(folder.filePath(QStringLiteral(".gate.so")));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/loader/vx_loadergate.so"), QFile::decodeName(gate)));
    std::thread holder([&gate] { ::dlopen(gate.constData(), RTLD_NOW); });
    char c = 0;
    QCOMPARE(::read(toTest[0], &c, 1), ssize_t(1));
    const QByteArray otherName = QFile::encodeName(other);
    const QString dir = folder.path();
    std::thread swapper([&] {
        QStringList made;
        while ((made = copiesIn(dir)).size() == before.size())
            std::this_thread::yield();
        for (const QString& name : qAsConst(made)) {
            if (!before.contains(name))
                ::rename(otherName.constData(), QFile::encodeName(dir + QLatin1Char('/') + name).constData());
        }
        ::write(toGate[1], "x", 1);
    });
    const bool started = lib->request(AppLibrary::Load);
    swapper.join();
    holder.join();
    qunsetenv("VXG_SIGNAL_FD");
    qunsetenv("VXG_WAIT_FD");
    qunsetenv("VXM_MARK_FILE");
    for (int fd : {toTest[0], toTest[1], toGate[0], toGate[1]})
        ::close(fd);
    QVERIFY(started);
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QVERIFY(lib->state() != AppLibrary::Running);
    QCOMPARE(lib->error(),
             QStringLiteral("its file changed while it was being loaded: Load starts it from the file as it is now"));
    QCOMPARE(copiesIn(folder.path()), before);

    QVERIFY(lib->request(AppLibrary::Load));
    waitForRunning(lib);
    QVERIFY(runningImageHolds(lib, "<id>VX_CrashA</id>"));
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
}

void tst_Unload::staleCopyNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    const QString ended = QString::number(endedProcess());
    const QString own = QString::number(qint64(::getpid()));
    QTest::newRow("left by an ended run") << QStringLiteral(".VX_A.so.vximage-%1-3").arg(ended) << true;
    QTest::newRow("this run's own") << QStringLiteral(".VX_A.so.vximage-%1-3").arg(own) << false;
    QTest::newRow("a user's file") << QStringLiteral(".notes.vximage-backup") << false;
    QTest::newRow("no number") << QStringLiteral(".VX_A.so.vximage-%1-").arg(ended) << false;
    QTest::newRow("more after it") << QStringLiteral(".VX_A.so.vximage-%1-3.bak").arg(ended) << false;
    QTest::newRow("not hidden") << QStringLiteral("VX_A.so.vximage-%1-3").arg(ended) << false;
}

// The scan removes what an ended run left, by the exact form of a copy's
// name, and nothing else.
void tst_Unload::staleCopyNames()
{
    QFETCH(QString, name);
    QFETCH(bool, removed);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    PluginFileCheck::removeStaleCopies(folder.path());
    QCOMPARE(!QFile::exists(path), removed);
}

QTEST_MAIN(tst_Unload)

#include "tst_unload.moc"
