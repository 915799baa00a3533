#include <QApplication>
#include <QLibrary>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

#include <dlfcn.h>
#include <elf.h>
#include <zip.h>

#include <cstring>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "AppDownloadUpdateDialog.h"
#include "AppLibraryThread.h"
#include "NoFollowSaveFile.h"
#include "AppPluginItemDelegate.h"
#include "RefusedRevision.h"
#include "MessageCapture.h"
#include "AppUpdateInstaller.h"
#include "WebUpdateFixture.h"
#include "ui_MainWindow.h"
#include "RunningImage.h"
#include "vx_crashtest_probe.h"

// Where the plug-in folder's file system refuses hard links (FAT, exFAT,
// some FUSE folders), link(2) fails with EPERM: the program's calls meet
// this definition first, which fails the same way while a test asks.
static std::atomic_bool g_refuseLinks{false};

extern "C" int link(const char* from, const char* to) noexcept
{
    if (g_refuseLinks) {
        errno = EPERM;
        return -1;
    }
    return int(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

// Every archive the program lets go of, counted by the thread that does
// it: the program's calls meet this definition first.
static std::atomic_int g_discards{0};
static std::atomic_int g_discardsOnWindowThread{0};

extern "C" void zip_discard(zip_t* archive)
{
    static const auto real = reinterpret_cast<void (*)(zip_t*)>(dlsym(RTLD_NEXT, "zip_discard"));
    ++g_discards;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        ++g_discardsOnWindowThread;
    real(archive);
}

namespace {

int announcedRevision(QListWidget* list, const QString& id)
{
    const QListWidgetItem* item = row(list, id);
    return item ? item->data(AppPluginItemDelegate::AnnouncedRevisionRole).toInt() : -1;
}

// Pixels of exactly this colour at the right end of a row as the list
// draws it, where the version stands.
int versionPixels(QListWidget* list, const QString& id, QColor colour)
{
    QListWidgetItem* item = row(list, id);
    if (!item)
        return -1;
    const QImage image = list->viewport()->grab(list->visualItemRect(item)).toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = qMax(0, image.width() - 100); x < image.width(); ++x)
            n += image.pixel(x, y) == colour.rgb() ? 1 : 0;
    }
    return n;
}

void select(QListWidget* list, const QString& id)
{
    QListWidgetItem* item = row(list, id);
    QVERIFY2(item, qPrintable(id));
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
    QVERIFY(item->isSelected());
}

// The update's file changed as a publisher's mistake would change it, and
// signed again by the real signing tool, so that its digest is right.
QByteArray resealed(QByteArray file, const QString& how, const QString& folder)
{
    if (how == QLatin1String("notelf")) {
        file.replace(0, 4, "MZ\x90\x00");
    } else if (how == QLatin1String("aarch64") || how == QLatin1String("i386")) {
        const quint16 machine = how == QLatin1String("aarch64") ? 183 : 3;
        file[18] = char(machine & 0xff);
        file[19] = char(machine >> 8);
    } else if (how == QLatin1String("novxcreate")) {
        file.replace(QByteArray("vx_create\0", 10), QByteArray("vx_crEate\0", 10));
    } else if (how == QLatin1String("pastend") || how == QLatin1String("dyn4g")) {
        // The last load segment claims 1 MiB more than the file holds, or
        // the dynamic section's address lies 4 GiB past every segment.
        const quint32 type = how == QLatin1String("pastend") ? PT_LOAD : PT_DYNAMIC;
        Elf64_Ehdr eh;
        std::memcpy(&eh, file.constData(), sizeof(eh));
        qint64 last = -1;
        for (int i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr p;
            std::memcpy(&p, file.constData() + eh.e_phoff + quint64(i) * sizeof(p), sizeof(p));
            if (p.p_type == type)
                last = qint64(eh.e_phoff + quint64(i) * sizeof(p));
        }
        if (last < 0)
            return QByteArray();
        Elf64_Phdr p;
        std::memcpy(&p, file.constData() + last, sizeof(p));
        if (type == PT_LOAD) {
            p.p_filesz += 1 << 20;
            p.p_memsz += 1 << 20;
        } else {
            p.p_vaddr += quint64(4) << 30;
        }
        std::memcpy(file.data() + last, &p, sizeof(p));
    }
    const QString path = folder + QStringLiteral("/VX_WebTest.so");
    writeAll(path, file);
    const QString key = folder + QStringLiteral("/key.pem");
    writeAll(key, "unused");
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(VX_BIN_DIR "/Sealwright"), {key, QStringLiteral("http://127.0.0.1/key"), path});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0 || !tool.readAllStandardOutput().contains(": OK"))
        return QByteArray();
    return readAll(path);
}

} // namespace

class tst_WebUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void hourlyCheckUpdatesPlugin();
    void panelShowsFeedAndUpdates();
    void shippedPluginLookedUpById();
    void checkOncePerExpiry();
    void autoUpdateOff();
    void failuresLeavePluginRunning_data();
    void failuresLeavePluginRunning();
    void failedStartRolledBack();
    void rollBackPutsBackReplacedFile_data();
    void rollBackPutsBackReplacedFile();
    void refusedRevisionNotFetchedAgain();
    void refusalOutlivesAnotherRevision();
    void crashingRevisionRolledBackInTheSameRun();
    void olderBackupReplaced();
    void sameRevisionAgainKeepsBackup();
    void linksRefusedBackupCopied();
    void updateWhileStartingAfterLoad();
    void secondRequestRefused();
    void stoppedLibraryStaysStopped_data();
    void stoppedLibraryStaysStopped();
    void unfinishedFilesRemovedAtStart();
    void backupLinkNotFollowed_data();
    void backupLinkNotFollowed();
    void downloadsLinkRefused();
    void automaticUpdateMustBeNewer_data();
    void automaticUpdateMustBeNewer();
    void downloadMatchingNoPluginIsLogged();
    void restartWaitsForHungThread_data();
    void restartWaitsForHungThread();
    void updateOfLibraryGivenUpOn();
    void programVersion_data();
    void programVersion();
    void oneProgramOfferAtATime();
    void defaultFeedNotAsked();

private:
    void startRunning(bool autoCheck);
    void waitForUpdateEnd(const MessageLog& log, const QString& id = QStringLiteral("WebTest"));
    void waitForProbation();
    void announce(const QByteArray& entries, const QByteArray& url = QByteArray());

    TestCertificate cert;
    std::unique_ptr<WebUpdateFixture> fx;
};

void tst_WebUpdate::initTestCase()
{
    setUpWebTestApp();
    QVERIFY(QFileInfo::exists(webTestPlugin(QStringLiteral("v1"))));
    QVERIFY(QFileInfo::exists(webTestPlugin(QStringLiteral("v2"))));
    cert = TestCertificate::make();
    QVERIFY(!cert.key.isNull());
    cert.trust();
}

void tst_WebUpdate::cleanup()
{
    AppLibrary::setPendingStartLimitMs(30000);
    if (fx)
        fx->tearDown();
    fx.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<AppDownloadUpdateDialog*>(w))
            delete w;
    }
}

void tst_WebUpdate::startRunning(bool autoCheck)
{
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, autoCheck));
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(fx->library() && fx->library()->state() == AppLibrary::Running, 30000);
    QCOMPARE(fx->library()->pluginInfo.revision(), 1);
}

// An update that began has let go of its plug-in: nothing of it still runs.
void tst_WebUpdate::waitForUpdateEnd(const MessageLog& log, const QString& id)
{
    const QString started = QStringLiteral("Update of \"%1\" started").arg(id);
    const QString ended = QStringLiteral("Update of \"%1\" ended").arg(id);
    if (log.count(started) > 0)
        QTRY_COMPARE_WITH_TIMEOUT(log.count(ended), log.count(started), 30000);
}

// A new file that runs is on probation for a while: its record goes after.
void tst_WebUpdate::waitForProbation()
{
    if (fx->library()->runningInfo().revision() != 2)
        return;
    const QFileInfo plugin(fx->pluginPath());
    const QString record = plugin.absolutePath() + QStringLiteral("/.") + plugin.fileName() + QStringLiteral(".update");
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(record), AppUpdateInstaller::probationMs + 30000);
}

// What the feed says, as if its reply had come in.
void tst_WebUpdate::announce(const QByteArray& entries, const QByteArray& url)
{
    AppVersionCache& cache = fx->window->versionCache();
    QCOMPARE(cache.parseFeed(fx->feedUrl(), fx->feed(entries, url)), QString());
}

// The running tick's periodic check reads the feed over HTTPS, downloads
// the newer plug-in with its signature, installs it with a backup and
// restarts the library.
void tst_WebUpdate::hourlyCheckUpdatesPlugin()
{
    MessageLog log;
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, true));
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed("<f id=\"WebTest\" r=\"2\"/>"));
    const QByteArray zip = WebUpdateFixture::pluginZip(QStringLiteral("v2"));
    fx->servePackage(zip);
    g_discards = 0;
    g_discardsOnWindowThread = 0;

    fx->window->runTimer.start(0, fx->window.get());
    QTRY_VERIFY_WITH_TIMEOUT(fx->library() && fx->library()->pluginInfo.revision() == 2
                                 && fx->library()->state() == AppLibrary::Running,
                             60000);
    QCOMPARE(fx->tls->count(fx->feedPath().toLatin1()), 1);
    QCOMPARE(fx->tls->requests.first().headers.value("user-agent"),
             QStringLiteral("Vistrum-0.0.37/%1").arg(AppVersionCache::arch()).toLatin1());
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(readAll(fx->pluginPath() + QStringLiteral(".orig")), fx->installed);
    QCOMPARE(readAll(fx->dataDir() + QStringLiteral("downloads/WebTest-2.zip")), zip);
    QCOMPARE(fx->library()->pluginInfo.signatureState(), int(PluginInfo::Verified));
    QVERIFY(log.count(QStringLiteral("Won't")) == 0);
    // No temporary file is left beside the plug-in; where the old image
    // stays mapped, the record of the new file's start still to come.
    waitForUpdateEnd(log);
    waitForProbation();
    QStringList expected{"VX_WebTest.so", "VX_WebTest.so.orig"};
    if (fx->library()->runningInfo().revision() != 2)
        expected.prepend(QStringLiteral(".VX_WebTest.so.update"));
    QCOMPARE(filesButImageCopies(fx->pluginDir.path()), expected);
    // The archive is let go of off the window's thread: with many entries
    // that takes long.
    QTRY_VERIFY(g_discards >= 1);
    QCOMPARE(g_discardsOnWindowThread.load(), 0);
}

// The running tick's check fills the plug-in panel from the feed: a
// plug-in with a newer revision announced shows its version in red and the
// Update button, one at the announced revision shows green and no button.
// The button downloads, checks, installs and restarts the plug-in.
void tst_WebUpdate::panelShowsFeedAndUpdates()
{
    fx.reset(new WebUpdateFixture);
    const QString other = fx->pluginDir.filePath(QStringLiteral("VX_CrashA.so"));
    const QByteArray otherFile = readAll(QStringLiteral(VX_TEST_PLUGIN_DIR "/crash/VX_CrashA.so"));
    QVERIFY(!otherFile.isEmpty());
    writeAll(other, otherFile);
    QVERIFY(fx->setUp(cert, true));
    QSettings().setValue(QStringLiteral("plugins/VX_CrashA/enabled"), true);
    fx->window->setWebAutoUpdate(false);
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed("<f id=\"WebTest\" r=\"2\"/><f id=\"VX_CrashA\" r=\"1\"/>"));
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    Ui_MainWindowClass* ui = fx->window->form();
    QListWidget* list = ui->pluginList;

    fx->window->runTimer.start(0, fx->window.get());
    QTRY_VERIFY_WITH_TIMEOUT(announcedRevision(list, QStringLiteral("WebTest")) == 2
                                 && announcedRevision(list, QStringLiteral("VX_CrashA")) == 1,
                             60000);
    QCOMPARE(fx->tls->count(fx->feedPath().toLatin1()), 1);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 0);
    ui->tabWidget->setCurrentWidget(ui->pluginsTab);
    fx->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx->window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(fx->library() && fx->library()->state() == AppLibrary::Running, 30000);

    QVERIFY(versionPixels(list, QStringLiteral("WebTest"), Qt::red) > 0);
    QCOMPARE(versionPixels(list, QStringLiteral("WebTest"), Qt::green), 0);
    QVERIFY(versionPixels(list, QStringLiteral("VX_CrashA"), Qt::green) > 0);
    QCOMPARE(versionPixels(list, QStringLiteral("VX_CrashA"), Qt::red), 0);

    select(list, QStringLiteral("VX_CrashA"));
    QVERIFY(ui->updatePluginButton->isHidden());
    select(list, QStringLiteral("WebTest"));
    QVERIFY(ui->updatePluginButton->isVisible());
    QVERIFY(ui->updatePluginButton->isEnabled());
    QCOMPARE(ui->updatePluginButton->text(), QStringLiteral("Update"));

    MessageLog log;
    QTest::mouseClick(ui->updatePluginButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             60000);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 1);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip.sig"), 1);
    QCOMPARE(fx->library()->pluginInfo.signatureState(), int(PluginInfo::Verified));
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(readAll(fx->pluginPath() + QStringLiteral(".orig")), fx->installed);
    QCOMPARE(readAll(other), otherFile);
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);
    // Now at the announced revision: green, and nothing left to update.
    QTRY_VERIFY_WITH_TIMEOUT(versionPixels(list, QStringLiteral("WebTest"), Qt::green) > 0, 30000);
    QCOMPARE(versionPixels(list, QStringLiteral("WebTest"), Qt::red), 0);
    select(list, QStringLiteral("WebTest"));
    QVERIFY(ui->updatePluginButton->isHidden());
}

// The shipped logic plug-in, whose id Logic is not its file's name: the
// comparison finds its feed entry and asks for the announced package; the
// package holds the installed build again, which is not the announced
// revision and is refused.
void tst_WebUpdate::shippedPluginLookedUpById()
{
    fx.reset(new WebUpdateFixture);
    const QString logic = fx->pluginDir.filePath(QStringLiteral("VX_Logic.so"));
    const QByteArray logicFile = readAll(QStringLiteral(VX_BIN_DIR "/VX_Logic.so"));
    QVERIFY(!logicFile.isEmpty());
    writeAll(logic, logicFile);
    QVERIFY(fx->setUp(cert, false));
    QSettings().setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    AppLibrary* lib = AppLibrary::fromId(QStringLiteral("VX_Logic"));
    QVERIFY(lib);
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
    QCOMPARE(lib->pluginInfo.id(), QStringLiteral("Logic"));
    const int revision = lib->pluginInfo.revision();
    const QByteArray next = QByteArray::number(revision + 1);
    const QByteArray target = "/p/Logic-" + next + ".zip";
    fx->servePackage(makeZip({{"VX_Logic.so", logicFile, false}}), target, "Logic-" + next + ".zip");
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed("<f id=\"Logic\" r=\"" + next + "\"/>"));

    MessageLog log;
    fx->window->webUpdateCheck();
    const QString refusal = QStringLiteral("Won't start new version: \"revision %1 where the feed announced %2\"")
                                .arg(revision)
                                .arg(revision + 1);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(refusal), 1, 30000);
    QCOMPARE(fx->tls->count(target), 1);
    QCOMPARE(fx->tls->count(target + ".sig"), 1);
    waitForUpdateEnd(log, QStringLiteral("Logic"));
    QCOMPARE(lib->state(), AppLibrary::Running);
    QCOMPARE(readAll(logic), logicFile);
    QVERIFY(!QFileInfo::exists(logic + QStringLiteral(".orig")));
}

void tst_WebUpdate::checkOncePerExpiry()
{
    startRunning(false);
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed(QByteArray()));
    WebTestServer second;
    QVERIFY(second.start());
    second.serve("/feed2", "<vxver/>");
    fx->window->versionCache().addUrl(QUrl(second.base() + QStringLiteral("/feed2")));
    fx->window->webUpdateCheck();
    QTRY_COMPARE_WITH_TIMEOUT(fx->tls->count(fx->feedPath().toLatin1()), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(second.count("/feed2"), 1, 30000);
    QCOMPARE(second.requests.first().headers.value("user-agent"),
             QStringLiteral("Vistrum-0.0.37/%1").arg(AppVersionCache::arch()).toLatin1());
    // What a check asks is decided when it is made: nothing is due, and
    // the check says when the next one can go.
    QVERIFY(fx->window->versionCache().dueUrls().isEmpty());
    MessageLog log;
    fx->window->webUpdateCheck();
    QCOMPARE(fx->tls->count(fx->feedPath().toLatin1()), 1);
    QCOMPARE(second.count("/feed2"), 1);
    const QString said = log.find(QStringLiteral("No version feed asked: each was asked within the last 60 seconds; "
                                                 "the next check can go in"));
    QVERIFY2(!said.isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    const int seconds = said.section(QLatin1Char(' '), -2, -2).toInt();
    QVERIFY2(seconds >= 1 && seconds <= 60, qPrintable(said));
}

void tst_WebUpdate::autoUpdateOff()
{
    startRunning(false);
    fx->window->setWebAutoUpdate(false);
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed("<f id=\"WebTest\" r=\"2\"/>"));
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    fx->window->webUpdateCheck();
    // The comparison runs as the feed's records are taken in; a download
    // it started would have been logged then.
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision,
                              2, 30000);
    QCOMPARE(log.count(QStringLiteral("Downloading")), 0);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 0);
    // The Update button's path still downloads it.
    fx->library()->requestWebUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             30000);
}

void tst_WebUpdate::failuresLeavePluginRunning_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bad signature") << "badsig" << "signature does not match";
    QTest::newRow("missing signature") << "nosig" << "no signature";
    QTest::newRow("unreadable signature") << "garbagesig" << "unreadable signature";
    QTest::newRow("no key in the build") << "nokey" << "this build has no update signing key";
    QTest::newRow("short body") << "short" << "Network error:";
    QTest::newRow("redirect to http") << "tohttp" << "Network error:";
    QTest::newRow("redirect loop") << "loop" << "Network error:";
    QTest::newRow("redirect to a file") << "tofile" << "Network error:";
    QTest::newRow("redirect to an invalid address") << "invalid" << "Network error:";
    QTest::newRow("not found") << "notfound" << "Network error:";
    QTest::newRow("dot dot entry") << "dotdot" << "Refused archive entry";
    QTest::newRow("absolute entry") << "absolute" << "Refused archive entry";
    QTest::newRow("link entry") << "link" << "Refused archive entry";
    QTest::newRow("corrupt entry") << "corrupt" << "Failed to extract";
    QTest::newRow("unwritable downloads folder") << "unwritable" << "Can't open output file";
    QTest::newRow("no content type") << "notype" << "Download failed, no content";
    QTest::newRow("not a zip name") << "tarname" << "Download is not a zipfile:";
    QTest::newRow("no file name") << "nodisposition" << "Download has invalid Content-Disposition:";
    QTest::newRow("other file only") << "otherfile" << "does not refer to";
    QTest::newRow("not an archive") << "notzip" << "Could not open";
    // Validly signed, but not what the feed announced: a replayed older
    // download, and another plug-in's file under this file name.
    QTest::newRow("older build replayed") << "replayed" << "Won't start new version: \"revision 1 where the feed announced 2\"";
    QTest::newRow("another plug-in's file") << "otherid" << "Won't start new version: \"id OtherTest where the feed announced WebTest\"";
    // Validly signed, but not a file this program can start: refused
    // before the installed file is touched.
    QTest::newRow("needs API 5.1")
        << "api51" << "Won't start new version: \"it needs plug-in API 5.1, this program runs 5.0\"";
    QTest::newRow("digest does not match")
        << "damaged" << "Won't start new version: \"its file's embedded digest does not match the file\"";
    QTest::newRow("announced for API 5.1")
        << "announced51" << "Won't download \"WebTest\" : \"revision 2 needs plug-in API 5.1, this program runs 5.0\"";
    // Each would be installed over the backup of the one before.
    QTest::newRow("two entries for the file") << "twice" << "Refused archive";
    // Validly signed, its digest right, but not a file this host's loader
    // takes: told before the installed file is touched.
    QTest::newRow("not an ELF file") << "notelf" << "Won't start new version: \"it is not an ELF file\"";
    QTest::newRow("built for AArch64")
        << "aarch64" << "Won't start new version: \"it is built for AArch64, this program runs on x86-64\"";
    QTest::newRow("built for i386")
        << "i386" << "Won't start new version: \"it is built for i386, this program runs on x86-64\"";
    QTest::newRow("no vx_create") << "novxcreate" << "Won't start new version: \"it does not define vx_create\"";
    QTest::newRow("last segment past the end")
        << "pastend" << "Won't start new version: \"it is a damaged ELF file: a loadable segment runs past the end of the file\"";
    QTest::newRow("dynamic section outside every segment")
        << "dyn4g" << "Won't start new version: \"it is a damaged ELF file: its dynamic section lies outside its loadable segments\"";
}

// Each failure is logged and leaves the installed file in place and its
// library running.
void tst_WebUpdate::failuresLeavePluginRunning()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    startRunning(false);
    announce("<f id=\"WebTest\" r=\"2\"/>");
    const QByteArray v2 = readAll(webTestPlugin(QStringLiteral("v2")));
    QByteArray zip = WebUpdateFixture::pluginZip(QStringLiteral("v2"));
    const QByteArray target = "/p/WebTest-2.zip";
    const QList<QPair<QByteArray, QByteArray>> headers = {
        {"Content-Type", "application/zip"}, {"Content-Disposition", "attachment; filename=\"WebTest-2.zip\""}};

    if (kind == QLatin1String("badsig")) {
        fx->servePackage(zip);
        fx->tls->serve(target + ".sig", fx->keys.sign(zip + "x"));
    } else if (kind == QLatin1String("nosig")) {
        fx->servePackage(zip);
        fx->tls->remove(target + ".sig");
    } else if (kind == QLatin1String("garbagesig")) {
        fx->servePackage(zip);
        fx->tls->serve(target + ".sig", "<html>nothing</html>");
    } else if (kind == QLatin1String("nokey")) {
        fx->servePackage(zip);
        UpdateSignature::setPublicKeyForTests(QByteArray());
    } else if (kind == QLatin1String("short")) {
        fx->servePackage(zip);
        WebResponse r;
        r.headers = headers;
        r.body = zip.left(zip.size() / 2);
        r.announcedLength = zip.size();
        fx->tls->route(target, r);
    } else if (kind == QLatin1String("tohttp")) {
        fx->plain->serve(target, zip, headers);
        fx->plain->serve(target + ".sig", fx->keys.sign(zip));
        fx->tls->redirect(target, (fx->plain->base()).toLatin1() + target);
    } else if (kind == QLatin1String("loop")) {
        fx->tls->redirect(target, target);
    } else if (kind == QLatin1String("tofile")) {
        fx->tls->redirect(target, "file://" + QFile::encodeName(fx->pluginPath()));
    } else if (kind == QLatin1String("invalid")) {
        fx->tls->redirect(target, "http://[::1");
    } else if (kind == QLatin1String("notfound")) {
        // Nothing served.
    } else if (kind == QLatin1String("dotdot")) {
        const QByteArray up = "../" + QFile::encodeName(QFileInfo(fx->pluginDir.path()).fileName()) + "/VX_WebTest.so";
        fx->servePackage(makeZip({{up, v2, false}}));
    } else if (kind == QLatin1String("absolute")) {
        fx->servePackage(makeZip({{QFile::encodeName(fx->pluginPath()), v2, false}}));
    } else if (kind == QLatin1String("link")) {
        fx->servePackage(makeZip({{"VX_WebTest.so", "/etc/hostname", true}}));
    } else if (kind == QLatin1String("corrupt")) {
        fx->servePackage(damageEntry(zip, v2.mid(v2.size() / 2, 64)));
    } else if (kind == QLatin1String("unwritable")) {
        fx->servePackage(zip);
        writeAll(fx->dataDir() + QStringLiteral("downloads"), "a file where the folder should be");
    } else if (kind == QLatin1String("notype")) {
        fx->tls->serve(target, zip, {{"Content-Disposition", "attachment; filename=\"WebTest-2.zip\""}});
        fx->tls->serve(target + ".sig", fx->keys.sign(zip));
    } else if (kind == QLatin1String("tarname")) {
        fx->servePackage(zip, target, "WebTest-2.tar");
    } else if (kind == QLatin1String("nodisposition")) {
        fx->tls->serve(target, zip, {{"Content-Type", "application/zip"}, {"Content-Disposition", "attachment"}});
        fx->tls->serve(target + ".sig", fx->keys.sign(zip));
    } else if (kind == QLatin1String("otherfile")) {
        fx->servePackage(makeZip({{"README.txt", "read me", false}}));
    } else if (kind == QLatin1String("notzip")) {
        fx->servePackage("this is not an archive");
    } else if (kind == QLatin1String("replayed")) {
        fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v1")));
    } else if (kind == QLatin1String("otherid")) {
        fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2other")));
    } else if (kind == QLatin1String("api51")) {
        fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2api51")));
    } else if (kind == QLatin1String("damaged")) {
        QByteArray file = v2;
        const int at = file.indexOf("Crashes or hangs");
        QVERIFY(at > 0);
        file[at] = 'K';
        fx->servePackage(makeZip({{"VX_WebTest.so", file, false}}));
    } else if (kind == QLatin1String("announced51")) {
        announce("<f id=\"WebTest\" r=\"2\" api=\"5.1\"/>");
        fx->servePackage(zip);
    } else if (kind == QLatin1String("twice")) {
        fx->servePackage(makeZip({{"VX_WebTest.so", v2, false}, {"./VX_WebTest.so", v2, false}}));
    } else if (QStringList({"notelf", "aarch64", "i386", "novxcreate", "pastend", "dyn4g"}).contains(kind)) {
        QTemporaryDir work;
        const QByteArray file = resealed(v2, kind, work.path());
        QVERIFY(!file.isEmpty());
        PluginInfo sealed;
        writeAll(work.filePath(QStringLiteral("check.so")), file);
        sealed.read(QFileInfo(work.filePath(QStringLiteral("check.so"))));
        QCOMPARE(sealed.verify(), QString());
        fx->servePackage(makeZip({{"VX_WebTest.so", file, false}}));
    }

    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(expected) > 0, 30000);
    waitForUpdateEnd(log);
    AppLibrary* lib = fx->library();
    QVERIFY(lib);
    QCOMPARE(lib->state(), AppLibrary::Running);
    QCOMPARE(lib->pluginInfo.revision(), 1);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);
    QVERIFY(!QFileInfo::exists(fx->pluginPath() + QStringLiteral(".orig")));
    QCOMPARE(filesButImageCopies(fx->pluginDir.path()), QStringList{"VX_WebTest.so"});
    QVERIFY(fx->plain->requests.isEmpty());
    if (kind == QLatin1String("short") || kind == QLatin1String("loop"))
        QCOMPARE(fx->tls->count(target + ".sig"), 0);
    if (kind == QLatin1String("announced51"))
        QCOMPARE(fx->tls->count(target), 0);
    if (kind == QLatin1String("twice"))
        QVERIFY2(log.find(QStringLiteral("Refused archive")).endsWith(QStringLiteral(": \"2 entries for VX_WebTest.so\"")),
                 qPrintable(log.find(QStringLiteral("Refused archive"))));
}

// A new file that passes every check but does not start (its library
// object refuses to be made): the backup goes back over the name and the
// revision that ran before runs again.
void tst_WebUpdate::failedStartRolledBack()
{
    // A plug-in glibc unmaps at its unload, so that the start after the
    // update maps the new file.
    fx.reset(new WebUpdateFixture);
    const QString path = fx->pluginDir.filePath(QStringLiteral("VX_PlainTest.so"));
    const QByteArray installed = readAll(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/plain1/VX_PlainTest.so"));
    QVERIFY(!installed.isEmpty());
    writeAll(path, installed);
    QVERIFY(fx->setUp(cert, false));
    QSettings().setValue(QStringLiteral("plugins/VX_PlainTest/enabled"), true);
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    AppLibrary* lib = AppLibrary::fromId(QStringLiteral("VX_PlainTest"));
    QVERIFY(lib);
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);

    announce("<f id=\"PlainTest\" r=\"2\"/>");
    fx->servePackage(
        makeZip({{"VX_PlainTest.so", readAll(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/plainrefuses/VX_PlainTest.so")),
                  false}}),
        "/p/PlainTest-2.zip", "PlainTest-2.zip");
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("PlainTest"));
    const QString kept = QStringLiteral("\"VX_PlainTest\" failed to load: vx_create() failed; revision 1 kept");
    QTRY_VERIFY_WITH_TIMEOUT(log.count(kept) == 1, 30000);
    waitForUpdateEnd(log, QStringLiteral("PlainTest"));
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running && lib->pluginInfo.revision() == 1, 30000);
    QCOMPARE(lib->pluginInfo.signatureState(), int(PluginInfo::Verified));
    QCOMPARE(readAll(path), installed);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".orig")));
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);
}

void tst_WebUpdate::rollBackPutsBackReplacedFile_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("revision");
    QTest::newRow("newer revision") << "plainrefuses" << 2;
    QTest::newRow("installed revision again") << "plainrefuses1" << 1;
}

// A new file that does not start, over a plug-in with a backup of an
// earlier update: the rollback puts back the very file it replaced, names
// that file's revision, and the earlier backup is still there. The
// refused revision is not fetched again by itself; a newer one is.
void tst_WebUpdate::rollBackPutsBackReplacedFile()
{
    QFETCH(QString, variant);
    QFETCH(int, revision);
    fx.reset(new WebUpdateFixture);
    const QString path = fx->pluginDir.filePath(QStringLiteral("VX_PlainTest.so"));
    const QByteArray installed = readAll(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/plain1/VX_PlainTest.so"));
    QVERIFY(!installed.isEmpty());
    writeAll(path, installed);
    const QByteArray older = "an older backup";
    writeAll(path + QStringLiteral(".orig"), older);
    QVERIFY(fx->setUp(cert, false));
    QSettings().setValue(QStringLiteral("plugins/VX_PlainTest/enabled"), true);
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    AppLibrary* lib = AppLibrary::fromId(QStringLiteral("VX_PlainTest"));
    QVERIFY(lib);
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);

    const QByteArray rev = QByteArray::number(revision);
    announce("<f id=\"PlainTest\" r=\"" + rev + "\"/>");
    const QByteArray zipPath = "/p/PlainTest-" + rev + ".zip";
    fx->servePackage(makeZip({{"VX_PlainTest.so",
                               readAll(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/") + variant
                                       + QStringLiteral("/VX_PlainTest.so")),
                               false}}),
                     zipPath, "PlainTest-" + rev + ".zip");
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("PlainTest"));
    const QString kept = QStringLiteral("\"VX_PlainTest\" failed to load: vx_create() failed; revision 1 kept");
    QTRY_VERIFY_WITH_TIMEOUT(log.count(kept) == 1, 30000);
    waitForUpdateEnd(log, QStringLiteral("PlainTest"));
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running && lib->pluginInfo.revision() == 1, 30000);
    QCOMPARE(readAll(path), installed);
    QCOMPARE(readAll(path + QStringLiteral(".orig")), older);
    QCOMPARE(filesButImageCopies(fx->pluginDir.path()),
             (QStringList{"VX_PlainTest.so", "VX_PlainTest.so.orig", "VX_WebTest.so"}));
    const RefusedRevision refused = RefusedRevision::of(QFileInfo(path), revision);
    QCOMPARE(refused.revision, revision);
    QCOMPARE(refused.reason, kept);
    if (revision == 1)
        return;

    fx->window->setWebAutoUpdate(true);
    fx->window->webUpdateCompare();
    QCOMPARE(log.count(QStringLiteral("not downloaded again by itself")), 1);
    fx->window->refreshPluginList();
    QListWidget* list = fx->window->form()->pluginList;
    QCOMPARE(row(list, QStringLiteral("PlainTest"))->data(AppPluginItemDelegate::ErrorRole).toString(), kept);
    announce("<f id=\"PlainTest\" r=\"3\"/>");
    fx->window->webUpdateCompare();
    QTRY_COMPARE_WITH_TIMEOUT(fx->tls->count("/p/PlainTest-3.zip"), 1, 30000);
    waitForUpdateEnd(log, QStringLiteral("PlainTest"));
    QCOMPARE(fx->tls->count(zipPath), 1);
}

// An update the host check refuses is remembered with its reason: the row
// shows why at once, its button fetches that revision once more by hand,
// and the feed's next announcement of it fetches nothing; a newer one is
// fetched.
void tst_WebUpdate::refusedRevisionNotFetchedAgain()
{
    startRunning(false);
    QTemporaryDir work;
    const QByteArray foreign = resealed(readAll(webTestPlugin(QStringLiteral("v2"))), QStringLiteral("aarch64"),
                                        work.path());
    QVERIFY(!foreign.isEmpty());
    fx->servePackage(makeZip({{"VX_WebTest.so", foreign, false}}));
    announce("<f id=\"WebTest\" r=\"2\"/>");
    Ui_MainWindowClass* ui = fx->window->form();
    QListWidget* list = ui->pluginList;
    fx->window->refreshPluginList();
    ui->tabWidget->setCurrentWidget(ui->pluginsTab);
    fx->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx->window.get()));
    select(list, QStringLiteral("WebTest"));
    QPushButton* button = ui->updatePluginButton;
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Update"));

    MessageLog log;
    fx->window->setWebAutoUpdate(true);
    fx->window->webUpdateCompare();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Won't start new version:")), 1, 30000);
    waitForUpdateEnd(log);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 1);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);

    // Shown as the update ends, with no rebuild of the list asked for.
    QTRY_VERIFY_WITH_TIMEOUT(button->text() == QStringLiteral("Try revision 2 again"), 10000);
    const QString why = row(list, QStringLiteral("WebTest"))->data(AppPluginItemDelegate::ErrorRole).toString();
    QVERIFY2(why.startsWith(QStringLiteral("revision 2 refused: it is built for AArch64")), qPrintable(why));
    QVERIFY(button->isVisible());
    QCOMPARE(button->toolTip(), why);

    // Asked again, by the feed's next reply.
    fx->window->webUpdateCompare();
    QCOMPARE(log.count(QStringLiteral("not downloaded again by itself")), 1);
    waitForUpdateEnd(log);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 1);

    // By hand, once more: fetched and judged again.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Won't start new version:")), 2, 30000);
    waitForUpdateEnd(log);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 2);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);

    // A reason's words are shown as they are, not as markup.
    const QString marked = QStringLiteral("revision 2 refused: id <b>Web</b>Test & <i>more</i>");
    RefusedRevision::remember(QFileInfo(fx->pluginPath()), 2, marked);
    fx->window->refreshPluginList();
    select(list, QStringLiteral("WebTest"));
    for (const QString& tip : {row(list, QStringLiteral("WebTest"))->toolTip(), button->toolTip()}) {
        QTextDocument shown;
        shown.setHtml(tip);
        QVERIFY2(Qt::mightBeRichText(tip) && shown.toPlainText() == marked, qPrintable(tip));
    }

    announce("<f id=\"WebTest\" r=\"3\"/>");
    fx->window->refreshPluginList();
    QCOMPARE(row(list, QStringLiteral("WebTest"))->data(AppPluginItemDelegate::ErrorRole).toString(), QString());
    select(list, QStringLiteral("WebTest"));
    QVERIFY(ui->updatePluginButton->isVisible());
    fx->window->webUpdateCompare();
    QTRY_COMPARE_WITH_TIMEOUT(fx->tls->count("/p/WebTest-3.zip"), 1, 30000);
    waitForUpdateEnd(log);
}

// A revision refused because the file under it was an older one stays
// refused when that older revision, announced in its turn, starts.
void tst_WebUpdate::refusalOutlivesAnotherRevision()
{
    startRunning(false);
    const QByteArray zip = WebUpdateFixture::pluginZip(QStringLiteral("v2"));
    fx->servePackage(zip, "/p/WebTest-3.zip", "WebTest-3.zip");
    announce("<f id=\"WebTest\" r=\"3\"/>");
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("revision 2 where the feed announced 3")) > 0, 30000);
    waitForUpdateEnd(log);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);

    fx->servePackage(zip);
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    AppLibrary* lib = fx->library();
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running && lib->runningInfo().revision() == 2, 30000);
    waitForUpdateEnd(log);

    QCOMPARE(RefusedRevision::of(QFileInfo(fx->pluginPath()), 3).revision, 3);
    announce("<f id=\"WebTest\" r=\"3\"/>");
    fx->window->setWebAutoUpdate(true);
    fx->window->webUpdateCompare();
    QCOMPARE(log.count(QStringLiteral("not downloaded again by itself")), 1);
    fx->window->refreshPluginList();
    const QString why = row(fx->window->form()->pluginList, QStringLiteral("WebTest"))
                            ->data(AppPluginItemDelegate::ErrorRole)
                            .toString();
    QVERIFY2(why.contains(QStringLiteral("revision 2 where the feed announced 3")), qPrintable(why));
    QCOMPARE(fx->tls->count("/p/WebTest-3.zip"), 1);
}

// A new revision that crashes as it starts: the backup goes back, and the
// revision that ran before runs again in this run of the program, in a
// fresh image (not in the one that crashed).
void tst_WebUpdate::crashingRevisionRolledBackInTheSameRun()
{
    startRunning(false);
    AppLibrary* lib = fx->library();
    qputenv("VXC_CRASH_IN_INIT_REV", "2");
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    const QString kept = QStringLiteral("\"VX_WebTest\" failed to load: it crashed while starting; revision 1 kept");
    QTRY_VERIFY_WITH_TIMEOUT(log.count(kept) == 1, 30000);
    waitForUpdateEnd(log);
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running && lib->pluginInfo.revision() == 1, 30000);
    qunsetenv("VXC_CRASH_IN_INIT_REV");
    QCOMPARE(log.count(QStringLiteral("\"VX_WebTest\" caused a segmentation violation")), 1);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);
    QCOMPARE(lib->error(), QString());
    QVERIFY(runningImageHolds(lib, "<id>WebTest</id><rev>1</rev>"));
    QCOMPARE(log.count(QStringLiteral("the program must be restarted")), 0);
}

// The backup is the installed file itself under a second name, made
// before the new file takes the plug-in's name: that name is never empty.
void tst_WebUpdate::olderBackupReplaced()
{
    startRunning(false);
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(fx->pluginPath()).constData(), &before), 0);
    writeAll(fx->pluginPath() + QStringLiteral(".orig"), "an older backup");
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(makeZip({{"README.txt", "read me", false},
                              {"VX_WebTest.so", readAll(webTestPlugin(QStringLiteral("v2"))), false}}));
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             30000);
    QCOMPARE(log.count(QStringLiteral("does not refer to")), 1);
    QCOMPARE(readAll(fx->pluginPath() + QStringLiteral(".orig")), fx->installed);
    struct stat backup;
    QCOMPARE(::stat(QFile::encodeName(fx->pluginPath() + QStringLiteral(".orig")).constData(), &backup), 0);
    QCOMPARE(backup.st_ino, before.st_ino);
}

// A second Update while the first one's download runs is refused: the
// backup stays the revision that was installed.
// The feed announces the installed revision again after an update (or the
// user presses Update twice): the second install keeps the backup of the
// revision before, which is never lost.
void tst_WebUpdate::sameRevisionAgainKeepsBackup()
{
    startRunning(false);
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    const QString backup = fx->pluginPath() + QStringLiteral(".orig");
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             60000);
    waitForUpdateEnd(log);
    QCOMPARE(readAll(backup), fx->installed);

    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Update of \"WebTest\" started")), 2, 30000);
    waitForUpdateEnd(log);
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             60000);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 2);
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(readAll(backup), fx->installed);
    QCOMPARE(log.count(QStringLiteral("Kept the backup")), 1);
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);
}

// Where hard links are refused, the backup is a copy of the installed
// file; the older backup is replaced only once the new one exists.
void tst_WebUpdate::linksRefusedBackupCopied()
{
    startRunning(false);
    const QString backup = fx->pluginPath() + QStringLiteral(".orig");
    writeAll(backup, "an older backup");
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    g_refuseLinks = true;
    auto allowLinks = qScopeGuard([] { g_refuseLinks = false; });
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             60000);
    waitForUpdateEnd(log);
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(readAll(backup), fx->installed);
    QCOMPARE(QFile::permissions(backup), QFile::permissions(fx->pluginPath()));
    QCOMPARE(log.count(QStringLiteral("Failed to back up")), 0);
    // Where the old image stays mapped, the new file's start is still to
    // come: its record and the backup before it wait for it.
    waitForProbation();
    const QStringList judged{"VX_WebTest.so", "VX_WebTest.so.orig"};
    const QStringList waiting{".VX_WebTest.so.orig.previous", ".VX_WebTest.so.update", "VX_WebTest.so",
                              "VX_WebTest.so.orig"};
    QCOMPARE(filesButImageCopies(fx->pluginDir.path()),
             fx->library()->runningInfo().revision() == 2 ? judged : waiting);
}

// The user pressed Load and the plug-in is still starting (its vx_create
// has not returned) when its update reaches the stop: what the user asked
// to load runs after the update, at the new revision.
void tst_WebUpdate::updateWhileStartingAfterLoad()
{
    startRunning(false);
    // No watchdog meanwhile: the start is held as long as the test needs.
    fx->window->runTimer.stop();
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    Ui_MainWindowClass* ui = fx->window->form();
    ui->tabWidget->setCurrentWidget(ui->pluginsTab);
    fx->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx->window.get()));
    AppLibrary* lib = fx->library();
    select(ui->pluginList, QStringLiteral("WebTest"));
    QTest::mouseClick(ui->LoadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Stopped && !lib->libThread(), 30000);

    // The knobs of the image its last run left, which the Load runs again.
    auto probe = reinterpret_cast<vxcrash_probe_fn>(resolveRunning(lib, "vxcrash_probe"));
    QVERIFY(probe);
    vxcrash_probe_t* knobs = probe();
    knobs->hang_in_create_ms = 600000;
    select(ui->pluginList, QStringLiteral("WebTest"));
    QTest::mouseClick(ui->LoadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(knobs->in_notify.load(), 30000);
    QVERIFY(lib->libThread());
    QVERIFY(lib->state() != AppLibrary::Running);

    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(lib->libThread() && lib->libThread()->quitRequested(), 30000);
    knobs->end_hang = 1;
    QTRY_VERIFY_WITH_TIMEOUT(lib->pluginInfo.revision() == 2 && lib->state() == AppLibrary::Running, 60000);
    waitForUpdateEnd(log);
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(log.count(QStringLiteral("left it stopped")), 0);
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);
}

void tst_WebUpdate::secondRequestRefused()
{
    startRunning(false);
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    fx->library()->requestWebUpdate();
    fx->library()->requestWebUpdate();
    QCOMPARE(log.count(QStringLiteral("Update of \"WebTest\" is running already")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             30000);
    waitForUpdateEnd(log);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 1);
    QCOMPARE(readAll(fx->pluginPath() + QStringLiteral(".orig")), fx->installed);
    // Once it has ended, the plug-in may be updated again.
    fx->library()->requestWebUpdate();
    QCOMPARE(log.count(QStringLiteral("is running already")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Update of \"WebTest\" ended")), 2, 30000);
}

void tst_WebUpdate::stoppedLibraryStaysStopped_data()
{
    QTest::addColumn<bool>("loadedFirst");
    QTest::addColumn<bool>("automatic");
    QTest::newRow("never loaded, automatic update") << false << true;
    QTest::newRow("unloaded, automatic update") << true << true;
    QTest::newRow("unloaded, Update button") << true << false;
}

// An update installs the new file of a stopped library but does not start
// it: its "enabled" setting stays as the user left it.
void tst_WebUpdate::stoppedLibraryStaysStopped()
{
    QFETCH(bool, loadedFirst);
    QFETCH(bool, automatic);
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, false));
    QSettings().setValue(QStringLiteral("plugins/VX_WebTest/enabled"), loadedFirst);
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->window->setWebAutoUpdate(automatic);
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    AppLibrary* lib = fx->library();
    QVERIFY(lib);
    if (loadedFirst) {
        QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
        // What the Unload button does.
        lib->stop();
        lib->pluginInfo.setEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Stopped, 30000);
    }
    QVERIFY(lib->state() != AppLibrary::Running);
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed("<f id=\"WebTest\" r=\"2\"/>"));
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    if (automatic) {
        fx->window->webUpdateCheck();
    } else {
        announce("<f id=\"WebTest\" r=\"2\"/>");
        lib->requestWebUpdate();
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Update of \"WebTest\" ended")), 1, 30000);
    QCOMPARE(log.count(QStringLiteral("Updated \"VX_WebTest\" to revision 2 and left it stopped")), 1);
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(lib->pluginInfo.revision(), 2);
    QVERIFY(lib->state() != AppLibrary::Running);
    QVERIFY(!lib->libThread());
    QVERIFY(!lib->pluginInfo.enabled());
    QCOMPARE(QSettings().value(QStringLiteral("plugins/VX_WebTest/enabled")).toBool(), false);
}

// Unfinished files of an ended run are removed before anything else
// happens; files of other names stay.
void tst_WebUpdate::unfinishedFilesRemovedAtStart()
{
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, false));
    const QString downloads = fx->dataDir() + QStringLiteral("downloads/");
    QVERIFY(QDir().mkpath(downloads));
    const QString plugins = fx->pluginDir.path() + QLatin1Char('/');
    const QStringList gone = {plugins + QStringLiteral(".VX_WebTest.so.aB3xYz.part"),
                              downloads + QStringLiteral(".download.zip.Q1w2E3.part")};
    const QStringList kept = {plugins + QStringLiteral("notes.part"), plugins + QStringLiteral(".VX_WebTest.so.part"),
                              plugins + QStringLiteral(".VX_WebTest.so.aB3xY.part"),
                              downloads + QStringLiteral("WebTest-2.zip")};
    for (const QString& path : gone + kept)
        writeAll(path, "left over");
    // A link of the pattern goes itself; what it points to stays.
    const QString outside = fx->home.filePath(QStringLiteral("outside.txt"));
    writeAll(outside, "precious");
    QVERIFY(QFile::link(outside, plugins + QStringLiteral(".VX_Logic.so.Zz9Zz9.part")));
    MessageLog log;
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    for (const QString& path : gone)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QVERIFY(!QFileInfo(plugins + QStringLiteral(".VX_Logic.so.Zz9Zz9.part")).isSymLink());
    for (const QString& path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QCOMPARE(readAll(outside), QByteArray("precious"));
    QCOMPARE(log.count(QStringLiteral("Removed the unfinished file")), 3);
}

void tst_WebUpdate::backupLinkNotFollowed_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("dangling link") << true;
    QTest::newRow("link to a file") << false;
}

// A link lying at the backup's name is replaced by the backup; nothing is
// written where it points.
void tst_WebUpdate::backupLinkNotFollowed()
{
    QFETCH(bool, dangling);
    startRunning(false);
    const QString outside = fx->home.filePath(QStringLiteral("outside.so"));
    if (!dangling)
        writeAll(outside, "precious");
    const QString backup = fx->pluginPath() + QStringLiteral(".orig");
    QVERIFY(QFile::link(outside, backup));
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             30000);
    QVERIFY(!QFileInfo(backup).isSymLink());
    QCOMPARE(readAll(backup), fx->installed);
    if (dangling)
        QVERIFY(!QFileInfo::exists(outside));
    else
        QCOMPARE(readAll(outside), QByteArray("precious"));
}

// A downloads folder that is itself a link is not written through: the
// update is refused, logged, and the plug-in stays as it was.
void tst_WebUpdate::downloadsLinkRefused()
{
    startRunning(false);
    const QString outside = fx->home.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QFile::link(outside, fx->dataDir() + QStringLiteral("downloads")));
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Can't open output file")), 1, 30000);
    QVERIFY2(log.find(QStringLiteral("Can't open output file")).contains(QStringLiteral("the folder is a link")),
             qPrintable(log.find(QStringLiteral("Can't open output file"))));
    QTest::qWait(300);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(fx->library()->state(), AppLibrary::Running);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);
    QVERIFY(!QFileInfo::exists(fx->pluginPath() + QStringLiteral(".orig")));
}

void tst_WebUpdate::automaticUpdateMustBeNewer_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic") << true;
    QTest::newRow("asked for") << false;
}

// The feed announces the installed revision again and its archive holds
// just that: an automatic update refuses it, one the user asked for
// installs it.
void tst_WebUpdate::automaticUpdateMustBeNewer()
{
    QFETCH(bool, automatic);
    startRunning(false);
    announce("<f id=\"WebTest\" r=\"1\"/>");
    const AppPluginVersion entry = fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch());
    QCOMPARE(entry.revision, 1);
    MessageLog log;
    QVERIFY(QDir().mkpath(fx->dataDir() + QStringLiteral("downloads")));
    auto archive = std::make_shared<NoFollowSaveFile>(fx->dataDir() + QStringLiteral("downloads/download.zip"));
    QVERIFY(archive->open());
    const QByteArray zip = WebUpdateFixture::pluginZip(QStringLiteral("v1"));
    QCOMPARE(archive->write(zip), qint64(zip.size()));
    // The install runs in steps: the call is over once the installer says so.
    QSignalSpy ended(&fx->window->updateInstaller(), &AppUpdateInstaller::ended);
    fx->window->webUpdatePluginData(fx->library(), "attachment; filename=\"WebTest-1.zip\"", archive, entry, automatic);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    if (automatic) {
        QCOMPARE(log.count(QStringLiteral("Won't start new version: \"revision 1 is not above the installed revision 1\"")),
                 1);
        // The install has returned: nothing of it is left to run.
        QCOMPARE(fx->library()->state(), AppLibrary::Running);
        QVERIFY(!QFileInfo::exists(fx->pluginPath() + QStringLiteral(".orig")));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(fx->pluginPath() + QStringLiteral(".orig")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(fx->library()->state(), AppLibrary::Running, 30000);
        QCOMPARE(log.count(QStringLiteral("Won't")), 0);
    }
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);
    QCOMPARE(fx->library()->pluginInfo.revision(), 1);
}

// The feed moved on while the download ran: what came in is for no
// plug-in any more, which is said, and nothing is installed.
void tst_WebUpdate::downloadMatchingNoPluginIsLogged()
{
    startRunning(false);
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    announce("<f id=\"WebTest\" r=\"3\"/>");
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Download matches no plug-in:")), 1, 30000);
    QVERIFY(log.find(QStringLiteral("Download matches no plug-in:")).contains(QStringLiteral("/p/WebTest-2.zip")));
    waitForUpdateEnd(log);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 1);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip.sig"), 0);
    QCOMPARE(fx->library()->state(), AppLibrary::Running);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);
}

void tst_WebUpdate::restartWaitsForHungThread_data()
{
    QTest::addColumn<int>("hangMs");
    QTest::addColumn<int>("startLimitMs");
    QTest::addColumn<bool>("restarted");
    // The update gives up on the thread 5 s after it stops answering; the
    // thread ends 5 or 7 s after that (slack for a slow download).
    QTest::newRow("thread ends later") << 10000 << 30000 << true;
    QTest::newRow("thread ends too late") << 12000 << 1000 << false;
}

// The plug-in stops answering just before its update: the update gives up
// waiting for its thread, installs the new file and restarts the library,
// which waits for the old thread to end (or gives up on that too).
void tst_WebUpdate::restartWaitsForHungThread()
{
    QFETCH(int, hangMs);
    QFETCH(int, startLimitMs);
    QFETCH(bool, restarted);
    startRunning(false);
    AppLibrary::setPendingStartLimitMs(startLimitMs);
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    {
        auto probe = reinterpret_cast<vxcrash_probe_fn>(resolveRunning(fx->library(), "vxcrash_probe"));
        QVERIFY(probe);
        probe()->hang_ms = hangMs;
        QTRY_VERIFY_WITH_TIMEOUT(probe()->in_notify.load(), 10000);
    }
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("'VX_WebTest' is not responding")) > 0, true, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))), 30000);
    QCOMPARE(log.count(QStringLiteral("The thread of \"VX_WebTest\" did not end within 5000 ms")), 1);
    AppLibrary* lib = fx->library();
    if (restarted) {
        QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running && lib->pluginInfo.revision() == 2, 30000);
        QCOMPARE(log.count(QStringLiteral("\"VX_WebTest\" starts once its previous thread has ended")), 1);
        QCOMPARE(log.count(QStringLiteral("not started")), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("\"VX_WebTest\" not started: its previous thread did not end within")),
                                  1, 30000);
        // Once the old thread has ended, nothing starts the library behind the log's back.
        QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 30000);
        QTest::qWait(500);
        QCOMPARE(lib->state(), AppLibrary::Stopped);
        QVERIFY(!lib->libThread());
    }
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);
}

// The plug-in stopped answering and was given up on before its update
// began, its thread still hung: the update waits for that thread no longer
// than a stop would, installs the new file and leaves the library stopped,
// also once the old thread has ended.
void tst_WebUpdate::updateOfLibraryGivenUpOn()
{
    startRunning(false);
    announce("<f id=\"WebTest\" r=\"2\"/>");
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    vxcrash_probe_t* knobs = nullptr;
    {
        auto probe = reinterpret_cast<vxcrash_probe_fn>(resolveRunning(fx->library(), "vxcrash_probe"));
        QVERIFY(probe);
        knobs = probe();
        knobs->hang_ms = 600000;
        QTRY_VERIFY_WITH_TIMEOUT(knobs->in_notify.load(), 10000);
    }
    AppLibrary* lib = fx->library();
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Crashed, 30000);
    QVERIFY(lib->libThread());
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("to revision 2 and left it stopped")), 1, 30000);
    QCOMPARE(log.count(QStringLiteral("The thread of \"VX_WebTest\" did not end within 5000 ms")), 1);
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    // Not waited for until it ended.
    QVERIFY(lib->libThread());
    waitForUpdateEnd(log);
    QVERIFY(lib->libThread());
    knobs->end_hang = 1;
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 30000);
    QCOMPARE(lib->pluginInfo.revision(), 2);
    // Nothing starts it, also once the old thread has gone.
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Stopped, 5000);
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);
}

void tst_WebUpdate::programVersion_data()
{
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("headStatus");
    QTest::addColumn<int>("heads");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<qint64>("packageSize");
    QTest::addColumn<bool>("https");
    QTest::newRow("same version") << 37 << 200 << 0 << false << qint64(7) << true;
    QTest::newRow("newer, found") << 38 << 200 << 1 << true << qint64(7) << true;
    QTest::newRow("newer, not found") << 38 << 404 << 1 << false << qint64(7) << true;
    // The HEAD answer announces the package's size, far above what the
    // answer itself may bring: the offer is made all the same.
    QTest::newRow("newer, 48 MiB package, https") << 38 << 200 << 1 << true << (qint64(48) << 20) << true;
    QTest::newRow("newer, 48 MiB package, http") << 38 << 200 << 1 << true << (qint64(48) << 20) << false;
}

void tst_WebUpdate::programVersion()
{
    QFETCH(int, revision);
    QFETCH(int, headStatus);
    QFETCH(int, heads);
    QFETCH(bool, dialog);
    QFETCH(qint64, packageSize);
    QFETCH(bool, https);
    startRunning(false);
    WebTestServer* server = https ? fx->tls.get() : fx->plain.get();
    const QByteArray target = "/get/Vistrum-" + QByteArray::number(revision) + ".zip";
    WebResponse r;
    r.status = headStatus;
    r.body = "package";
    r.fillTo = packageSize;
    server->route(target, r);
    fx->tls->serve(fx->feedPath().toLatin1(),
                   fx->feed("<f id=\"Vistrum\" r=\"" + QByteArray::number(revision) + "\"/>",
                            (server->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1()));
    MessageLog log;
    QSignalSpy finished(fx->window->networkManager(), &QNetworkAccessManager::finished);
    fx->window->webUpdateCheck();
    // The comparison runs as the feed's records are taken in; the HEAD
    // request it sends is logged then, and its answer is handled when the
    // manager reports it finished.
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->versionCache().find(QStringLiteral("Vistrum"), AppVersionCache::arch()).revision,
                              revision, 30000);
    QCOMPARE(log.count(QStringLiteral("announced at")), heads);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1 + heads, 30000);
    QCOMPARE(server->count(target), heads);
    if (heads)
        QCOMPARE(server->requests.last().method, QByteArray("HEAD"));
    QCOMPARE(log.count(QStringLiteral("more than the limit")), 0);
    bool open = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        open = open || (qobject_cast<AppDownloadUpdateDialog*>(w) && w->isVisible());
    QCOMPARE(open, dialog);
}

// Every check that finds the new version while its offer is open brings
// that offer forward; a second one is not opened.
void tst_WebUpdate::oneProgramOfferAtATime()
{
    startRunning(false);
    const QByteArray target = "/get/Vistrum-38.zip";
    fx->tls->serve(target, "package");
    announce("<f id=\"Vistrum\" r=\"38\"/>", (fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    MessageLog log;
    fx->window->webUpdateCompare();
    fx->window->webUpdateCompare();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("The new version of Vistrum is offered already")), 1, 30000);
    fx->window->webUpdateCompare();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("The new version of Vistrum is offered already")), 2, 30000);
    QCOMPARE(log.count(QStringLiteral("A new version of Vistrum is available at")), 3);
    QCOMPARE(fx->window->findChildren<AppDownloadUpdateDialog*>().size(), 1);
    // Closed, the offer is made again at the next check.
    delete fx->window->findChild<AppDownloadUpdateDialog*>();
    fx->window->webUpdateCompare();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("A new version of Vistrum is available at")), 4, 30000);
    QCOMPARE(log.count(QStringLiteral("The new version of Vistrum is offered already")), 2);
    QCOMPARE(fx->window->findChildren<AppDownloadUpdateDialog*>().size(), 1);
}

// The build's own feed lies under ".invalid": it is never asked.
void tst_WebUpdate::defaultFeedNotAsked()
{
    startRunning(false);
    MessageLog log;
    AppVersionCache& cache = fx->window->versionCache();
    const QList<QUrl> due = cache.dueUrls();
    QCOMPARE(due.size(), 2);
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed(QByteArray()));
    fx->window->webUpdateCheck();
    QTRY_COMPARE_WITH_TIMEOUT(fx->tls->count(fx->feedPath().toLatin1()), 1, 30000);
    QCOMPARE(log.count(QStringLiteral("No update server to ask at")), 1);
    QVERIFY(cache.dueUrls().isEmpty());
}

QTEST_MAIN(tst_WebUpdate)
#include "tst_webupdate.moc"
