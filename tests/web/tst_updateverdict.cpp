// Whether an update's start worked is known to the next start of the
// program too: starts that end the program, and kills at every file
// operation of an install, of a rollback and of the verdict, each in a
// process of its own, followed by the start after it, in another.
#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "AppPluginItemDelegate.h"
#include "AppUpdateInstaller.h"
#include "EndCharge.h"
#include "PluginInfo.h"
#include "MessageCapture.h"
#include "RefusedRevision.h"
#include "UpdateRecord.h"
#include "UniqueSymbols.h"
#include "WebUpdateFixture.h"
#include "ui_MainWindow.h"

// A kill at the n-th file operation of the child's update: the program's
// calls (and Qt's) meet these definitions first.
static std::atomic<int> g_killAt{0};
static std::atomic<int> g_operations{0};

static void countOperation()
{
    const int at = g_killAt.load();
    if (at > 0 && ++g_operations == at)
        ::kill(::getpid(), SIGKILL);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    countOperation();
    return int(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

extern "C" int link(const char* from, const char* to) noexcept
{
    countOperation();
    return int(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int unlink(const char* path) noexcept
{
    countOperation();
    return int(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace {

QString plainPlugin(const QString& variant)
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/") + variant + QStringLiteral("/VX_PlainTest.so");
}

const QByteArray olderBackup = "an older backup";

// A child's line of what it found: "FACT name=value".
QString fact(const QString& output, const QString& name)
{
    const QString key = QStringLiteral("FACT ") + name + QLatin1Char('=');
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const int at = line.indexOf(key);
        if (at >= 0)
            return line.mid(at + key.size()).trimmed();
    }
    return QString();
}

// What lies at path itself, a link not followed.
QString kindOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("none");
    return S_ISREG(st.st_mode) ? QStringLiteral("file")
           : S_ISLNK(st.st_mode) ? QStringLiteral("link")
           : S_ISDIR(st.st_mode) ? QStringLiteral("folder")
           : S_ISFIFO(st.st_mode) ? QStringLiteral("fifo")
                                 : QStringLiteral("other");
}

void tell(const QString& name, const QString& value)
{
    // Straight to the parent, past the test's message handler.
    fprintf(stdout, "FACT %s=%s\n", qPrintable(name), qPrintable(value));
    fflush(stdout);
}

} // namespace

class tst_UpdateVerdict : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startEndingTheProgramRolledBack_data();
    void startEndingTheProgramRolledBack();
    void keptImageJudgedAtNextStart();
    void killsNeverCostTheWorkingPlugin_data();
    void killsNeverCostTheWorkingPlugin();
    void othersFilesLeftAlone_data();
    void othersFilesLeftAlone();
    void rollBackRestoresOnlyThePlugin_data();
    void rollBackRestoresOnlyThePlugin();
    void crashOnProbationRolledBack();
    void quitAfterUpdatedLeavesTheVerdict();
    void ownThreadCrashLeftOutUntilLoadedByHand();

    // Run only as the child processes of the tests above.
    void childInstall();
    void childStart();
    void childLeftOut();

private:
    struct Run
    {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::NormalExit;
        QString output;
        bool killed() const { return status == QProcess::CrashExit || exitCode != 0; }
    };
    Run child(const QString& function, const QMap<QString, QString>& vars);
    void prepare(const QString& installed, const QByteArray& backup);
    QString plugins() const { return base_->filePath(QStringLiteral("plugins")); }
    QString data() const { return base_->filePath(QStringLiteral("data/")); }
    QString target() const { return plugins() + QStringLiteral("/VX_PlainTest.so"); }
    bool startChild(WebUpdateFixture& fx);

    TestCertificate cert;
    std::unique_ptr<QTemporaryDir> base_;
};

void tst_UpdateVerdict::initTestCase()
{
    setUpWebTestApp();
    cert = TestCertificate::make();
    QVERIFY(!cert.key.isNull());
    cert.trust();
}

void tst_UpdateVerdict::cleanup()
{
    // What a crash charged to a plug-in left for the next start.
    QFile::remove(EndCharge::filePath());
    base_.reset();
}

tst_UpdateVerdict::Run tst_UpdateVerdict::child(const QString& function, const QMap<QString, QString>& vars)
{
    QSettings().sync();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VXV_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("VXV_PLUGINS"), plugins());
    env.insert(QStringLiteral("VXV_DATA"), data());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto it = vars.cbegin(); it != vars.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {function});
    Run run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    run.exitCode = p.exitCode();
    run.status = p.exitStatus();
    run.output = QString::fromLocal8Bit(p.readAll());
    QSettings().sync();
    // Whole, for the reader of a failure; a check's message is cut short.
    if (run.output.contains(QLatin1String("FAIL!")))
        for (const QString& line : run.output.split(QLatin1Char('\n')))
            qInfo().noquote() << "child:" << line;
    return run;
}

// Revision 1 installed and enabled, with a backup of an earlier update.
void tst_UpdateVerdict::prepare(const QString& installed, const QByteArray& backup)
{
    base_.reset(new QTemporaryDir);
    QVERIFY(base_->isValid());
    QVERIFY(QDir().mkpath(plugins()) && QDir().mkpath(data()));
    QSettings().clear();
    writeAll(target(), readAll(plainPlugin(installed)));
    QVERIFY(QFileInfo(target()).size() > 0);
    if (!backup.isEmpty())
        writeAll(target() + QStringLiteral(".orig"), backup);
    QSettings().setValue(QStringLiteral("plugins/VX_PlainTest/enabled"), true);
}

bool tst_UpdateVerdict::startChild(WebUpdateFixture& fx)
{
    fx.pluginFolder = qEnvironmentVariable("VXV_PLUGINS");
    fx.dataFolder = qEnvironmentVariable("VXV_DATA");
    // The parent's settings and files.
    if (!fx.setUp(cert, false, false))
        return false;
    fx.window->versionCache().add(QStringLiteral("Vistrum"), fx.feedUrl(), AppVersionCache::arch());
    fx.window->runTimer.start(0, fx.window.get());
    return true;
}

// The update the parent asked for, in this process: with a kill at the
// n-th file operation from the download on when VXV_KILL_AT says so.
void tst_UpdateVerdict::childInstall()
{
    if (qEnvironmentVariableIsEmpty("VXV_CHILD"))
        QSKIP("a child process of the tests above");
    WebUpdateFixture fx;
    auto down = qScopeGuard([&fx] { fx.tearDown(); });
    QVERIFY(startChild(fx));
    QTRY_COMPARE_WITH_TIMEOUT(fx.window->runStateValue(), int(MainWindow::RunRunning), 30000);
    AppLibrary* lib = AppLibrary::fromId(QStringLiteral("VX_PlainTest"));
    QVERIFY(lib);
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
    const QByteArray rev = qEnvironmentVariable("VXV_REVISION", QStringLiteral("2")).toLatin1();
    const QByteArray zipName = "PlainTest-" + rev + ".zip";
    fx.servePackage(makeZip({{"VX_PlainTest.so", readAll(plainPlugin(qEnvironmentVariable("VXV_VARIANT"))), false}}),
                    "/p/" + zipName, zipName);
    QCOMPARE(fx.window->versionCache().parseFeed(fx.feedUrl(), fx.feed("<f id=\"PlainTest\" r=\"" + rev + "\"/>")),
             QString());
    MessageLog log;
    // A quit as the new file is about to start.
    bool quit = false;
    if (qEnvironmentVariableIsSet("VXV_QUIT_AT_START"))
        connect(&fx.window->updateInstaller(), &AppUpdateInstaller::restartRequested, fx.window.get(), [&fx, &quit] {
            QTimer::singleShot(0, fx.window.get(), [&fx, &quit] {
                fx.window->term();
                quit = true;
            });
        });
    g_killAt = qEnvironmentVariableIntValue("VXV_KILL_AT");
    fx.window->webUpdatePlugin(QStringLiteral("PlainTest"));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Update of \"PlainTest\" ended")) == 1, 60000);
    if (qEnvironmentVariableIsSet("VXV_QUIT_AT_START")) {
        QTRY_VERIFY_WITH_TIMEOUT(quit, 60000);
        tell(QStringLiteral("failed"), log.lines().filter(QStringLiteral("failed to load")).join(QLatin1Char('|')));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running, 30000);
    // The crash of its own thread is what ends this process.
    if (qEnvironmentVariableIsSet("VXV_AWAIT_CRASH"))
        QTRY_VERIFY_WITH_TIMEOUT(lib->state() != AppLibrary::Running, 60000);
    g_killAt = 0;
    tell(QStringLiteral("operations"), QString::number(g_operations.load()));
    tell(QStringLiteral("revision"), QString::number(lib->runningInfo().revision()));
}

// The start after: what runs, what its row says, and whether the feed's
// revision is fetched again by itself.
void tst_UpdateVerdict::childStart()
{
    if (qEnvironmentVariableIsEmpty("VXV_CHILD"))
        QSKIP("a child process of the tests above");
    WebUpdateFixture fx;
    auto down = qScopeGuard([&fx] { fx.tearDown(); });
    // The window's own handler comes in at its start: what comes before
    // it (the verdicts of the last run) is in the first log.
    MessageLog early;
    QVERIFY(startChild(fx));
    // A rollback starts the restored file again: its outcome settles this start.
    bool restarted = false;
    bool restartSettled = false;
    connect(&fx.window->updateInstaller(), &AppUpdateInstaller::restartRequested, fx.window.get(),
            [&fx, &restarted, &restartSettled](AppLibrary* restarting) {
                restarted = true;
                connect(restarting, &AppLibrary::started, fx.window.get(), [&restartSettled] { restartSettled = true; });
            });
    MessageLog log;
    auto dump = qScopeGuard([&early, &log] {
        if (QTest::currentTestFailed())
            fprintf(stdout, "%s\n", qPrintable((early.lines() + log.lines()).join(QLatin1Char('\n'))));
    });
    QTRY_COMPARE_WITH_TIMEOUT(fx.window->runStateValue(), int(MainWindow::RunRunning), 30000);
    const QString name = qEnvironmentVariable("VXV_LIBRARY", QStringLiteral("VX_PlainTest"));
    const QString id = name.mid(3);
    AppLibrary* lib = AppLibrary::fromId(name);
    QVERIFY(lib);
    // Settled: running, or failed with nothing left to do.
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running || log.count(QStringLiteral("kept")) > 0
                                 || early.count(QStringLiteral("could not be restored"))
                                            + log.count(QStringLiteral("could not be restored"))
                                        > 0,
                             30000);
    // A restart refused for want of a fresh image settles it too.
    if (restarted)
        QTRY_VERIFY_WITH_TIMEOUT(restartSettled || log.count(QStringLiteral("must be restarted")) > 0, 30000);
    if (lib->state() != AppLibrary::Running)
        QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running || !lib->libThread(), 30000);
    tell(QStringLiteral("state"), QString::number(lib->state()));
    tell(QStringLiteral("revision"), QString::number(lib->runningInfo().revision()));
    QListWidget* list = fx.window->form()->pluginList;
    QTRY_VERIFY_WITH_TIMEOUT(row(list, id), 5000);
    // A text the row comes to show once the start after a rollback is decided.
    if (qEnvironmentVariableIsSet("VXV_AWAIT")) {
        const QString awaited = qEnvironmentVariable("VXV_AWAIT");
        QTRY_VERIFY_WITH_TIMEOUT(row(list, id)->data(AppPluginItemDelegate::ErrorRole).toString().contains(awaited),
                                 30000);
    }
    tell(QStringLiteral("row"), row(list, id)->data(AppPluginItemDelegate::ErrorRole).toString());
    const QStringList lines = early.lines() + log.lines();
    tell(QStringLiteral("log"), lines.filter(QStringLiteral("restored")).join(QLatin1Char('|')));
    tell(QStringLiteral("kept"), lines.filter(QStringLiteral("kept")).join(QLatin1Char('|')));
    tell(QStringLiteral("alone"),
         lines.filter(QRegularExpression(QStringLiteral("alone|could not be restored"))).join(QLatin1Char('|')));
    tell(QStringLiteral("bindfailures"), QString::number(lines.filter(QStringLiteral("returned error message")).size()));
    // The feed announces the refused revision again: not fetched by itself.
    const QByteArray rev = qEnvironmentVariable("VXV_REVISION", QStringLiteral("2")).toLatin1();
    fx.window->setWebAutoUpdate(true);
    QCOMPARE(fx.window->versionCache().parseFeed(fx.feedUrl(), fx.feed("<f id=\"" + id.toLatin1() + "\" r=\"" + rev + "\"/>")),
             QString());
    fx.window->webUpdateCompare();
    fx.window->refreshPluginList();
    tell(QStringLiteral("announcedrow"), row(list, id)->data(AppPluginItemDelegate::ErrorRole).toString());
    QCoreApplication::processEvents();
    tell(QStringLiteral("fetched"), QString::number(log.count(QStringLiteral("Downloading"))));
}

// A start of a plug-in that its own thread's crash ended last time: it is
// left out, with the reason on its row, and a Load by hand starts it.
void tst_UpdateVerdict::childLeftOut()
{
    if (qEnvironmentVariableIsEmpty("VXV_CHILD"))
        QSKIP("a child process of the tests above");
    WebUpdateFixture fx;
    auto down = qScopeGuard([&fx] { fx.tearDown(); });
    MessageLog early;
    QVERIFY(startChild(fx));
    MessageLog log;
    QTRY_COMPARE_WITH_TIMEOUT(fx.window->runStateValue(), int(MainWindow::RunRunning), 30000);
    const QString name = qEnvironmentVariable("VXV_LIBRARY");
    AppLibrary* lib = AppLibrary::fromId(name);
    QVERIFY(lib);
    QListWidget* list = fx.window->form()->pluginList;
    QTRY_VERIFY_WITH_TIMEOUT(row(list, name.mid(3)), 5000);
    const QStringList lines = early.lines() + log.lines();
    tell(QStringLiteral("state"), QString::number(lib->state()));
    tell(QStringLiteral("row"), row(list, name.mid(3))->data(AppPluginItemDelegate::ErrorRole).toString());
    tell(QStringLiteral("left"), lines.filter(QStringLiteral("is not started")).join(QLatin1Char('|')));
    tell(QStringLiteral("ended"), lines.filter(QStringLiteral("ended the program")).join(QLatin1Char('|')));
    if (qEnvironmentVariableIsSet("VXV_LOAD")) {
        list->setCurrentItem(row(list, name.mid(3)));
        fx.window->form()->LoadButton->click();
    } else if (qEnvironmentVariableIsEmpty("VXV_AWAIT_CRASH")) {
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
    tell(QStringLiteral("loaded"), QStringLiteral("1"));
    // Its thread's crash ends this process.
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() != AppLibrary::Running, 60000);
}

void tst_UpdateVerdict::startEndingTheProgramRolledBack_data()
{
    QTest::addColumn<QString>("variant");
    QTest::newRow("vx_create calls _exit") << "plainexits";
    QTest::newRow("SIGSEGV on a thread of the plug-in's") << "plainsegv";
}

// A new revision whose vx_create ends the program: the next start puts
// the replaced file back before anything loads, says so, keeps the
// backup there was, and does not fetch that revision again by itself.
void tst_UpdateVerdict::startEndingTheProgramRolledBack()
{
    QFETCH(QString, variant);
    prepare(QStringLiteral("plain1"), olderBackup);
    const QByteArray installed = readAll(target());
    const Run install = child(QStringLiteral("childInstall"), {{QStringLiteral("VXV_VARIANT"), variant}});
    QVERIFY2(install.killed(), qPrintable(install.output));
    QCOMPARE(readAll(target()), readAll(plainPlugin(variant)));

    const Run next = child(QStringLiteral("childStart"), {});
    QVERIFY2(!next.killed(), qPrintable(next.output));
    const QString line = QStringLiteral("\"VX_PlainTest\" ended the program while starting revision 2; revision 1 "
                                        "restored");
    QCOMPARE(fact(next.output, QStringLiteral("log")), line);
    QCOMPARE(fact(next.output, QStringLiteral("state")), QString::number(AppLibrary::Running));
    QCOMPARE(fact(next.output, QStringLiteral("revision")), QStringLiteral("1"));
    QCOMPARE(fact(next.output, QStringLiteral("row")), line);
    QCOMPARE(fact(next.output, QStringLiteral("announcedrow")), line);
    QCOMPARE(fact(next.output, QStringLiteral("fetched")), QStringLiteral("0"));
    QCOMPARE(readAll(target()), installed);
    QCOMPARE(readAll(target() + QStringLiteral(".orig")), olderBackup);
    QCOMPARE(QDir(plugins()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"VX_PlainTest.so", "VX_PlainTest.so.orig"}));

    // Once is enough: the start after that runs revision 1 without a word.
    const Run again = child(QStringLiteral("childStart"), {});
    QVERIFY2(!again.killed(), qPrintable(again.output));
    QCOMPARE(fact(again.output, QStringLiteral("log")), QString());
    QCOMPARE(fact(again.output, QStringLiteral("revision")), QStringLiteral("1"));
}

// A plug-in whose old image stays mapped keeps running it after its
// update; the new file, which does not start, is tried by the next start
// of the program, and that start puts the replaced file back.
void tst_UpdateVerdict::keptImageJudgedAtNextStart()
{
    // Built with g++'s defaults: glibc keeps each image, and a new one of
    // other bytes would bind to it.
    qputenv("VXW_GNU_UNIQUE", "1");
    auto plain = qScopeGuard([] { qunsetenv("VXW_GNU_UNIQUE"); });
    if (!definesUniqueSymbol(webTestPlugin(QStringLiteral("v1"))))
        QSKIP("This compiler makes no GNU unique symbol (only g++ does): glibc unmaps the plug-in");
    base_.reset(new QTemporaryDir);
    QVERIFY(QDir().mkpath(plugins()) && QDir().mkpath(data()));
    const QString webTest = plugins() + QStringLiteral("/VX_WebTest.so");
    {
        WebUpdateFixture fx;
        auto down = qScopeGuard([&fx] { fx.tearDown(); });
        fx.pluginFolder = plugins();
        fx.dataFolder = data();
        QVERIFY(fx.setUp(cert, false));
        writeAll(webTest + QStringLiteral(".orig"), olderBackup);
        fx.window->versionCache().add(QStringLiteral("Vistrum"), fx.feedUrl(), AppVersionCache::arch());
        fx.window->runTimer.start(0, fx.window.get());
        QTRY_COMPARE_WITH_TIMEOUT(fx.window->runStateValue(), int(MainWindow::RunRunning), 30000);
        AppLibrary* lib = fx.library();
        QVERIFY(lib);
        QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
        fx.servePackage(WebUpdateFixture::pluginZip(QStringLiteral("v2refuses")));
        QCOMPARE(fx.window->versionCache().parseFeed(fx.feedUrl(), fx.feed("<f id=\"WebTest\" r=\"2\"/>")), QString());
        MessageLog log;
        fx.window->webUpdatePlugin(QStringLiteral("WebTest"));
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Update of \"WebTest\" ended")) == 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
        // Unmapped (no GNU unique symbol, as with Clang), the new file
        // started here and was rolled back at once: not this test's case.
        QCOMPARE(log.count(QStringLiteral("\"VX_WebTest\" keeps running revision 1")), 1);
        QCOMPARE(readAll(webTest), readAll(webTestPlugin(QStringLiteral("v2refuses"))));
        QCOMPARE(readAll(webTest + QStringLiteral(".orig")), fx.installed);
    }
    // The failed revision's image is not run again: revision 1 would bind
    // to it, so its row says that only a restart runs revision 1.
    const QString restart = QStringLiteral("the program must be restarted to run revision 1");
    const QMap<QString, QString> vars{{QStringLiteral("VXV_LIBRARY"), QStringLiteral("VX_WebTest")},
                                      {QStringLiteral("VXV_AWAIT"), restart}};
    const Run next = child(QStringLiteral("childStart"), vars);
    QVERIFY2(!next.killed(), qPrintable(next.output));
    const QString line = QStringLiteral("\"VX_WebTest\" failed to load: vx_create() failed; revision 1 kept");
    QVERIFY2(fact(next.output, QStringLiteral("kept")).contains(line), qPrintable(next.output));
    QVERIFY2(!fact(next.output, QStringLiteral("kept")).contains(QStringLiteral("keeps running revision 2")),
             qPrintable(next.output));
    QCOMPARE(fact(next.output, QStringLiteral("bindfailures")), QStringLiteral("1"));
    QVERIFY2(fact(next.output, QStringLiteral("row")).startsWith(restart), qPrintable(next.output));
    QCOMPARE(readAll(webTest), readAll(webTestPlugin(QStringLiteral("v1"))));
    QCOMPARE(readAll(webTest + QStringLiteral(".orig")), olderBackup);
    QCOMPARE(fact(next.output, QStringLiteral("fetched")), QStringLiteral("0"));
    QCOMPARE(RefusedRevision::of(QFileInfo(webTest), 2).revision, 2);

    // The start after runs revision 1.
    const Run after = child(QStringLiteral("childStart"), {{QStringLiteral("VXV_LIBRARY"), QStringLiteral("VX_WebTest")}});
    QVERIFY2(!after.killed(), qPrintable(after.output));
    QCOMPARE(fact(after.output, QStringLiteral("state")), QString::number(AppLibrary::Running));
    QCOMPARE(fact(after.output, QStringLiteral("revision")), QStringLiteral("1"));
    QCOMPARE(fact(after.output, QStringLiteral("kept")), QString());
    QCOMPARE(fact(after.output, QStringLiteral("row")), line);
}

void tst_UpdateVerdict::killsNeverCostTheWorkingPlugin_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<bool>("starts");
    QTest::newRow("install and verdict") << "plain2" << "2" << true;
    QTest::newRow("install and rollback") << "plainrefuses" << "2" << false;
    QTest::newRow("same revision, rollback") << "plainrefuses1" << "1" << false;
}

// A kill at each file operation, from the download to the verdict: the
// start after it runs a working revision, the backup there was stays
// unless a newer one took its place, and nothing of the update is left.
void tst_UpdateVerdict::killsNeverCostTheWorkingPlugin()
{
    QFETCH(QString, variant);
    QFETCH(QString, revision);
    QFETCH(bool, starts);
    int killed = 0;
    for (int at = 1;; ++at) {
        prepare(QStringLiteral("plain1"), olderBackup);
        const QByteArray installed = readAll(target());
        const QByteArray fresh = readAll(plainPlugin(variant));
        const Run install = child(QStringLiteral("childInstall"),
                                  {{QStringLiteral("VXV_VARIANT"), variant},
                                   {QStringLiteral("VXV_REVISION"), revision},
                                   {QStringLiteral("VXV_KILL_AT"), QString::number(at)}});
        if (!install.killed()) {
            // Past the last operation: the update ran to its end.
            QVERIFY2(fact(install.output, QStringLiteral("operations")).toInt() < at, qPrintable(install.output));
            break;
        }
        QVERIFY2(install.status == QProcess::CrashExit, qPrintable(install.output));
        ++killed;
        const Run next = child(QStringLiteral("childStart"), {{QStringLiteral("VXV_REVISION"), revision}});
        const QString where = QStringLiteral("killed at operation %1: %2").arg(at).arg(next.output);
        QVERIFY2(!next.killed(), qPrintable(where));
        QVERIFY2(fact(next.output, QStringLiteral("state")) == QString::number(AppLibrary::Running), qPrintable(where));
        const QByteArray now = readAll(target());
        const QByteArray backup = readAll(target() + QStringLiteral(".orig"));
        if (starts) {
            QVERIFY2(now == installed || now == fresh, qPrintable(where));
            QVERIFY2(backup == olderBackup || (now == fresh && backup == installed), qPrintable(where));
        } else {
            QVERIFY2(now == installed, qPrintable(where));
            QVERIFY2(backup == olderBackup, qPrintable(where));
        }
        const QStringList left = QDir(plugins()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left == (QStringList{"VX_PlainTest.so", "VX_PlainTest.so.orig"}),
                 qPrintable(left.join(QLatin1Char(' ')) + QLatin1Char(' ') + where));
    }
    QVERIFY(killed >= 5);
}

void tst_UpdateVerdict::othersFilesLeftAlone_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("said");
    QTest::newRow("a FIFO as the record") << "fifo" << ".VX_PlainTest.so.update\" alone: it is not a regular file";
    QTest::newRow("a link to a FIFO as the record")
        << "fifolink" << ".VX_PlainTest.so.update\" alone: it is not a regular file";
    QTest::newRow("a link to a file as the record")
        << "link" << ".VX_PlainTest.so.update\" alone: it is not a regular file";
    QTest::newRow("a record named after the folder above")
        << "dotdot" << "....update\" alone: it is named after no plug-in file of the folder";
    QTest::newRow("a record of a file that is no plug-in")
        << "notaplugin" << ".notaplugin.txt.update\" alone: it is named after no plug-in file of the folder";
}

// Files at the journal's names that it did not make, put there by someone
// else writing the folder: the start is not held up, nothing is read or
// written through them, and each is said once. An update writes its own
// record in place of a link, never through it.
void tst_UpdateVerdict::othersFilesLeftAlone()
{
    QFETCH(QString, how);
    QFETCH(QString, said);
    prepare(QStringLiteral("plain1"), QByteArray());
    const QByteArray installed = readAll(target());
    const QString record = plugins() + QStringLiteral("/.VX_PlainTest.so.update");
    const QString elsewhere = base_->filePath(QStringLiteral("elsewhere"));
    QString left = record;
    QString kind = QStringLiteral("fifo");
    if (how == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
    } else if (how == QLatin1String("fifolink") || how == QLatin1String("link")) {
        if (how == QLatin1String("fifolink"))
            QCOMPARE(::mkfifo(QFile::encodeName(elsewhere).constData(), 0600), 0);
        else
            writeAll(elsewhere, "someone else's file\n");
        QVERIFY(QFile::link(elsewhere, record));
        kind = QStringLiteral("link");
    } else if (how == QLatin1String("dotdot")) {
        // Above the folder too, where the name would lead.
        left = plugins() + QStringLiteral("/....update");
        writeAll(left, "revision=2\n");
        writeAll(base_->filePath(QStringLiteral("....update")), "revision=2\n");
        kind = QStringLiteral("file");
    } else if (how == QLatin1String("notaplugin")) {
        const QString text = plugins() + QStringLiteral("/notaplugin.txt");
        writeAll(text, "a note\n");
        writeAll(text + QStringLiteral(".orig"), "an older note\n");
        UpdateRecord r;
        r.revision = 2;
        r.restores = 1;
        r.digest = QCryptographicHash::hash("a note\n", QCryptographicHash::Sha1);
        left = plugins() + QStringLiteral("/.notaplugin.txt.update");
        writeAll(left, r.text());
        kind = QStringLiteral("file");
    }
    const QStringList before = QDir(plugins()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    const Run next = child(QStringLiteral("childStart"), {});
    QVERIFY2(!next.killed(), qPrintable(next.output));
    QCOMPARE(fact(next.output, QStringLiteral("state")), QString::number(AppLibrary::Running));
    QCOMPARE(fact(next.output, QStringLiteral("revision")), QStringLiteral("1"));
    const QStringList lines = fact(next.output, QStringLiteral("alone")).split(QLatin1Char('|'));
    QCOMPARE(lines.filter(said).size(), 1);
    QCOMPARE(kindOf(left), kind);
    QCOMPARE(QDir(plugins()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    QCOMPARE(readAll(target()), installed);
    if (how == QLatin1String("dotdot"))
        QCOMPARE(readAll(base_->filePath(QStringLiteral("....update"))), QByteArray("revision=2\n"));
    if (how == QLatin1String("notaplugin"))
        QCOMPARE(readAll(plugins() + QStringLiteral("/notaplugin.txt")), QByteArray("a note\n"));
    if (how != QLatin1String("link"))
        return;
    const Run install = child(QStringLiteral("childInstall"), {{QStringLiteral("VXV_VARIANT"), QStringLiteral("plain2")}});
    QVERIFY2(!install.killed(), qPrintable(install.output));
    QCOMPARE(fact(install.output, QStringLiteral("revision")), QStringLiteral("2"));
    QCOMPARE(readAll(elsewhere), QByteArray("someone else's file\n"));
    QCOMPARE(kindOf(record), QStringLiteral("none"));
}

void tst_UpdateVerdict::rollBackRestoresOnlyThePlugin_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("said");
    QTest::newRow("a record naming another revision")
        << "restores7" << true << "\"VX_PlainTest\" ended the program while starting revision 2; revision 1 restored";
    QTest::newRow("another plug-in's file as the backup")
        << "otherid" << false << "is plug-in WebTest, not PlainTest";
    QTest::newRow("a link as the backup") << "link" << false << "VX_PlainTest.so.orig is not a regular file";
    QTest::newRow("a folder as the backup") << "folder" << false << "VX_PlainTest.so.orig is not a regular file";
}

// A start that ended the program, and a backup changed by someone else
// before the start after it: only a regular file of the same plug-in goes
// back, named by the revision it says it is; anything else is left alone
// and said once.
void tst_UpdateVerdict::rollBackRestoresOnlyThePlugin()
{
    QFETCH(QString, how);
    QFETCH(bool, restored);
    QFETCH(QString, said);
    prepare(QStringLiteral("plain1"), QByteArray());
    const QByteArray installed = readAll(target());
    const Run install = child(QStringLiteral("childInstall"), {{QStringLiteral("VXV_VARIANT"), QStringLiteral("plainexits")}});
    QVERIFY2(install.killed(), qPrintable(install.output));
    const QByteArray failing = readAll(target());
    QCOMPARE(failing, readAll(plainPlugin(QStringLiteral("plainexits"))));
    const QString backup = target() + QStringLiteral(".orig");
    const QString record = plugins() + QStringLiteral("/.VX_PlainTest.so.update");
    QString kind = QStringLiteral("file");
    if (how == QLatin1String("restores7")) {
        UpdateRecord r;
        QVERIFY(UpdateRecord::parse(readAll(record), &r));
        r.restores = 7;
        writeAll(record, r.text());
    } else if (how == QLatin1String("otherid")) {
        writeAll(backup, readAll(webTestPlugin(QStringLiteral("v1"))));
    } else if (how == QLatin1String("link")) {
        const QString copy = base_->filePath(QStringLiteral("VX_PlainTest.so"));
        writeAll(copy, installed);
        QVERIFY(QFile::remove(backup));
        QVERIFY(QFile::link(copy, backup));
        kind = QStringLiteral("link");
    } else if (how == QLatin1String("folder")) {
        QVERIFY(QFile::remove(backup));
        QVERIFY(QDir().mkdir(backup));
        kind = QStringLiteral("folder");
    }
    const QByteArray backupBytes = kind == QLatin1String("file") ? readAll(backup) : QByteArray();

    const Run next = child(QStringLiteral("childStart"), {});
    QVERIFY2(!next.killed(), qPrintable(next.output));
    if (restored) {
        QCOMPARE(fact(next.output, QStringLiteral("log")), said);
        QCOMPARE(fact(next.output, QStringLiteral("revision")), QStringLiteral("1"));
        QCOMPARE(readAll(target()), installed);
        QCOMPARE(kindOf(backup), QStringLiteral("none"));
        return;
    }
    const QStringList lines = fact(next.output, QStringLiteral("alone")).split(QLatin1Char('|'));
    QVERIFY2(lines.filter(said).size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(fact(next.output, QStringLiteral("state")) != QString::number(AppLibrary::Running));
    QCOMPARE(readAll(target()), failing);
    QCOMPARE(kindOf(backup), kind);
    if (!backupBytes.isEmpty())
        QCOMPARE(readAll(backup), backupBytes);
    QCOMPARE(kindOf(record), QStringLiteral("none"));
}

// A new revision whose own thread crashes once it runs: the crash is
// charged to it, and the next start puts revision 1 back with the time it
// ran; the crashing file never becomes the backup.
void tst_UpdateVerdict::crashOnProbationRolledBack()
{
    prepare(QStringLiteral("plain1"), olderBackup);
    const QByteArray installed = readAll(target());
    const QString record = QFileInfo(target()).absolutePath() + QStringLiteral("/.VX_PlainTest.so.update");
    const Run install = child(QStringLiteral("childInstall"), {{QStringLiteral("VXV_VARIANT"), QStringLiteral("plainlater")},
                                                                {QStringLiteral("VXP_WAIT_FOR"), record},
                                                                {QStringLiteral("VXV_AWAIT_CRASH"), QStringLiteral("1")}});
    QVERIFY2(install.killed(), qPrintable(install.output));
    QVERIFY2(install.output.contains(QLatin1String("in unknown OS thread")), qPrintable(install.output));
    QCOMPARE(readAll(target()), readAll(plainPlugin(QStringLiteral("plainlater"))));

    const Run next = child(QStringLiteral("childStart"), {});
    QVERIFY2(!next.killed(), qPrintable(next.output));
    const QString line = fact(next.output, QStringLiteral("log"));
    const QRegularExpression text(QStringLiteral(
        "^\"VX_PlainTest\" ended the program (\\d+\\.\\d) s after starting revision 2; revision 1 restored$"));
    const QRegularExpressionMatch m = text.match(line);
    QVERIFY2(m.hasMatch(), qPrintable(next.output));
    // It ran 300 ms before the crash, after its start.
    QVERIFY2(m.captured(1).toDouble() >= 0.3, qPrintable(line));
    QCOMPARE(fact(next.output, QStringLiteral("state")), QString::number(AppLibrary::Running));
    QCOMPARE(fact(next.output, QStringLiteral("revision")), QStringLiteral("1"));
    QCOMPARE(fact(next.output, QStringLiteral("row")), line);
    QCOMPARE(fact(next.output, QStringLiteral("fetched")), QStringLiteral("0"));
    QCOMPARE(readAll(target()), installed);
    QCOMPARE(readAll(target() + QStringLiteral(".orig")), olderBackup);
    QCOMPARE(QDir(plugins()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"VX_PlainTest.so", "VX_PlainTest.so.orig"}));
}

// A quit as the new revision starts is not its verdict: the next start
// runs revision 2 and keeps it, with revision 1 as the backup.
void tst_UpdateVerdict::quitAfterUpdatedLeavesTheVerdict()
{
    prepare(QStringLiteral("plain1"), olderBackup);
    const QByteArray installed = readAll(target());
    const QByteArray fresh = readAll(plainPlugin(QStringLiteral("plain2")));
    const Run install = child(QStringLiteral("childInstall"), {{QStringLiteral("VXV_VARIANT"), QStringLiteral("plain2")},
                                                                {QStringLiteral("VXV_QUIT_AT_START"), QStringLiteral("1")}});
    QVERIFY2(!install.killed(), qPrintable(install.output));
    QCOMPARE(fact(install.output, QStringLiteral("failed")), QString());
    QCOMPARE(readAll(target()), fresh);
    QVERIFY2(QFileInfo::exists(QFileInfo(target()).absolutePath() + QStringLiteral("/.VX_PlainTest.so.update")),
             qPrintable(install.output));

    const Run next = child(QStringLiteral("childStart"), {});
    QVERIFY2(!next.killed(), qPrintable(next.output));
    QCOMPARE(fact(next.output, QStringLiteral("state")), QString::number(AppLibrary::Running));
    QCOMPARE(fact(next.output, QStringLiteral("revision")), QStringLiteral("2"));
    QCOMPARE(fact(next.output, QStringLiteral("log")), QString());
    QCOMPARE(fact(next.output, QStringLiteral("row")), QString());
    QCOMPARE(readAll(target()), fresh);
    QCOMPARE(readAll(target() + QStringLiteral(".orig")), installed);
    QCOMPARE(QDir(plugins()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"VX_PlainTest.so", "VX_PlainTest.so.orig"}));
    QVERIFY(RefusedRevision::all(QFileInfo(target())).isEmpty());
}

// A plug-in from elsewhere whose own std::thread crashes after its init
// ends one start, not the next: that one leaves it out and says why, and
// a Load by hand still starts it.
void tst_UpdateVerdict::ownThreadCrashLeftOutUntilLoadedByHand()
{
    base_.reset(new QTemporaryDir);
    QVERIFY(QDir().mkpath(plugins()) && QDir().mkpath(data()));
    QSettings().clear();
    const QString plugin = plugins() + QStringLiteral("/VX_ThreadCrash.so");
    writeAll(plugin, readAll(QStringLiteral(VX_TEST_PLUGIN_DIR "/elsewhere/VX_ThreadCrash.so")));
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(plugin)), QString());
    info.setTrusted(true);
    info.setEnabled(true);
    const QMap<QString, QString> vars{{QStringLiteral("VXV_LIBRARY"), QStringLiteral("VX_ThreadCrash")}};

    QMap<QString, QString> crashing = vars;
    crashing.insert(QStringLiteral("VXV_AWAIT_CRASH"), QStringLiteral("1"));
    const Run first = child(QStringLiteral("childLeftOut"), crashing);
    QCOMPARE(fact(first.output, QStringLiteral("loaded")), QStringLiteral("1"));
    QVERIFY2(first.killed(), qPrintable(first.output));
    for (int start = 0; start < 2; ++start) {
        const Run next = child(QStringLiteral("childLeftOut"), vars);
        QVERIFY2(!next.killed(), qPrintable(next.output));
        QVERIFY2(fact(next.output, QStringLiteral("state")) != QString::number(AppLibrary::Running), qPrintable(next.output));
        QVERIFY2(fact(next.output, QStringLiteral("left"))
                     .contains(QLatin1String("\"VX_ThreadCrash\" is not started: disabled with 1 crashes counted")),
                 qPrintable(next.output));
        const QString row = fact(next.output, QStringLiteral("row"));
        QVERIFY2(row.startsWith(QLatin1String("\"VX_ThreadCrash\" ended the program")), qPrintable(next.output));
        QVERIFY2(row.contains(QLatin1String("on a thread of its own")), qPrintable(row));
        // Said by the start after the crash only.
        QCOMPARE(fact(next.output, QStringLiteral("ended")).isEmpty(), start != 0);
    }
    QMap<QString, QString> byHand = vars;
    byHand.insert(QStringLiteral("VXV_LOAD"), QStringLiteral("1"));
    const Run loaded = child(QStringLiteral("childLeftOut"), byHand);
    QCOMPARE(fact(loaded.output, QStringLiteral("loaded")), QStringLiteral("1"));
    QVERIFY2(loaded.killed(), qPrintable(loaded.output));
}

QTEST_MAIN(tst_UpdateVerdict)
#include "tst_updateverdict.moc"
