// The README's "Publishing updates" section followed as a publisher
// follows it: its sh blocks run as they stand in the file (key pair, the
// version raised, plug-in archive, program package, feed, test authority),
// the server script serves what they made on 127.0.0.1, the program offers
// and installs both updates, and the program it installs is the new
// version, which the same feed offers nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

#include "AppDownloadUpdateDialog.h"
#include "BuildInfo.h"
#include "MessageCapture.h"
#include "ProcessSignals.h"
#include "WebUpdateFixture.h"

namespace {

using processsignals::catchesSignal;

struct Block
{
    QString subsection; // the "###" heading it stands under, empty before the first
    QString text;
};

// The sh blocks of the README's "Publishing updates" section, their lines
// as they stand in the file: what a publisher copies from it, indentation
// and all (a here-document's end line counts only at the line's start).
QList<Block> publishingBlocks(QString* problem)
{
    QFile readme(QStringLiteral(VX_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("no README.md");
        return {};
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    QList<Block> blocks;
    bool inSection = false;
    QString subsection;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.startsWith(QLatin1String("## "))) {
            inSection = line == QLatin1String("## Publishing updates");
            continue;
        }
        if (!inSection)
            continue;
        if (line.startsWith(QLatin1String("### "))) {
            subsection = line.mid(4);
            continue;
        }
        const QString fence = line.trimmed();
        if (!fence.startsWith(QLatin1String("```")))
            continue;
        const bool run = fence == QLatin1String("```sh");
        Block block{subsection, QString()};
        for (++i; i < lines.size() && lines.at(i).trimmed() != QLatin1String("```"); ++i)
            block.text += lines.at(i) + QLatin1Char('\n');
        if (run)
            blocks << block;
    }
    if (blocks.isEmpty())
        *problem = QStringLiteral("no sh blocks in the README's \"Publishing updates\"");
    return blocks;
}

QString joined(const QList<Block>& blocks, bool trial)
{
    QString script = QStringLiteral("set -eu -o pipefail\n");
    for (int i = 0; i < blocks.size(); ++i) {
        // The first block says what is published; every run needs it.
        if (i == 0 || blocks.at(i).subsection.isEmpty() != trial)
            script += blocks.at(i).text;
    }
    return script;
}

} // namespace

class tst_Publishing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void readmeRoadInstallsBothUpdates();

private:
    bool runSteps(const QString& script, const QString& host);
    QProcessEnvironment stepEnvironment(const QString& host) const;

    QTemporaryDir work;
    // The repository's folder as the steps see it, and the build they take.
    QString repo;
    QString build;
    QString keys;
    QString pub;
    QString stepOutput;
    QProcess server;
    std::unique_ptr<WebUpdateFixture> fx;
};

void tst_Publishing::initTestCase()
{
    setUpWebTestApp();
    for (const char* tool : {"bash", "openssl", "zip", "python3", "base64", "awk"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is not installed (scripts/test.sh installs it)").arg(tool)));
    QVERIFY(work.isValid());
    keys = work.filePath(QStringLiteral("keys"));
    pub = work.filePath(QStringLiteral("publish"));
    // The steps change the top CMakeLists.txt: a copy of it, never the
    // sources this suite was built from.
    repo = work.filePath(QStringLiteral("repo"));
    QVERIFY(QDir().mkpath(repo));
    QVERIFY(QFile::copy(QStringLiteral(VX_SOURCE_DIR "/CMakeLists.txt"), repo + QStringLiteral("/CMakeLists.txt")));
    // The publisher's build after raising the version: what the target
    // `programs` makes and nothing else, with the program built at that
    // version.
    build = work.filePath(QStringLiteral("build"));
    QVERIFY(QDir().mkpath(build + QStringLiteral("/bin")));
    QVERIFY(QFile::copy(QStringLiteral(VX_NEXT_PROGRAM), build + QStringLiteral("/bin/Vistrum")));
    QVERIFY(QFile::setPermissions(build + QStringLiteral("/bin/Vistrum"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QStringList made = QString::fromUtf8(readAll(QStringLiteral(VX_PROGRAM_FILES))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(made.size() > 1, VX_PROGRAM_FILES);
    for (const QString& path : made) {
        const QString name = QFileInfo(path).fileName();
        if (name != QLatin1String("Vistrum"))
            QVERIFY2(QFile::link(path, build + QStringLiteral("/bin/") + name), qPrintable(path));
    }
}

void tst_Publishing::cleanup()
{
    if (server.state() != QProcess::NotRunning) {
        server.kill();
        server.waitForFinished();
    }
    if (fx)
        fx->tearDown();
    fx.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<AppDownloadUpdateDialog*>(w))
            delete w;
    }
}

QProcessEnvironment tst_Publishing::stepEnvironment(const QString& host) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD"), build);
    env.insert(QStringLiteral("VERSION"), QStringLiteral(VX_NEXT_VERSION));
    env.insert(QStringLiteral("KEYS"), keys);
    env.insert(QStringLiteral("PUB"), pub);
    env.insert(QStringLiteral("HOST"), host);
    env.insert(QStringLiteral("PLUGIN"), webTestPlugin(QStringLiteral("v2")));
    return env;
}

// In the repository's folder, as the README says; each script in one shell.
bool tst_Publishing::runSteps(const QString& script, const QString& host)
{
    QProcess bash;
    bash.setProcessEnvironment(stepEnvironment(host));
    bash.setWorkingDirectory(repo);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    const bool finished = bash.waitForFinished(240000);
    stepOutput = QString::fromLocal8Bit(bash.readAll());
    return finished && bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0;
}

void tst_Publishing::readmeRoadInstallsBothUpdates()
{
    // The version the program says is project()'s, which the road raises.
    QCOMPARE(BuildInfo::appVersion(), QStringLiteral(VX_PROJECT_VERSION));
    QString problem;
    const QList<Block> blocks = publishingBlocks(&problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The test authority first: the server it lets start decides the
    // address (its port) that the feed names.
    QVERIFY2(runSteps(joined(blocks, true), QStringLiteral("127.0.0.1")), qPrintable(stepOutput));
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(keys + QStringLiteral("/test-ca.crt"));
    QCOMPARE(authority.size(), 1);
    // In place of adding it to the system's store: trusted by this process.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(config.caCertificates() << authority);
    QSslConfiguration::setDefaultConfiguration(config);

    QDir().mkpath(pub);
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral("python3"),
                 {QStringLiteral(VX_SOURCE_DIR "/scripts/serve-updates.py"), QStringLiteral("--cert"),
                  keys + QStringLiteral("/server.crt"), QStringLiteral("--key"), keys + QStringLiteral("/server.key"),
                  QStringLiteral("--port"), QStringLiteral("0"), pub});
    QVERIFY(server.waitForStarted());
    QByteArray banner;
    while (!banner.contains('\n') && server.waitForReadyRead(60000))
        banner += server.readAllStandardOutput();
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("https://127\\.0\\.0\\.1:(\\d+)/")).match(QString::fromUtf8(banner));
    QVERIFY2(port.hasMatch(), banner.constData() + server.readAllStandardError());
    const QString host = QStringLiteral("127.0.0.1:") + port.captured(1);

    QVERIFY2(runSteps(joined(blocks, false), host), qPrintable(stepOutput));
    const QByteArray publicKey = QByteArray::fromBase64(readAll(keys + QStringLiteral("/update-key.b64")));
    QCOMPARE(publicKey.size(), 32);
    const QString version = QStringLiteral(VX_NEXT_VERSION);
    const QString package = QStringLiteral("Vistrum-%1.zip").arg(AppVersionFromString(version));
    for (const QString& made : {QStringLiteral("WebTest-2.zip"), QStringLiteral("WebTest-2.zip.sig"), package,
                                package + QStringLiteral(".sig"), QStringLiteral("vistrum/version.php")})
        QVERIFY2(QFileInfo::exists(pub + QLatin1Char('/') + made), qPrintable(made));
    // The version the package's program was built at is the one the steps
    // wrote into project().
    QVERIFY2(QString::fromUtf8(readAll(repo + QStringLiteral("/CMakeLists.txt")))
                 .contains(QStringLiteral("\nproject(Vistrum VERSION %1 ").arg(version)),
             qPrintable(stepOutput));

    // The program as built, given the key the steps made as a build
    // would be, and asking the server at the address it builds for HOST.
    TestCertificate unused = TestCertificate::make();
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(unused, true));
    UpdateSignature::setPublicKeyForTests(publicKey);
    QString feedTemplate = BuildInfo::feedUrlTemplate();
    feedTemplate.replace(BuildInfo::updateHost(), host);
    const QUrl feed = AppVersionCache::expandUrl(feedTemplate, QString(), 0, AppVersionCache::arch());
    QCOMPARE(feed.toString(), QStringLiteral("https://%1/vistrum/version.php?arch=linux64").arg(host));
    fx->window->versionCache().add(QStringLiteral("Vistrum"), feed, AppVersionCache::arch());

    MessageLog log;
    fx->window->runTimer.start(0, fx->window.get());
    // The plug-in update: installed and restarted at the new revision.
    QTRY_VERIFY_WITH_TIMEOUT(fx->library() && fx->library()->pluginInfo.revision() == 2
                                 && fx->library()->state() == AppLibrary::Running,
                             120000);
    QCOMPARE(readAll(fx->pluginPath()), readAll(webTestPlugin(QStringLiteral("v2"))));
    QCOMPARE(fx->library()->pluginInfo.signatureState(), int(PluginInfo::Verified));

    // The program update: offered, then fetched, checked, unpacked and its
    // entry started.
    AppDownloadUpdateDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = [] {
                                 for (QWidget* w : QApplication::topLevelWidgets()) {
                                     if (auto* d = qobject_cast<AppDownloadUpdateDialog*>(w); d && d->isVisible())
                                         return d;
                                 }
                                 return static_cast<AppDownloadUpdateDialog*>(nullptr);
                             }()) != nullptr,
                             60000);
    dialog->findChild<QPushButton*>(QStringLiteral("downloadButton"))->click();
    const QString installed = fx->dataDir() + QStringLiteral("downloads/installed.txt");
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(installed), qPrintable(log.lines().join(QLatin1Char('\n'))), 120000);
    const QString home = QDir::homePath() + QStringLiteral("/vistrum-") + version;
    QCOMPARE(QString::fromUtf8(readAll(installed)).trimmed(), QStringLiteral("Vistrum %1 is in %2").arg(version, home));
    QCOMPARE(readAll(home + QStringLiteral("/Vistrum")), readAll(QStringLiteral(VX_NEXT_PROGRAM)));
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);

    // The installed program starts with a plug-in from elsewhere that links
    // the translation library, built with vx_add_plugin's defaults, in its
    // folder; it loads, and the program quits when asked (its quit signal).
    const QString translating = home + QStringLiteral("/VX_TranslatorOrigin.so");
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/translator/origin/VX_TranslatorOrigin.so"), translating));
    QTemporaryDir userHome;
    {
        QSettings conf(userHome.filePath(QStringLiteral("config/Quellmark/Vistrum.conf")), QSettings::IniFormat);
        conf.setValue(QStringLiteral("plugins/VX_TranslatorOrigin/enabled"), true);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), userHome.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), userHome.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), userHome.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(home + QStringLiteral("/Vistrum"), {QStringLiteral("--disable-systray")});
    QVERIFY2(program.waitForStarted(60000), qPrintable(program.errorString()));
    // Its version is in the log of its start-up, before it is asked to quit.
    QByteArray output;
    QElapsedTimer up;
    up.start();
    while (program.state() == QProcess::Running && !output.contains("All plugins loaded") && up.elapsed() < 60000) {
        program.waitForReadyRead(100);
        output += program.readAll();
    }
    while (program.state() == QProcess::Running && !catchesSignal(program.processId(), SIGTERM) && up.elapsed() < 60000)
        program.waitForFinished(50);
    QVERIFY2(program.state() == QProcess::Running, output.constData() + program.readAll());
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(output + program.readAll());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("\"VX_TranslatorOrigin\" loaded with")), qPrintable(said));
    // It says it is the new version; by the program's own rule, the feed
    // that offered it to the old one offers it nothing.
    const QRegularExpressionMatch reported =
        QRegularExpression(QStringLiteral("Vistrum version ([0-9.]+)")).match(said);
    QVERIFY2(reported.hasMatch(), qPrintable(said));
    QCOMPARE(reported.captured(1), version);
    const AppPluginVersion announced =
        fx->window->versionCache().find(QStringLiteral("Vistrum"), AppVersionCache::arch());
    QCOMPARE(announced.revision, AppVersionFromString(version));
    QVERIFY(announced.revision > AppVersionFromString(BuildInfo::appVersion()));
    QVERIFY(announced.revision <= AppVersionFromString(reported.captured(1)));
}

QTEST_MAIN(tst_Publishing)
#include "tst_publishing.moc"
