// The running window's watchdog: a library thread busy with the host's own
// messages is not given up on, one hanging in the plug-in's code is.
#include <QDir>
#include <QElapsedTimer>
#include <QLibrary>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include "AppGlobals.h"
#include "AppHost.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppObject.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "vx_ordertest_probe.h"

// Runs a full MainWindow with one plug-in copied into a temporary folder. The test loads the same
// file itself and uses the probe it exports to slow the plug-in down, hang it and count its calls,
// while the window's state and recorded messages show what the watchdog made of it. initTestCase
// brings the library to Running, and the tests share that window. The hanging test has to stay
// last, because it leaves the library Crashed.
class tst_Watchdog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void slowCreatesAreNotAborted();
    void hangInNotifyIsAborted();

private:
    // Looked up by name on each call, so no pointer is kept across state changes. It gives null
    // when the library is not listed; initTestCase checks that once and the tests then rely on it.
    AppLibrary* lib() const
    {
        for (AppLibrary* l : window->libraries()) {
            if (l->objectName() == QLatin1String("VX_OrderTest"))
                return l;
        }
        return nullptr;
    }

    QTemporaryDir folder;
    QLibrary hold;
    vxorder_probe_t* probe = nullptr;
    std::unique_ptr<MessageRecorder> log;
    std::unique_ptr<MainWindow> window;
};

void tst_Watchdog::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // QSettings() finds its store by the two names set above, so they come first. Clearing goes
    // before the enabled key is written, or the key would be lost.
    QSettings().clear();
    const QString copy = folder.filePath(QStringLiteral("VX_OrderTest.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/order/VX_OrderTest.so"), copy));
    QSettings().setValue(QStringLiteral("plugins/VX_OrderTest/enabled"), true);
    hold.setFileName(copy);
    QVERIFY2(hold.load(), qPrintable(hold.errorString()));
    probe = reinterpret_cast<vxorder_probe_fn>(hold.resolve("vxorder_probe"))();
    QVERIFY(probe);

    log.reset(new MessageRecorder);
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    // The start-up proceeds from timer events, so it moves on only while the waiting macro below
    // spins the event loop.
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    QVERIFY(lib());
    QTRY_COMPARE_WITH_TIMEOUT(lib()->state(), AppLibrary::Running, 10000);
}

void tst_Watchdog::cleanupTestCase()
{
    // cleanupTestCase also runs after a failed initTestCase, when there may be no window yet.
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    AppMessageBox::setHandler(AppMessageBox::Handler());
    log.reset();
}

void tst_Watchdog::slowCreatesAreNotAborted()
{
    // 8 s of creates in one run, past the six seconds the watchdog allows
    // a thread that does not answer.
    const int count = 80;
    probe->create_ms = 100;
    probe->creates = 0;
    std::vector<std::unique_ptr<AppObject>> twins;
    for (int i = 0; i < count; ++i) {
        twins.emplace_back(new AppObject);
        twins.back()->init();
    }
    QElapsedTimer clock;
    clock.start();
    for (const auto& twin : twins)
        lib()->id.postLibEvent(new EventCreateInstance(QStringLiteral("VX_OrderTest/Slow"), twin->id,
                                                       QStringLiteral("slow")));
    QTRY_COMPARE_WITH_TIMEOUT(probe->creates.load(), count, 60000);
    // Proves the run really outlasted the limit; had it been quicker, the absence of complaints
    // below would say nothing.
    QVERIFY2(clock.elapsed() >= 6000, qPrintable(QString::number(clock.elapsed())));
    probe->create_ms = 0;
    // The answers it owed meanwhile come in.
    const int notified = probe->notify_calls;
    // Asks for at least two further calls: from 10, the count must reach 12.
    QTRY_VERIFY_WITH_TIMEOUT(probe->notify_calls.load() > notified + 1, 5000);
    QCOMPARE(lib()->state(), AppLibrary::Running);
    QCOMPARE(log->count(QStringLiteral("'VX_OrderTest' is not responding")), 0);
    QCOMPARE(log->count(QStringLiteral("\"VX_OrderTest\" unresponsive")), 0);
    QCOMPARE(lib()->crashCount.load(), 0u);
    for (const auto& twin : twins)
        twin->term();
}

void tst_Watchdog::hangInNotifyIsAborted()
{
    // Longer than the test runs: the thread never answers again.
    probe->hang_notify_ms = 600000;
    // The clock starts only once the thread is known to be inside the hanging call.
    QTRY_VERIFY_WITH_TIMEOUT(probe->in_notify.load(), 5000);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(lib()->state(), AppLibrary::Crashed, 15000);
    // With the 15 s above this brackets the abort: neither hasty nor missing.
    QVERIFY2(clock.elapsed() >= 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(log->count(QStringLiteral("\"VX_OrderTest\" unresponsive")), 1);
    QCOMPARE(log->count(QStringLiteral("'VX_OrderTest' is not responding")), 1);
    // Counts from the 0 that the slow test left.
    QCOMPARE(lib()->crashCount.load(), 1u);
}

QTEST_MAIN(tst_Watchdog)
#include "tst_watchdog.moc"
