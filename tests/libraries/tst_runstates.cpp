#include <QApplication>
#include <QAction>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "AppGlobals.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"
#include "VX_HidTestBackend.h"
#include "VX_HidThread.h"

class tst_RunStates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void exitStopsRunningLibraries();
    void libraryWaitIsCounted();
    void quitRunsRemainingStates();
    void hungHidThreadDoesNotHoldExit();

private:
    void startWithTwoLibraries();

    QList<QPointer<AppLibrary>> running;

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
};

void tst_RunStates::initTestCase()
{
    // Message boxes (a layout that fails to load) are answered at once.
    AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
        return r.defaultButton != QMessageBox::NoButton ? r.defaultButton : QMessageBox::Ok;
    });
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
}

void tst_RunStates::init()
{
    QSettings().clear();
    folder.reset(new QTemporaryDir);
    AppState::setFolderOverride(folder->path(), QDir::homePath() + QStringLiteral("/data"));
    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
}

void tst_RunStates::cleanup()
{
    window.reset();
    setAppHost(nullptr);
    folder.reset();
}

// Two enabled, verified plug-ins, both running; the window stepped up to
// the welcome state.
void tst_RunStates::startWithTwoLibraries()
{
    for (const char* name : {"VX_CrashA", "VX_CrashB"}) {
        copyPlugin(QLatin1String(name), folder->path());
        QSettings().setValue(QStringLiteral("plugins/%1/enabled").arg(QLatin1String(name)), true);
    }
    stepTo(*window, MainWindow::RunWelcome);
    running.clear();
    for (AppLibrary* lib : window->libraries())
        running << lib;
    QCOMPARE(running.size(), 2);
    for (const QPointer<AppLibrary>& lib : running)
        QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 10000);
}

void tst_RunStates::exitStopsRunningLibraries()
{
    MessageRecorder log;
    startWithTwoLibraries();
    if (QTest::currentTestFailed())
        return;
    const QList<QPointer<AppLibrary>> libs = running;
    QPointer<AppState> state = window->appState();

    // Exit before the running state: no save prompt, the shut-down starts.
    window->form()->actionExit->trigger();
    QCOMPARE(window->runStateValue(), int(MainWindow::RunSaveAndClear));
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunQuitLibraries));
    QVERIFY(QSettings().contains(QStringLiteral("windows/devices/cpurefresh")));

    // Asked to quit, not waited for.
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunAbortLibraries));
    for (const QPointer<AppLibrary>& lib : libs)
        QVERIFY(lib);

    // Whatever still runs is aborted and waited for; then both are stopped.
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunWaitLibraries));
    for (const QPointer<AppLibrary>& lib : libs) {
        QVERIFY(lib);
        QCOMPARE(lib->state(), AppLibrary::Stopped);
        QVERIFY(!lib->libThread());
    }
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunDeleteLibraries));
    QCOMPARE(log.count(QStringLiteral("Waiting for")), 0);
    runStep(*window);
    for (const QPointer<AppLibrary>& lib : libs)
        QVERIFY(!lib);
    runStep(*window);
    QCOMPARE(log.count(QStringLiteral("All plugins unloaded")), 1);
    QCOMPARE(log.count(QStringLiteral("still loaded")), 0);

    stepTo(*window, MainWindow::RunQuit);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunQuit));
    QVERIFY(!state);
    QVERIFY(!window->appState());
    for (const char* name : {"VX_CrashA", "VX_CrashB"}) {
        QCOMPARE(log.count(QStringLiteral("\"%1\" unloading").arg(QLatin1String(name))), 1);
        QCOMPARE(QSettings().value(QStringLiteral("plugins/%1/crashes").arg(QLatin1String(name))).toUInt(), 0u);
    }
    QCOMPARE(log.count(QStringLiteral("still alive")), 0);
    QCOMPARE(log.count(QStringLiteral("HID thread")), 0);
    runStep(*window);
    QVERIFY(!window->runTimer.isActive());
}

void tst_RunStates::libraryWaitIsCounted()
{
    stepTo(*window, MainWindow::RunWelcome);
    // Two libraries that report running but have no thread that could end.
    QList<QPointer<AppLibrary>> libs;
    for (const char* name : {"VX_StuckA", "VX_StuckB"}) {
        PluginInfo info;
        // No such file: the read names it all the same.
        info.read(QFileInfo(folder->path() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".so")));
        AppLibrary* lib = new AppLibrary(info, window->pluginRoot());
        lib->init();
        lib->setState(AppLibrary::Running);
        libs << lib;
    }

    MessageRecorder log;
    window->form()->actionExit->trigger();
    stepTo(*window, MainWindow::RunWaitLibraries);
    int passes = 0;
    while (window->runStateValue() == MainWindow::RunWaitLibraries && passes < 20) {
        runStep(*window);
        ++passes;
    }
    // The count grows by two per pass: five passes wait, the sixth moves on.
    QCOMPARE(passes, 6);
    QCOMPARE(log.count(QStringLiteral("Waiting for")), 10);
    QVERIFY(log.lines().contains(QStringLiteral("Waiting for \"%1\"").arg(libs[0]->id.toString())));

    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunCheckAllEnded));
    QVERIFY(libs[0] && libs[1]);
    runStep(*window);
    QCOMPARE(log.count(QStringLiteral("2 plugins still loaded:")), 1);
    QCOMPARE(log.count(QStringLiteral("still loaded")), 3);
    // Ended, but not deleted.
    QVERIFY(libs[0] && !libs[0]->id.hasAppObject());
    QVERIFY(libs[1] && !libs[1]->id.hasAppObject());
    stepTo(*window, MainWindow::RunQuit);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunQuit));
}

void tst_RunStates::quitRunsRemainingStates()
{
    MessageRecorder log;
    startWithTwoLibraries();
    if (QTest::currentTestFailed())
        return;
    const QList<QPointer<AppLibrary>> libs = running;
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunRunning));

    // The application quits by another path: every remaining state runs at once.
    window->term();
    QCOMPARE(window->runStateValue(), int(MainWindow::RunQuit));
    QVERIFY(!window->runTimer.isActive());
    for (const QPointer<AppLibrary>& lib : libs)
        QVERIFY(!lib);
    QVERIFY(!window->appState());
    QCOMPARE(log.count(QStringLiteral("unloading")), 2);
    QCOMPARE(log.count(QStringLiteral("All plugins unloaded")), 1);
    QCOMPARE(log.count(QStringLiteral("still")), 0);
}

// The HID backend never returns: the shut-down gives up on the HID thread
// after its waits, and deleting the window does not wait for it after all.
void tst_RunStates::hungHidThreadDoesNotHoldExit()
{
    VX_HidTestBackend backend;
    backend.setAutoRefresh(false);
    backend.setEnumerateHangs(true);
    MessageRecorder log;
    stepTo(*window, MainWindow::RunSystray);
    QPointer<VX_HidThread> hid = window->findChild<VX_HidThread*>();
    QVERIFY(hid);
    QTRY_COMPARE_WITH_TIMEOUT(backend.hangingCalls(), 1, 10000);

    // Should the exit wait for the thread after all, the backend returns
    // after 20 s: a long exit, not a hung test.
    std::mutex rescueLock;
    std::condition_variable rescueWake;
    bool rescued = false;
    std::thread rescuer([&] {
        std::unique_lock<std::mutex> hold(rescueLock);
        rescueWake.wait_for(hold, std::chrono::seconds(20), [&] { return rescued; });
        backend.setEnumerateHangs(false);
    });

    QElapsedTimer clock;
    clock.start();
    window->term();
    window.reset();
    const qint64 took = clock.elapsed();
    {
        std::lock_guard<std::mutex> hold(rescueLock);
        rescued = true;
    }
    rescueWake.notify_all();
    rescuer.join();

    qDebug() << "shut-down took" << took << "ms";
    QCOMPARE(log.count(QStringLiteral("Timed out waiting for HID thread to die")), 1);
    // Once the backend returns, the thread ends and goes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(hid.isNull(), 10000);
}

QTEST_MAIN(tst_RunStates)

#include "tst_runstates.moc"
