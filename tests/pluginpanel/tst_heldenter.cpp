// Enter on a plug-in's row, typed on a real X server: a held key repeats as
// the server makes it repeat, not as a test would fake it.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppGlobals.h"
#include "AppHost.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "MainWindow.h"
#include "WindowStep.h"
#include "ui_MainWindow.h"

namespace {

// Runs an X client tool to its end; false when it failed.
bool runTool(const QString& program, const QStringList& args)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(program, args);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Counts the key events of one key that reach a widget, before the window's
// own filter sees them.
class KeyCounter : public QObject
{
public:
    KeyCounter(QWidget* target, int key)
        : key_(key)
    {
        target->installEventFilter(this);
    }
    int presses = 0;
    int flagged = 0;
    int releases = 0;
    int markerReleases = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Shift && event->type() == QEvent::KeyRelease)
            ++markerReleases;
        if (key->key() != key_)
            return false;
        if (event->type() == QEvent::KeyRelease) {
            ++releases;
        } else {
            ++presses;
            flagged += key->isAutoRepeat() ? 1 : 0;
        }
        return false;
    }

private:
    int key_;
};

} // namespace

class tst_HeldEnter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void heldEnterTogglesOnce();

private:
    // Waits until every key event the server sent so far has arrived: the
    // release of a Shift typed after them comes last.
    void drainKeys(KeyCounter& counter);

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
};

void tst_HeldEnter::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    QVERIFY(runTool(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("on")}));
}

void tst_HeldEnter::cleanup()
{
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    folder.reset();
}

void tst_HeldEnter::drainKeys(KeyCounter& counter)
{
    const int before = counter.markerReleases;
    QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("shift")}));
    QTRY_VERIFY_WITH_TIMEOUT(counter.markerReleases > before, 10000);
}

void tst_HeldEnter::heldEnterTogglesOnce()
{
    // The shipped Logic plug-in, new to this profile: listed, stopped.
    folder.reset(new QTemporaryDir);
    const QString file = folder->filePath(QStringLiteral("VX_Logic.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/VX_Logic.so"), file));
    AppState::setFolderOverride(folder->path(), QDir::homePath() + QStringLiteral("/data"));
    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    Ui_MainWindowClass* ui = window->form();
    for (int i = 0; i < 100 && window->runStateValue() < MainWindow::RunLoadLayout; ++i)
        runStep(*window);
    QCOMPARE(window->libraries().size(), 1);
    AppLibrary* lib = window->libraries().first();
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    ui->tabWidget->setCurrentWidget(ui->pluginsTab);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
    ui->pluginList->setCurrentRow(0);
    ui->pluginList->setFocus();
    QTRY_VERIFY(ui->pluginList->hasFocus());

    KeyCounter counter(ui->pluginList, Qt::Key_Return);
    QSignalSpy toggles(ui->pluginList, &QListWidget::activated);
    const QString enabled = QStringLiteral("plugins/VX_Logic/enabled");

    // Held for 3 s: the server repeats the key many times.
    QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Return")}));
    QTest::qWait(3000);
    QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Return")}));
    drainKeys(counter);
    qInfo("held Enter: %d presses, %d flagged as repeats by Qt, %d releases", counter.presses, counter.flagged,
          counter.releases);
    // Else this test would not show anything about repeats.
    QVERIFY2(counter.presses > 10, "the X server did not repeat the held key");
    QCOMPARE(toggles.count(), 1);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QVERIFY(QSettings().value(enabled).toBool());

    // Three presses by hand: three toggles, each one done before the next.
    const AppLibrary::State after[] = {AppLibrary::Stopped, AppLibrary::Running, AppLibrary::Stopped};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_COMPARE_WITH_TIMEOUT(toggles.count(), 2 + i, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lib->state(), after[i], 10000);
    }
    drainKeys(counter);
    QCOMPARE(toggles.count(), 4);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(!QSettings().value(enabled).toBool());
}

QTEST_MAIN(tst_HeldEnter)
#include "tst_heldenter.moc"
