// How long the window's thread is held while the update path does its
// heavy work: the program update dialog downloading, checking and starting
// a 200 MiB package (http and https) and unpacking a 200 MiB entry; a
// plug-in archive of 100,000 entries installed; a feed of 100,000 entries
// read. Each against a bare QNetworkAccessManager download of the same
// bytes on the same thread, from the same server, which runs on a thread
// of its own: what is measured is the window's own work. Last, the feed's
// parse against a bare walk of its elements.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AppDownloadUpdateDialog.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppState.h"
#include "AppVersionCache.h"
#include "BlockMeter.h"
#include "MainWindow.h"
#include "PackageStatement.h"
#include "UpdateSignature.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "WebTestKeys.h"
#include "WebTestServer.h"
#include "WebTestZip.h"

namespace {

const qint64 kSize = qint64(200) << 20;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_package_download: %s\n", what);
    std::exit(1);
}

// Runs the loop until done() holds or the time is up (then fails).
template <typename Done>
void waitFor(Done done, int ms, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            fail(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Microseconds: the floors' blocks are a few ms, where a whole-ms tick
// would move a ratio by half.
struct Block
{
    qint64 cpuUs;
    qint64 wallUs;
};

// A server on a thread of its own; its routes are set before it listens.
struct ServerThread
{
    QThread thread;
    WebTestServer* server;

    ServerThread(const TestCertificate* cert)
        : server(cert ? new WebTestServer(cert->certificate, cert->key) : new WebTestServer)
    {
    }
    void start()
    {
        server->moveToThread(&thread);
        thread.start();
        bool listening = false;
        QMetaObject::invokeMethod(server, [&] { listening = server->start(); }, Qt::BlockingQueuedConnection);
        if (!listening)
            fail("server does not listen");
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail("cannot read a test file");
    return f.readAll();
}

QByteArray script(const QByteArray& marker)
{
    return "#!/bin/sh\necho started > \"$(dirname \"$0\")/" + marker + "\"\nexit 0\n";
}

// The dialog's whole road: download into its file, signature, start.
Block throughDialog(MainWindow* window, const Ed25519Pair& keys, const TestCertificate* cert, const QString& data)
{
    ServerThread st(cert);
    const QByteArray target = "/get/Vistrum-38.run";
    WebResponse r;
    r.body = script("started.txt");
    r.fillTo = kSize;
    r.fill = '#';
    st.server->route(target, r);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(r.body);
    const QByteArray filler(1 << 20, '#');
    for (qint64 left = kSize - r.body.size(); left > 0; left -= filler.size())
        hash.addData(filler.constData(), int(qMin<qint64>(left, filler.size())));
    PackageStatement statement;
    statement.name = QStringLiteral("Vistrum-38.run");
    statement.version = QStringLiteral("0.0.38");
    statement.sha256 = hash.result();
    st.server->serve(target + ".sig", statement.file(keys.sign(statement.text())));
    st.start();

    const QUrl feed(st.server->base() + QStringLiteral("/feed"));
    AppVersionCache& cache = window->versionCache();
    cache.add(QStringLiteral("Vistrum"), feed, AppVersionCache::arch());
    const QByteArray xml = "<?xml version=\"1.0\"?><vxver arch=\"" + AppVersionCache::arch().toLatin1()
                           + "\" api=\"5.0\" url=\"" + (st.server->base() + QStringLiteral("/get/$ID-$REV.run")).toLatin1()
                           + "\"><f id=\"Vistrum\" r=\"38\"/></vxver>";
    if (!cache.parseFeed(feed, xml).isEmpty())
        fail("feed not read");

    const QString marker = data + QStringLiteral("downloads/started.txt");
    QFile::remove(marker);
    QPointer<AppDownloadUpdateDialog> dialog = new AppDownloadUpdateDialog(window);
    BlockMeter meter;
    meter.start();
    dialog->findChild<QPushButton*>(QStringLiteral("downloadButton"))->click();
    waitFor([&] { return QFileInfo::exists(marker); }, 50000, "package not started");
    meter.stop();
    const Block b{meter.longestUs(), meter.longestWaitUs()};
    delete dialog.data();
    QFile::remove(data + QStringLiteral("downloads/Vistrum-38.run"));
    return b;
}

// The floor: the same bytes fetched plainly into a file as they come.
Block bare(QNetworkAccessManager* manager, const TestCertificate* cert, const QString& data, const WebResponse& r)
{
    ServerThread st(cert);
    st.server->route("/bare", r);
    st.start();
    QFile out(data + QStringLiteral("bare.bin"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("bare output file");
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(st.server->base() + QStringLiteral("/bare"))));
    // Streamed in pieces, as the program's transfer does.
    reply->setReadBufferSize(1 << 20);
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
    BlockMeter meter;
    meter.start();
    waitFor([&] { return reply->isFinished(); }, 50000, "bare download did not finish");
    out.write(reply->readAll());
    meter.stop();
    if (reply->error() != QNetworkReply::NoError)
        fail("bare download failed");
    reply->deleteLater();
    out.close();
    out.remove();
    return Block{meter.longestUs(), meter.longestWaitUs()};
}

WebResponse body(const QByteArray& bytes)
{
    WebResponse r;
    r.body = bytes;
    return r;
}

QByteArray feedXml(const QString& base, const QByteArray& entries)
{
    return "<?xml version=\"1.0\"?><vxver arch=\"" + AppVersionCache::arch().toLatin1() + "\" api=\"5.0\" url=\""
           + (base + QStringLiteral("/p/$ID-$REV.zip")).toLatin1() + "\">" + entries + "</vxver>";
}

// A zip package whose one large entry the dialog unpacks before starting
// the program beside it.
Block unpackThroughDialog(MainWindow* window, const Ed25519Pair& keys, const TestCertificate* cert, const QString& data,
                          const QByteArray& zip)
{
    ServerThread st(cert);
    PackageStatement statement;
    statement.name = QStringLiteral("Vistrum-38.zip");
    statement.version = QStringLiteral("0.0.38");
    statement.sha256 = QCryptographicHash::hash(zip, QCryptographicHash::Sha256);
    st.server->serve("/get/Vistrum-38.zip", zip);
    st.server->serve("/get/Vistrum-38.zip.sig", statement.file(keys.sign(statement.text())));
    st.start();
    const QUrl feed(st.server->base() + QStringLiteral("/feed"));
    AppVersionCache& cache = window->versionCache();
    cache.add(QStringLiteral("Vistrum"), feed, AppVersionCache::arch());
    const QByteArray xml = "<?xml version=\"1.0\"?><vxver arch=\"" + AppVersionCache::arch().toLatin1()
                           + "\" api=\"5.0\" url=\"" + (st.server->base() + QStringLiteral("/get/$ID-$REV.zip")).toLatin1()
                           + "\"><f id=\"Vistrum\" r=\"38\"/></vxver>";
    if (!cache.parseFeed(feed, xml).isEmpty())
        fail("feed not read");
    const QString marker = data + QStringLiteral("downloads/started.txt");
    QFile::remove(marker);
    QPointer<AppDownloadUpdateDialog> dialog = new AppDownloadUpdateDialog(window);
    BlockMeter meter;
    meter.start();
    dialog->findChild<QPushButton*>(QStringLiteral("downloadButton"))->click();
    waitFor([&] { return QFileInfo::exists(marker); }, 50000, "unpacked package not started");
    meter.stop();
    delete dialog.data();
    QDir(data + QStringLiteral("downloads")).removeRecursively();
    return Block{meter.longestUs(), meter.longestWaitUs()};
}

AppLibrary* webTest(MainWindow* window)
{
    for (AppLibrary* lib : window->libraries()) {
        if (lib->objectName() == QLatin1String("VX_WebTest"))
            return lib;
    }
    return nullptr;
}

// A plug-in archive of 100,000 entries besides the plug-in's file: the
// window downloads, checks, reads and installs it and restarts the plug-in.
Block pluginThroughWindow(MainWindow* window, const Ed25519Pair& keys, const TestCertificate* cert, const QByteArray& zip)
{
    ServerThread st(cert);
    st.server->serve("/p/WebTest-2.zip", zip,
                     {{"Content-Type", "application/zip"}, {"Content-Disposition", "attachment; filename=\"WebTest-2.zip\""}});
    st.server->serve("/p/WebTest-2.zip.sig", keys.sign(zip));
    st.start();
    const QUrl feed(st.server->base() + QStringLiteral("/plugins"));
    window->versionCache().add(QStringLiteral("Vistrum"), feed, AppVersionCache::arch());
    if (!window->versionCache().parseFeed(feed, feedXml(st.server->base(), "<f id=\"WebTest\" r=\"2\"/>")).isEmpty())
        fail("plug-in feed not read");
    AppLibrary* lib = webTest(window);
    if (!lib)
        fail("no test plug-in");
    BlockMeter meter;
    meter.start();
    window->webUpdatePlugin(QStringLiteral("WebTest"));
    waitFor([&] { return lib->pluginInfo.revision() == 2 && lib->state() == AppLibrary::Running; }, 50000,
            "plug-in not updated");
    meter.stop();
    return Block{meter.longestUs(), meter.longestWaitUs()};
}

// A feed of 100,000 entries read and taken in through a check.
Block feedThroughWindow(MainWindow* window, const TestCertificate* cert, const QByteArray& entries, const QString& last)
{
    ServerThread st(cert);
    // The address is known only once the server listens; the feed names
    // no download address that matters here.
    st.server->serve("/big", feedXml(QStringLiteral("https://127.0.0.1"), entries));
    st.start();
    const QUrl feed(st.server->base() + QStringLiteral("/big"));
    AppVersionCache& cache = window->versionCache();
    cache.add(QStringLiteral("Big"), feed, AppVersionCache::arch());
    BlockMeter meter;
    meter.start();
    window->webUpdateCheck();
    waitFor([&] { return cache.find(last, AppVersionCache::arch()).revision == 3; }, 50000, "feed not taken in");
    meter.stop();
    return Block{meter.longestUs(), meter.longestWaitUs()};
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        fail("no home");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // The program's own log lines would fill the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The missing default layout's question is answered at once.
    AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
        return r.defaultButton != QMessageBox::NoButton ? r.defaultButton : QMessageBox::Ok;
    });

    const TestCertificate cert = TestCertificate::make();
    cert.trust();
    Ed25519Pair keys;
    UpdateSignature::setPublicKeyForTests(keys.publicKey());
    const QString plugins = home.path() + QStringLiteral("/plugins");
    const QString data = home.path() + QStringLiteral("/vistrum/");
    QDir().mkpath(plugins);
    QDir().mkpath(data);
    {
        QFile installed(plugins + QStringLiteral("/VX_WebTest.so"));
        if (!installed.open(QIODevice::WriteOnly)
            || installed.write(readFile(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/v1/VX_WebTest.so"))) <= 0)
            fail("test plug-in not installed");
    }
    QSettings().setValue(QStringLiteral("plugins/VX_WebTest/enabled"), true);
    AppState::setFolderOverride(plugins, data);

    auto window = std::make_unique<MainWindow>();
    window->trayDisabled = true;
    window->setWebAutoCheck(false);
    setAppHost(window.get());
    window->runTimer.start(0, window.get());
    waitFor([&] { return window->runStateValue() == int(MainWindow::RunRunning); }, 30000, "window not running");
    waitFor([&] { return webTest(window.get()) && webTest(window.get())->state() == AppLibrary::Running; }, 30000,
            "test plug-in not running");

    QNetworkAccessManager manager;
    double worst = 0;
    auto report = [&worst](const char* name, const Block& ours, const Block& floor) {
        const double ratio = double(qMax<qint64>(ours.cpuUs, 1)) / double(qMax<qint64>(floor.cpuUs, 1));
        std::printf("%s: window held %.3f ms (%.3f ms wall), bare download %.3f ms (%.3f ms wall), ratio %.2f\n", name,
                    ours.cpuUs / 1000.0, ours.wallUs / 1000.0, floor.cpuUs / 1000.0, floor.wallUs / 1000.0, ratio);
        std::fflush(stdout);
        worst = qMax(worst, ratio);
    };

    for (const bool https : {false, true}) {
        const TestCertificate* c = https ? &cert : nullptr;
        WebResponse r;
        r.body = script("started.txt");
        r.fillTo = kSize;
        r.fill = '#';
        const Block floor = bare(&manager, c, data, r);
        const Block ours = throughDialog(window.get(), keys, c, data);
        report(https ? "200 MiB package, https" : "200 MiB package, http", ours, floor);
    }
    {
        const QByteArray zip = makeZeroBomb("zeros.bin", kSize, {{"Vistrum-38", script("started.txt"), false}});
        const Block floor = bare(&manager, &cert, data, body(zip));
        const Block ours = unpackThroughDialog(window.get(), keys, &cert, data, zip);
        report("package unpacking 200 MiB, https", ours, floor);
    }
    {
        QList<ZipEntry> entries{{"VX_WebTest.so", readFile(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/v2/VX_WebTest.so")), false}};
        for (int i = 0; i < 100000; ++i)
            entries.append({"x" + QByteArray::number(i) + ".txt", "x", false});
        const QByteArray zip = makeZip(entries);
        const Block floor = bare(&manager, &cert, data, body(zip));
        const Block ours = pluginThroughWindow(window.get(), keys, &cert, zip);
        report("plug-in archive of 100,000 entries, https", ours, floor);
    }
    {
        QByteArray entries;
        for (int i = 0; i < 100000; ++i)
            entries += "<f id=\"R-" + QByteArray::number(i) + "\" r=\"3\"/>";
        const QByteArray xml = feedXml(QStringLiteral("https://127.0.0.1"), entries);
        const Block floor = bare(&manager, &cert, data, body(xml));
        const Block ours = feedThroughWindow(window.get(), &cert, entries, QStringLiteral("R-99999"));
        report("feed of 100,000 entries, https", ours, floor);

        // The parse itself, on the calling thread, against a bare walk of
        // the same document's elements and attributes.
        AppVersionCache cache;
        const QUrl source(QStringLiteral("http://feed.test/v"));
        cache.addUrl(source);
        QElapsedTimer clock;
        clock.start();
        if (!cache.parseFeed(source, xml).isEmpty() || cache.find(QStringLiteral("R-99999"), AppVersionCache::arch()).revision != 3)
            fail("feed not parsed");
        const qint64 parseUs = clock.nsecsElapsed() / 1000;
        clock.start();
        QXmlStreamReader reader(xml);
        int seen = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("f"))
                seen += reader.attributes().value(QLatin1String("r")).toInt() > 0 ? 1 : 0;
        }
        const qint64 walkUs = clock.nsecsElapsed() / 1000;
        if (seen != 100000)
            fail("bare walk");
        const double ratio = double(qMax<qint64>(parseUs, 1)) / double(qMax<qint64>(walkUs, 1));
        std::printf("parse of 100,000 entries: %.3f ms, bare walk %.3f ms, ratio %.2f\n", parseUs / 1000.0,
                    walkUs / 1000.0, ratio);
        worst = qMax(worst, ratio);
    }

    window->term();
    window.reset();
    setAppHost(nullptr);
    // The worst case's; a block under a microsecond counts as one.
    std::printf("ratio: %.2f\n", worst);
    return 0;
}
