/*
 * Drives a real main window through its Plugins tab with clicks and key presses, then checks what
 * the row, the detail fields, the settings, the log and the library say. init() gives each test
 * cleared settings, a temporary folder with three crash plug-ins and a window that has scanned it;
 * cleanup() ends the window before the folder goes. Requests for message boxes are recorded in
 * g_boxes and answered from g_answer. Libraries run on threads of their own, so the tests wait for
 * state changes but compare at once what a click does by itself. A state change rebuilds the list,
 * so rows are looked up by id again afterwards.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLibrary>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <stdio.h>
#include <sys/stat.h>

#include "AppGlobals.h"
#include "AppHost.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppPluginItemDelegate.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "MessageCapture.h"
#include "RunningImage.h"
#include "ui_MainWindow.h"

namespace {

// Requests in the order they came, since init() or the test last cleared the list.
QList<AppMessageBox::Request> g_boxes;
// The button the handler reports as pressed; init() sets it back to Ok.
QMessageBox::StandardButton g_answer = QMessageBox::Ok;

// The base is the file's name without its suffix, not the plug-in's id: the file VX_Logic.so with
// the id Logic keeps its trust under plugins/VX_Logic/trusthash.
QString settingsKey(const QString& base, const char* key)
{
    return QStringLiteral("plugins/%1/%2").arg(base, QLatin1String(key));
}

// QPixmap has no equality operator, so both sides are turned into images, which compare by their
// pixels.
bool sameImage(const QVariant& decoration, const char* resource)
{
    return decoration.value<QPixmap>().toImage() == QPixmap(QLatin1String(resource)).toImage();
}

} // namespace

// Qt Test calls init() and cleanup() around each test and each row of its data, so no row inherits
// settings, files or a window from the one before.
class tst_PluginPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listShowsEveryFile();
    void corruptedFileListedStopped();
    void controlsByState_data();
    void controlsByState();
    void loadAndUnload();
    void unloadWhileItsThreadHangs();
    void runTimeCrashOnRow_data();
    void runTimeCrashOnRow();
    void activationAppliesLoadTest();
    void untrustStopsUnverifiedOnly();
    void verifyReports();
    void replacedFileCheckedAgain_data();
    void replacedFileCheckedAgain();
    void fileBeingWrittenKeepsSetting_data();
    void fileBeingWrittenKeepsSetting();
    void incompatibleApiLoadsAfterWarning();
    void crashCountAndTexts();
    void failedLoadStaysListed_data();
    void failedLoadStaysListed();
    void heldEnterTogglesOnce();
    void enterSequences_data();
    void enterSequences();
    void currentRowKept();
    void autoVerifyCouplesBoxes();
    void nothingSelected();

private:
    void startWindow();
    // The item is good until the list is next rebuilt; null if no row has this id.
    QListWidgetItem* row(const QString& id) const;
    void select(const QString& id);
    void click(QAbstractButton* button);
    AppLibrary* library(const QString& id) const;
    // A library made by hand from a file outside the scanned folder, and listed.
    AppLibrary* addByHand(const QString& path, bool verify);
    QString makeCorrupted(const QString& name);

    // Declared before the window so that it is destroyed after it: the window's libraries come
    // from files in this folder.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
    // Taken from the window by startWindow(), and so renewed together with it.
    Ui_MainWindowClass* ui = nullptr;
    QString pathA, pathB, path51;
};

void tst_PluginPanel::initTestCase()
{
    // Organisation and application name decide which settings QSettings() opens, so they must be
    // set before init() clears and fills them.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // Takes the place of the real box, so a click that reports something returns without anybody
    // pressing a button.
    AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
        g_boxes.append(r);
        return g_answer;
    });
    // A failure here stops the whole run, which is clearer than a failure in each test when the
    // crash plug-ins aren't built.
    QVERIFY(QFileInfo::exists(crashPlugin(QStringLiteral("VX_CrashA"))));
}

void tst_PluginPanel::init()
{
    QSettings().clear();
    // Has to follow clear(), which would remove it again.
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    g_boxes.clear();
    g_answer = QMessageBox::Ok;
    folder.reset(new QTemporaryDir);
    // Must be set before startWindow(), whose window scans this folder.
    AppState::setFolderOverride(folder->path(), QDir::homePath() + QStringLiteral("/data"));
    // Verified, blank (unsigned) and verified with a later minor API.
    pathA = copyPlugin(QStringLiteral("VX_CrashA"), folder->path());
    pathB = copyPlugin(QStringLiteral("VX_CrashB"), folder->path());
    path51 = copyPlugin(QStringLiteral("VX_CrashApi51"), folder->path());
    // Only the copy in the temporary folder is changed. read() comes first, since it ties the
    // object to the file; an empty text from the write means success.
    PluginInfo blank;
    blank.read(QFileInfo(pathB));
    QVERIFY(blank.writeBlankSignature().isEmpty());
    // Comes last because the scan should find the files in their final form.
    startWindow();
}

void tst_PluginPanel::cleanup()
{
    // There is no window if init() failed before it got to startWindow().
    if (window) {
        window->term();
        window.reset();
    }
    // startWindow() made this window the host, and the pointer must not outlive it.
    setAppHost(nullptr);
    // Removes the plug-in files, so it waits until the window that used them is gone.
    folder.reset();
}

// A main window that has scanned its plug-in folder, showing the Plugins tab.
void tst_PluginPanel::startWindow()
{
    window.reset(new MainWindow);
    window->trayDisabled = true;
    // Set before the start-up steps run, so that the window is already the host during its scan.
    setAppHost(window.get());
    ui = window->form();
    // Takes the start-up up to this step; the comparison confirms that it stands exactly there.
    stepTo(*window, MainWindow::RunLoadLayout);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadLayout));
    ui->tabWidget->setCurrentWidget(ui->pluginsTab);
    window->show();
    // Simulated clicks need visible widgets, and the rectangles of the list's items are reliable
    // only once it has been laid out.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QListWidgetItem* tst_PluginPanel::row(const QString& id) const
{
    // Goes by the displayed text, which is the plug-in's id. If two rows had the same id, the
    // first would be returned.
    for (int i = 0; i < ui->pluginList->count(); ++i) {
        if (ui->pluginList->item(i)->text() == id)
            return ui->pluginList->item(i);
    }
    return nullptr;
}

void tst_PluginPanel::select(const QString& id)
{
    QListWidgetItem* item = row(id);
    // A failed check in a helper marks the test as failed but returns from the helper alone; the
    // calling test runs on.
    QVERIFY2(item, qPrintable(id));
    // A row scrolled out of view has its centre outside the viewport, and the click would miss it.
    ui->pluginList->scrollToItem(item);
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the list around it.
    QTest::mouseClick(ui->pluginList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      ui->pluginList->visualItemRect(item).center());
    QCOMPARE(ui->pluginList->currentItem(), item);
    QVERIFY(item->isSelected());
}

void tst_PluginPanel::click(QAbstractButton* button)
{
    QVERIFY(button->isVisible());
    // A check box takes clicks on its box and text, which start at its left.
    const QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(6, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

AppLibrary* tst_PluginPanel::library(const QString& id) const
{
    // Looks for the id read from the file, whatever the file is called. With two libraries of one
    // id the first is returned, which is why some tests delete the scanned one before adding their
    // own.
    for (AppLibrary* lib : window->libraries()) {
        if (lib->pluginInfo.id() == id)
            return lib;
    }
    return nullptr;
}

AppLibrary* tst_PluginPanel::addByHand(const QString& path, bool verify)
{
    PluginInfo info;
    info.read(QFileInfo(path));
    // Without this step a signed file stays "Unverified": its digest hasn't been compared yet.
    if (verify)
        info.verify();
    // Creating the library under pluginRoot() is what makes it show up in window->libraries();
    // nothing else registers it.
    AppLibrary* lib = new AppLibrary(info, window->pluginRoot());
    lib->init();
    // A library's state change rebuilds the list; this one has none yet.
    ui->checkForPluginsButton->click();
    return lib;
}

// A copy of a crash plug-in under another file name, one byte changed outside its area.
QString tst_PluginPanel::makeCorrupted(const QString& name)
{
    const QString path = folder->path() + QStringLiteral("/sub/") + name + QStringLiteral(".so");
    // The subfolder doesn't exist in the fresh temporary folder, and QFile::copy() doesn't create
    // folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile::copy(crashPlugin(QStringLiteral("VX_CrashA")), path);
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    QByteArray data = f.readAll();
    // XOR with a value other than zero is sure to change the byte, for example 0x00 to 0x5a, while
    // the size stays the same. The digest then no longer matches.
    data[data.size() - 1] = char(data.at(data.size() - 1) ^ 0x5a);
    // readAll() left the position at the end, where writing would append a second copy.
    f.seek(0);
    f.write(data);
    // The file object's destructor flushes and closes the file on return, so the caller can read
    // it at once.
    return path;
}

void tst_PluginPanel::listShowsEveryFile()
{
    QVERIFY(qobject_cast<AppPluginItemDelegate*>(ui->pluginList->itemDelegate()));
    // The scan found the three files init() copied, though one is unsigned and another has a
    // different API version.
    QCOMPARE(ui->pluginList->count(), 3);
    // Sorted by plug-in id.
    QStringList ids;
    for (int i = 0; i < ui->pluginList->count(); ++i)
        ids << ui->pluginList->item(i)->text();
    // VX_CrashA is the beginning of VX_CrashApi51 and so sorts before it; A before B puts
    // VX_CrashB last, at row 2. currentRowKept() builds on this order.
    QCOMPARE(ids, QStringList({"VX_CrashA", "VX_CrashApi51", "VX_CrashB"}));

    const QListWidgetItem* a = row(QStringLiteral("VX_CrashA"));
    QCOMPARE(a->type(), int(QListWidgetItem::Type));
    QCOMPARE(a->data(AppPluginItemDelegate::LibraryNameRole).toString(), QStringLiteral("VX_CrashA"));
    QCOMPARE(a->data(AppPluginItemDelegate::ShortDescRole).toString(), QStringLiteral("Crash test plug-in"));
    QCOMPARE(a->data(AppPluginItemDelegate::VersionRole).toString(), QStringLiteral("r1"));
    QCOMPARE(a->data(AppPluginItemDelegate::RevisionRole).toInt(), 1);
    QCOMPARE(a->data(AppPluginItemDelegate::AnnouncedRevisionRole).toInt(), 0);
    QCOMPARE(a->data(AppPluginItemDelegate::ErrorRole).toString(), QString());
    // Seen for the first time: listed, stopped.
    QVERIFY(sameImage(a->data(Qt::DecorationRole), ":/vistrum/images/gray16.png"));
    // Row 0 is current after the scan.
    QCOMPARE(ui->pluginList->currentRow(), 0);
    QCOMPARE(ui->NameValue->text(), QStringLiteral("VX_CrashA"));
    // No feed announces anything: no update button.
    QVERIFY(ui->updatePluginButton->isHidden());
}

// The shipped Logic plug-in with one byte changed, enabled and its digest
// trusted before: the scan lists it, stopped, and never starts it.
void tst_PluginPanel::corruptedFileListedStopped()
{
    // This copy lies in the scanned folder itself, so the scan has to deal with it, unlike the
    // files from makeCorrupted().
    const QString path = folder->path() + QStringLiteral("/VX_Logic.so");
    QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/VX_Logic.so"), path));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray data = f.readAll();
        data[data.size() - 1] = char(data.at(data.size() - 1) ^ 0x5a);
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(data), qint64(data.size()));
    }
    PluginInfo info;
    info.read(QFileInfo(path));
    QCOMPARE(info.verify(), QStringLiteral("incorrect signature"));
    // Stored after the damage, so the trust is for exactly these bytes; even so it must not get
    // the file started.
    info.setEnabled(true);
    info.setTrusted(true);

    // Set up before the click so that it catches what the scan reports.
    MessageLog log;
    click(ui->checkForPluginsButton);
    QCOMPARE(log.count(QStringLiteral("\"VX_Logic\" is corrupted: \"incorrect signature\"")), 1);
    QListWidgetItem* item = row(QStringLiteral("Logic"));
    QVERIFY(item);
    // The three files from init() and this one.
    QCOMPARE(ui->pluginList->count(), 4);
    QVERIFY(sameImage(item->data(Qt::DecorationRole), ":/vistrum/images/gray16.png"));
    QCOMPARE(item->data(AppPluginItemDelegate::ErrorRole).toString(), QStringLiteral("incorrect signature"));
    AppLibrary* lib = library(QStringLiteral("Logic"));
    QVERIFY(lib);
    QCOMPARE(lib->state(), AppLibrary::Stopped);

    select(QStringLiteral("Logic"));
    QCOMPARE(ui->Integrity->text(), QStringLiteral("<span style=\"color:red\">Corrupted</span>"));
    QVERIFY(!ui->LoadButton->isEnabled());
    QVERIFY(!ui->TrustCheckBox->isEnabled());
    // Selecting the row was enough to withdraw the trust stored above.
    QVERIFY(QSettings().value(QStringLiteral("plugins/VX_Logic/trusthash")).toByteArray().isEmpty());
    // Activating the row loads only what the Load button would.
    QTest::keyClick(ui->pluginList, Qt::Key_Return);
    // A later scan neither examines it again nor starts it.
    log.clear();
    click(ui->checkForPluginsButton);
    QCOMPARE(log.count(QStringLiteral("is corrupted:")), 0);
    // That nothing starts can't be waited for, so the test gives a wrongly started thread some
    // time to appear before it looks.
    QTest::qWait(50);
    QVERIFY(!lib->libThread());
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(ui->pluginList->count(), 4);
    // Asked to start all the same (as a restart after an update asks), it
    // stays stopped, and the log says why as the tab does.
    log.clear();
    // The event queue takes ownership of a posted event, so it must come from the heap. It is
    // delivered while the next line waits.
    QCoreApplication::postEvent(window.get(), new EventLibraryStart(lib->id), EventLibraryStart::priority());
    QTRY_COMPARE(log.count(QStringLiteral("\"VX_Logic\" is corrupted: not started")), 1);
    // The trust is gone by now, so this reason would fit as well; the log has to name the
    // corruption instead.
    QCOMPARE(log.count(QStringLiteral("neither verified nor trusted")), 0);
    QVERIFY(!lib->libThread());
    QCOMPARE(lib->state(), AppLibrary::Stopped);
}

void tst_PluginPanel::controlsByState_data()
{
    // A setup begins with the file to use (A, B, signed or corrupted) and may end with what is
    // done to it first: running, trusted or crashed.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("integrity");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("trustEnabled");
    QTest::addColumn<bool>("trustChecked");
    QTest::addColumn<bool>("load");
    QTest::addColumn<QString>("loadText");

    const QString green = QStringLiteral("<span style=\"color:green\">Verified</span>");
    const QString red = QStringLiteral("<span style=\"color:red\">Corrupted</span>");
    // The rows follow three rules. Verify is off only for a file with a blank signature, trust is
    // off only for a corrupted one, and Load needs a file that is not corrupted and is either
    // verified or trusted.
    QTest::newRow("verified, stopped") << "A" << green << true << true << false << true << "Load";
    QTest::newRow("verified, running") << "A running" << green << true << true << false << true << "Unload";
    QTest::newRow("verified, trusted") << "A trusted" << green << true << true << true << true << "Load";
    QTest::newRow("verified, crashed") << "A crashed" << green << true << true << false << true << "Reload";
    QTest::newRow("unsigned") << "B" << "Unknown" << false << true << false << false << "Load";
    QTest::newRow("unsigned, trusted") << "B trusted" << "Unknown" << false << true << true << true << "Load";
    QTest::newRow("signed, not compared") << "signed" << "Unverified" << true << true << false << false << "Load";
    QTest::newRow("signed, trusted") << "signed trusted" << "Unverified" << true << true << true << true << "Load";
    QTest::newRow("corrupted") << "corrupted" << red << true << false << false << false << "Load";
    // Trusted beforehand, yet neither checked nor loadable: corruption outweighs an earlier trust.
    QTest::newRow("corrupted, was trusted") << "corrupted trusted" << red << true << false << false << false << "Load";
}

void tst_PluginPanel::controlsByState()
{
    QFETCH(QString, setup);
    QString id = QStringLiteral("VX_CrashA");
    // The id finds the row and the library, the base finds the settings; they part ways when the
    // file is called VX_Other.
    QString base = id;
    if (setup.startsWith(QLatin1String("B"))) {
        id = base = QStringLiteral("VX_CrashB");
    } else if (setup.startsWith(QLatin1String("signed")) || setup.startsWith(QLatin1String("corrupted"))) {
        // Under another file name, in a folder of its own; its id is still VX_CrashA.
        const QString path = makeCorrupted(QStringLiteral("VX_Other"));
        if (setup.endsWith(QLatin1String("trusted"))) {
            // The trust goes into the settings through an object of its own, before the library
            // exists, so that the library finds it there as if from an earlier run.
            PluginInfo trust;
            trust.read(QFileInfo(path));
            trust.setTrusted(true);
        }
        base = QStringLiteral("VX_Other");
        // Checks the starting point: a trust is stored exactly for the setups that ask for one.
        QCOMPARE(!QSettings().value(settingsKey(base, "trusthash")).toByteArray().isEmpty(),
                 setup.endsWith(QLatin1String("trusted")));
        // The scanned library has the same id, and library() or row() could return it in place of
        // the new one.
        delete library(QStringLiteral("VX_CrashA"));
        // Both kinds use the same damaged file; comparing its digest or not is what makes it
        // "Corrupted" or "Unverified".
        addByHand(path, setup.startsWith(QLatin1String("corrupted")));
    }

    select(id);
    AppLibrary* lib = library(id);
    QVERIFY(lib);
    // The signed and corrupted files got their trust above, and clicking here would take it away
    // again or meet a disabled box.
    if (setup.endsWith(QLatin1String("trusted")) && !setup.startsWith(QLatin1String("signed"))
        && !setup.startsWith(QLatin1String("corrupted"))) {
        click(ui->TrustCheckBox);
        QVERIFY(lib->isTrusted());
    }
    if (setup.endsWith(QLatin1String("running"))) {
        click(ui->LoadButton);
        QTRY_COMPARE(lib->state(), AppLibrary::Running);
    }
    if (setup.endsWith(QLatin1String("crashed"))) {
        // Puts the library into the crashed state without a real crash or hang.
        lib->markNotResponding();
        QVERIFY(sameImage(row(id)->data(Qt::DecorationRole), ":/vistrum/images/red16.png"));
    }

    // QTEST compares with the named column of the current data row, which saves fetching each of
    // them.
    QTEST(ui->Integrity->text(), "integrity");
    QTEST(ui->VerifyButton->isEnabled(), "verify");
    QTEST(ui->TrustCheckBox->isEnabled(), "trustEnabled");
    QTEST(ui->TrustCheckBox->isChecked(), "trustChecked");
    QTEST(ui->LoadButton->isEnabled(), "load");
    QTEST(ui->LoadButton->text(), "loadText");
    // Showing a corrupted library withdraws its trust, in the settings too.
    if (setup.startsWith(QLatin1String("corrupted"))) {
        QVERIFY(!lib->isTrusted());
        QVERIFY(QSettings().value(settingsKey(base, "trusthash")).toByteArray().isEmpty());
    }
    // Unloads again, so that no plug-in thread is running when cleanup() ends the window.
    if (setup.endsWith(QLatin1String("running"))) {
        click(ui->LoadButton);
        QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
    }
}

void tst_PluginPanel::loadAndUnload()
{
    select(QStringLiteral("VX_CrashA"));
    AppLibrary* lib = library(QStringLiteral("VX_CrashA"));
    QCOMPARE(ui->LoadButton->text(), QStringLiteral("Load"));
    click(ui->LoadButton);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    // Loading by hand is remembered, and unloading below takes the setting back.
    QVERIFY(QSettings().value(settingsKey(QStringLiteral("VX_CrashA"), "enabled")).toBool());
    // The list and the button follow the state change; the same row stays current.
    QTRY_COMPARE(ui->LoadButton->text(), QStringLiteral("Unload"));
    QCOMPARE(ui->pluginList->currentItem()->text(), QStringLiteral("VX_CrashA"));
    QVERIFY(sameImage(row(QStringLiteral("VX_CrashA"))->data(Qt::DecorationRole), ":/vistrum/images/green16.png"));

    click(ui->LoadButton);
    QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
    // Read through a new QSettings object, so the value counts as stored and not just as shown on
    // the tab.
    QVERIFY(!QSettings().value(settingsKey(QStringLiteral("VX_CrashA"), "enabled")).toBool());
    QTRY_COMPARE(ui->LoadButton->text(), QStringLiteral("Load"));
    QVERIFY(sameImage(row(QStringLiteral("VX_CrashA"))->data(Qt::DecorationRole), ":/vistrum/images/gray16.png"));
}

// The plug-in's thread is kept by a notification when the user unloads
// it: a second press is refused and the row says why; once the thread has
// not ended in time the row says it is not responding, and once it has
// ended the library is stopped and its row clear.
void tst_PluginPanel::unloadWhileItsThreadHangs()
{
    const QString id = QStringLiteral("VX_CrashA");
    select(id);
    AppLibrary* lib = library(id);
    click(ui->LoadButton);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QTRY_COMPARE(ui->LoadButton->text(), QStringLiteral("Unload"));

    // Gives the test access to the plug-in's own probe fields; like the crash test, it is taken
    // while the library is running.
    ProbeHold probe(pathA);
    QVERIFY(probe.get());
    // The hang must outlast the limit, so that "not responding" is reported first, and then end by
    // itself, so that the clean stop can be seen too.
    probe->hang_ms = AppLibrary::hangLimitMs + 2000;
    lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    // The unload must come while the thread is inside the notification; a click sent earlier might
    // be handled before the hang begins.
    QTRY_VERIFY(probe->in_notify.load());

    MessageRecorder log;
    click(ui->LoadButton);
    // The first press is accepted: the setting changes at once, but the state stays Running
    // because the thread can't react yet.
    QCOMPARE(lib->state(), AppLibrary::Running);
    QVERIFY(!QSettings().value(settingsKey(id, "enabled")).toBool());
    QCOMPARE(log.count(QStringLiteral("refused")), 0);

    const QString unloading = QStringLiteral("still unloading: its thread has not ended");
    click(ui->LoadButton);
    // Exactly one refusal, from the second press; the first one logged none.
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashA\" unload refused: ") + unloading), 1);
    QCOMPARE(lib->state(), AppLibrary::Running);
    QTRY_COMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(), unloading);
    QCOMPARE(ui->LoadButton->text(), QStringLiteral("Unload"));

    // The usual wait of five seconds isn't tied to the hang limit, so the time allowed is derived
    // from that limit.
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Crashed, AppLibrary::hangLimitMs + 3000);
    QCOMPARE(log.count(QStringLiteral("'VX_CrashA' is not responding")), 1);
    QTRY_COMPARE(ui->LoadButton->text(), QStringLiteral("Reload"));
    QVERIFY(sameImage(row(id)->data(Qt::DecorationRole), ":/vistrum/images/red16.png"));
    QCOMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(),
             QStringLiteral("not responding: its thread did not end when asked to"));
    // The state is Crashed, but a thread that merely doesn't answer isn't counted as a crash.
    QCOMPARE(lib->crashCount.load(), 0u);

    // About two seconds of the hang are left when the limit is reached; ten allow for a slow
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QTRY_COMPARE(ui->LoadButton->text(), QStringLiteral("Load"));
    QVERIFY(sameImage(row(id)->data(Qt::DecorationRole), ":/vistrum/images/gray16.png"));
    QCOMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(), QString());
}

void tst_PluginPanel::runTimeCrashOnRow_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("reason");
    // The signal is cast to int because the column was declared with that type.
    QTest::newRow("segmentation violation") << int(SIGSEGV) << "crashed: it caused a segmentation violation";
    QTest::newRow("division by zero") << int(SIGFPE) << "crashed: it tried to divide by zero";
}

// A plug-in that crashes in obj_notify: its row says why, as a failed load's
// does, once the thread has ended too; the next start clears it.
void tst_PluginPanel::runTimeCrashOnRow()
{
    QFETCH(int, sig);
    QFETCH(QString, reason);
    const QString id = QStringLiteral("VX_CrashA");
    select(id);
    AppLibrary* lib = library(id);
    click(ui->LoadButton);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QCOMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(), QString());

    ProbeHold probe(pathA);
    QVERIFY(probe.get());
    // Set before the event is posted, so the plug-in's thread finds it when the notification
    // arrives.
    probe->crash_in_notify = sig;
    lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    // The thread has to end first: the reason must still be on the row when nothing is running any
    // more.
    QTRY_VERIFY(!lib->libThread());
    QCOMPARE(lib->crashCount.load(), 1u);
    QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
    QTRY_COMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(), reason);
    // The tool tip repeats the row's text, which the delegate may have to cut.
    QCOMPARE(row(id)->toolTip(), reason);

    // The crash left the library loadable, and starting it again removes the old reason from the
    // row.
    click(ui->LoadButton);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QTRY_COMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(), QString());
    click(ui->LoadButton);
    QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
}

void tst_PluginPanel::activationAppliesLoadTest()
{
    select(QStringLiteral("VX_CrashB"));
    AppLibrary* lib = library(QStringLiteral("VX_CrashB"));
    QVERIFY(!ui->LoadButton->isEnabled());
    // The row says why.
    const QString why = QStringLiteral("not signed, and not trusted");
    QCOMPARE(row(QStringLiteral("VX_CrashB"))->data(AppPluginItemDelegate::ErrorRole).toString(), why);
    QCOMPARE(row(QStringLiteral("VX_CrashB"))->toolTip(), why);
    QCOMPARE(row(QStringLiteral("VX_CrashA"))->toolTip(), QString());
    // Enter on the row does what the disabled button would: nothing.
    QTest::keyClick(ui->pluginList, Qt::Key_Return);
    // Gives a start that shouldn't happen time to show itself before the checks below.
    QTest::qWait(200);
    QVERIFY(!lib->libThread());
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(!QSettings().value(settingsKey(QStringLiteral("VX_CrashB"), "enabled")).toBool());

    // Once trusted, Enter loads it, and again unloads it.
    click(ui->TrustCheckBox);
    QVERIFY(ui->LoadButton->isEnabled());
    QCOMPARE(row(QStringLiteral("VX_CrashB"))->data(AppPluginItemDelegate::ErrorRole).toString(), QString());
    // Trust is stored as the hash of the file's content and not as a yes or no, so it is bound to
    // the bytes the user agreed to.
    QCOMPARE(QSettings().value(settingsKey(QStringLiteral("VX_CrashB"), "trusthash")).toByteArray(),
             lib->pluginInfo.calculatedHash());
    QTest::keyClick(ui->pluginList, Qt::Key_Return);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    // The keypad's Enter has to work like Return, so each key is used once.
    QTest::keyClick(ui->pluginList, Qt::Key_Enter);
    QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
}

void tst_PluginPanel::untrustStopsUnverifiedOnly()
{
    // An unsigned library the user trusted: unchecking the trust stops it.
    select(QStringLiteral("VX_CrashB"));
    AppLibrary* b = library(QStringLiteral("VX_CrashB"));
    click(ui->TrustCheckBox);
    click(ui->LoadButton);
    QTRY_COMPARE(b->state(), AppLibrary::Running);
    // Running may be reported before the plug-in's object is there. Waiting for both makes sure
    // the trust is withdrawn from a fully started plug-in.
    QTRY_VERIFY(b->id.hasLibObject());
    click(ui->TrustCheckBox);
    QVERIFY(!ui->TrustCheckBox->isChecked());
    // Withdrawing the trust removes the stored hash, and the stop follows from it.
    QVERIFY(QSettings().value(settingsKey(QStringLiteral("VX_CrashB"), "trusthash")).toByteArray().isEmpty());
    QTRY_COMPARE(b->state(), AppLibrary::Stopped);
    QVERIFY(!ui->LoadButton->isEnabled());

    // A verified one keeps running; trusting never starts anything.
    select(QStringLiteral("VX_CrashA"));
    AppLibrary* a = library(QStringLiteral("VX_CrashA"));
    click(ui->TrustCheckBox);
    // Some time for a wrong start to show: trusting changes what may be loaded, not what is
    // running.
    QTest::qWait(100);
    QCOMPARE(a->state(), AppLibrary::Stopped);
    click(ui->LoadButton);
    QTRY_COMPARE(a->state(), AppLibrary::Running);
    QTRY_VERIFY(a->id.hasLibObject());
    click(ui->TrustCheckBox);
    // Its signature alone allows it to run, so losing the trust must not stop it, even after a
    // moment.
    QTest::qWait(200);
    QCOMPARE(a->state(), AppLibrary::Running);
}

void tst_PluginPanel::verifyReports()
{
    select(QStringLiteral("VX_CrashA"));
    click(ui->VerifyButton);
    // The box is asked for within the click, so there is nothing to wait for.
    QCOMPARE(g_boxes.size(), 1);
    QCOMPARE(g_boxes.at(0).title, QStringLiteral("Verified OK!"));
    QCOMPARE(g_boxes.at(0).text, QStringLiteral("The plugin passed verification."));
    QCOMPARE(g_boxes.at(0).icon, QMessageBox::Information);
    // QCOMPARE takes two values of one type, hence the flags type here and the cast of the window
    // below.
    QCOMPARE(g_boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(g_boxes.at(0).parent, static_cast<QWidget*>(window.get()));

    // A signed file whose digest was not compared yet, and does not match.
    const QString path = makeCorrupted(QStringLiteral("VX_Other"));
    // Stored so that the test can see a failed Verify switch it off again.
    QSettings().setValue(settingsKey(QStringLiteral("VX_Other"), "enabled"), true);
    // Makes room for the library added by hand, which has the same id.
    delete library(QStringLiteral("VX_CrashA"));
    // Not verified beforehand, so the comparison of the digest is left to the button.
    AppLibrary* lib = addByHand(path, false);
    select(QStringLiteral("VX_CrashA"));
    QCOMPARE(ui->Integrity->text(), QStringLiteral("Unverified"));
    // Forgets the box of the first half, so the next one is number 0 again.
    g_boxes.clear();
    click(ui->VerifyButton);
    QCOMPARE(g_boxes.size(), 1);
    QCOMPARE(g_boxes.at(0).title, QStringLiteral("Failed to verify"));
    QCOMPARE(g_boxes.at(0).text, QStringLiteral("The plugin didn't pass verification:\nincorrect signature"));
    QCOMPARE(g_boxes.at(0).icon, QMessageBox::Warning);
    QVERIFY(!QSettings().value(settingsKey(QStringLiteral("VX_Other"), "enabled")).toBool());
    QCOMPARE(lib->pluginInfo.signatureState(), int(PluginInfo::BadSignature));
    QCOMPARE(ui->Integrity->text(), QStringLiteral("<span style=\"color:red\">Corrupted</span>"));
    QVERIFY(!ui->TrustCheckBox->isEnabled());
    QVERIFY(!ui->LoadButton->isEnabled());
}

void tst_PluginPanel::replacedFileCheckedAgain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("verifyFirst");
    QTest::addColumn<QString>("integrity");
    QTest::addColumn<QString>("verifyText");
    // An empty refusal marks the replacement that is expected to start.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("rowReason");

    const QString red = QStringLiteral("<span style=\"color:red\">Corrupted</span>");
    const QString green = QStringLiteral("<span style=\"color:green\">Verified</span>");
    // Each kind of replacement is tried in both orders, which makes six rows; Load has to notice
    // the new bytes even if nobody pressed Verify.
    for (const bool verifyFirst : {true, false}) {
        const char* order = verifyFirst ? ", Verify first" : ", Load first";
        QTest::newRow(qPrintable(QStringLiteral("unsigned") + order))
            << "unsigned" << verifyFirst << "Unknown" << "The plugin didn't pass verification:\nblank signature"
            << "\"VX_CrashA\" load refused: neither verified nor trusted: not started"
            << "not signed, and not trusted";
        QTest::newRow(qPrintable(QStringLiteral("wrong digest") + order))
            << "damaged" << verifyFirst << red << "The plugin didn't pass verification:\nincorrect signature"
            << "\"VX_CrashA\" is corrupted: not started" << "incorrect signature";
        QTest::newRow(qPrintable(QStringLiteral("another signed build") + order))
            << "signed" << verifyFirst << green << "The plugin passed verification." << QString() << QString();
    }
}

// A listed, verified file replaced while the program runs: Verify and Load
// judge the bytes now at the plug-in's name, and what starts is those.
void tst_PluginPanel::replacedFileCheckedAgain()
{
    QFETCH(QString, kind);
    QFETCH(bool, verifyFirst);
    QFETCH(QString, integrity);
    QFETCH(QString, verifyText);
    QFETCH(QString, refusal);
    QFETCH(QString, rowReason);

    select(QStringLiteral("VX_CrashA"));
    AppLibrary* lib = library(QStringLiteral("VX_CrashA"));
    QCOMPARE(ui->Integrity->text(), QStringLiteral("<span style=\"color:green\">Verified</span>"));
    QVERIFY(ui->LoadButton->isEnabled());

    // The new bytes take the name as a copy or an installer would put them there.
    const QString fresh = folder->path() + QStringLiteral("/.VX_CrashA.new");
    if (kind == QLatin1String("signed")) {
        // A different plug-in with its own id and revision, so it is plain afterwards which file
        // was read.
        QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/v2/VX_WebTest.so"), fresh));
    } else {
        QVERIFY(QFile::copy(crashPlugin(QStringLiteral("VX_CrashA")), fresh));
        // QFile::copy() copies the permissions too, and a read-only source would leave a file that
        // can't be changed.
        QFile::setPermissions(fresh, QFile::permissions(fresh) | QFile::WriteOwner);
        if (kind == QLatin1String("unsigned")) {
            PluginInfo blank;
            blank.read(QFileInfo(fresh));
            QVERIFY(blank.writeBlankSignature().isEmpty());
        } else {
            QFile f(fresh);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray data = f.readAll();
            // Changes a letter of the description, C to K. The length stays the same and the text
            // is still readable, so just the digest gives the change away.
            const int at = data.indexOf("Crashes or hangs");
            // Catches the -1 of a text that isn't found, which would be no usable position.
            QVERIFY(at > 0);
            data[at] = 'K';
            QVERIFY(f.seek(0));
            QCOMPARE(f.write(data), qint64(data.size()));
        }
    }
    // The C function replaces an existing file in one step, whereas QFile::rename() refuses to
    // when the target exists.
    QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(pathA).constData()) == 0);

    MessageRecorder log;
    if (verifyFirst) {
        click(ui->VerifyButton);
        QCOMPARE(g_boxes.size(), 1);
        QCOMPARE(g_boxes.at(0).text, verifyText);
        QCOMPARE(ui->Integrity->text(), integrity);
        // The button's state follows what Verify has just read from the file, not the scan's
        // result.
        QCOMPARE(ui->LoadButton->isEnabled(), refusal.isEmpty());
        if (!refusal.isEmpty()) {
            // The row's red reason comes with the refusal, not at the next scan.
            QCOMPARE(row(QStringLiteral("VX_CrashA"))->data(AppPluginItemDelegate::ErrorRole).toString(), rowReason);
            // Nor does activating the row start it.
            QTest::keyClick(ui->pluginList, Qt::Key_Return);
            // Delivers a start that might have been queued, before checking that there was none.
            QCoreApplication::processEvents();
            QVERIFY(!lib->libThread());
            QCOMPARE(lib->state(), AppLibrary::Stopped);
            return;
        }
    } else {
        // The button still shows what was read at the scan.
        QVERIFY(ui->LoadButton->isEnabled());
    }
    // Reached by all Load first rows and, after a passed Verify, by the signed one.
    click(ui->LoadButton);
    if (!refusal.isEmpty()) {
        QTRY_COMPARE(log.count(refusal), 1);
        QCoreApplication::processEvents();
        QVERIFY(!lib->libThread());
        QCOMPARE(lib->state(), AppLibrary::Stopped);
        QCOMPARE(ui->Integrity->text(), integrity);
        QVERIFY(!ui->LoadButton->isEnabled());
        // A refused load must not leave the plug-in enabled for the next run.
        QVERIFY(!QSettings().value(settingsKey(QStringLiteral("VX_CrashA"), "enabled")).toBool());
        QCOMPARE(row(QStringLiteral("VX_CrashA"))->data(AppPluginItemDelegate::ErrorRole).toString(), rowReason);
        return;
    }
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    // Loading read the file again, so id and revision are those of the new build.
    QCOMPARE(lib->pluginInfo.id(), QStringLiteral("WebTest"));
    QCOMPARE(lib->pluginInfo.revision(), 2);
    // Listed by what the file says now.
    select(QStringLiteral("WebTest"));
    // It is still the same library object, now listed under the new id.
    QCOMPARE(library(QStringLiteral("WebTest")), lib);
    // What runs is the new build, not the one read at the scan.
    QVERIFY(runningImageHolds(lib, "<id>WebTest</id><rev>2</rev>"));
    QVERIFY(!runningImageHolds(lib, "<id>VX_CrashA</id>"));
    click(ui->LoadButton);
    QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
}

void tst_PluginPanel::fileBeingWrittenKeepsSetting_data()
{
    QTest::addColumn<bool>("verify");
    QTest::newRow("Verify") << true;
    QTest::newRow("Load") << false;
}

// A file a copy is still writing says nothing of the file it will be:
// Verify and Load leave the enabled setting, the trust and the row as
// they were, and judge the file once it is whole.
void tst_PluginPanel::fileBeingWrittenKeepsSetting()
{
    QFETCH(bool, verify);
    select(QStringLiteral("VX_CrashA"));
    AppLibrary* lib = library(QStringLiteral("VX_CrashA"));
    // Both are set directly, without clicks; the test is about whether they survive.
    lib->pluginInfo.setEnabled(true);
    lib->pluginInfo.setTrusted(true);
    const QString green = QStringLiteral("<span style=\"color:green\">Verified</span>");
    QCOMPARE(ui->Integrity->text(), green);

    // The plug-in may have been copied with read-only permissions, and it is opened for writing
    // below.
    QFile::setPermissions(pathA, QFile::permissions(pathA) | QFile::WriteOwner);
    QFile source(pathA);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    source.close();
    // Truncates and rewrites the file in place, unlike the rename in replacedFileCheckedAgain(),
    // and keeps it open to stand for a copy that is still going on.
    QFile copy(pathA);
    QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(copy.write(whole.left(whole.size() / 2)), qint64(whole.size() / 2));
    // QFile buffers its writes; without the flush the half might not be in the file yet.
    QVERIFY(copy.flush());

    MessageRecorder log;
    if (verify) {
        click(ui->VerifyButton);
        QCOMPARE(g_boxes.size(), 1);
        QCOMPARE(g_boxes.at(0).text, QStringLiteral("The plugin wasn't verified:\nVX_CrashA.so is being written: "
                                                     "try again once it is complete"));
    } else {
        click(ui->LoadButton);
        QCOMPARE(log.count(QStringLiteral("\"VX_CrashA\" is not started: its file is being written")), 1);
        // Lets a queued start arrive before checking that no thread exists.
        QCoreApplication::processEvents();
        QVERIFY(!lib->libThread());
    }
    // An unfinished file isn't a failed one: a real mismatch clears the enabled setting, as
    // verifyReports() shows, and this must not.
    QVERIFY(QSettings().value(settingsKey(QStringLiteral("VX_CrashA"), "enabled")).toBool());
    QVERIFY(lib->isTrusted());
    QCOMPARE(ui->Integrity->text(), green);
    QCOMPARE(row(QStringLiteral("VX_CrashA"))->data(AppPluginItemDelegate::ErrorRole).toString(), QString());
    // Nor does a scan meanwhile take the half for the file.
    window->loadPlugin();
    select(QStringLiteral("VX_CrashA"));
    QCOMPARE(ui->Integrity->text(), green);

    // The rest, whatever the rounding: of 1001 bytes 500 went first and 501 follow.
    QCOMPARE(copy.write(whole.mid(whole.size() / 2)), qint64(whole.size() - whole.size() / 2));
    // The file has to be complete and closed before the button is pressed again.
    copy.close();
    g_boxes.clear();
    if (verify) {
        click(ui->VerifyButton);
        QCOMPARE(g_boxes.size(), 1);
        QCOMPARE(g_boxes.at(0).text, QStringLiteral("The plugin passed verification."));
    } else {
        click(ui->LoadButton);
        QTRY_COMPARE(lib->state(), AppLibrary::Running);
        click(ui->LoadButton);
        QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
    }
    QCOMPARE(ui->Integrity->text(), green);
}

void tst_PluginPanel::incompatibleApiLoadsAfterWarning()
{
    select(QStringLiteral("VX_CrashApi51"));
    AppLibrary* lib = library(QStringLiteral("VX_CrashApi51"));
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    MessageRecorder log;
    click(ui->LoadButton);
    // The warning is logged within the click, and the load goes ahead all the same.
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashApi51\" has incompatible API \"5.1\"")), 1);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QVERIFY(QSettings().value(settingsKey(QStringLiteral("VX_CrashApi51"), "enabled")).toBool());

    // A compatible one loads without it.
    log.clear();
    select(QStringLiteral("VX_CrashA"));
    click(ui->LoadButton);
    QTRY_COMPARE(library(QStringLiteral("VX_CrashA"))->state(), AppLibrary::Running);
    QCOMPARE(log.count(QStringLiteral("incompatible")), 0);
}

void tst_PluginPanel::crashCountAndTexts()
{
    AppLibrary* lib = library(QStringLiteral("VX_CrashB"));
    // Has to be set before the row is selected, since the fields are filled at that moment.
    lib->crashCount = 2;
    select(QStringLiteral("VX_CrashB"));
    QCOMPARE(ui->CrashCounter->text(), QStringLiteral("2"));
    QCOMPARE(ui->NameValue->text(), QStringLiteral("VX_CrashB"));
    QCOMPARE(ui->VersionValue->text(), QStringLiteral("r1"));
    QCOMPARE(ui->FileValue->text(), QStringLiteral("VX_CrashB.so"));
    QCOMPARE(ui->HomepageValue->text(), QStringLiteral("<a href=\"http://127.0.0.1/\">tests</a>"));
    QCOMPARE(ui->HomepageValue->toolTip(), QStringLiteral("http://127.0.0.1/"));
    QCOMPARE(ui->PluginComments->text(), lib->pluginInfo.longDesc());
    // Asks for the pixmap by value; a null one means that no logo is shown.
    QVERIFY(ui->Logo->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(ui->pluginSettingsArea->widget());

    lib->crashCount = 0;
    // Clicking the row that is already current changes nothing, so the test goes to another row
    // and back to have the fields filled again.
    select(QStringLiteral("VX_CrashA"));
    select(QStringLiteral("VX_CrashB"));
    // Zero crashes is shown as a word, not as the number 0.
    QCOMPARE(ui->CrashCounter->text(), QStringLiteral("None"));
}

void tst_PluginPanel::failedLoadStaysListed_data()
{
    QTest::addColumn<bool>("elf");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no library at all") << false << "it is not an ELF file";
    QTest::newRow("another architecture") << true << "it is built for AArch64, this program runs on x86-64";
}

// A verified file the loader would refuse is read as the loader reads it
// and never handed to it: its row says why, the Load button is disabled,
// and a start asked for all the same is refused with the reason.
void tst_PluginPanel::failedLoadStaysListed()
{
    QFETCH(bool, elf);
    QFETCH(QString, reason);
    QString id = QStringLiteral("VX_Text");
    // The file has this name in both cases, so the log says VX_Broken whatever the id is.
    const QString path = folder->path() + QStringLiteral("/VX_Broken.so");
    if (elf) {
        // The crash plug-in with another machine in its ELF header, under its own id.
        id = QStringLiteral("VX_CrashA");
        // The original library and its file both have to go, or the scan would find a second
        // plug-in with the same id.
        delete library(id);
        QVERIFY(QFile::remove(pathA));
        QVERIFY(QFile::copy(crashPlugin(id), path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray data = f.readAll();
        // Bytes 18 and 19 of an ELF header hold the machine number. It is little-endian here, so
        // 183 goes into the first byte and 0 into the second.
        data[18] = char(183); // AArch64
        data[19] = 0;
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(data), qint64(data.size()));
    } else {
        // A text file with a plug-in description and a signature area at its end: enough to be
        // read as a plug-in, but no library.
        char area[VX_SIGNATURE_AREA_SIZE];
        PluginInfo::makeBlankSignature(area);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?><vistrumplugin><id>VX_Text</id><rev>1</rev><api>5.0</api>"
                "<ver>r1</ver></vistrumplugin>\n");
        f.write(area, sizeof area);
    }
    {
        // Signed after the last change to the bytes; a signature made earlier wouldn't match, and
        // the row would read Corrupted. A second object reads the file again once the area is
        // blank.
        PluginInfo blank;
        QCOMPARE(blank.read(QFileInfo(path)), QString());
        QCOMPARE(blank.writeBlankSignature(), QString());
        PluginInfo sign;
        QCOMPARE(sign.read(QFileInfo(path)), QString());
        QCOMPARE(sign.buildSignature(), QString());
        QCOMPARE(sign.writeSignature(), QString());
    }
    // Confirms the premise with Qt's own loader: this file really can't be loaded.
    QLibrary probe(path);
    QVERIFY(!probe.load());

    MessageLog log;
    click(ui->checkForPluginsButton);
    QCOMPARE(log.count(QStringLiteral("\"VX_Broken\" can't be started here: \"%1\"").arg(reason)), 1);
    // Differs between the cases: 4 rows with the text file added, 3 where the damaged library
    // replaced the original.
    const int rows = ui->pluginList->count();
    select(id);
    QCOMPARE(ui->Integrity->text(), QStringLiteral("<span style=\"color:green\">Verified</span>"));
    // Becomes null if the library is deleted, so a scan that dropped it wouldn't leave a stale
    // pointer here.
    QPointer<AppLibrary> lib = library(id);
    QVERIFY(lib);
    QCOMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(), reason);
    QVERIFY(!ui->LoadButton->isEnabled());
    QTest::keyClick(ui->pluginList, Qt::Key_Return);
    QCoreApplication::postEvent(window.get(), new EventLibraryStart(lib->id), EventLibraryStart::priority());
    // One refusal for the key press and the event together: Enter on a row whose Load button is
    // disabled asks for no start.
    QTRY_COMPARE(log.count(QStringLiteral("\"VX_Broken\" load refused: ") + reason), 1);
    QVERIFY(!lib->libThread());
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    // The loader's own failure message must be absent, as the file wasn't passed to it.
    QCOMPARE(log.count(QStringLiteral("failed to load:")), 0);
    // A scan neither lists it twice nor tries it.
    click(ui->checkForPluginsButton);
    QCOMPARE(ui->pluginList->count(), rows);
    QVERIFY(!lib->libThread());
    QCOMPARE(row(id)->data(AppPluginItemDelegate::ErrorRole).toString(), reason);
}

// Enter loads the current row's plug-in and Enter again unloads it; the key
// held down sends repeated presses, which change nothing.
void tst_PluginPanel::heldEnterTogglesOnce()
{
    select(QStringLiteral("VX_CrashA"));
    AppLibrary* lib = library(QStringLiteral("VX_CrashA"));
    const QString enabled = settingsKey(QStringLiteral("VX_CrashA"), "enabled");
    // Built by hand because the repeat flag has to be set. sendEvent() delivers at once and
    // doesn't take ownership, so the event can live on the stack.
    auto press = [this](int key, bool repeat) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral("\r"), repeat);
        QApplication::sendEvent(ui->pluginList, &event);
    };
    press(Qt::Key_Return, false);
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    for (int i = 0; i < 5; ++i) {
        // Repeats alternate between the two Enter keys, since both activate a row.
        press(i % 2 ? Qt::Key_Enter : Qt::Key_Return, true);
        // Checked after each press: an even number of toggles would cancel out by the end.
        QVERIFY(QSettings().value(enabled).toBool());
    }
    QTest::qWait(200);
    QCOMPARE(lib->state(), AppLibrary::Running);
    QVERIFY(lib->libThread());

    press(Qt::Key_Return, false);
    QTRY_COMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(!QSettings().value(enabled).toBool());
    // The other direction: repeats after the unload must not load it again.
    for (int i = 0; i < 5; ++i)
        press(Qt::Key_Return, true);
    QTest::qWait(200);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QVERIFY(!lib->libThread());
}

// The key events of Enter as platforms deliver them (time stamp in ms, 0 for
// none; R a press flagged as a repeat); each activation of the row would
// toggle its plug-in. tst_heldenter types them on a real X server.
void tst_PluginPanel::enterSequences_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("activations");
    QTest::newRow("held, repeats flagged") << "P100 R140 R180 R220 U230" << 1;
    // A release and a press with the same time stamp are one repeat of a held key, as in U140
    // P140, although neither carries the flag.
    QTest::newRow("held, X pairs unflagged") << "P100 U140 P140 U180 P180 U220 P220 U230" << 1;
    QTest::newRow("held, X pairs partly flagged") << "P100 U140 R140 U180 P180 U220 R220 U260 P260 U270" << 1;
    QTest::newRow("three presses by hand") << "P100 U180 P400 U470 P700 U760" << 3;
    // One millisecond between release and press is enough to make it a new press.
    QTest::newRow("pressed again at once") << "P100 U180 P181 U260" << 2;
    // The stamps are equal here too, but 0 means no time was given, so these count as two presses.
    QTest::newRow("made by a program, no time") << "P0 U0 P0 U0" << 2;
}

void tst_PluginPanel::enterSequences()
{
    QFETCH(QString, events);
    QFETCH(int, activations);
    // An untrusted row: activating it loads nothing, so only the activations count.
    select(QStringLiteral("VX_CrashB"));
    // Counts the activations themselves, whatever the window makes of them.
    QSignalSpy spy(ui->pluginList, &QListWidget::activated);
    for (const QString& e : events.split(QLatin1Char(' '))) {
        const QChar kind = e.at(0);
        // P and R are both presses and differ in the repeat flag alone; U is a release.
        const QEvent::Type type = kind == QLatin1Char('U') ? QEvent::KeyRelease : QEvent::KeyPress;
        QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), kind == QLatin1Char('R'));
        // The digits after the letter: U140 is a release at 140.
        event.setTimestamp(e.mid(1).toULong());
        QApplication::sendEvent(ui->pluginList, &event);
    }
    QCOMPARE(spy.count(), activations);
    QCOMPARE(library(QStringLiteral("VX_CrashB"))->state(), AppLibrary::Stopped);
}

void tst_PluginPanel::currentRowKept()
{
    select(QStringLiteral("VX_CrashB"));
    QCOMPARE(ui->pluginList->currentRow(), 2);
    // A library that sorts first arrives: the same row number stays current.
    QTemporaryDir elsewhere;
    // The digit 0 sorts before the C of the other ids, which puts this plug-in at row 0.
    const QString path = elsewhere.filePath(QStringLiteral("VX_0first.so"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><vistrumplugin><id>VX_0first</id><rev>1</rev></vistrumplugin>");
    // Writes out the buffer, so that read() finds the whole text.
    f.close();
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    // Joins the window's libraries through pluginRoot(), so the pointer needn't be kept.
    new AppLibrary(info, window->pluginRoot());
    ui->checkForPluginsButton->click();
    QCOMPARE(ui->pluginList->item(0)->text(), QStringLiteral("VX_0first"));
    QCOMPARE(ui->pluginList->currentRow(), 2);
    // Everything moved down by one: VX_CrashB went to row 3, and row 2 now holds VX_CrashApi51.
    // The fields must show the new plug-in.
    QCOMPARE(ui->NameValue->text(), QStringLiteral("VX_CrashApi51"));

    // Without a current row, row 0 becomes current.
    ui->pluginList->setCurrentRow(-1);
    QCOMPARE(ui->pluginList->currentRow(), -1);
    ui->checkForPluginsButton->click();
    QCOMPARE(ui->pluginList->currentRow(), 0);
}

void tst_PluginPanel::autoVerifyCouplesBoxes()
{
    // This is the default, as init() cleared the settings.
    QVERIFY(ui->AutoVerifyCheckbox->isChecked());
    // Ticked first, so that the test can see it being cleared along with the other box.
    ui->AutoLoadCheckbox->setChecked(true);
    click(ui->AutoVerifyCheckbox);
    QVERIFY(!ui->AutoVerifyCheckbox->isChecked());
    QVERIFY(!ui->AutoLoadCheckbox->isChecked());
    QVERIFY(!ui->AutoLoadCheckbox->isEnabled());
    click(ui->AutoVerifyCheckbox);
    QVERIFY(ui->AutoLoadCheckbox->isEnabled());
    // Ticking the first box makes the second available again but doesn't bring its tick back.
    QVERIFY(!ui->AutoLoadCheckbox->isChecked());
}

void tst_PluginPanel::nothingSelected()
{
    select(QStringLiteral("VX_CrashA"));
    // The fields must be filled to begin with, or finding them empty later would mean nothing.
    QVERIFY(!ui->NameValue->text().isEmpty());
    // Removes the selection but not the current row, which is taken away separately below.
    ui->pluginList->clearSelection();
    for (QLabel* label : {ui->NameValue, ui->VersionValue, ui->FileValue, ui->AuthorValue, ui->HomepageValue,
                          ui->PluginComments, ui->VerifyURL, ui->CrashCounter, ui->Integrity})
        QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName()));
    QVERIFY(!ui->VerifyButton->isEnabled());
    QVERIFY(!ui->TrustCheckBox->isEnabled());
    QVERIFY(!ui->LoadButton->isEnabled());
    QVERIFY(ui->updatePluginButton->isHidden());
    QVERIFY(!ui->pluginSettingsArea->widget());
    // The buttons act on nothing.
    ui->LoadButton->setEnabled(true);
    ui->pluginList->setCurrentRow(-1);
    ui->LoadButton->click();
    // A start would take a moment to show, so the states are read after a short wait.
    QTest::qWait(100);
    for (AppLibrary* lib : window->libraries())
        QCOMPARE(lib->state(), AppLibrary::Stopped);
}

// Creates the QApplication that the main window and its widgets need before the first slot runs.
QTEST_MAIN(tst_PluginPanel)
#include "tst_pluginpanel.moc"
