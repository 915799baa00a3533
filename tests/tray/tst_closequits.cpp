#include <QApplication>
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

// The desktop has no system tray (the offscreen platform has none, as a bare
// X server has none): the window is shown, and closing it ends the program.
class tst_CloseQuits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowShownWithoutTray();
    void cancelledPromptKeepsWindow();
    void closeQuits(); // last: it quits the application

private:
    std::unique_ptr<MainWindow> window;
    void start();
};

void tst_CloseQuits::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    BoxLog::install();
    // As the program's entry sets it when the tray is not disabled.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The platform's own answer: the offscreen platform has no tray.
    SystemTrayProbe::setAnswer(SystemTrayProbe::AskPlatform);
    QVERIFY(!SystemTrayProbe::available());
}

void tst_CloseQuits::init()
{
    QSettings().clear();
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    BoxLog::boxes().clear();
    BoxLog::save() = QMessageBox::Discard;
}

void tst_CloseQuits::cleanup()
{
    if (window && window->runStateValue() < MainWindow::RunQuit)
        window->term();
    window.reset();
    setAppHost(nullptr);
}

void tst_CloseQuits::start()
{
    window.reset(new MainWindow);
    window->loadSettings();
    setAppHost(window.get());
    runToRunning(*window);
    BoxLog::boxes().clear(); // the missing layout's error
}

void tst_CloseQuits::windowShownWithoutTray()
{
    MessageLog log;
    start();
    QCOMPARE(log.count(QStringLiteral("System tray icon is not available")), 1);
    QVERIFY(window->isVisible());
    QVERIFY(!window->findChild<QSystemTrayIcon*>());
    QVERIFY(!window->trayActive());
}

void tst_CloseQuits::cancelledPromptKeepsWindow()
{
    start();
    markLayoutModified();
    BoxLog::save() = QMessageBox::Cancel;
    QVERIFY(!window->close());
    QCOMPARE(BoxLog::boxes().size(), 1);
    QCOMPARE(BoxLog::boxes().first().text, QStringLiteral("The layout has been modified."));
    // Neither quit unsaved nor gone on without a window.
    QVERIFY(window->isVisible());
    QTest::qWait(100);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunRunning));
    QVERIFY(window->isWindowModified());
}

void tst_CloseQuits::closeQuits()
{
    start();
    markLayoutModified();
    BoxLog::save() = QMessageBox::Discard;
    // Closed as a user closes it: through the window system.
    QWindow* handle = window->windowHandle();
    QVERIFY(handle);
    QVERIFY(handle->close());
    QCOMPARE(BoxLog::boxes().size(), 1);
    QVERIFY(!window->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunQuit), 15000);
    QTRY_VERIFY(!window->runTimer.isActive());
    QVERIFY(!window->appState());
    QVERIFY(QSettings().contains(QStringLiteral("windows/devices/cpurefresh")));
}

QTEST_MAIN(tst_CloseQuits)
#include "tst_closequits.moc"
