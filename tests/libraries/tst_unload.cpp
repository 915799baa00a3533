#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <dlfcn.h>

#include "AppDevice.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "VX_HidTestBackend.h"
#include "vx_unloadtest_probe.h"

namespace {

QString unloadPlugin()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/unload/VX_UnloadTest.so");
}

// The knobs of the image the library thread mapped, reached without a hold
// of the test's own: the file is unloaded as soon as the library lets go.
vxunload_probe_t* mappedProbe(const QString& path)
{
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto probe = reinterpret_cast<vxunload_probe_fn>(::dlsym(handle, "vxunload_probe"));
    vxunload_probe_t* knobs = probe ? probe() : nullptr;
    ::dlclose(handle);
    return knobs;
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
    // Last: the crashed image stays mapped for the rest of the process.
    void crashWithOwnThreadRunning();

private:
    // The unload test plug-in from its build folder, started on a library of the test's own.
    AppLibrary* startUnloadLibrary();
    void waitForRunning(AppLibrary* l);
    // Sets the knobs and has the plug-in act on them in its obj_notify.
    vxunload_probe_t* notifyWith(AppLibrary* l, const QString& path, int timerMs, bool deleteLater, bool ownThread,
                                 bool crash);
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

vxunload_probe_t* tst_Unload::notifyWith(AppLibrary* l, const QString& path, int timerMs, bool deleteLater,
                                         bool ownThread, bool crash)
{
    vxunload_probe_t* probe = mappedProbe(path);
    if (!probe)
        return nullptr;
    probe->timer_ms = timerMs;
    probe->delete_later_in_term = deleteLater ? 1 : 0;
    probe->own_thread = ownThread ? 1 : 0;
    probe->crash_in_notify = crash ? 1 : 0;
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
    QVERIFY(notifyWith(lib, unloadPlugin(), timerMs, deleteLater, false, false));

    QSignalSpy released(lib, &AppLibrary::threadReleased);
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
    // Nothing else holds the file: it is really gone, and a start maps it afresh.
    QVERIFY(!lib->imageStillMapped());
    QCOMPARE(log.count(QStringLiteral("starts again in the image")), 0);

    if (request == AppLibrary::Restart) {
        waitForRunning(lib);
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
    QVERIFY(notifyWith(lib, path, 600000, true, false, false));

    quitsInOrder(*window, lib, log);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(log.count(QStringLiteral("VX_UnloadTest: helper destroyed")), 1);
    window.reset();
    setAppHost(nullptr);
    QVERIFY(!mappedProbe(path));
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
        QSignalSpy released(lib, &AppLibrary::threadReleased);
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
// crashes: the file stays mapped, that thread goes on, and a restart runs
// a new thread in the same image, which is said.
void tst_Unload::crashWithOwnThreadRunning()
{
    MessageRecorder log;
    AppLibrary* lib = startUnloadLibrary();
    waitForRunning(lib);
    QSignalSpy released(lib, &AppLibrary::threadReleased);
    vxunload_probe_t* probe = notifyWith(lib, unloadPlugin(), 600000, false, true, true);
    QVERIFY(probe);
    QTRY_VERIFY_WITH_TIMEOUT(released.count() >= 1, 10000);
    QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" caused a segmentation violation")), 1);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(lib->crashCount.load(), 1u);
    QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" stays mapped until the program ends")), 1);
    QCOMPARE(log.count(QStringLiteral("unloading")), 0);
    QVERIFY(lib->imageStillMapped());
    QCOMPARE(mappedProbe(unloadPlugin()), probe);

    // Its own thread still runs its code.
    QTRY_VERIFY_WITH_TIMEOUT(probe->own_running.load(), 10000);
    const long laps = probe->laps;
    QTRY_VERIFY_WITH_TIMEOUT(probe->laps.load() > laps + 20, 10000);
    guiThreadAnswers();

    lib->start();
    waitForRunning(lib);
    QCOMPARE(log.count(QStringLiteral("\"VX_UnloadTest\" starts again in the image its last run left mapped")), 1);
    QCOMPARE(log.count(QStringLiteral("keeps running revision")), 0);
    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(lib->imageStillMapped());
    QCOMPARE(log.count(QStringLiteral("Exception")), 0);
    QVERIFY(probe->own_running.load());

    probe->stop_own = 1;
    QTRY_VERIFY_WITH_TIMEOUT(!probe->own_running.load(), 10000);
}

QTEST_MAIN(tst_Unload)

#include "tst_unload.moc"
