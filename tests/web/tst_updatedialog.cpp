/*
 * Opens the update dialog from the main window's menu and checks that its controls and the
 * window's settings agree. Each test gets a new window, already in its running state, and a local
 * TLS server with a feed that has no entries. Changes made in the dialog are read back from the
 * window, and update checks are counted as requests for the feed's path on that server.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "AppUpdateDialog.h"
#include "WebUpdateFixture.h"

class tst_UpdateDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsAndWrites();
    void twoDialogsIndependent();
    void checkButtonWorksWithAutoCheckOff();
    void intervalAfterRestart();

private:
    QList<AppUpdateDialog*> dialogs() const;
    AppUpdateDialog* openFromMenu();

    TestCertificate cert;
    std::unique_ptr<WebUpdateFixture> fx;
};

void tst_UpdateDialog::initTestCase()
{
    setUpWebTestApp();
    cert = TestCertificate::make();
    cert.trust();
}

void tst_UpdateDialog::init()
{
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, false));
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed(QByteArray()));
    fx->window->runTimer.start(0, fx->window.get());
    // Waits for the running state, since checkButtonWorksWithAutoCheckOff counts the ticks of a
    // running window.
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
}

void tst_UpdateDialog::cleanup()
{
    // Tests may leave dialogs open, so these are deleted first, while the window they were opened
    // from still exists.
    qDeleteAll(dialogs());
    fx->tearDown();
    fx.reset();
}

// Searches the application's top-level widgets, so dialogs are found whoever their parent is;
// hidden ones count too.
QList<AppUpdateDialog*> tst_UpdateDialog::dialogs() const
{
    QList<AppUpdateDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (AppUpdateDialog* d = qobject_cast<AppUpdateDialog*>(w))
            out << d;
    }
    return out;
}

// Tells the new dialog from those already open by comparing the lists before and after the
// trigger. The dialog must exist when trigger() returns. A missing action or no new dialog gives
// nullptr, which callers have to check.
AppUpdateDialog* tst_UpdateDialog::openFromMenu()
{
    const QList<AppUpdateDialog*> before = dialogs();
    QAction* action = fx->window->findChild<QAction*>(QStringLiteral("actionUpdates"));
    if (!action)
        return nullptr;
    action->trigger();
    for (AppUpdateDialog* d : dialogs()) {
        if (!before.contains(d))
            return d;
    }
    return nullptr;
}

void tst_UpdateDialog::showsAndWrites()
{
    // Set before the dialog opens, because it is the starting values it shows that are tested
    // first.
    fx->window->setWebAutoCheck(false);
    fx->window->setWebAutoUpdate(true);
    fx->window->setWebCheckInterval(12);
    AppUpdateDialog* d = openFromMenu();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    QVERIFY(!d->isModal());
    QCOMPARE(d->windowTitle(), QStringLiteral("Updates"));
    QCheckBox* check = d->findChild<QCheckBox*>(QStringLiteral("autoCheckForUpdatesCheckbox"));
    QCheckBox* install = d->findChild<QCheckBox*>(QStringLiteral("autoInstallUpdatedPluginsCheckbox"));
    QSpinBox* interval = d->findChild<QSpinBox*>(QStringLiteral("updateCheckInterval"));
    QVERIFY(check && install && interval);
    QVERIFY(!check->isChecked());
    QVERIFY(install->isChecked());
    QCOMPARE(interval->value(), 12);
    QCOMPARE(interval->minimum(), 1);
    QCOMPARE(interval->maximum(), 99);
    QCOMPARE(interval->suffix(), QStringLiteral(" h"));

    // Now the other direction: each change reaches the window at once, with no confirming button.
    check->click();
    QVERIFY(fx->window->webAutoCheck());
    install->click();
    QVERIFY(!fx->window->webAutoUpdate());
    interval->setValue(3);
    QCOMPARE(fx->window->webCheckInterval(), 3);

    // The guard turns null when the dialog is destroyed, so this proves that Close deletes it and
    // doesn't just hide it. The wait leaves room for a deletion made from the event loop.
    QPointer<AppUpdateDialog> guard(d);
    d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Close)->click();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
}

void tst_UpdateDialog::twoDialogsIndependent()
{
    fx->window->setWebCheckInterval(24);
    AppUpdateDialog* first = openFromMenu();
    AppUpdateDialog* second = openFromMenu();
    QVERIFY(first && second && first != second);
    first->findChild<QSpinBox*>(QStringLiteral("updateCheckInterval"))->setValue(7);
    QCOMPARE(fx->window->webCheckInterval(), 7);
    // The window already holds 7, yet the second dialog still shows the 24 it opened with: open
    // dialogs aren't refreshed from the setting.
    QCOMPARE(second->findChild<QSpinBox*>(QStringLiteral("updateCheckInterval"))->value(), 24);
}

// With the periodic check off, the running tick asks nothing; the button
// still checks at once.
void tst_UpdateDialog::checkButtonWorksWithAutoCheckOff()
{
    AppUpdateDialog* d = openFromMenu();
    QVERIFY(d);
    // The tick's once-a-second step is where a periodic check would start.
    QSignalSpy ticks(fx->window.get(), &MainWindow::onceASecond);
    // Two ticks must pass first, or a count of zero would prove nothing about the periodic check.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 30000);
    QCOMPARE(fx->tls->count(fx->feedPath().toLatin1()), 0);
    d->findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(fx->tls->count(fx->feedPath().toLatin1()), 1, 30000);
}

void tst_UpdateDialog::intervalAfterRestart()
{
    AppUpdateDialog* d = openFromMenu();
    QVERIFY(d);
    d->findChild<QSpinBox*>(QStringLiteral("updateCheckInterval"))->setValue(3);
    fx->window->saveSettings();
    // The 3 is stored as entered, yet a window loading it comes up with 6. The short interval thus
    // holds for the current session and is raised on loading, not on saving.
    QCOMPARE(QSettings().value(QStringLiteral("settings/webcheckinterval")).toInt(), 3);
    // A second window in the same process stands in for a restart, reading back what the first one
    // saved.
    MainWindow next;
    next.loadSettings();
    QCOMPARE(next.webCheckInterval(), 6);
}

QTEST_MAIN(tst_UpdateDialog)
#include "tst_updatedialog.moc"
