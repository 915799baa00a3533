/*
 * Drives a real MainWindow through start-up, hiding, restoring and quitting while the tray probe
 * is told to answer that a tray exists. Each test calls start(), which builds the window and lets
 * its own timer carry it to the running state, then acts through the tray icon's signal, the
 * form's actions or close(). The outcome is read from the window's visibility, its run state, the
 * stored settings and the boxes recorded by BoxLog. The settings and the box answers are shared by
 * the whole process, so init() resets them before each test, and cleanup() shuts down and deletes
 * the window afterwards.
 */
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

#include "AppGlobals.h"
#include "AppHost.h"
#include "MainWindow.h"
#include "MessageCapture.h"
#include "SystemTrayProbe.h"
#include "TrayTestKit.h"
#include "ui_MainWindow.h"

// The desktop has a system tray: closing the window hides it in the tray.
class tst_Tray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void iconAndMenu();
    void clickRestores_data();
    void clickRestores();
    void closeNoticeOnce();
    void noticeRememberedAcrossRuns();
    void trayDisabledMakesNone();
    void trayQuitAsksToSave(); // last: it shuts the program down

private:
    std::unique_ptr<MainWindow> window;
    // Looked up anew on each call, so the result turns null once shut-down has removed the icon; a
    // stored pointer would not show that.
    QSystemTrayIcon* icon() const { return window->findChild<QSystemTrayIcon*>(); }
    void start(bool trayDisabled = false);
};

void tst_Tray::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    BoxLog::install();
    // The answer is forced, so the tests do not depend on whether the platform they run on has a
    // tray.
    SystemTrayProbe::setAnswer(SystemTrayProbe::Present);
}

void tst_Tray::init()
{
    // Also drops windows/main/systrayWarning left by an earlier test, which would keep the notice
    // from showing.
    QSettings().clear();
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    BoxLog::boxes().clear();
    BoxLog::notice() = QMessageBox::Ok;
    BoxLog::save() = QMessageBox::Discard;
}

void tst_Tray::cleanup()
{
    // A test may have taken the window to RunQuit already, as trayQuitAsksToSave does; term() is
    // then not called again.
    if (window && window->runStateValue() < MainWindow::RunQuit)
        window->term();
    window.reset();
    setAppHost(nullptr);
}

// The flag is set before the timer runs, because the tray start-up happens on the way to the
// running state. The box log is emptied last, so a test counts only the boxes it causes itself.
void tst_Tray::start(bool trayDisabled)
{
    window.reset(new MainWindow);
    window->trayDisabled = trayDisabled;
    window->loadSettings();
    setAppHost(window.get());
    runToRunning(*window);
    BoxLog::boxes().clear(); // the missing layout's error
}

void tst_Tray::iconAndMenu()
{
    // Must exist before start(), since the message is written during start-up.
    MessageLog log;
    start();
    QCOMPARE(log.count(QStringLiteral("System tray icon is available")), 1);
    // In the tray only: the tray start-up shows no window.
    QVERIFY(!window->isVisible());
    QVERIFY(window->trayActive());
    QSystemTrayIcon* tray = icon();
    QVERIFY(tray);
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->toolTip(), QStringLiteral("Vistrum"));
    QVERIFY(!tray->icon().isNull());
    QVERIFY(tray->icon().availableSizes().contains(QSize(22, 22)));
    Ui_MainWindowClass* ui = window->form();
    QVERIFY(tray->contextMenu());
    // Compares the action pointers in order, so an added, missing or moved menu entry fails here.
    QCOMPARE(tray->contextMenu()->actions(),
             QList<QAction*>({ui->actionSystrayRestore, ui->actionSystrayOpen, ui->actionSystrayQuit}));

    // Shut-down removes icon and menu.
    window->term();
    QVERIFY(!icon());
    QVERIFY(!window->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
}

void tst_Tray::clickRestores_data()
{
    // The reason travels as an int and is cast back in clickRestores(), which spares registering
    // the enum as a metatype for QFETCH.
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shown");
    QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
}

void tst_Tray::clickRestores()
{
    QFETCH(int, reason);
    QFETCH(bool, shown);
    start();
    QVERIFY(!window->isVisible());
    // Emitted by hand in place of a real click, so what is tested is the window's reaction to each
    // reason.
    emit icon()->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(window->isVisible(), shown);
    if (shown)
        QTRY_VERIFY(window->isActiveWindow());
}

void tst_Tray::closeNoticeOnce()
{
    start();
    // Start-up leaves the window hidden in the tray, so it has to be shown before there is
    // anything to close.
    window->form()->actionSystrayRestore->trigger();
    QVERIFY(window->isVisible());

    // Cancel keeps the window open and the notice due.
    BoxLog::notice() = QMessageBox::Cancel;
    // close() returns false both when the user cancels and when the window is merely hidden; only
    // isVisible() tells the two apart.
    QVERIFY(!window->close());
    QCOMPARE(BoxLog::boxes().size(), 1);
    const AppMessageBox::Request notice = BoxLog::boxes().first();
    QCOMPARE(notice.title, QStringLiteral("Notice"));
    QCOMPARE(notice.text, QStringLiteral("Vistrum will keep running in the system notification area.\nTo show the "
                                         "main window again, click it's icon there.\nTo exit the application, select "
                                         "Exit from the File menu."));
    QCOMPARE(notice.icon, QMessageBox::Information);
    QCOMPARE(notice.buttons, QMessageBox::StandardButtons(QMessageBox::Ok | QMessageBox::Cancel));
    QCOMPARE(notice.defaultButton, QMessageBox::NoButton);
    QVERIFY(window->isVisible());

    // Ok hides it; the program runs on in the tray.
    BoxLog::notice() = QMessageBox::Ok;
    QVERIFY(!window->close());
    // Two, because the log still holds the notice that was cancelled above.
    QCOMPARE(BoxLog::count(QStringLiteral("Notice")), 2);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->runStateValue(), int(MainWindow::RunRunning));

    // Once told, closing only hides.
    emit icon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QVERIFY(!window->close());
    QCOMPARE(BoxLog::count(QStringLiteral("Notice")), 2);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->runStateValue(), int(MainWindow::RunRunning));
}

void tst_Tray::noticeRememberedAcrossRuns()
{
    start();
    window->show();
    QVERIFY(!window->close());
    QCOMPARE(BoxLog::count(QStringLiteral("Notice")), 1);
    window->term(); // saves the settings
    QVERIFY(QSettings().value(QStringLiteral("windows/main/systrayWarning")).toBool());
    // Needed although start() resets the pointer too: there the new window is constructed before
    // the old one is deleted, and two would exist at once.
    window.reset();

    start();
    window->show();
    QVERIFY(!window->close());
    // start() emptied the log, so this counts the second run alone.
    QCOMPARE(BoxLog::count(QStringLiteral("Notice")), 0);
    QVERIFY(!window->isVisible());
}

void tst_Tray::trayDisabledMakesNone()
{
    MessageLog log;
    start(true);
    QVERIFY(!icon());
    QVERIFY(!window->trayActive());
    // Asks for the tray start-up directly as well; it must decline and still leave no icon behind.
    QVERIFY(!window->systrayStartup());
    QVERIFY(!icon());
    // Neither the message nor a window from the tray state.
    QCOMPARE(log.count(QStringLiteral("System tray icon is")), 0);
    QVERIFY(!window->isVisible());
}

void tst_Tray::trayQuitAsksToSave()
{
    start();
    markLayoutModified();
    QVERIFY(window->isWindowModified());
    // Cancel at the save prompt: the program runs on.
    BoxLog::save() = QMessageBox::Cancel;
    window->form()->actionSystrayQuit->trigger();
    QCOMPARE(BoxLog::boxes().size(), 1);
    QCOMPARE(BoxLog::boxes().first().text, QStringLiteral("The layout has been modified."));
    QCOMPARE(window->runStateValue(), int(MainWindow::RunRunning));
    QVERIFY(icon());

    BoxLog::save() = QMessageBox::Discard;
    window->form()->actionSystrayQuit->trigger();
    QCOMPARE(BoxLog::boxes().size(), 2);
    // The state moves on within the trigger itself; the steps from there to RunQuit are taken by
    // the window's timer, hence the timed wait below.
    QVERIFY(window->runStateValue() >= int(MainWindow::RunSaveAndClear));
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunQuit), 15000);
    QVERIFY(!icon());
}

QTEST_MAIN(tst_Tray)
#include "tst_tray.moc"
