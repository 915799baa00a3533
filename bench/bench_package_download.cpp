// How long the window's thread is held while the update path does its
// heavy work: the program update dialog downloading, checking and starting
// a 200 MiB package (http and https) and unpacking a 200 MiB entry; a
// plug-in archive of 100,000 entries installed; a feed of 100,000 entries
// read. Each against a bare program doing the same work from the same
// server, which runs on a thread of its own: a QNetworkAccessManager
// download on the window's thread, and what must follow it done as a bare
// program keeps its window answering, on a thread started for it (the
// signature checked with OpenSSL, the archive opened, listed and unpacked
// with libzip, the feed walked with QXmlStreamReader), the result taken in
// on the window's thread, a package started from there. A block is one
// event's handling on the window's thread, from Qt's dispatch to its
// return (its processor time, wall time beside it): no sampling period
// sets a floor under the figure. Last, the feed's parse against a bare
// walk of its elements.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QXmlStreamReader>

#include <openssl/evp.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "AppDownloadUpdateDialog.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppState.h"
#include "AppVersionCache.h"
#include "MainWindow.h"
#include "PackageStatement.h"
#include "UpdateLimits.h"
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

// Microseconds: the floors' blocks are well under a millisecond.
struct Block
{
    qint64 cpuUs;
    qint64 wallUs;
};

qint64 threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Times each event the window's thread handles from its event loop while
// metering: the longest is what an input event could have waited behind.
class MeteredApplication : public QApplication
{
public:
    using QApplication::QApplication;

    void startMeter()
    {
        longest_ = Block{0, 0};
        metering_ = true;
    }
    Block stopMeter()
    {
        metering_ = false;
        return longest_;
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!metering_ || depth_ > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++depth_;
        const qint64 cpu = threadCpuUs();
        QElapsedTimer wall;
        wall.start();
        const bool handled = QApplication::notify(receiver, event);
        longest_.cpuUs = qMax(longest_.cpuUs, threadCpuUs() - cpu);
        longest_.wallUs = qMax(longest_.wallUs, wall.nsecsElapsed() / 1000);
        --depth_;
        return handled;
    }

private:
    bool metering_ = false;
    // Only the window's thread counts, and only an outermost handling.
    int depth_ = 0;
    Block longest_{0, 0};
};

MeteredApplication* metered()
{
    return static_cast<MeteredApplication*>(QCoreApplication::instance());
}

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

// The statement file of a package of these bytes.
QByteArray statementFile(const Ed25519Pair& keys, const QString& name, const QByteArray& sha256)
{
    PackageStatement statement;
    statement.name = name;
    statement.version = QStringLiteral("0.0.38");
    statement.sha256 = sha256;
    return statement.file(keys.sign(statement.text()));
}

// The SHA-256 of a body with its filler.
QByteArray sha256Of(const WebResponse& r)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(r.body);
    const QByteArray filler(1 << 20, r.fill);
    for (qint64 left = r.fillTo - r.body.size(); left > 0; left -= filler.size())
        hash.addData(filler.constData(), int(qMin<qint64>(left, filler.size())));
    return hash.result();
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
    st.server->serve(target + ".sig", statementFile(keys, QStringLiteral("Vistrum-38.run"), sha256Of(r)));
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
    metered()->startMeter();
    dialog->findChild<QPushButton*>(QStringLiteral("downloadButton"))->click();
    waitFor([&] { return QFileInfo::exists(marker); }, 50000, "package not started");
    const Block b = metered()->stopMeter();
    delete dialog.data();
    QFile::remove(data + QStringLiteral("downloads/Vistrum-38.run"));
    return b;
}

// ---- the floors: a bare program doing the same work --------------------------------------

const unsigned char* bytesOf(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

bool ed25519Holds(const QByteArray& publicKey, const QByteArray& data, const QByteArray& signature)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), size_t(publicKey.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1
                    && EVP_DigestVerify(ctx, bytesOf(signature), size_t(signature.size()), bytesOf(data),
                                        size_t(data.size()))
                           == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

QByteArray sha256Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    while (!(chunk = f.read(qint64(1) << 20)).isEmpty())
        hash.addData(chunk);
    return hash.result();
}

// A package's signature file: the statement, then its signature over it.
// Good when the signature holds and the statement names these bytes.
bool statementHolds(const QByteArray& publicKey, const QByteArray& file, const QString& path)
{
    const int at = file.lastIndexOf("signature: ");
    if (at < 0)
        return false;
    const QByteArray text = file.left(at);
    return ed25519Holds(publicKey, text, QByteArray::fromBase64(file.mid(at + 11).trimmed()))
           && text.contains("\nsha256: " + sha256Of(path).toHex() + "\n");
}

// The archive's entries, listed: their names and sizes.
struct Listing
{
    QStringList names;
    qint64 total = 0;
};

zip_t* openZip(const QString& path, Listing* listing)
{
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z)
        return nullptr;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    listing->names.reserve(int(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
            zip_close(z);
            return nullptr;
        }
        listing->names.append(QString::fromUtf8(st.name));
        listing->total += qint64(st.size);
    }
    return z;
}

bool extractEntry(zip_t* z, int index, const QString& target)
{
    zip_file_t* in = zip_fopen_index(z, zip_uint64_t(index), 0);
    QFile out(target);
    bool ok = in && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    static thread_local QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (zip_int64_t n; ok && (n = zip_fread(in, buffer.data(), zip_uint64_t(buffer.size()))) != 0;)
        ok = n > 0 && out.write(buffer.constData(), n) == n;
    if (in)
        zip_fclose(in);
    return ok;
}

// A bare program's road: the body fetched on the window's thread (into a
// file as it comes, or whole), then its signature file; the work that
// follows on a thread started for it; its result taken in on the window's
// thread. The block figures cover the whole road, until settled() holds.
struct BareRoad
{
    WebResponse response;
    QByteArray signature;  // served beside the body; none fetched when empty
    bool toFile = true;
    // On the worker: the body's file (or the body), the signature file.
    std::function<bool(const QString& file, const QByteArray& body, const QByteArray& signature)> work;
    std::function<void()> takeIn;
    std::function<bool()> settled = [] { return true; };
};

Block bare(QNetworkAccessManager* manager, const TestCertificate* cert, const QString& folder, const BareRoad& road)
{
    ServerThread st(cert);
    st.server->route("/bare", road.response);
    if (!road.signature.isEmpty())
        st.server->serve("/bare.sig", road.signature);
    st.start();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile out(folder + QStringLiteral("/download"));
    if (road.toFile && !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("bare output file");
    bool ended = false;
    bool good = false;
    QByteArray body;
    std::unique_ptr<QThread> worker;
    const auto follow = [&](const QByteArray& signature) {
        worker.reset(QThread::create([&, signature] { good = road.work(out.fileName(), body, signature); }));
        QObject::connect(worker.get(), &QThread::finished, metered(), [&] {
            if (good)
                road.takeIn();
            ended = true;
        });
        worker->start();
    };

    metered()->startMeter();
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(st.server->base() + QStringLiteral("/bare"))));
    if (road.toFile) {
        // Streamed in pieces, as the program's transfer does.
        reply->setReadBufferSize(1 << 20);
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
    }
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        if (road.toFile) {
            out.write(reply->readAll());
            out.close();
        } else {
            body = reply->readAll();
        }
        if (reply->error() != QNetworkReply::NoError) {
            ended = true;
            return;
        }
        if (road.signature.isEmpty()) {
            follow(QByteArray());
            return;
        }
        QNetworkReply* sig = manager->get(QNetworkRequest(QUrl(st.server->base() + QStringLiteral("/bare.sig"))));
        QObject::connect(sig, &QNetworkReply::finished, [&, sig] {
            sig->deleteLater();
            if (sig->error() != QNetworkReply::NoError) {
                ended = true;
                return;
            }
            follow(sig->readAll());
        });
    });
    waitFor([&] { return ended && (!good || road.settled()); }, 50000, "bare road did not end");
    const Block b = metered()->stopMeter();
    if (reply->error() != QNetworkReply::NoError)
        fail("bare download failed");
    if (!good)
        fail("bare check or unpacking failed");
    worker->wait();
    reply->deleteLater();
    QDir(folder).removeRecursively();
    return b;
}

// The package's check, its name once checked, its start.
BareRoad packageRoad(const QByteArray& publicKey, const QString& folder, const WebResponse& r, const QByteArray& sig,
                     const QString& name)
{
    BareRoad road;
    road.response = r;
    road.signature = sig;
    const QString path = folder + QLatin1Char('/') + name;
    road.work = [publicKey, path](const QString& file, const QByteArray&, const QByteArray& signature) {
        return statementHolds(publicKey, signature, file) && QFile::rename(file, path);
    };
    road.takeIn = [path, folder] {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!QProcess::startDetached(path, QStringList(), folder))
            fail("bare start");
    };
    road.settled = [folder] { return QFileInfo::exists(folder + QStringLiteral("/started.txt")); };
    return road;
}

// The zipped package's check, then its entries listed, their sizes
// checked and each unpacked beside it; the one named as the package
// started.
BareRoad unpackRoad(const QByteArray& publicKey, const QString& folder, const QByteArray& zip, const QByteArray& sig)
{
    BareRoad road;
    road.response.body = zip;
    road.signature = sig;
    const QString path = folder + QStringLiteral("/Vistrum-38.zip");
    const QString start = folder + QStringLiteral("/Vistrum-38");
    road.work = [publicKey, path, folder, start](const QString& file, const QByteArray&, const QByteArray& signature) {
        if (!statementHolds(publicKey, signature, file) || !QFile::rename(file, path))
            return false;
        Listing listing;
        zip_t* z = openZip(path, &listing);
        if (!z)
            return false;
        bool ok = listing.total <= UpdateLimits::ProgramUnpacked && listing.names.contains(QStringLiteral("Vistrum-38"));
        for (int i = 0; ok && i < listing.names.size(); ++i) {
            const QString& name = listing.names.at(i);
            ok = !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !name.contains(QLatin1String(".."))
                 && extractEntry(z, i, folder + QLatin1Char('/') + name);
        }
        zip_close(z);
        return ok;
    };
    road.takeIn = [start, folder] {
        QFile::setPermissions(start, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!QProcess::startDetached(start, QStringList(), folder))
            fail("bare start");
    };
    road.settled = [folder] { return QFileInfo::exists(folder + QStringLiteral("/started.txt")); };
    return road;
}

// The plug-in archive: its signature over the bytes checked, every entry
// listed with its size, the plug-in's file found once among them and
// unpacked under the installed file's name.
BareRoad archiveRoad(const QByteArray& publicKey, const QString& folder, const QByteArray& zip, const QByteArray& sig,
                     int entries)
{
    BareRoad road;
    road.response.body = zip;
    road.signature = sig;
    auto listed = std::make_shared<int>(0);
    road.work = [publicKey, folder, listed](const QString& file, const QByteArray&, const QByteArray& signature) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly) || !ed25519Holds(publicKey, f.readAll(), signature))
            return false;
        f.close();
        Listing listing;
        zip_t* z = openZip(file, &listing);
        if (!z)
            return false;
        const QString wanted = QStringLiteral("VX_WebTest.so");
        const int at = listing.names.indexOf(wanted);
        const QString next = folder + QStringLiteral("/VX_WebTest.so.new");
        const bool ok = at >= 0 && listing.names.lastIndexOf(wanted) == at
                        && listing.total <= UpdateLimits::PluginUnpacked && extractEntry(z, at, next)
                        && QFile::rename(next, folder + QLatin1Char('/') + wanted);
        zip_close(z);
        *listed = listing.names.size();
        return ok;
    };
    road.takeIn = [listed, entries] {
        if (*listed != entries)
            fail("bare listing");
    };
    return road;
}

// The feed, whole, walked into records and an index by id; taken in on
// the window's thread.
struct FeedRecords
{
    QVector<QPair<QString, int>> records;
    QHash<QString, int> index;
};

BareRoad feedRoad(const QByteArray& xml, std::shared_ptr<FeedRecords>* cache, const QString& last)
{
    BareRoad road;
    road.response.body = xml;
    road.toFile = false;
    auto read = std::make_shared<FeedRecords>();
    road.work = [read](const QString&, const QByteArray& body, const QByteArray&) {
        QXmlStreamReader reader(body);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("f")) {
                const QXmlStreamAttributes a = reader.attributes();
                read->index.insert(a.value(QLatin1String("id")).toString(), read->records.size());
                read->records.append(qMakePair(a.value(QLatin1String("id")).toString(),
                                               a.value(QLatin1String("r")).toInt()));
            }
        }
        return !reader.hasError();
    };
    road.takeIn = [read, cache, last] {
        *cache = read;
        const int at = (*cache)->index.value(last, -1);
        if (at < 0 || (*cache)->records.at(at).second != 3)
            fail("bare feed not taken in");
    };
    return road;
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
    metered()->startMeter();
    dialog->findChild<QPushButton*>(QStringLiteral("downloadButton"))->click();
    waitFor([&] { return QFileInfo::exists(marker); }, 50000, "unpacked package not started");
    const Block b = metered()->stopMeter();
    delete dialog.data();
    QDir(data + QStringLiteral("downloads")).removeRecursively();
    return b;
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
    metered()->startMeter();
    window->webUpdatePlugin(QStringLiteral("WebTest"));
    waitFor([&] { return lib->pluginInfo.revision() == 2 && lib->state() == AppLibrary::Running; }, 50000,
            "plug-in not updated");
    return metered()->stopMeter();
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
    metered()->startMeter();
    window->webUpdateCheck();
    waitFor([&] { return cache.find(last, AppVersionCache::arch()).revision == 3; }, 50000, "feed not taken in");
    return metered()->stopMeter();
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
    MeteredApplication app(argc, argv);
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
        std::printf("%s: window held %.3f ms (%.3f ms wall), bare %.3f ms (%.3f ms wall), ratio %.2f\n", name,
                    ours.cpuUs / 1000.0, ours.wallUs / 1000.0, floor.cpuUs / 1000.0, floor.wallUs / 1000.0, ratio);
        std::fflush(stdout);
        worst = qMax(worst, ratio);
    };

    // The rows take turns at which side goes first.
    int row = 0;
    const auto both = [&row](const std::function<Block()>& floorSide, const std::function<Block()>& oursSide,
                             Block* floor, Block* ours) {
        if (row++ % 2 == 0) {
            *floor = floorSide();
            *ours = oursSide();
        } else {
            *ours = oursSide();
            *floor = floorSide();
        }
    };
    const QString bareFolder = data + QStringLiteral("bare");
    for (const bool https : {false, true}) {
        const TestCertificate* c = https ? &cert : nullptr;
        WebResponse r;
        r.body = script("started.txt");
        r.fillTo = kSize;
        r.fill = '#';
        const QByteArray sig = statementFile(keys, QStringLiteral("Vistrum-38.run"), sha256Of(r));
        Block floor, ours;
        both([&] { return bare(&manager, c, bareFolder, packageRoad(keys.publicKey(), bareFolder, r, sig, "Vistrum-38.run")); },
             [&] { return throughDialog(window.get(), keys, c, data); }, &floor, &ours);
        report(https ? "200 MiB package, https" : "200 MiB package, http", ours, floor);
    }
    {
        const QByteArray zip = makeZeroBomb("zeros.bin", kSize, {{"Vistrum-38", script("started.txt"), false}});
        const QByteArray sig = statementFile(keys, QStringLiteral("Vistrum-38.zip"),
                                             QCryptographicHash::hash(zip, QCryptographicHash::Sha256));
        Block floor, ours;
        both([&] { return bare(&manager, &cert, bareFolder, unpackRoad(keys.publicKey(), bareFolder, zip, sig)); },
             [&] { return unpackThroughDialog(window.get(), keys, &cert, data, zip); }, &floor, &ours);
        report("package unpacking 200 MiB, https", ours, floor);
    }
    {
        QList<ZipEntry> entries{{"VX_WebTest.so", readFile(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/v2/VX_WebTest.so")), false}};
        for (int i = 0; i < 100000; ++i)
            entries.append({"x" + QByteArray::number(i) + ".txt", "x", false});
        const QByteArray zip = makeZip(entries);
        const QByteArray sig = keys.sign(zip);
        Block floor, ours;
        both([&] {
                 return bare(&manager, &cert, bareFolder,
                             archiveRoad(keys.publicKey(), bareFolder, zip, sig, entries.size()));
             },
             [&] { return pluginThroughWindow(window.get(), keys, &cert, zip); }, &floor, &ours);
        report("plug-in archive of 100,000 entries, https", ours, floor);
    }
    {
        QByteArray entries;
        for (int i = 0; i < 100000; ++i)
            entries += "<f id=\"R-" + QByteArray::number(i) + "\" r=\"3\"/>";
        const QByteArray xml = feedXml(QStringLiteral("https://127.0.0.1"), entries);
        std::shared_ptr<FeedRecords> bareCache;
        Block floor, ours;
        both([&] { return bare(&manager, &cert, bareFolder, feedRoad(xml, &bareCache, QStringLiteral("R-99999"))); },
             [&] { return feedThroughWindow(window.get(), &cert, entries, QStringLiteral("R-99999")); }, &floor,
             &ours);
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
