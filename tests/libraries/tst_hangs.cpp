// Libraries that stop answering while the main window runs: the tick never
// waits on them, the others go on, and the exit waits a bounded time.
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppGlobals.h"
#include "AppHost.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

// The tests share one window and depend on their order: the first hangs A, the second hangs B, and
// the exit test expects both threads to be hanging still.
class tst_Hangs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hungLibraryIsGivenUpOnAndOthersGoOn();
    void hangWhileBindingIsCaught();
    void exitWaitsABoundedTime();

private:
    // Gives null for a name that is not loaded; initTestCase checks both names before the tests
    // rely on it.
    AppLibrary* lib(const char* name) const
    {
        for (AppLibrary* l : window->libraries()) {
            if (l->objectName() == QLatin1String(name))
                return l;
        }
        return nullptr;
    }

    // Declared first and so destroyed last, after the window and the holds on the plug-in files
    // inside it.
    QTemporaryDir folder;
    std::unique_ptr<MessageRecorder> log;
    std::unique_ptr<ProbeHold> probeA;
    std::unique_ptr<ProbeHold> probeB;
    std::unique_ptr<MainWindow> window;
};

void tst_Hangs::initTestCase()
{
    // A default QSettings finds its store by these two names, so they must be set before the first
    // use; clear() then empties that store.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QSettings().clear();
    for (const char* name : {"VX_CrashA", "VX_CrashB"}) {
        QVERIFY(!copyPlugin(QLatin1String(name), folder.path()).isEmpty());
        QSettings().setValue(QStringLiteral("plugins/%1/enabled").arg(QLatin1String(name)), true);
    }
    // Made before the first start, so that the libraries run in the very image these holds have
    // mapped.
    probeA.reset(new ProbeHold(folder.filePath(QStringLiteral("VX_CrashA.so"))));
    probeB.reset(new ProbeHold(folder.filePath(QStringLiteral("VX_CrashB.so"))));
    QVERIFY(probeA->get() && probeB->get());

    log.reset(new MessageRecorder);
    // Answers message boxes at once, as nobody is there to click them.
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    // A timer of 0 ms ticks whenever the event loop is idle. The QTRY macros run that loop while
    // they wait, which carries the window through its start states.
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    QVERIFY(lib("VX_CrashA") && lib("VX_CrashB"));
    QTRY_COMPARE_WITH_TIMEOUT(lib("VX_CrashA")->state(), AppLibrary::Running, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(lib("VX_CrashB")->state(), AppLibrary::Running, 10000);
}

void tst_Hangs::cleanupTestCase()
{
    // The window is null if initTestCase stopped early. The recorder goes last so that it also
    // hears the shut-down.
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    AppMessageBox::setHandler(AppMessageBox::Handler());
    log.reset();
}

void tst_Hangs::hungLibraryIsGivenUpOnAndOthersGoOn()
{
    AppLibrary* a = lib("VX_CrashA");
    AppLibrary* b = lib("VX_CrashB");
    // Longer than the test runs: A's thread never ends.
    (*probeA)->hang_ms = 600000;
    // The clock may start only once A is really inside the hanging call.
    QTRY_VERIFY_WITH_TIMEOUT((*probeA)->in_notify.load(), 5000);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(a->state(), AppLibrary::Crashed, 15000);
    // The lower bound matters too: a library that is merely slow must not be given up on within 4
    // seconds.
    QVERIFY2(clock.elapsed() >= 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(log->count(QStringLiteral("\"VX_CrashA\" unresponsive")), 1);
    QCOMPARE(log->count(QStringLiteral("'VX_CrashA' is not responding")), 1);
    QCOMPARE(a->crashCount.load(), 1u);
    // Crashed here means given up on; the thread itself is still running.
    QVERIFY(a->libThread() && a->libThread()->isRunning());

    // Given up on, not waited for: samples, notifications and the watchdog
    // go on for B, and A is not counted again.
    const int notified = (*probeB)->notify_calls;
    const int seconds = window->appState()->seconds();
    QTRY_VERIFY_WITH_TIMEOUT((*probeB)->notify_calls.load() > notified + 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window->appState()->seconds() >= seconds + 3, 8000);
    QCOMPARE(b->state(), AppLibrary::Running);
    QCOMPARE(log->count(QStringLiteral("'VX_CrashA' is not responding")), 1);
    QCOMPARE(a->crashCount.load(), 1u);
}

void tst_Hangs::hangWhileBindingIsCaught()
{
    AppLibrary* b = lib("VX_CrashB");
    b->stop();
    // The stop finishes later, on the library's own thread, so wait until that thread is gone
    // before starting again.
    QTRY_VERIFY_WITH_TIMEOUT(!b->libThread(), 10000);
    QCOMPARE(b->state(), AppLibrary::Stopped);

    // Its next start never gets out of vx_create.
    (*probeB)->hang_in_create_ms = 600000;
    b->start();
    QTRY_VERIFY_WITH_TIMEOUT((*probeB)->in_notify.load(), 5000);
    // The hang must be caught before binding is complete, not only in a library that already runs.
    QVERIFY(b->libThread()->isBinding());
    QTRY_COMPARE_WITH_TIMEOUT(b->state(), AppLibrary::Crashed, 15000);
    QCOMPARE(log->count(QStringLiteral("'VX_CrashB' is not responding")), 1);
    // One, not two: the ordinary stop before did not count as a crash.
    QCOMPARE(b->crashCount.load(), 1u);
    const int seconds = window->appState()->seconds();
    QTRY_VERIFY_WITH_TIMEOUT(window->appState()->seconds() >= seconds + 2, 8000);
}

void tst_Hangs::exitWaitsABoundedTime()
{
    // Both threads still hang. Exit runs the shut-down a state per tick.
    QElapsedTimer clock;
    clock.start();
    window->form()->actionExit->trigger();
    // This timeout is the bound being tested; the time measured is only printed.
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunQuit), 20000);
    const qint64 took = clock.elapsed();
    qDebug() << "exit took" << took << "ms";
    QCOMPARE(log->count(QStringLiteral("\"VX_CrashA\" is not responding: left running")), 1);
    QCOMPARE(log->count(QStringLiteral("\"VX_CrashB\" is not responding: left running")), 1);
    // Both threads are left behind rather than joined, yet the window's list of libraries is
    // empty.
    QCOMPARE(AppLibraryThread::leftCount(), 2);
    QVERIFY(window->libraries().isEmpty());
    QCOMPARE(log->count(QStringLiteral("still alive")), 0);
    // The settings were saved: the crashes are counted there.
    QCOMPARE(QSettings().value(QStringLiteral("plugins/VX_CrashA/crashes")).toUInt(), 1u);
    QCOMPARE(QSettings().value(QStringLiteral("plugins/VX_CrashB/crashes")).toUInt(), 1u);
    // A key that has nothing to do with the plug-ins shows that the window's other settings were
    // saved as well.
    QVERIFY(QSettings().contains(QStringLiteral("windows/devices/cpurefresh")));
}

QTEST_MAIN(tst_Hangs)
#include "tst_hangs.moc"
