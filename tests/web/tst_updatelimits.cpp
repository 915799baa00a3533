// What the update path takes from a server: feeds and plug-in archives
// past their limits, endless headers, servers that stop sending or drip,
// archives that unpack to far more than they hold, and links lying in the
// downloads folder. Every
// case runs through the real window and a server on 127.0.0.1.
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

#include "MessageCapture.h"
#include "ReplyGuard.h"
#include "BlockMeter.h"
#include "UpdateLimits.h"
#include "UpdateTransferManager.h"
#include "WebUpdateFixture.h"

class tst_UpdateLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void otherSchemesRefused_data();
    void otherSchemesRefused();
    void requestWithoutLimitRefused_data();
    void requestWithoutLimitRefused();
    void feedPastLimit_data();
    void feedPastLimit();
    void feedPastLimitWhileBusy();
    void manyEntriesThroughServer();
    void feedStalls();
    void headersPastLimit_data();
    void headersPastLimit();
    void drippingServerMeetsDeadline_data();
    void drippingServerMeetsDeadline();
    void unverifiedServerRefused_data();
    void unverifiedServerRefused();
    void malformedFeedLogged();
    void pluginDownloadPastLimit_data();
    void pluginDownloadPastLimit();
    void pluginDownloadStalls_data();
    void pluginDownloadStalls();
    void pluginArchiveBomb();
    void pluginUnpackKeepsWindowAnswering();
    void linkInDownloadsNotFollowed();
    void largeArchiveReadOnTheWorker_data();
    void largeArchiveReadOnTheWorker();

private:
    void startRunning();
    void expectPluginUntouched(const MessageLog& log);

    TestCertificate cert;
    std::unique_ptr<WebUpdateFixture> fx;
};

void tst_UpdateLimits::initTestCase()
{
    setUpWebTestApp();
    QVERIFY(QFileInfo::exists(webTestPlugin(QStringLiteral("v2"))));
    cert = TestCertificate::make();
    QVERIFY(!cert.key.isNull());
    cert.trust();
}

void tst_UpdateLimits::cleanup()
{
    ReplyGuard::setTransferTimeoutForTests(0);
    ReplyGuard::setTransferDeadlineForTests(0);
    if (fx)
        fx->tearDown();
    fx.reset();
}

void tst_UpdateLimits::startRunning()
{
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, false));
    fx->window->setWebAutoUpdate(true);
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(fx->library() && fx->library()->state() == AppLibrary::Running, 30000);
}

// Once an update that began has let go of its plug-in, nothing of it
// still runs.
void tst_UpdateLimits::expectPluginUntouched(const MessageLog& log)
{
    if (log.count(QStringLiteral("Update of \"WebTest\" started")) > 0)
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Update of \"WebTest\" ended")),
                                  log.count(QStringLiteral("Update of \"WebTest\" started")), 30000);
    AppLibrary* lib = fx->library();
    QVERIFY(lib);
    QCOMPARE(lib->state(), AppLibrary::Running);
    QCOMPARE(lib->pluginInfo.revision(), 1);
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);
    QCOMPARE(filesButImageCopies(fx->pluginDir.path()), QStringList{"VX_WebTest.so"});
}

void tst_UpdateLimits::feedPastLimit_data()
{
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("chunk");
    // Small writes, as over a slow link: reading that waited for a full
    // buffer stopped short of the limit, in most runs of each size.
    QTest::newRow("https, Content-Length past the limit") << true << true << 256 * 1024;
    QTest::newRow("https, no Content-Length") << false << true << 256 * 1024;
    QTest::newRow("https, no Content-Length, 4 KiB writes") << false << true << 4096;
    QTest::newRow("http, Content-Length past the limit") << true << false << 4096;
    QTest::newRow("http, no Content-Length") << false << false << 256 * 1024;
    QTest::newRow("http, no Content-Length, 1 KiB writes") << false << false << 1024;
    QTest::newRow("http, no Content-Length, 1460-byte writes") << false << false << 1460;
    QTest::newRow("http, no Content-Length, 4 KiB writes") << false << false << 4096;
}

// A feed past its limit ends its transfer early, with the limit as its
// reason: the cache keeps what it had and nothing is downloaded on its word.
void tst_UpdateLimits::feedPastLimit()
{
    QFETCH(bool, announced);
    QFETCH(bool, tls);
    QFETCH(int, chunk);
    startRunning();
    const QByteArray path = fx->feedPath().toLatin1();
    WebTestServer* server = tls ? fx->tls.get() : fx->plain.get();
    const QUrl url(server->base() + fx->feedPath());
    if (!tls) {
        fx->tls->serve(path, fx->feed(QByteArray()));
        fx->window->versionCache().add(QStringLiteral("Plain"), url, AppVersionCache::arch());
    }
    WebResponse r;
    // Entries first, so a reader that took them would update the plug-in.
    r.body = fx->feed("<f id=\"WebTest\" r=\"2\"/>").replace("</vxver>", "");
    r.fillTo = 64 << 20;
    r.chunk = chunk;
    r.noLength = !announced;
    server->route(path, r);
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    QElapsedTimer clock;
    clock.start();
    fx->window->webUpdateCheck();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Network error:")) == 1, 60000);
    const QString stopped = log.find(QStringLiteral("stopped:"));
    QVERIFY2(stopped.contains(QStringLiteral("more than the limit of %1").arg(UpdateLimits::Feed)), qPrintable(stopped));
    QVERIFY(stopped.contains(url.toString()));
    // Ended by the limit at once, not by the time without data or the deadline.
    QVERIFY2(!stopped.contains(QStringLiteral("within")) && !stopped.contains(QStringLiteral("no data for")),
             qPrintable(stopped));
    QCOMPARE(log.count(QStringLiteral("Version data from \"%1\"").arg(url.toString())), 0);
    QCOMPARE(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision, 0);
    QTest::qWait(300);
    QVERIFY(server->sent.value(path) < r.fillTo);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 0);
    expectPluginUntouched(log);
}

// A window too busy to look at the transfer for a while must not find the
// whole body read for it meanwhile: reading waits once past the limit.
// The server runs on a thread of its own so that it can go on sending.
void tst_UpdateLimits::feedPastLimitWhileBusy()
{
    startRunning();
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed(QByteArray()));
    const QByteArray path = "/busy/version.xml";
    WebResponse r;
    r.body = fx->feed("<f id=\"WebTest\" r=\"2\"/>").replace("</vxver>", "");
    r.fillTo = 64 << 20;
    r.noLength = true;
    QThread thread;
    WebTestServer* far = new WebTestServer(cert.certificate, cert.key);
    far->route(path, r);
    far->moveToThread(&thread);
    thread.start();
    QString base;
    QMetaObject::invokeMethod(far, [&] { base = far->start() ? far->base() : QString(); }, Qt::BlockingQueuedConnection);
    auto onFar = [&](auto read) {
        QMetaObject::invokeMethod(far, read, Qt::BlockingQueuedConnection);
    };
    auto stopFar = qScopeGuard([&] {
        far->deleteLater(); // the thread deletes it as it ends
        thread.quit();
        thread.wait();
    });
    QVERIFY(!base.isEmpty());
    const QUrl url(base + QString::fromLatin1(path));
    fx->window->versionCache().add(QStringLiteral("Busy"), url, AppVersionCache::arch());
    MessageLog log;
    fx->window->webUpdateCheck();
    // Atomic: the sanitizer cannot see the hand-over that Qt's blocking
    // call makes.
    std::atomic<int> asked{0};
    QTRY_VERIFY_WITH_TIMEOUT((onFar([&] { asked = far->count(path); }), asked == 1), 30000);
    QThread::msleep(3000);
    QTRY_VERIFY_WITH_TIMEOUT(log.find(QStringLiteral("stopped:")).contains(url.toString()), 60000);
    QVERIFY(log.find(QStringLiteral("stopped:")).contains(QStringLiteral("more than the limit of %1").arg(UpdateLimits::Feed)));
    QTest::qWait(300);
    std::atomic<qint64> sent{0};
    onFar([&] { sent = far->sent.value(path); });
    // The limit, what the sockets hold on both ends and one refill.
    QVERIFY2(sent < r.fillTo / 2, qPrintable(QString::number(sent.load())));
    QCOMPARE(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision, 0);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 0);
}

// 100,000 entries (about 2.6 MB) come through the window's own request
// and all of them count.
void tst_UpdateLimits::manyEntriesThroughServer()
{
    startRunning();
    fx->window->setWebAutoUpdate(false);
    QByteArray entries;
    for (int i = 0; i < 100000; ++i)
        entries += "<f id=\"Plugin" + QByteArray::number(i) + "\" r=\"" + QByteArray::number(i % 90 + 1) + "\"/>";
    entries += "<f id=\"WebTest\" r=\"2\"/>";
    const QByteArray body = fx->feed(entries);
    QVERIFY(body.size() > 2500000);
    QVERIFY(body.size() < UpdateLimits::Feed);
    fx->tls->serve(fx->feedPath().toLatin1(), body);
    MessageLog log;
    QElapsedTimer clock;
    clock.start();
    fx->window->webUpdateCheck();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Version data from")) == 1, 60000);
    // Read on a thread of its own; the records follow.
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision,
                              2, 60000);
    // How long the reading takes is bench_package_download's to measure.
    qDebug() << "feed of 100,000 entries requested and read in" << clock.elapsed() << "ms";
    const AppVersionCache& cache = fx->window->versionCache();
    QCOMPARE(cache.versions.size(), 100000 + 2);
    for (int i = 0; i < 100000; i += 9973)
        QCOMPARE(cache.find(QStringLiteral("Plugin%1").arg(i), AppVersionCache::arch()).revision, i % 90 + 1);
    QCOMPARE(cache.find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision, 2);
    QCOMPARE(log.count(QStringLiteral("Network error:")), 0);
}

// A feed server that stops mid-body is given up after the time-out.
void tst_UpdateLimits::feedStalls()
{
    ReplyGuard::setTransferTimeoutForTests(500);
    startRunning();
    const QByteArray body = fx->feed("<f id=\"WebTest\" r=\"2\"/>");
    WebResponse r;
    r.body = body.left(body.size() / 2);
    r.announcedLength = body.size();
    r.stall = true;
    fx->tls->route(fx->feedPath().toLatin1(), r);
    MessageLog log;
    fx->window->webUpdateCheck();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Network error:")) == 1, 30000);
    QVERIFY2(log.find(QStringLiteral("Network error:")).contains(QStringLiteral("no data for 0.5 s")),
             qPrintable(log.find(QStringLiteral("Network error:"))));
    QCOMPARE(log.count(QStringLiteral("stopped: \"no data for 0.5 s\"")), 1);
    QCOMPARE(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision, 0);
    expectPluginUntouched(log);
}

void tst_UpdateLimits::headersPastLimit_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("lines");
    QTest::newRow("feed, one endless header line") << "feed" << false;
    QTest::newRow("feed, endless header lines") << "feed" << true;
    QTest::newRow("plug-in archive") << "archive" << false;
    QTest::newRow("program package (HEAD)") << "head" << false;
}

// A server that sends header bytes without end (1 GiB of them) has its
// request ended after a few tens of KiB, whichever request it is.
void tst_UpdateLimits::headersPastLimit()
{
    QFETCH(QString, which);
    QFETCH(bool, lines);
    startRunning();
    WebResponse r;
    r.headerFill = qint64(1) << 30;
    r.headerLines = lines;
    QByteArray target;
    MessageLog log;
    if (which == QLatin1String("feed")) {
        target = fx->feedPath().toLatin1();
        fx->tls->route(target, r);
        fx->window->webUpdateCheck();
    } else if (which == QLatin1String("archive")) {
        QVERIFY(fx->window->versionCache().parseFeed(fx->feedUrl(), fx->feed("<f id=\"WebTest\" r=\"2\"/>")).isEmpty());
        target = "/p/WebTest-2.zip";
        fx->tls->route(target, r);
        fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    } else {
        target = "/get/Vistrum-38.zip";
        fx->tls->route(target, r);
        fx->tls->serve(fx->feedPath().toLatin1(), fx->feed("<f id=\"Vistrum\" r=\"38\"/>",
                                                            (fx->tls->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1()));
        fx->window->webUpdateCheck();
    }
    const QString expected = QStringLiteral("reply headers of more than %1 bytes").arg(UpdateLimits::Headers);
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Network error:")) == 1, 60000);
    QVERIFY2(log.find(QStringLiteral("Network error:")).contains(expected), qPrintable(log.find(QStringLiteral("Network error:"))));
    QVERIFY(log.find(QStringLiteral("stopped:")).contains(QString::fromLatin1(target)));
    QTest::qWait(300);
    // What the sockets hold on both ends, far short of the line.
    QVERIFY2(fx->tls->sent.value(target) < (qint64(64) << 20), qPrintable(QString::number(fx->tls->sent.value(target))));
    if (which == QLatin1String("archive"))
        QCOMPARE(fx->tls->count(target + ".sig"), 0);
    expectPluginUntouched(log);
}

void tst_UpdateLimits::drippingServerMeetsDeadline_data()
{
    QTest::addColumn<bool>("inHeaders");
    QTest::newRow("headers") << true;
    QTest::newRow("body") << false;
}

// A server that keeps sending a little, too often for the time without
// data to end it, is cut off at the deadline.
void tst_UpdateLimits::drippingServerMeetsDeadline()
{
    QFETCH(bool, inHeaders);
    ReplyGuard::setTransferDeadlineForTests(2000);
    startRunning();
    WebResponse r;
    r.trickleMs = 100;
    if (inHeaders) {
        r.headerFill = qint64(1) << 20;
    } else {
        r.body = fx->feed("<f id=\"WebTest\" r=\"2\"/>").replace("</vxver>", "");
        r.fillTo = qint64(1) << 20;
        r.noLength = true;
    }
    fx->tls->route(fx->feedPath().toLatin1(), r);
    MessageLog log;
    QElapsedTimer clock;
    clock.start();
    fx->window->webUpdateCheck();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Network error:")) == 1, 30000);
    const qint64 ms = clock.elapsed();
    QVERIFY2(log.find(QStringLiteral("Network error:")).contains(QStringLiteral("not done within 2 s")),
             qPrintable(log.find(QStringLiteral("Network error:"))));
    // Not before the deadline; how much later depends on the machine.
    QVERIFY2(ms >= 2000, qPrintable(QString::number(ms)));
    QCOMPARE(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision, 0);
    expectPluginUntouched(log);
}

void tst_UpdateLimits::unverifiedServerRefused_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");
    // Each says what is wrong: who signed it, or whom it is for.
    QTest::newRow("certificate of an unknown authority")
        << false << "127.0.0.1" << "SSL handshake failed: the server's certificate could not be verified: ";
    QTest::newRow("certificate for another name")
        << true << "localhost" << "SSL handshake failed: the server's certificate is not for localhost";
}

// A feed from a server whose certificate does not check out is never read.
void tst_UpdateLimits::unverifiedServerRefused()
{
    QFETCH(bool, trusted);
    QFETCH(QString, host);
    QFETCH(QString, reason);
    startRunning();
    fx->tls->serve(fx->feedPath().toLatin1(), fx->feed(QByteArray()));
    const TestCertificate other = trusted ? cert : TestCertificate::make();
    WebTestServer server(other.certificate, other.key);
    QVERIFY(server.start());
    server.serve(fx->feedPath().toLatin1(), fx->feed("<f id=\"WebTest\" r=\"2\"/>"));
    QUrl url(server.base() + fx->feedPath());
    url.setHost(host);
    fx->window->versionCache().add(QStringLiteral("Other"), url, AppVersionCache::arch());
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    fx->window->webUpdateCheck();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Network error:")) == 1, 30000);
    QVERIFY2(log.find(QStringLiteral("Network error:")).contains(reason),
             qPrintable(log.find(QStringLiteral("Network error:"))));
    QCOMPARE(server.count(fx->feedPath().toLatin1()), 0);
    QCOMPARE(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision, 0);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 0);
    expectPluginUntouched(log);
}

// A feed that breaks off is logged with the reader's error and line, and
// none of its entries count.
void tst_UpdateLimits::malformedFeedLogged()
{
    startRunning();
    fx->tls->serve(fx->feedPath().toLatin1(),
                   fx->feed("\n<f id=\"WebTest\" r=\"2\"/>\n<f id=\"Other\" r=\"3\"/>\n<f id=").replace("</vxver>", ""));
    fx->servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2")));
    MessageLog log;
    fx->window->webUpdateCheck();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("unreadable at line 4")) == 1, 30000);
    QVERIFY(log.find(QStringLiteral("unreadable at line 4")).contains(QStringLiteral("Premature end of document")));
    QCOMPARE(fx->window->versionCache().find(QStringLiteral("WebTest"), AppVersionCache::arch()).revision, 0);
    QCOMPARE(fx->window->versionCache().find(QStringLiteral("Other"), AppVersionCache::arch()).revision, 0);
    QCOMPARE(fx->tls->count("/p/WebTest-2.zip"), 0);
    expectPluginUntouched(log);
}

void tst_UpdateLimits::pluginDownloadPastLimit_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("archive") << "archive";
    QTest::newRow("signature") << "signature";
}

void tst_UpdateLimits::pluginDownloadPastLimit()
{
    QFETCH(QString, which);
    startRunning();
    QVERIFY(fx->window->versionCache().parseFeed(fx->feedUrl(), fx->feed("<f id=\"WebTest\" r=\"2\"/>")).isEmpty());
    const QByteArray zip = WebUpdateFixture::pluginZip(QStringLiteral("v2"));
    const QByteArray sig = fx->servePackage(zip);
    const QByteArray target = which == QLatin1String("archive") ? QByteArray("/p/WebTest-2.zip")
                                                                : QByteArray("/p/WebTest-2.zip.sig");
    const qint64 limit = which == QLatin1String("archive") ? UpdateLimits::PluginArchive : UpdateLimits::Signature;
    WebResponse r;
    r.headers = {{"Content-Type", "application/zip"},
                 {"Content-Disposition", "attachment; filename=\"WebTest-2.zip\""}};
    r.body = which == QLatin1String("archive") ? zip : sig;
    // Far past the limit, so a transfer that is not ended early shows.
    r.fillTo = limit + (32 << 20);
    r.noLength = true;
    fx->tls->route(target, r);
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    const QString expected = QStringLiteral("more than the limit of %1 bytes").arg(limit);
    QTRY_VERIFY_WITH_TIMEOUT(log.count(expected) >= 2, 60000);
    QVERIFY(log.find(QStringLiteral("stopped:")).contains(expected));
    if (which == QLatin1String("archive")) {
        QVERIFY(log.find(QStringLiteral("Network error:")).contains(expected));
        QCOMPARE(fx->tls->count(target + ".sig"), 0);
    } else {
        QVERIFY(log.find(QStringLiteral("Won't install update")).contains(expected));
    }
    expectPluginUntouched(log);
}

void tst_UpdateLimits::pluginDownloadStalls_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("archive") << "archive";
    QTest::newRow("signature") << "signature";
}

// Plug-in downloads that stop mid-body end after the time-out, logged.
void tst_UpdateLimits::pluginDownloadStalls()
{
    QFETCH(QString, which);
    ReplyGuard::setTransferTimeoutForTests(500);
    startRunning();
    QVERIFY(fx->window->versionCache().parseFeed(fx->feedUrl(), fx->feed("<f id=\"WebTest\" r=\"2\"/>")).isEmpty());
    const QByteArray zip = WebUpdateFixture::pluginZip(QStringLiteral("v2"));
    const QByteArray sig = fx->servePackage(zip);
    WebResponse r;
    r.headers = {{"Content-Type", "application/zip"},
                 {"Content-Disposition", "attachment; filename=\"WebTest-2.zip\""}};
    r.stall = true;
    QByteArray target;
    if (which == QLatin1String("archive")) {
        target = "/p/WebTest-2.zip";
        r.body = zip.left(zip.size() / 3);
        r.announcedLength = zip.size();
    } else {
        target = "/p/WebTest-2.zip.sig";
        r.body = sig.left(10);
        r.announcedLength = sig.size();
    }
    fx->tls->route(target, r);
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("no data for 0.5 s")) >= 2, 30000);
    if (which == QLatin1String("archive"))
        QVERIFY(log.find(QStringLiteral("Network error:")).contains(QStringLiteral("no data for 0.5 s")));
    else
        QVERIFY(log.find(QStringLiteral("Won't install update")).contains(QStringLiteral("no data for 0.5 s")));
    expectPluginUntouched(log);
}

// A signed archive of a few MB whose plug-in entry unpacks to 1 GiB is
// refused before anything is written.
void tst_UpdateLimits::pluginArchiveBomb()
{
    startRunning();
    QVERIFY(fx->window->versionCache().parseFeed(fx->feedUrl(), fx->feed("<f id=\"WebTest\" r=\"2\"/>")).isEmpty());
    const QByteArray bomb = makeZeroBomb("VX_WebTest.so", qint64(1) << 30);
    QVERIFY(!bomb.isEmpty());
    QVERIFY(bomb.size() < UpdateLimits::PluginArchive);
    fx->servePackage(bomb);
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Refused archive")) == 1, 60000);
    QVERIFY2(log.find(QStringLiteral("Refused archive")).contains(QStringLiteral("unpacks to 1073741824 bytes")),
             qPrintable(log.find(QStringLiteral("Refused archive"))));
    expectPluginUntouched(log);
    QCOMPARE(QDir(fx->dataDir() + QStringLiteral("downloads")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"WebTest-2.zip"});
}

// The plug-in's entry is unpacked off the GUI thread: the window's
// timers run while the new file is still being written (a file the old
// code wrote in one go before any event was handled).
void tst_UpdateLimits::pluginUnpackKeepsWindowAnswering()
{
    startRunning();
    QVERIFY(fx->window->versionCache().parseFeed(fx->feedUrl(), fx->feed("<f id=\"WebTest\" r=\"2\"/>")).isEmpty());
    // The new file with 60 MiB of zeros after it: unpacked, not installed.
    const qint64 padding = 60 << 20;
    QByteArray archive = makeZeroBomb("VX_WebTest.so", padding);
    QVERIFY(archive.size() < UpdateLimits::PluginArchive);
    fx->servePackage(archive);
    // The new file is written through a descriptor of this process, maybe
    // before it has a name: found among the open files.
    const QString folder = QFileInfo(fx->pluginDir.path()).canonicalFilePath() + QLatin1Char('/');
    int answeredMidWrite = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files);
        for (const QFileInfo& fd : fds) {
            const QString target = fd.symLinkTarget();
            if (target.startsWith(folder) && !target.endsWith(QLatin1String(".so"))
                && !target.endsWith(QLatin1String(".orig")) && fd.size() < padding)
                ++answeredMidWrite;
        }
    });
    probe.start(0);
    MessageLog log;
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Won't start new version:")) == 1, 60000);
    probe.stop();
    QVERIFY2(answeredMidWrite > 0, "no event was handled while the entry was unpacked");
    // Refused before the installed file is touched: it stays as it was.
    QCOMPARE(readAll(fx->pluginPath()), fx->installed);
    QVERIFY(!QFileInfo::exists(fx->pluginPath() + QStringLiteral(".orig")));
}

// A link planted in the downloads folder under the archive's name is
// replaced by the archive; the file it pointed to stays as it was.
void tst_UpdateLimits::linkInDownloadsNotFollowed()
{
    startRunning();
    QVERIFY(fx->window->versionCache().parseFeed(fx->feedUrl(), fx->feed("<f id=\"WebTest\" r=\"2\"/>")).isEmpty());
    const QByteArray zip = WebUpdateFixture::pluginZip(QStringLiteral("v2"));
    fx->servePackage(zip);
    const QString outside = fx->home.filePath(QStringLiteral("precious.txt"));
    writeAll(outside, "precious");
    const QString downloads = fx->dataDir() + QStringLiteral("downloads/");
    QVERIFY(QDir().mkpath(downloads));
    QVERIFY(QFile::link(outside, downloads + QStringLiteral("WebTest-2.zip")));
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             30000);
    QCOMPARE(readAll(outside), QByteArray("precious"));
    const QFileInfo stored(downloads + QStringLiteral("WebTest-2.zip"));
    QVERIFY(!stored.isSymLink());
    QCOMPARE(readAll(stored.filePath()), zip);
    QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"WebTest-2.zip"});
}

void tst_UpdateLimits::largeArchiveReadOnTheWorker_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("https");
    QTest::newRow("60 MiB archive, https") << "large" << true;
    QTest::newRow("60 MiB archive, http") << "large" << false;
    QTest::newRow("100,000 extra entries") << "many" << true;
}

// A large valid plug-in archive, and one of 100,000 entries besides the
// plug-in's file: downloaded to its file, checked, read and unpacked off
// the window's thread (how long the window is held meanwhile is
// bench_package_download's to measure); the update installs and restarts
// the plug-in.
void tst_UpdateLimits::largeArchiveReadOnTheWorker()
{
    QFETCH(QString, kind);
    QFETCH(bool, https);
    startRunning();
    QThread thread;
    WebTestServer* server = https ? new WebTestServer(cert.certificate, cert.key) : new WebTestServer;
    auto stopServer = qScopeGuard([&] {
        server->deleteLater(); // the thread deletes it as it ends
        thread.quit();
        thread.wait();
    });
    QList<ZipEntry> entries{{"VX_WebTest.so", readAll(webTestPlugin(QStringLiteral("v2"))), false}};
    const int extra = kind == QLatin1String("many") ? 100000 : 0;
    if (kind == QLatin1String("large")) {
        // Stored bytes that do not compress, as a large archive's would be.
        QByteArray noise(60 << 20, Qt::Uninitialized);
        QRandomGenerator gen(25);
        gen.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        entries.append({"padding.bin", noise, false});
    }
    for (int i = 0; i < extra; ++i)
        entries.append({"x" + QByteArray::number(i) + ".txt", "x", false});
    const QByteArray zip = makeZip(entries);
    entries.clear();
    QVERIFY(!zip.isEmpty() && zip.size() < UpdateLimits::PluginArchive);
    server->serve("/p/WebTest-2.zip", zip,
                  {{"Content-Type", "application/zip"}, {"Content-Disposition", "attachment; filename=\"WebTest-2.zip\""}});
    server->serve("/p/WebTest-2.zip.sig", fx->keys.sign(zip));
    server->moveToThread(&thread);
    thread.start();
    QString base;
    QMetaObject::invokeMethod(server, [&] { base = server->start() ? server->base() : QString(); },
                              Qt::BlockingQueuedConnection);
    QVERIFY(!base.isEmpty());
    const QByteArray feed = fx->feed("<f id=\"WebTest\" r=\"2\"/>", (base + QStringLiteral("/p/$ID-$REV.zip")).toLatin1());
    QVERIFY(fx->window->versionCache().parseFeed(fx->feedUrl(), feed).isEmpty());

    auto log = std::make_unique<MessageLog>();
    // The archive's entries are read on the worker, which logs those that
    // are not the plug-in's file.
    auto reading = std::make_unique<ThreadOfMessage>(QStringLiteral("does not refer to"));
    fx->window->webUpdatePlugin(QStringLiteral("WebTest"));
    QTRY_VERIFY_WITH_TIMEOUT(fx->library()->pluginInfo.revision() == 2 && fx->library()->state() == AppLibrary::Running,
                             60000);
    QVERIFY(reading->elsewhere());
    QVERIFY(!reading->onWindowThread());
    reading.reset();
    const int notReferring = log->count(QStringLiteral("does not refer to"));
    const int summaries = log->count(QStringLiteral("Skipped %1 more entries").arg(extra - 10));
    log.reset();
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(readAll(fx->pluginPath() + QStringLiteral(".orig")), fx->installed);
    // Past the first ten, skipped entries are counted, not each logged.
    QCOMPARE(notReferring, qMin(10, extra + (kind == QLatin1String("large") ? 1 : 0)));
    QCOMPARE(summaries, extra ? 1 : 0);
}

void tst_UpdateLimits::otherSchemesRefused_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("head");
    QTest::newRow("file") << QStringLiteral("file") << false;
    QTest::newRow("file, HEAD") << QStringLiteral("file") << true;
    QTest::newRow("ftp") << QStringLiteral("ftp") << false;
}

// An announcement may name any address: a download reads nothing but
// http and https, whatever the scheme, so no limit is ever skipped.
void tst_UpdateLimits::otherSchemesRefused()
{
    QFETCH(QString, scheme);
    QFETCH(bool, head);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("local bytes");
    f.close();
    QUrl url = QUrl::fromLocalFile(path);
    if (scheme != QLatin1String("file"))
        url = QUrl(scheme + QStringLiteral("://127.0.0.1:1/package.zip"));
    UpdateTransferManager manager;
    std::unique_ptr<QNetworkReply> reply(head ? manager.head(QNetworkRequest(url), UpdateLimits::Head)
                                           : manager.get(QNetworkRequest(url), UpdateLimits::Feed));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray());
}

void tst_UpdateLimits::requestWithoutLimitRefused_data()
{
    QTest::addColumn<bool>("head");
    QTest::newRow("GET") << false;
    QTest::newRow("HEAD") << true;
}

// A request that reaches the transfer without a body limit (past the
// manager's own calls, which all take one) fails before anything is asked.
void tst_UpdateLimits::requestWithoutLimitRefused()
{
    QFETCH(bool, head);
    WebTestServer server;
    QVERIFY(server.start());
    server.serve("/feed", "<vxver/>");
    UpdateTransferManager manager;
    QNetworkAccessManager& plain = manager;
    const QNetworkRequest request(QUrl(server.base() + QStringLiteral("/feed")));
    MessageLog log;
    std::unique_ptr<QNetworkReply> reply(head ? plain.head(request) : plain.get(request));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::ProtocolInvalidOperationError);
    QCOMPARE(ReplyGuard::errorText(reply.get()), QStringLiteral("no limit for the body"));
    QCOMPARE(log.count(QStringLiteral("refused: \"no limit for the body\"")), 1);
    QCOMPARE(reply->readAll(), QByteArray());
    QCOMPARE(server.count("/feed"), 0);
}

QTEST_MAIN(tst_UpdateLimits)
#include "tst_updatelimits.moc"
