// The tab keys of the window, typed on a real X server with a window
// manager: each steps to the next or previous tab from every tab, the
// layout canvas with the focus included.
#include <QApplication>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QtTest>

#include "AppGlobals.h"
#include "AppGraphicsView.h"
#include "AppMessageBox.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

namespace {

// True only if the tool ran and ended with code 0; a missing program gives false as well. The call
// blocks without handling this window's events, so callers must wait for the effect afterwards.
bool xdotool(const QStringList& args)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(30000)) {
        // Killed and waited for, so no process is still running when the QProcess is destroyed.
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

class tst_TabKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void stepsFromEveryTab_data();
    void stepsFromEveryTab();

private:
    // Owned by the test: made in initTestCase() and deleted in cleanupTestCase() after term().
    MainWindow* window = nullptr;
};

void tst_TabKeys::initTestCase()
{
    // The tool types through the X server, so on another platform its keys would never reach the
    // window.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    window = new MainWindow;
    window->trayDisabled = true;
    setAppHost(window);
    window->loadSettings();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->runTimer.start(0, window);
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    // Typed keys go to the window that has the server's focus, so the test waits until that is
    // this one.
    window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
}

void tst_TabKeys::cleanupTestCase()
{
    if (window)
        window->term();
    delete window;
    setAppHost(nullptr);
}

void tst_TabKeys::stepsFromEveryTab_data()
{
    // Names as the tool takes them: Next and Prior are X's names for Page Down and Page Up. The
    // step is the change of tab index.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("step");
    QTest::newRow("Ctrl+Tab") << "ctrl+Tab" << 1;
    QTest::newRow("Ctrl+Shift+Tab") << "ctrl+shift+Tab" << -1;
    QTest::newRow("Ctrl+PageDown") << "ctrl+Next" << 1;
    QTest::newRow("Ctrl+PageUp") << "ctrl+Prior" << -1;
}

void tst_TabKeys::stepsFromEveryTab()
{
    QFETCH(QString, keys);
    QFETCH(int, step);
    Ui_MainWindowClass* ui = window->form();
    QTabWidget* tabs = ui->tabWidget;
    const int count = tabs->count();
    // A fixed number, so that a tab added or lost is noticed here.
    QCOMPARE(count, 6);

    // The canvas takes the focus by a click, as the user gives it.
    tabs->setCurrentWidget(ui->layoutTab);
    AppGraphicsView* canvas = ui->layoutView;
    QTRY_VERIFY(canvas->isVisible());
    // The tool moves the pointer in screen coordinates, so the middle of the viewport is mapped to
    // global ones.
    const QPoint at = canvas->viewport()->mapToGlobal(canvas->viewport()->rect().center());
    // With --sync the tool waits for the pointer to arrive before it clicks, or the click could
    // land at the old place.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                     QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), 10000);

    // Then round all the tabs and back to the canvas's.
    int expected = tabs->indexOf(ui->layoutTab);
    for (int i = 0; i < count; ++i) {
        const QWidget* focus = QApplication::focusWidget();
        // Put together before the key is sent, as the step changes both the tab and the focus that
        // a failure should name.
        const QString from = QStringLiteral("from tab %1, focus on %2")
                                 .arg(expected)
                                 .arg(focus ? focus->objectName() + QLatin1Char(' ')
                                                  + QLatin1String(focus->metaObject()->className())
                                            : QStringLiteral("nothing"));
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
        // Adding count keeps the sum from going negative: with six tabs, 0 and step -1 give 5 % 6
        // = 5, and 5 with step 1 gives 12 % 6 = 0.
        expected = (expected + step + count) % count;
        QTRY_VERIFY2_WITH_TIMEOUT(tabs->currentIndex() == expected, qPrintable(from), 5000);
    }
    // As many steps as tabs make one full round, whichever the direction.
    QCOMPARE(tabs->currentWidget(), ui->layoutTab);
}

QTEST_MAIN(tst_TabKeys)
#include "tst_tabkeys.moc"
