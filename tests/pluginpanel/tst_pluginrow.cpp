// The plug-in list's rows in the main window maximised on an X server of
// 800x600: an error that does not fit its row is cut, and what stays still
// says why; the tool tip holds the whole text.
#include <QApplication>
#include <QListWidget>
#include <QScreen>
#include <QSettings>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppGlobals.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppPluginItemDelegate.h"
#include "AppState.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

// One window serves all data rows: initTestCase builds it once, and each row overwrites the error
// the row before it left on the same plug-in.
class tst_PluginRow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cutKeepsTheReason_data();
    void cutKeepsTheReason();

private:
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
    Ui_MainWindowClass* ui = nullptr;
};

void tst_PluginRow::initTestCase()
{
    // How much text fits depends on the screen width, so another size ends the run here.
    QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(800, 600));
    // Both names must be set before the first QSettings(), which uses them to find its store;
    // clear() then empties that store.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    QSettings().clear();
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    // The plug-in has to be in the folder before the window steps through its loading.
    QVERIFY(!copyPlugin(QStringLiteral("VX_CrashA"), folder.path()).isEmpty());
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    ui = window->form();
    stepTo(*window, MainWindow::RunLoadLayout);
    ui->tabWidget->setCurrentWidget(ui->pluginsTab);
    window->showMaximized();
    // Exposed does not yet mean maximised: the window manager grants that state asynchronously, so
    // it is polled before the width is checked.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(window->isMaximized());
    QVERIFY(window->width() <= 800);
}

void tst_PluginRow::cleanupTestCase()
{
    // Null when initTestCase stopped before creating the window; this cleanup still runs then.
    if (window)
        window->term();
    window.reset();
    setAppHost(nullptr);
}

void tst_PluginRow::cutKeepsTheReason_data()
{
    QTest::addColumn<QString>("error");
    // Each entry must equal a whole space-separated word of the shown text, punctuation included,
    // hence the comma in "AArch64,".
    QTest::addColumn<QStringList>("names"); // what says why, kept whole
    QTest::newRow("another architecture")
        << QStringLiteral("it is built for AArch64, this program runs on x86-64") << QStringList{"AArch64,", "x86-64"};
    QTest::newRow("a library the loader does not find")
        << QStringLiteral("Cannot load library /home/someone/.local/share/Vistrum/plugins/VX_CrashA.so: "
                          "(libvx_simpletranslator.so: cannot open shared object file: No such file or directory)")
        << QStringList{"(libvx_simpletranslator.so:"};
}

void tst_PluginRow::cutKeepsTheReason()
{
    QFETCH(QString, error);
    QFETCH(QStringList, names);
    // Stays null if no loaded library has the id, which the check after the loop catches.
    AppLibrary* lib = nullptr;
    for (AppLibrary* each : window->libraries()) {
        if (each->pluginInfo.id() == QLatin1String("VX_CrashA"))
            lib = each;
    }
    QVERIFY(lib);
    // The error is set by hand, so no load has to fail; the list shows it only after the refresh.
    lib->setError(error);
    window->refreshPluginList();
    QListWidget* list = ui->pluginList;
    QListWidgetItem* item = list->item(0);
    QVERIFY(item && item->text() == QLatin1String("VX_CrashA"));
    QCOMPARE(item->toolTip(), error);

    // Built from the real viewport and row rectangle, so the text is cut for the width the row
    // really has.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(item);
    const QString shown =
        AppPluginItemDelegate::rowError(option, list->model()->index(list->row(item), 0), list->viewport());
    qDebug().noquote() << "shown:" << shown;
    // Too long for the row: cut, and what stays names the cause.
    QVERIFY2(!shown.isEmpty() && shown != error, qPrintable(shown));
    // Matching whole words catches a name cut in the middle: "x86-6" would not pass for "x86-64".
    const QStringList words = shown.split(QLatin1Char(' '));
    for (const QString& name : names)
        QVERIFY2(words.contains(name), qPrintable(name + QStringLiteral(" in ") + shown));
}

QTEST_MAIN(tst_PluginRow)
#include "tst_pluginrow.moc"
