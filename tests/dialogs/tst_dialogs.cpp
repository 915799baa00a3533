/*
 * Drives the welcome and about dialogs through a real MainWindow, and builds the welcome dialog
 * alone where its text is all that matters. init() empties the stored settings and puts the
 * what's-new path back, so the tests don't depend on their order. start() then makes a window and
 * runs it until it reports RunRunning; a test that wants a setting to count writes it before that
 * call. The dialogs are found as children of the window and their parts by object name, which
 * makes those names part of what is tested. cleanup() ends the window before the next test.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

#include "AppAboutDialog.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppMessageBox.h"
#include "AppWelcomeDialog.h"
#include "BuildInfo.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

namespace {

// Starts the timer at zero delay with the window as its receiver, then spins the event loop for up
// to 15 seconds. On a timeout the QTRY macro records the failure but returns from this helper
// alone, so the calling test goes on.
void runToRunning(MainWindow& w)
{
    w.runTimer.start(0, &w);
    QTRY_COMPARE_WITH_TIMEOUT(w.runStateValue(), int(MainWindow::RunRunning), 15000);
}

// The search is recursive, and a dialog that is closed but not yet deleted still counts.
QList<AppWelcomeDialog*> welcomes(const MainWindow& w)
{
    return w.findChildren<AppWelcomeDialog*>();
}

// Clicks near the left edge, where the indicator is. The centre of a box stretched wider than its
// label can lie outside the part that reacts to the mouse.
void clickCheckBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

} // namespace

class tst_Dialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void welcomeOnFirstStart();
    void noWelcomeOnceTicked();
    void welcomeFromMenu();
    void welcomeBuiltInText();
    void welcomeLanguageChange();
    void aboutShowsBuild();

private:
    // Stays null in the tests that don't call start().
    std::unique_ptr<MainWindow> window;
    void start();
};

void tst_Dialogs::initTestCase()
{
    // A QSettings made without arguments finds its store by these two names, so they are set
    // before init() opens the first one.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // The missing layout's error box is answered at once.
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
}

void tst_Dialogs::init()
{
    // Several tests write dontShowWelcome; left in place, it would decide whether the next test's
    // window welcomes.
    QSettings().clear();
    // The path is static and welcomeBuiltInText() leaves it changed.
    AppWelcomeDialog::whatsNewResource = QStringLiteral(":/vistrum/whatsnew.html");
}

void tst_Dialogs::cleanup()
{
    if (window)
        window->term();
    window.reset();
    // The global host pointer stays set while the window is destroyed and is cleared right after,
    // so it doesn't go on pointing at a deleted window.
    setAppHost(nullptr);
}

void tst_Dialogs::start()
{
    window.reset(new MainWindow);
    window->trayDisabled = true;
    window->loadSettings();
    setAppHost(window.get());
    window->show();
    runToRunning(*window);
}

void tst_Dialogs::welcomeOnFirstStart()
{
    start();
    QCOMPARE(welcomes(*window).size(), 1);
    AppWelcomeDialog* dialog = welcomes(*window).first();
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Welcome"));
    QCOMPARE(dialog->objectName(), QStringLiteral("AppWelcomeDialog"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("versionLabel"))->text(),
             QStringLiteral("Vistrum version ") + BuildInfo::appVersion());
    // The what's-new page of the resources.
    QLabel* text = dialog->findChild<QLabel*>(QStringLiteral("welcomeText"));
    QVERIFY(text->text().contains(QStringLiteral("New in this version")));
    // Its heading names the version the build gives the program, and the
    // page itself none that could fall behind it.
    QVERIFY2(text->text().contains(QStringLiteral(">Vistrum %1</a></h2>").arg(BuildInfo::appVersion())),
             qPrintable(text->text()));
    QFile page(QStringLiteral(":/vistrum/whatsnew.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString source = QString::fromLatin1(page.readAll());
    // The pattern needs three dotted numbers: 1.2.3 would fail the test, 1.2 would not.
    QVERIFY2(!source.contains(QRegularExpression(QStringLiteral("\\b\\d+\\.\\d+\\.\\d+\\b"))), qPrintable(source));
    // A new user's plug-ins are listed, not started: the page says how to start them.
    QVERIFY(text->text().contains(QStringLiteral("Open the Plugins tab, select each plug-in and press Load")));
    QCOMPARE(text->textFormat(), Qt::RichText);
    QVERIFY(text->openExternalLinks());
    // Centred on the screen's free area.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Horizontal centre only, with some play: for a screen centre at 960, a dialog centre from 940
    // to 980 passes.
    QVERIFY(qAbs(dialog->geometry().center().x() - area.center().x()) <= 20);

    QCheckBox* box = dialog->findChild<QCheckBox*>(QStringLiteral("dontShowAgainCheckBox"));
    QVERIFY(!box->isChecked());
    clickCheckBox(box);
    QVERIFY(box->isChecked());
    // The click itself stores the setting; OK has not been pressed yet.
    QCOMPARE(QSettings().value(QStringLiteral("dontShowWelcome")), QVariant(true));

    // OK closes it, and it goes.
    QPointer<AppWelcomeDialog> watch(dialog);
    QPushButton* ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
    QVERIFY(ok->isDefault());
    QTest::mouseClick(ok, Qt::LeftButton);
    // The watch turns null when the dialog is deleted, which may wait for the event loop, so this
    // retries.
    QTRY_VERIFY(!watch);
}

void tst_Dialogs::noWelcomeOnceTicked()
{
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    start();
    QVERIFY(welcomes(*window).isEmpty());
}

void tst_Dialogs::welcomeFromMenu()
{
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    start();
    // The menu shows the dialog even though the setting suppresses it at the start.
    window->form()->actionWelcome->trigger();
    QCOMPARE(welcomes(*window).size(), 1);
    AppWelcomeDialog* dialog = welcomes(*window).first();
    QCheckBox* box = dialog->findChild<QCheckBox*>(QStringLiteral("dontShowAgainCheckBox"));
    QVERIFY(box->isChecked());
    clickCheckBox(box);
    QCOMPARE(QSettings().value(QStringLiteral("dontShowWelcome")), QVariant(false));
    // The window's close button deletes it too.
    QPointer<AppWelcomeDialog> watch(dialog);
    QVERIFY(dialog->close());
    QTRY_VERIFY(!watch);

    // The next start welcomes again.
    window->term();
    // The old window goes first because start() evaluates new MainWindow before reset() deletes
    // the former one, and two windows would exist for a while.
    window.reset();
    start();
    QCOMPARE(welcomes(*window).size(), 1);
}

void tst_Dialogs::welcomeBuiltInText()
{
    // With no page to open, the dialog falls back to a text of its own.
    AppWelcomeDialog::whatsNewResource = QStringLiteral(":/vistrum/no-such-page.html");
    QWidget parent;
    // Both dialogs belong to the parent, which deletes them at the end of the test.
    auto* dialog = new AppWelcomeDialog(&parent);
    const QString text = dialog->findChild<QLabel*>(QStringLiteral("welcomeText"))->text();
    QVERIFY(text.contains(QStringLiteral("Thank you for using Vistrum!")));
    QVERIFY(!text.contains(QStringLiteral("New in this version")));

    // A page is taken up to its first zero byte, as Latin-1.
    QTemporaryFile page;
    QVERIFY(page.open());
    // The byte E9 is é in Latin-1 but not valid UTF-8 in this place, so a wrong decoding would
    // show. The space after it also ends the hex escape.
    page.write("<p>caf\xe9 ok</p>");
    // The zero needs a QByteArray of its own, as write() with a plain string stops before the
    // terminator.
    page.write(QByteArray(1, '\0'));
    page.write("<p>after the zero</p>");
    // Closing flushes the text for the dialog, which opens the file by name; the file itself stays
    // until page is destroyed.
    page.close();
    AppWelcomeDialog::whatsNewResource = page.fileName();
    auto* second = new AppWelcomeDialog(&parent);
    QCOMPARE(second->findChild<QLabel*>(QStringLiteral("welcomeText"))->text(), QString::fromUtf8("<p>café ok</p>"));
}

void tst_Dialogs::welcomeLanguageChange()
{
    QWidget parent;
    auto* dialog = new AppWelcomeDialog(&parent);
    QEvent change(QEvent::LanguageChange);
    // sendEvent() returns after the dialog has handled the event, so the texts can be compared
    // without waiting.
    QCoreApplication::sendEvent(dialog, &change);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("versionLabel"))->text(), QStringLiteral("Vistrum version X"));
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("welcomeText"))->text().contains(QStringLiteral("Thank you")));
}

void tst_Dialogs::aboutShowsBuild()
{
    // A welcome dialog is modal and would make the activeModalWidget() check below fail.
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    start();
    window->form()->actionAbout->trigger();
    window->form()->actionAbout->trigger();
    const QList<AppAboutDialog*> dialogs = window->findChildren<AppAboutDialog*>();
    // Each activation makes another, not modal: the window stays usable.
    QCOMPARE(dialogs.size(), 2);
    AppAboutDialog* about = dialogs.first();
    QVERIFY(about->isVisible());
    QVERIFY(!about->isModal());
    QVERIFY(!QApplication::activeModalWidget());

    const QString text = about->findChild<QLabel*>(QStringLiteral("textLabel"))->text();
    // The first arg() fills %1 to %3 in one pass. Each later one takes the lowest number left, so
    // the revision goes to %4 and the changeset to %5.
    QVERIFY2(text.startsWith(QStringLiteral("Vistrum version %1 (%2, Qt %3) changeset %4:%5<br>")
                                 .arg(BuildInfo::appVersion(), BuildInfo::arch(), QStringLiteral(QT_VERSION_STR))
                                 .arg(BuildInfo::revision())
                                 .arg(BuildInfo::changeset())),
             qPrintable(text));
    QVERIFY(BuildInfo::arch().startsWith(QLatin1String("linux")));
    QVERIFY(!text.contains(QStringLiteral("win32")));
    QVERIFY(!about->findChild<QLabel*>(QStringLiteral("iconLabel"))->pixmap(Qt::ReturnByValue).isNull());

    // OK closes it.
    QDialogButtonBox* buttons = about->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QVERIFY(!about->isVisible());
    // The dialog is still read after the click, so OK may hide it but must not have deleted it by
    // now.
    QCOMPARE(about->result(), int(QDialog::Accepted));
}

QTEST_MAIN(tst_Dialogs)
#include "tst_dialogs.moc"
