/*
 * Drives the update dialog as a user would, against local web servers, and judges it by its status
 * line, its log, the requests the server saw and the files in the downloads folder. A test usually
 * announces a version, serves a package with its signature, opens the dialog and clicks Download,
 * then waits in the event loop for the outcome. Served programs are small shell scripts that leave
 * a marker file, so the presence or absence of that file tells whether one was started. The
 * fixture and the dialog pointer are shared state, made anew around each test.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

#include <sys/stat.h>

#include "AppDownloadUpdateDialog.h"
#include "BlockMeter.h"
#include "MessageCapture.h"
#include "ReplyGuard.h"
#include "UpdateLimits.h"
#include "WebUpdateFixture.h"

namespace {

// Holds the thread that logs a message containing the text until let go;
// other messages pass.
class HeldAtMessage
{
public:
    // The instance is published before the handler goes in, because a message may arrive from
    // another thread as soon as it is installed and handle() drops messages while current() is
    // null.
    explicit HeldAtMessage(const QString& text)
        : text_(text)
    {
        current() = this;
        previous_ = qInstallMessageHandler(&HeldAtMessage::handle);
    }
    // The order matters: a thread still waiting at the gate is let go first, then the earlier
    // handler is put back, and only then is the instance withdrawn that handle() looks up.
    ~HeldAtMessage()
    {
        release();
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    bool isHolding() const { return holding_; }
    // The gate starts with no permits, so the first matching message waits. Releasing 1000 at once
    // frees that thread and also lets later matching messages through, each of which takes one
    // permit.
    void release() { gate_.release(1000); }

private:
    static HeldAtMessage*& current()
    {
        static HeldAtMessage* instance = nullptr;
        return instance;
    }
    // Static because Qt takes a plain function pointer as message handler; the object is found
    // through current().
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        HeldAtMessage* self = current();
        if (!self)
            return;
        // The message is passed on before the thread is held, so a log installed earlier already
        // has the line while the worker stands still.
        if (self->previous_)
            self->previous_(type, context, text);
        // The application's main thread is let through even with a matching text: it runs the test
        // that must call release(), so holding it would stall both sides.
        if (text.contains(self->text_) && QThread::currentThread() != QCoreApplication::instance()->thread()) {
            // The flag is atomic because the held thread writes it while the test's thread polls
            // it. The wait ends by itself after 60 seconds, so a test that fails before release()
            // does not block the worker for good.
            self->holding_ = true;
            self->gate_.tryAcquire(1, 60000);
            self->holding_ = false;
        }
    }

    QString text_;
    QtMessageHandler previous_ = nullptr;
    QSemaphore gate_;
    std::atomic_bool holding_{false};
};

// A program that marks that it ran, beside itself.
QByteArray starterScript(const QByteArray& marker)
{
    // The marker goes to the folder of $0, not to the working directory. Started as
    // downloads/Vistrum-38, the script with marker "never.txt" creates downloads/never.txt, which
    // is where the tests look.
    return "#!/bin/sh\necho started > \"$(dirname \"$0\")/" + marker + "\"\n";
}

} // namespace

// QtTest calls the private slots: initTestCase() once, then init() and cleanup() around each test
// function and each of its data rows. A slot ending in _data fills the table for the test of the
// same name.
class tst_DownloadDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingAnnounced();
    void plainPackageStarted();
    void zipPackageStarted();
    void redirectKeepsUserAgent();
    void fileNames_data();
    void fileNames();
    void failures_data();
    void failures();
    void olderFileNotStarted();
    void replayRefused_data();
    void replayRefused();
    void olderAnnouncementNotFetched();
    void cancel();
    void largeProgress();
    void stalledTransferShown_data();
    void stalledTransferShown();
    void pastLimitShown_data();
    void pastLimitShown();
    void archiveBombRefused();
    void refusedEntriesCounted();
    void linksInDownloadsReplaced();
    void downloadsLinkRefused();
    void unpackRunsOnTheWorker();
    void largePackageStreamedToFile_data();
    void largePackageStreamedToFile();
    void unzippingShownWhileUnpacking();
    void entriesKeepOwnerExecutable();
    void typelessModesLikeUnzip();

private:
    void announce(const QByteArray& templ);
    QPointer<AppDownloadUpdateDialog> open();
    // Reads the label through the dialog, so it may be called only while the dialog exists; tests
    // that wait for the dialog to close check the log and the files afterwards instead.
    QString status() const { return dialog->findChild<QLabel*>(QStringLiteral("currentActionText"))->text(); }
    // Looks buttons up by object name. "downloadButton" starts the download; "pushButton" is the
    // cancel button, which stops a running download and otherwise closes the dialog.
    QPushButton* button(const char* name) const { return dialog->findChild<QPushButton*>(QLatin1String(name)); }
    // Ends in a slash, so callers append a file name directly.
    QString downloads() const { return fx->dataDir() + QStringLiteral("downloads/"); }

    TestCertificate cert;
    std::unique_ptr<WebUpdateFixture> fx;
    // A QPointer turns null when the dialog is deleted, which is how the tests notice that it
    // closed itself.
    QPointer<AppDownloadUpdateDialog> dialog;
};

void tst_DownloadDialog::initTestCase()
{
    // The certificate is made and trusted once for the whole run; init() hands the same one to
    // each new fixture.
    setUpWebTestApp();
    cert = TestCertificate::make();
    cert.trust();
}

void tst_DownloadDialog::init()
{
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, false));
    // The zero interval makes the timer fire as soon as the event loop runs, and the waiting macro
    // runs that loop. Tests therefore begin with a window that has reached its running state.
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
}

void tst_DownloadDialog::cleanup()
{
    // The time-out is a static setting that outlives the fixture. Without this call the 500 ms of
    // stalledTransferShown() would carry over into the tests after it.
    ReplyGuard::setTransferTimeoutForTests(0);
    // The dialog was built on the fixture's window, so it goes before the fixture. If it has
    // closed already, the pointer is null and the delete does nothing.
    delete dialog.data();
    fx->tearDown();
    fx.reset();
}

// Feeds the window's version cache an announcement of revision 38 with the given address template.
// For "/get/$ID-$REV.run" the dialog then asks for "/get/Vistrum-38.run". An empty string from
// parseFeed() means success. A failed QCOMPARE here returns only from this helper: the test is
// marked as failed, but its caller runs on.
void tst_DownloadDialog::announce(const QByteArray& templ)
{
    AppVersionCache& cache = fx->window->versionCache();
    cache.add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    QCOMPARE(cache.parseFeed(fx->feedUrl(), fx->feed("<f id=\"Vistrum\" r=\"38\"/>", templ)), QString());
}

// Fills the member that status() and button() read, so it has to come before either of them. The
// dialog shows itself: no test calls show(), and nothingAnnounced() finds it visible straight
// away.
QPointer<AppDownloadUpdateDialog> tst_DownloadDialog::open()
{
    dialog = new AppDownloadUpdateDialog(fx->window.get());
    return dialog;
}

// Without announce() there is nothing to offer, and a click must leave the dialog as it was:
// button enabled, status empty, no request sent.
void tst_DownloadDialog::nothingAnnounced()
{
    open();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("New version available"));
    button("downloadButton")->click();
    // Nothing is expected to happen, so there is no event to wait for; the pause gives an unwanted
    // request time to reach the server before the checks.
    QTest::qWait(200);
    QVERIFY(button("downloadButton")->isEnabled());
    QCOMPARE(status(), QString());
    QVERIFY(fx->tls->requests.isEmpty());
}

void tst_DownloadDialog::plainPackageStarted()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV-$ARCH.run")).toLatin1());
    // Spelled out by hand from the announced template, so the test also checks how $ID, $REV and
    // $ARCH are filled in.
    const QByteArray target = "/get/Vistrum-38-" + AppVersionCache::arch().toLatin1() + ".run";
    const QByteArray script = starterScript("plain-started.txt");
    fx->serveProgram(script, target, {{"Content-Type", "application/octet-stream"}});
    MessageLog log;
    open();
    button("downloadButton")->click();
    // The marker shows that the program really ran; the dialog closing is awaited separately,
    // since the two can happen in either order.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("plain-started.txt")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 30000);
    const QString path = downloads() + QStringLiteral("Vistrum-38-") + AppVersionCache::arch() + QStringLiteral(".run");
    QCOMPARE(readAll(path), script);
    const QFileDevice::Permissions mode = QFile::permissions(path);
    QVERIFY(mode & QFileDevice::ExeOwner);
    // The stored program belongs to its owner alone: a single permission bit for group or others
    // makes the masked value differ from 0.
    QCOMPARE(int(mode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                         | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)),
             0);
    QCOMPARE(log.count(QStringLiteral("Requesting")), 1);
    QCOMPARE(log.count(QStringLiteral("Received")), 1);
    QVERIFY(log.find(QStringLiteral("Received")).contains(QStringLiteral("application/octet-stream")));
    QCOMPARE(log.count(QStringLiteral("Wrote")), 1);
    QCOMPARE(log.count(QStringLiteral("Starting")), 1);
    QCOMPARE(fx->tls->requests.first().headers.value("user-agent"), fx->window->userAgent().toLatin1());
}

void tst_DownloadDialog::zipPackageStarted()
{
    // The extension is in upper case on purpose: the package has to be recognised as an archive
    // all the same.
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.ZIP")).toLatin1());
    QVERIFY(QDir().mkpath(downloads()));
    writeAll(downloads() + QStringLiteral("notes.txt"), "older notes");
    // Of the five entries, "notes.txt" replaces the older file, "Vistrum-38" carries the package's
    // base name and is the one started, and "VistrumSetup" would leave never.txt if it were
    // started instead. The last two are the refused ones counted below: one climbs out of the
    // folder, the other names a subfolder.
    const QByteArray zip = makeZip({{"notes.txt", "notes", false},
                                    {"Vistrum-38", starterScript("zip-started.txt"), false},
                                    {"VistrumSetup", starterScript("never.txt"), false},
                                    {"../escape.txt", "out", false},
                                    {"sub/inner.txt", "in", false}});
    // The server's name for the download counts for nothing.
    fx->serveProgram(zip, "/get/Vistrum-38.ZIP", {{"Content-Disposition", "attachment; filename=\"VistrumSetup.zip\""}});
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("zip-started.txt")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 30000);
    // The archive itself stays in the downloads folder, byte for byte, beside what was unpacked
    // from it.
    QCOMPARE(readAll(downloads() + QStringLiteral("Vistrum-38.ZIP")), zip);
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("VistrumSetup.zip")));
    QCOMPARE(readAll(downloads() + QStringLiteral("notes.txt")), QByteArray("notes"));
    QVERIFY(!QFileInfo::exists(fx->dataDir() + QStringLiteral("escape.txt")));
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("never.txt")));
    QCOMPARE(log.count(QStringLiteral("Unzipping download")), 1);
    QCOMPARE(log.count(QStringLiteral("Refused archive entry")), 2);
    QVERIFY(log.find(QStringLiteral("Starting")).endsWith(QStringLiteral("/Vistrum-38\"")));
}

void tst_DownloadDialog::redirectKeepsUserAgent()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.run")).toLatin1());
    const QByteArray script = starterScript("redirected.txt");
    fx->tls->redirect("/get/Vistrum-38.run", "/real/Vistrum-38.run");
    fx->tls->serve("/real/Vistrum-38.run", script);
    // The signature is served beside the announced address and not beside the redirect's target.
    // The program can start only if the dialog derives the signature's address, and the signed
    // name, from the announcement.
    fx->tls->serve("/get/Vistrum-38.run.sig", fx->programSignature(script, QStringLiteral("Vistrum-38.run")));
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("redirected.txt")), 30000);
    QCOMPARE(log.count(QStringLiteral("Redirected to")), 1);
    QCOMPARE(fx->tls->count("/real/Vistrum-38.run"), 1);
    // Covers the signature's request and the one made after the redirect as well as the first.
    for (const WebRequest& r : fx->tls->requests)
        QCOMPARE(r.headers.value("user-agent"), fx->window->userAgent().toLatin1());
}

void tst_DownloadDialog::fileNames_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::newRow("no header") << QByteArray();
    QTest::newRow("blank in name") << QByteArray("attachment; filename=\"My Setup.run\"");
    QTest::newRow("folder part") << QByteArray("attachment; filename=\"../../up/evil.run\"");
    // Four backslashes in the source are two in the header, and the header's quoting turns those
    // into one, so the offered name reads ..\x\win.run.
    QTest::newRow("backslashes") << QByteArray("attachment; filename=\"..\\\\x\\\\win.run\"");
}

// The package is stored under the announced address's name, whatever name
// the server's Content-Disposition gives it.
void tst_DownloadDialog::fileNames()
{
    QFETCH(QByteArray, disposition);
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.run")).toLatin1());
    const QByteArray script = starterScript("named.txt");
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!disposition.isEmpty())
        headers << qMakePair(QByteArray("Content-Disposition"), disposition);
    fx->serveProgram(script, "/get/Vistrum-38.run", headers);
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("named.txt")), 30000);
    QCOMPARE(readAll(downloads() + QStringLiteral("Vistrum-38.run")), script);
    // The list has to match exactly, so a copy under the server's name or a leftover temporary
    // file would fail the test. Upper case sorts before lower case, which puts the package first.
    QStringList files = QDir(downloads()).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"Vistrum-38.run", "named.txt"}));
}

void tst_DownloadDialog::failures_data()
{
    // The kind selects the server's set-up in failures(). The status has to begin with statusText,
    // while logText may stand anywhere in a log line.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("logText");
    QTest::newRow("not found") << "notfound" << "Download failed!" << "Download failed: \"404\" \"Not Found\"";
    QTest::newRow("partial content") << "206" << "Download failed!" << "Download failed: \"206\"";
    QTest::newRow("no server") << "refused" << "Connection refused" << "Network error:";
    // An empty statusText accepts whatever wording the network layer gives; failures() still
    // requires that the status is not empty.
    QTest::newRow("redirect to http") << "tohttp" << "" << "Network error:";
    QTest::newRow("redirect loop") << "loop" << "" << "Network error:";
    QTest::newRow("redirect to an invalid address") << "invalid" << "" << "Network error:";
    QTest::newRow("bad signature") << "badsig" << "Not installed: the file is not the one signed as" << "Signature check failed for";
    QTest::newRow("no signature") << "nosig" << "Not installed: no signature" << "No signature for";
    QTest::newRow("no key in the build") << "nokey" << "Not installed: this build has no update signing key" << "Signature check failed for";
    QTest::newRow("unwritable downloads") << "unwritable" << "Can't open output file" << "Can't open output file";
    QTest::newRow("not an archive") << "notzip" << "Could not open" << "Could not open";
    QTest::newRow("entry to start missing") << "noentry" << "Nothing to start" << "Nothing to start in";
    // For this row and the next the log shows the cause, the refused entry, while the status shows
    // the consequence: with that entry gone there is nothing left to start.
    QTest::newRow("entry to start is a link") << "linkentry" << "Nothing to start" << "Refused archive entry";
    QTest::newRow("entry to start leaves the folder") << "absentry" << "Nothing to start" << "Refused archive entry";
    QTest::newRow("damaged entry") << "damaged" << "Could not unpack \"Vistrum-38\": " << "Failed to extract";
    QTest::newRow("two entries of one name")
        << "dupentry" << "Could not open Vistrum-38.zip: it holds two entries named \"Vistrum-38\""
        << "Could not open";
    QTest::newRow("a folder of the entry's name in downloads")
        << "folderentry" << "Could not unpack \"Vistrum-38\": a folder of that name is in the way"
        << "Failed to extract";
    QTest::newRow("start fails") << "nostart" << "Failed to start" << "Failed to start";
}

// Every failure is told in the dialog and the log; the dialog stays open,
// Download can be pressed again, and nothing is started.
void tst_DownloadDialog::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, statusText);
    QFETCH(QString, logText);
    // The "entry" ending catches noentry, linkentry, absentry, dupentry and folderentry, so a new
    // kind with that ending is served as a zip without further change here.
    const bool zipped = kind == QLatin1String("notzip") || kind.endsWith(QLatin1String("entry"))
                        || kind == QLatin1String("damaged");
    const QByteArray target = zipped ? "/get/Vistrum-38.zip" : "/get/Vistrum-38.run";
    QString base = fx->tls->base();
    if (kind == QLatin1String("refused")) {
        // This server is started only to obtain a local address with a port. It is destroyed at
        // the end of the block, so nothing listens at the copied address and the connection is
        // refused.
        WebTestServer gone;
        QVERIFY(gone.start());
        base = gone.base();
    }
    announce((base + (zipped ? QStringLiteral("/get/$ID-$REV.zip") : QStringLiteral("/get/$ID-$REV.run"))).toLatin1());
    const QByteArray script = starterScript("never.txt");
    // The branch is empty because no route is set: the server's own 404 is the case under test.
    if (kind == QLatin1String("notfound")) {
    } else if (kind == QLatin1String("206")) {
        // 206 is in the success range but stands for only a part of the file, so the dialog has to
        // treat it as a failed download.
        WebResponse r;
        r.status = 206;
        r.reason = "Partial Content";
        r.body = script;
        fx->tls->route(target, r);
    } else if (kind == QLatin1String("tohttp")) {
        // The plain server really offers the script, so following the redirect would succeed. The
        // check below that it received no request shows that the step from https to http was not
        // taken.
        fx->plain->serve(target, script);
        fx->tls->redirect(target, fx->plain->base().toLatin1() + target);
    } else if (kind == QLatin1String("loop")) {
        fx->tls->redirect(target, target);
    } else if (kind == QLatin1String("invalid")) {
        // The bracket of the IPv6 address is not closed, so the target cannot be parsed as a URL.
        fx->tls->redirect(target, "http://[::1");
    } else if (kind == QLatin1String("badsig")) {
        fx->serveProgram(script, target);
        // Replaces the good signature that serveProgram() has just set. The new one is valid in
        // itself, but it was made over other content, so only the comparison with the file can
        // fail.
        fx->tls->serve(target + ".sig", fx->programSignature("other", QStringLiteral("Vistrum-38.run")));
    } else if (kind == QLatin1String("nosig")) {
        fx->serveProgram(script, target);
        fx->tls->remove(target + ".sig");
    } else if (kind == QLatin1String("nokey")) {
        fx->serveProgram(script, target);
        UpdateSignature::setPublicKeyForTests(QByteArray());
    } else if (kind == QLatin1String("unwritable")) {
        fx->serveProgram(script, target);
        // A regular file takes the folder's place, so the folder can be neither created nor
        // written into.
        writeAll(fx->dataDir() + QStringLiteral("downloads"), "a file, not a folder");
    } else if (kind == QLatin1String("notzip")) {
        fx->serveProgram("no archive", target);
    } else if (kind == QLatin1String("noentry")) {
        // The archive holds a runnable program under another name. It must not be started in place
        // of the missing entry, even though it is the only one.
        fx->serveProgram(makeZip({{"Other", script, false}}), target);
    } else if (kind == QLatin1String("linkentry")) {
        // The third field makes the entry a symbolic link, here to /bin/sh; started, it would run
        // a program from outside the package.
        fx->serveProgram(makeZip({{"Vistrum-38", "/bin/sh", true}}), target);
    } else if (kind == QLatin1String("absentry")) {
        fx->serveProgram(makeZip({{"../Vistrum-38", script, false}}), target);
    } else if (kind == QLatin1String("damaged")) {
        // The archive is damaged first and signed afterwards, so the signature check passes and
        // the failure comes from the unpacking.
        fx->serveProgram(damageEntry(makeZip({{"Vistrum-38", script, false}}), script), target);
    } else if (kind == QLatin1String("dupentry")) {
        // libzip writes no two entries of one name: the second is renamed
        // in the bytes, its local header and its directory record alike.
        QByteArray zip = makeZip({{"Vistrum-38", script, false}, {"Vistrum-39", starterScript("never.txt"), false}});
        QCOMPARE(zip.count("Vistrum-39"), 2);
        // Both names have the same length, so the offsets recorded in the archive stay right and
        // the repeated name is its only defect. The count above makes sure that nothing but the
        // two name fields is changed.
        zip.replace("Vistrum-39", "Vistrum-38");
        fx->serveProgram(zip, target);
    } else if (kind == QLatin1String("folderentry")) {
        QVERIFY(QDir().mkpath(downloads() + QStringLiteral("Vistrum-38")));
        fx->serveProgram(makeZip({{"Vistrum-38", script, false}}), target);
    } else if (kind == QLatin1String("nostart")) {
        // The length of 17 takes in the 16 characters and the literal's closing NUL. The file is
        // signed correctly, so each step before the start succeeds.
        fx->serveProgram(QByteArray("\x01\x02 not a program", 17), target);
    }

    MessageLog log;
    open();
    button("downloadButton")->click();
    // The log line comes first and the button is enabled again once the dialog has finished with
    // the failure, so waiting for both avoids reading a half-updated status.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(logText) > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(button("downloadButton")->isEnabled(), 30000);
    // Gives a program started by mistake time to write its marker, and the dialog time to close by
    // mistake.
    QTest::qWait(300);
    QVERIFY(!dialog.isNull());
    QVERIFY(dialog->isVisible());
    QVERIFY2(status().startsWith(statusText) && !status().isEmpty(), qPrintable(status()));
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("never.txt")));
    QVERIFY(fx->plain->requests.isEmpty());
    // In these three cases the signature was not accepted, and then the package must not stay in
    // the folder. Other failures, such as a failed start, come after the file was stored.
    if (kind == QLatin1String("badsig") || kind == QLatin1String("nosig") || kind == QLatin1String("nokey"))
        QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("Vistrum-38.run")));
    // Cancel now closes the dialog.
    button("pushButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
}

// A file of the entry's name left from before is not what gets started.
void tst_DownloadDialog::olderFileNotStarted()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    QVERIFY(QDir().mkpath(downloads()));
    writeAll(downloads() + QStringLiteral("Vistrum-38"), starterScript("old-started.txt"));
    // The old file is made executable, so that only the dialog's choice, and not a missing
    // permission, keeps it from running.
    QFile::setPermissions(downloads() + QStringLiteral("Vistrum-38"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                         | QFileDevice::ExeOwner);
    fx->serveProgram(makeZip({{"readme.txt", "no program here", false}}), "/get/Vistrum-38.zip");
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Nothing to start in")) == 1, 30000);
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("old-started.txt")));
    QCOMPARE(log.count(QStringLiteral("Starting")), 0);
}

void tst_DownloadDialog::replayRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("older release at the new address")
        << "older" << "signed as \"Vistrum-37.zip\", not as the announced \"Vistrum-38.zip\"";
    QTest::newRow("older release under the same name") << "samename" << "signed for version 0.0.37, not the announced 0.0.38";
    QTest::newRow("signed plug-in archive as the package")
        << "plugin" << "the signature is no signed statement of a program package";
}

// Validly signed files that are not the announced package: an older
// release served at the new version's address, and a plug-in archive
// renamed as the package. Each is refused with the reason shown and
// logged; nothing is stored, unpacked or made executable.
void tst_DownloadDialog::replayRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // In this case the template has no $REV: "/get/latest/$ID.zip" gives "Vistrum.zip" for each
    // release. The signed name then matches, and only the version inside the signed statement
    // tells 0.0.37 from the announced 0.0.38.
    const bool sameName = kind == QLatin1String("samename");
    announce((fx->tls->base() + (sameName ? QStringLiteral("/get/latest/$ID.zip") : QStringLiteral("/get/$ID-$REV.zip"))).toLatin1());
    const QByteArray target = sameName ? "/get/latest/Vistrum.zip" : "/get/Vistrum-38.zip";
    const QList<QPair<QByteArray, QByteArray>> headers = {
        {"Content-Type", "application/zip"}, {"Content-Disposition", "attachment; filename=\"VX_WebTest.so.zip\""}};
    QByteArray package;
    QByteArray signature;
    if (kind == QLatin1String("plugin")) {
        package = WebUpdateFixture::pluginZip(QStringLiteral("v2"));
        // Signs the archive's bytes directly, with no statement of name and version around them.
        // The key is the right one, so the refusal has to come from the missing statement.
        signature = fx->keys.sign(package);
    } else {
        package = makeZip({{sameName ? "Vistrum" : "Vistrum-37", starterScript("never.txt"), false},
                           {"VX_WebTest.so", starterScript("never.txt"), false}});
        signature = fx->programSignature(package, sameName ? QStringLiteral("Vistrum.zip") : QStringLiteral("Vistrum-37.zip"),
                                         QStringLiteral("0.0.37"));
    }
    fx->tls->serve(target, package, headers);
    fx->tls->serve(target + ".sig", signature);
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Signature check failed for")) == 1, 30000);
    // The log quotes the reason, its quotes escaped.
    QVERIFY2(log.find(QStringLiteral("Signature check failed for")).contains(QString(reason).replace("\"", "\\\"")),
             qPrintable(log.find(QStringLiteral("Signature check failed for"))));
    QTRY_VERIFY_WITH_TIMEOUT(button("downloadButton")->isEnabled(), 30000);
    QCOMPARE(status(), tr("Not installed: %1").arg(reason));
    QTest::qWait(300);
    QVERIFY(!dialog.isNull());
    QCOMPARE(log.count(QStringLiteral("Starting")), 0);
    QCOMPARE(log.count(QStringLiteral("Unzipping download")), 0);
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("never.txt")));
    // Hidden files are listed too, so a partial download left under a dotted name would be
    // noticed. A folder that was never created gives the same empty list.
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The feed went back to the running version after the offer was made:
// the package is not fetched, and so never started.
void tst_DownloadDialog::olderAnnouncementNotFetched()
{
    const QByteArray templ = (fx->tls->base() + QStringLiteral("/get/$ID-$REV.run")).toLatin1();
    announce(templ);
    const QByteArray script = starterScript("older-started.txt");
    fx->tls->serve("/get/Vistrum-37.run", script, {{"Content-Type", "application/octet-stream"}});
    fx->tls->serve("/get/Vistrum-37.run.sig", fx->programSignature(script, QStringLiteral("Vistrum-37.run"), QStringLiteral("0.0.37")));
    // The order is the point of the test: the dialog opens while 38 is announced, and the cache
    // goes back to 37 before the click. The version therefore has to be checked again at the
    // click, not just when the offer was made.
    open();
    AppVersionCache& cache = fx->window->versionCache();
    QCOMPARE(cache.parseFeed(fx->feedUrl(), fx->feed("<f id=\"Vistrum\" r=\"37\"/>", templ)), QString());
    MessageLog log;
    button("downloadButton")->click();
    QTest::qWait(300);
    QCOMPARE(log.count(QStringLiteral("Won't start new version: \"0.0.37 is not above the running 0.0.37\"")), 1);
    // Not even the signature may be asked for, although both files are ready on the server.
    QVERIFY(fx->tls->requests.isEmpty());
    QVERIFY(button("downloadButton")->isEnabled());
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("older-started.txt")));
}

void tst_DownloadDialog::cancel()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.run")).toLatin1());
    WebResponse hold;
    // The server takes the request but holds its answer back, so the download stays under way
    // until it is cancelled.
    hold.hold = true;
    fx->tls->route("/get/Vistrum-38.run", hold);
    MessageLog log;
    open();
    button("downloadButton")->click();
    QVERIFY(!button("downloadButton")->isEnabled());
    // Waits until the request has arrived, so the cancel meets a transfer in progress and not one
    // still being set up.
    QTRY_COMPARE_WITH_TIMEOUT(fx->tls->count("/get/Vistrum-38.run"), 1, 30000);
    button("pushButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(button("downloadButton")->isEnabled(), 10000);
    QVERIFY(!dialog.isNull());
    QCOMPARE(status(), QStringLiteral("Operation canceled"));
    QCOMPARE(log.count(QStringLiteral("Network error:")), 1);
    // The same button has two effects: the first click stopped the download and left the dialog
    // open, and this one, with nothing running, closes it.
    button("pushButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
}

void tst_DownloadDialog::largeProgress()
{
    open();
    // Both figures are beyond 32 bits, while a progress bar counts in int, so the dialog has to
    // scale them instead of passing them on.
    dialog->downloadProgress(Q_INT64_C(5000000000), Q_INT64_C(10000000000));
    QCOMPARE(status(), QStringLiteral("Downloaded 5000000000 bytes"));
    QProgressBar* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QVERIFY(bar->maximum() > 0);
    // Half of the bytes must show as half of the bar, with one unit of rounding allowed: a maximum
    // of 999 and a value of 499 give 998 - 999 = -1, which passes.
    QVERIFY(qAbs(bar->value() * 2 - bar->maximum()) <= 1);
    // Qt reports a total of -1 when the length is unknown. The byte count must still be shown,
    // without dividing by that total.
    dialog->downloadProgress(100, -1);
    QCOMPARE(status(), QStringLiteral("Downloaded 100 bytes"));
}

void tst_DownloadDialog::stalledTransferShown_data()
{
    QTest::addColumn<bool>("signature");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("package") << false << "no data for 0.5 s";
    QTest::newRow("signature") << true << "Not installed: no signature (no data for 0.5 s)";
}

// A server that stops mid-body is given up after the time-out, and the
// dialog says so instead of waiting for ever.
void tst_DownloadDialog::stalledTransferShown()
{
    QFETCH(bool, signature);
    QFETCH(QString, statusText);
    // Has to be set before the click, as the transfers begin there. The 500 ms reappear as "0.5 s"
    // in the expected texts.
    ReplyGuard::setTransferTimeoutForTests(500);
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.run")).toLatin1());
    const QByteArray target = "/get/Vistrum-38.run";
    const QByteArray script = starterScript("never.txt");
    const QByteArray sig = fx->serveProgram(script, target);
    WebResponse r;
    r.stall = true;
    // Eight bytes arrive and the full length is announced, so the transfer has begun but cannot
    // count as finished; only the missing data can end it.
    r.body = signature ? sig.left(8) : script.left(8);
    r.announcedLength = signature ? sig.size() : script.size();
    // Overrides one of the two routes that serveProgram() set. The other keeps its proper answer,
    // so the failure belongs to the transfer under test.
    fx->tls->route(signature ? target + ".sig" : target, r);
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(button("downloadButton")->isEnabled(), 30000);
    QCOMPARE(status(), statusText);
    QCOMPARE(log.count(QStringLiteral("stopped: \"no data for 0.5 s\"")), 1);
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("Vistrum-38.run")));
}

void tst_DownloadDialog::pastLimitShown_data()
{
    QTest::addColumn<bool>("signature");
    QTest::addColumn<QString>("statusText");
    // This package is given up because of its announced length. The signature in the other row
    // comes without a length, so there the limit can be noticed only by counting the bytes as they
    // arrive.
    QTest::newRow("package announced past its limit")
        << false << QStringLiteral("announced %1 bytes, more than the limit of %2")
                        .arg(UpdateLimits::ProgramPackage + (64 << 20)).arg(UpdateLimits::ProgramPackage);
    QTest::newRow("signature streamed past its limit")
        << true << QStringLiteral("Not installed: no signature (more than the limit of %1 bytes)").arg(UpdateLimits::Signature);
}

// A package or signature past its limit ends its transfer early; the
// dialog tells why and nothing is stored.
void tst_DownloadDialog::pastLimitShown()
{
    QFETCH(bool, signature);
    QFETCH(QString, statusText);
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.run")).toLatin1());
    const QByteArray target = "/get/Vistrum-38.run";
    const QByteArray script = starterScript("never.txt");
    const QByteArray sig = fx->serveProgram(script, target);
    WebResponse r;
    r.body = signature ? sig : script;
    // The answer goes 32 or 64 MiB past the limit. Bytes already on their way when the dialog
    // stops count as sent, so this margin is what lets the check on the sent amount tell an early
    // stop from a full transfer.
    r.fillTo = signature ? UpdateLimits::Signature + (32 << 20) : UpdateLimits::ProgramPackage + (64 << 20);
    r.noLength = signature;
    fx->tls->route(signature ? target + ".sig" : target, r);
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(button("downloadButton")->isEnabled(), 60000);
    QCOMPARE(status(), statusText);
    QCOMPARE(log.count(QStringLiteral("stopped:")), 1);
    QTest::qWait(300);
    QVERIFY(fx->tls->sent.value(signature ? target + ".sig" : target) < r.fillTo);
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("Vistrum-38.run")));
}

// A signed package of a few MB whose entry unpacks to 1 GiB is refused
// before any entry is written.
void tst_DownloadDialog::archiveBombRefused()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    // 1 << 30 is the 1073741824 bytes that the status has to name. The harmless notes.txt beside
    // it shows whether anything was unpacked before the refusal.
    const QByteArray bomb = makeZeroBomb("Vistrum-38", qint64(1) << 30, {{"notes.txt", "notes", false}});
    QVERIFY(bomb.size() < 8 << 20);
    fx->serveProgram(bomb, "/get/Vistrum-38.zip");
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Refused archive")) == 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(button("downloadButton")->isEnabled(), 30000);
    QVERIFY2(status().startsWith(QStringLiteral("Not installed: entry \"Vistrum-38\" unpacks to 1073741824 bytes")),
             qPrintable(status()));
    // Only the archive is there. As notes.txt is missing too, the sizes were checked for the whole
    // archive before the first entry was written.
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList{"Vistrum-38.zip"});
    QCOMPARE(log.count(QStringLiteral("Starting")), 0);
}

// Past the first ten, refused entries are counted in one line; the rest
// of the package is unpacked and started as usual.
void tst_DownloadDialog::refusedEntriesCounted()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    QList<ZipEntry> entries;
    // All 25 names climb out of the folder. Ten of them get a line each and the other 15 share
    // one, which are the two counts checked below.
    for (int i = 0; i < 25; ++i)
        entries.append({"../out-" + QByteArray::number(i) + ".txt", "out", false});
    entries.append({"Vistrum-38", starterScript("counted.txt"), false});
    fx->serveProgram(makeZip(entries), "/get/Vistrum-38.zip");
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("counted.txt")), 30000);
    QCOMPARE(log.count(QStringLiteral("Refused archive entry")), 10);
    QCOMPARE(log.count(QStringLiteral("Refused 15 more entries of")), 1);
    QVERIFY(!QFileInfo::exists(fx->dataDir() + QStringLiteral("out-0.txt")));
}

// Links lying in the downloads folder under the package's name and an
// entry's name are replaced; the files they point to stay as they were.
void tst_DownloadDialog::linksInDownloadsReplaced()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    QVERIFY(QDir().mkpath(downloads()));
    // Both targets lie outside the downloads folder and have known content, so a write through
    // either link would show when they are read back.
    const QString outsidePackage = fx->home.filePath(QStringLiteral("package-target.txt"));
    const QString outsideEntry = fx->home.filePath(QStringLiteral("entry-target.txt"));
    writeAll(outsidePackage, "precious one");
    writeAll(outsideEntry, "precious two");
    QVERIFY(QFile::link(outsidePackage, downloads() + QStringLiteral("Vistrum-38.zip")));
    QVERIFY(QFile::link(outsideEntry, downloads() + QStringLiteral("notes.txt")));
    // A dangling link is replaced as well, and nothing is made where it points.
    const QString nowhere = fx->home.filePath(QStringLiteral("made-through-link"));
    QVERIFY(QFile::link(nowhere, downloads() + QStringLiteral("Vistrum-38")));
    const QByteArray zip = makeZip({{"notes.txt", "notes", false}, {"Vistrum-38", starterScript("linked.txt"), false}});
    fx->serveProgram(zip, "/get/Vistrum-38.zip");
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("linked.txt")), 30000);
    QCOMPARE(readAll(outsidePackage), QByteArray("precious one"));
    QCOMPARE(readAll(outsideEntry), QByteArray("precious two"));
    QVERIFY(!QFileInfo::exists(nowhere));
    // Checks the links themselves: without it, files with the right content behind a surviving
    // link would pass.
    for (const QString& name : {QStringLiteral("Vistrum-38.zip"), QStringLiteral("notes.txt"), QStringLiteral("Vistrum-38")})
        QVERIFY2(!QFileInfo(downloads() + name).isSymLink(), qPrintable(name));
    QCOMPARE(readAll(downloads() + QStringLiteral("Vistrum-38.zip")), zip);
    QCOMPARE(readAll(downloads() + QStringLiteral("notes.txt")), QByteArray("notes"));
}

// A downloads folder that is itself a link is refused, never written
// through; the dialog says why.
void tst_DownloadDialog::downloadsLinkRefused()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    const QString outside = fx->home.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(outside));
    // The link leads to an existing, writable folder, so writing through it would work; only the
    // dialog's own check can stop it.
    QVERIFY(QFile::link(outside, fx->dataDir() + QStringLiteral("downloads")));
    fx->serveProgram(makeZip({{"Vistrum-38", starterScript("never.txt"), false}}), "/get/Vistrum-38.zip");
    MessageLog log;
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Can't open output file")) == 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(button("downloadButton")->isEnabled(), 30000);
    QCOMPARE(status(), QStringLiteral("Can't open output file (the folder is a link)"));
    QTest::qWait(300);
    // Hidden and system entries are included, so a temporary file or a dangling link would be
    // found as well.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(log.count(QStringLiteral("Starting")), 0);
}

// The package is unpacked off the window's thread: the whole 200 MiB entry
// is written by the worker. How long the window is held meanwhile is
// bench_package_download's to measure.
void tst_DownloadDialog::unpackRunsOnTheWorker()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    // The large entry is 200 MiB of zeros, which compress to very little, so the download is short
    // and the unpacking is the long part.
    const QByteArray zip = makeZeroBomb("zeros.bin", qint64(200) << 20, {{"Vistrum-38", starterScript("answering.txt"), false}});
    fx->serveProgram(zip, "/get/Vistrum-38.zip");
    open();
    // Set up before the click so that the message cannot be missed. It records which threads
    // logged the text, and both checks below are needed: the worker logged it, and the window's
    // thread did not.
    ThreadOfMessage unzipping(QStringLiteral("Unzipping download"));
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("answering.txt")), 60000);
    QVERIFY(unzipping.elsewhere());
    QVERIFY(!unzipping.onWindowThread());
    QCOMPARE(QFileInfo(downloads() + QStringLiteral("zeros.bin")).size(), qint64(200) << 20);
}

void tst_DownloadDialog::largePackageStreamedToFile_data()
{
    QTest::addColumn<bool>("https");
    QTest::newRow("https") << true;
    QTest::newRow("http") << false;
}

// A program package of 250 MiB goes to its file as it arrives and is
// checked on the worker: the process never holds the package in memory,
// and the digest over the written file is taken off the window's thread.
// How long the window is held is bench_package_download's to measure.
void tst_DownloadDialog::largePackageStreamedToFile()
{
    QFETCH(bool, https);
    // On a thread of its own, so that the window's figure is the program's,
    // not the server's.
    QThread thread;
    WebTestServer* server = https ? new WebTestServer(cert.certificate, cert.key) : new WebTestServer;
    // Declared after the thread, so it runs before the thread object is destroyed, also when a
    // failed check returns early. Destroying a QThread that is still running would abort the
    // program.
    auto stopServer = qScopeGuard([&] {
        server->deleteLater(); // the thread deletes it as it ends
        thread.quit();
        thread.wait();
    });
    const QByteArray target = "/get/Vistrum-38.run";
    const qint64 size = qint64(250) << 20;
    WebResponse r;
    // "exit 0" ends the script before the filler, so the shell does not work through 250 MiB of
    // '#' characters.
    r.body = starterScript("large-started.txt") + "exit 0\n";
    r.fillTo = size;
    r.fill = '#';
    server->route(target, r);
    // The statement's digest over the script and its filler.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(r.body);
    const QByteArray filler(1 << 20, '#');
    // Hashes the filler in pieces of 1 MiB, so the test itself does not hold the package in
    // memory: 249 full pieces, then a last one that is shorter by the script's length.
    for (qint64 left = size - r.body.size(); left > 0; left -= filler.size())
        hash.addData(filler.constData(), int(qMin<qint64>(left, filler.size())));
    PackageStatement statement;
    statement.name = QStringLiteral("Vistrum-38.run");
    statement.version = QStringLiteral("0.0.38");
    statement.sha256 = hash.result();
    server->serve(target + ".sig", statement.file(fx->keys.sign(statement.text())));
    // Routes are set while the server still belongs to this thread, and an object can be moved
    // only from the thread it lives in; both have to be done before the server starts to listen.
    server->moveToThread(&thread);
    thread.start();
    QString base;
    // The server must start listening on its own thread, so the call is queued there. Blocking
    // makes base ready on return and keeps the captured local variables alive while the lambda
    // runs.
    QMetaObject::invokeMethod(server, [&] { base = server->start() ? server->base() : QString(); },
                              Qt::BlockingQueuedConnection);
    QVERIFY(!base.isEmpty());
    announce((base + QStringLiteral("/get/$ID-$REV.run")).toLatin1());

    open();
    // Taken after the dialog is open, so that the dialog's own memory is not counted as the
    // package's. The peak is reset at the same point, which makes the two figures comparable.
    const qint64 before = residentMiB();
    resetPeak();
    // Logged once the digest over the whole file matched its statement.
    ThreadOfMessage wrote(QStringLiteral("Wrote"));
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("large-started.txt")), 120000);
    const qint64 peak = peakMiB();
    qDebug() << "250 MiB package over" << (https ? "https" : "http") << ": resident" << before << "MiB before, peak"
             << peak << "MiB";
    QVERIFY(wrote.elsewhere());
    QVERIFY(!wrote.onWindowThread());
    // The server runs in the same process, so its memory counts here too. A package held as a
    // whole would add some 250 MiB.
    QVERIFY2(peak - before < peakSlackMiB(), qPrintable(QStringLiteral("%1 -> %2 MiB").arg(before).arg(peak)));
    QCOMPARE(QFileInfo(downloads() + QStringLiteral("Vistrum-38.run")).size(), size);
}

// While the worker unpacks the package, the status line says so (held
// there, at its first line, until the test has read the status).
void tst_DownloadDialog::unzippingShownWhileUnpacking()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    fx->serveProgram(makeZip({{"Vistrum-38", starterScript("unzipped.txt"), false}}), "/get/Vistrum-38.zip");
    open();
    // Installed before the click; otherwise the worker could pass its first message before
    // anything holds it.
    HeldAtMessage unzipping(QStringLiteral("Unzipping download"));
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(unzipping.isHolding(), 30000);
    // The worker is standing still, but a status change meant for the window's thread may still be
    // queued; this delivers it before the label is read.
    QCoreApplication::processEvents();
    QCOMPARE(status(), QStringLiteral("Unzipping download"));
    // Must come before the next wait: a worker still held would use up the 30 seconds in which the
    // marker has to appear.
    unzipping.release();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("unzipped.txt")), 30000);
}

// A package zipped as a publisher zips it (the zip tool keeps each file's
// mode): its entries keep the owner's execute bit, so the started entry
// can start the programs beside it; nothing is made set-id, sticky or
// writable by others, and files that were not executable stay so.
void tst_DownloadDialog::entriesKeepOwnerExecutable()
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("zip is not installed (scripts/test.sh installs it)");
    QTemporaryDir stage;
    // Besides a plain program and a text file, the set has one file with set-user-ID and
    // set-group-ID (06755) and one that is sticky and writable by everyone (01777).
    const QList<QPair<QString, int>> files = {{QStringLiteral("tool"), 0755},
                                              {QStringLiteral("notes.txt"), 0644},
                                              {QStringLiteral("setid"), 06755},
                                              {QStringLiteral("shared"), 01777}};
    for (const auto& file : files) {
        writeAll(stage.filePath(file.first), "#!/bin/sh\necho ran > \"$(dirname \"$0\")/tool-ran.txt\"\n");
        // The mode is set after the content, because writing to a file can clear its set-id bits.
        QCOMPARE(::chmod(QFile::encodeName(stage.filePath(file.first)).constData(), mode_t(file.second)), 0);
    }
    // The entry to start runs the tool beside it, as an installer would.
    writeAll(stage.filePath(QStringLiteral("Vistrum-38")), "#!/bin/sh\ncd \"$(dirname \"$0\")\" && ./tool\n");
    QCOMPARE(::chmod(QFile::encodeName(stage.filePath(QStringLiteral("Vistrum-38"))).constData(), 0755), 0);
    const QString zipPath = stage.filePath(QStringLiteral("Vistrum-38.zip"));
    QProcess zip;
    // Run inside the stage folder with bare names, so the entries have no folder part; an entry in
    // a subfolder would be refused.
    zip.setWorkingDirectory(stage.path());
    zip.start(QStringLiteral("zip"), {QStringLiteral("-X"), zipPath, QStringLiteral("Vistrum-38"), QStringLiteral("tool"),
                                      QStringLiteral("notes.txt"), QStringLiteral("setid"), QStringLiteral("shared")});
    QVERIFY(zip.waitForFinished(60000));
    QCOMPARE(zip.exitCode(), 0);

    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    fx->serveProgram(readAll(zipPath), "/get/Vistrum-38.zip");
    open();
    button("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("tool-ran.txt")), 30000);
    // Only the owner's bits survive: 0755, 06755 and 01777 all become 0700, and 0644 becomes 0600.
    const QList<QPair<QString, int>> modes = {{QStringLiteral("Vistrum-38"), 0700},
                                              {QStringLiteral("tool"), 0700},
                                              {QStringLiteral("notes.txt"), 0600},
                                              {QStringLiteral("setid"), 0700},
                                              {QStringLiteral("shared"), 0700}};
    for (const auto& expected : modes) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(downloads() + expected.first).constData(), &st), 0);
        // The mask 07777 includes the set-id and sticky bits, so one of them left over fails the
        // test. Comparing octal strings makes a mismatch readable as a file mode.
        QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(expected.second, 8));
    }
}

// Some archivers store an entry's permission bits without its file type:
// unzip takes it for a regular file with those bits, and so does the
// dialog, so the entry to start can run.
void tst_DownloadDialog::typelessModesLikeUnzip()
{
    announce((fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1());
    ZipEntry start{"Vistrum-38", "#!/bin/sh\ncd \"$(dirname \"$0\")\" && ./tool\n"};
    // Only permission bits are given, without the bits that mark a regular file. Code that asks
    // the stored mode for the file type would find none here.
    start.mode = 0755;
    ZipEntry tool{"tool", starterScript("tool-ran.txt")};
    tool.mode = 0750;
    ZipEntry notes{"notes.txt", "notes"};
    notes.mode = 0644;
    fx->serveProgram(makeZip({start, tool, notes}), "/get/Vistrum-38.zip");
    open();
    button("downloadButton")->click();
    // The marker is written by the tool and not by the started entry, so it appears only if both
    // files were stored as executable.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads() + QStringLiteral("tool-ran.txt")), 30000);
    const QList<QPair<QString, int>> modes = {{QStringLiteral("Vistrum-38"), 0700},
                                              {QStringLiteral("tool"), 0700},
                                              {QStringLiteral("notes.txt"), 0600}};
    for (const auto& expected : modes) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(downloads() + expected.first).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(expected.second, 8));
    }
}

// Provides main() with a QApplication, which the widgets need. The class is declared in a source
// file, so the moc output for its Q_OBJECT has to be included below it.
QTEST_MAIN(tst_DownloadDialog)
#include "tst_downloaddialog.moc"
