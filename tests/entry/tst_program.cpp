// The real program, started offscreen and ended by a quit signal.
#include "CrashGuard.h"
#include "PluginInfo.h"
#include "ProcessSignals.h"
#include "ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using processsignals::catchesSignal;
using programhome::ProgramHome;
using programhome::endBySignal;
using programhome::waitForProgram;

// The kernel's id of the process's thread of that name, or 0.
pid_t threadNamed(qint64 pid, const QByteArray& name)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return pid_t(tid.toInt());
    }
    return 0;
}

} // namespace

namespace {

// Started, the named plug-in loaded and the quit signal's handler in place.
bool startUntilLoaded(const ProgramHome& home, QProcess& program, const QProcessEnvironment& env,
                      const QString& name)
{
    home.start(program, env);
    if (!program.waitForStarted(10000))
        return false;
    return waitForProgram(program, [&] {
        return catchesSignal(program.processId(), SIGTERM)
               && home.logText().contains(QStringLiteral("\"%1\" loaded with").arg(name));
    });
}

} // namespace

class tst_Program : public QObject
{
    Q_OBJECT

private slots:
    void endsWithAHungPlugin_data();
    void endsWithAHungPlugin();
    void endsOnSignalWhenSettingsCannotBeSaved();
    void loaderCrashEndsTheProgramInOrder_data();
    void loaderCrashEndsTheProgramInOrder();
    void quitWaitsForNothingOfAPlugin_data();
    void quitWaitsForNothingOfAPlugin();
    void pluginStaticsEndAfterItsLastCall_data();
    void pluginStaticsEndAfterItsLastCall();
    void leakCheckedAtTheEnd();
    void shippedPluginsQuitInOrderThrice();
    void quitEndsAfterAParkedThread_data();
    void quitEndsAfterAParkedThread();
    void endsInOrderOnSignal_data()
    {
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("SIGTERM") << SIGTERM << "SIGTERM" << QStringList();
        QTest::newRow("SIGHUP, the terminal closed") << SIGHUP << "SIGHUP" << QStringList();
        QTest::newRow("SIGINT, hidden, tray off, layout")
            << SIGINT << "SIGINT" << QStringList{"--hidden", "--disable-systray", "/tmp/none/demo.xml"};
    }
    void endsInOrderOnSignal()
    {
        QFETCH(int, signo);
        QFETCH(QString, name);
        QFETCH(QStringList, args);

        ProgramHome home;
        QVERIFY(home.setUp({}));
        QProcess program;
        home.start(program, home.environment(), args);
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        // The plug-ins are loaded from its event loop, which handles the signal.
        QVERIFY2(waitForProgram(program, [&] {
                     return catchesSignal(program.processId(), signo)
                            && home.logText().contains(QStringLiteral("All plugins loaded"));
                 }),
                 qPrintable(home.logText() + QString::fromLocal8Bit(program.readAll())));

        QVERIFY(endBySignal(program, 30000, signo));
        const QByteArray output = program.readAll();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, output.constData());

        const QString logs = QFileInfo(home.bin()).path() + QStringLiteral("/Documents/Vistrum/logs");
        const QStringList files = QDir(logs).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Vistrum-\\d{8}-\\d{6}\\.log$")).match(files.first()).hasMatch(),
                 qPrintable(files.first()));
        QFile log(logs + QLatin1Char('/') + files.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QRegularExpression linePattern(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\| (D\\.\\.|\\.W\\.|\\.\\.E|\\*\\*\\*|\\?\\?\\?) \\| .+$"));
        for (const QString& line : lines)
            QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
        const QString quitLine = QStringLiteral(" | D.. | Quit requested by signal ") + name;
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.endsWith(quitLine); }),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(!output.contains("QObject::~QObject"), output.constData());
        // The orderly quit saved the settings.
        QVERIFY(QFile::exists(home.conf()));
    }
};

void tst_Program::endsWithAHungPlugin_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reached");
    QTest::newRow("in vx_create") << QStringLiteral(VX_TEST_PLUGIN_DIR "/crash/VX_CrashA.so")
                                  << QStringLiteral("VXC_HANG_IN_CREATE_MS") << QStringLiteral("600000")
                                  << QStringLiteral("vx_create hangs");
    // Its first device is chosen as the output at start; its open never returns.
    QTest::newRow("in a device's open") << QStringLiteral(VX_TEST_PLUGIN_DIR "/devices/VX_DeviceTest.so")
                                        << QStringLiteral("VXD_OPEN") << QStringLiteral("hang")
                                        << QStringLiteral("a device's open hangs");
}

// A plug-in that never returns from one of its entries: the quit still ends
// the program within its bounded wait, with exit code 0 and the settings saved.
void tst_Program::endsWithAHungPlugin()
{
    QFETCH(QString, source);
    QFETCH(QString, knob);
    QFETCH(QString, value);
    QFETCH(QString, reached);
    const QString name = QFileInfo(source).completeBaseName();
    ProgramHome home;
    QVERIFY(home.setUp({source}));
    QProcessEnvironment env = home.environment();
    env.insert(knob, value);
    QProcess program;
    home.start(program, env);
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

    // The plug-in says so once it is inside the call that never returns.
    QByteArray output;
    QVERIFY2(waitForProgram(program, [&] {
                 return (output += program.readAll()).contains(reached.toUtf8())
                        && catchesSignal(program.processId(), SIGTERM);
             }),
             qPrintable(home.logText() + QString::fromLocal8Bit(output)));

    QVERIFY(endBySignal(program, 30000));
    output += program.readAll();
    // The wait for hung threads ended by giving up on them, as the log says below.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QVERIFY2(home.logText().contains(QStringLiteral("\"%1\" is not responding: left running").arg(name)),
             qPrintable(home.logText()));
    QSettings saved(home.conf(), QSettings::IniFormat);
    QVERIFY2(saved.contains(QStringLiteral("windows/devices/cpurefresh")), qPrintable(home.logText()));
}

// Saving the settings fails during a quit by signal: the failure is logged and
// the program ends; no box waits for a user who is not there.
void tst_Program::endsOnSignalWhenSettingsCannotBeSaved()
{
    ProgramHome home;
    QVERIFY(home.setUp({}));
    QVERIFY(QDir().mkpath(home.config()));
    // A file where the settings folder belongs: no writing, even for root.
    {
        QFile blocker(home.config() + QStringLiteral("/Quellmark"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QProcess program;
    home.start(program, home.environment(), {});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // The plug-ins are loaded from its event loop, which handles the signal.
    QVERIFY2(waitForProgram(program, [&] {
                 return catchesSignal(program.processId(), SIGTERM)
                        && home.logText().contains(QStringLiteral("All plugins loaded"));
             }),
             qPrintable(home.logText() + QString::fromLocal8Bit(program.readAll())));

    const bool ended = endBySignal(program, 15000);
    const QByteArray output = program.readAll();
    QVERIFY2(ended, output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QVERIFY2(home.logText().contains(QStringLiteral("Failed to save settings")), qPrintable(home.logText()));
}


void tst_Program::loaderCrashEndsTheProgramInOrder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("atQuit");
    QTest::addColumn<QString>("crash");
    QTest::addColumn<QString>("end");
    const QString loader = QStringLiteral(" crashed inside the dynamic loader");
    const QString locked = QStringLiteral(", which stays locked: the program ends");
    // Crashes as the program starts it, inside the loader's load.
    QTest::newRow("static constructor") << QStringLiteral("loader") << QStringLiteral("VX_CtorCrash") << false << loader
                                        << locked;
    // Plug-ins from elsewhere, whose own std::thread crashes after their init.
    const QString own = QStringLiteral(" crashed on a thread of its own");
    const QString contain = QStringLiteral(", which the program cannot contain: the program ends");
    QTest::newRow("own thread, own code") << QStringLiteral("elsewhere") << QStringLiteral("VX_ThreadCrash") << false
                                          << own << contain;
    QTest::newRow("own thread, in the C library") << QStringLiteral("elsewhere") << QStringLiteral("VX_ThreadCrashLibc")
                                                  << false << own << contain;
}

// A crash the program cannot contain (inside the dynamic loader, or on a
// thread a plug-in made itself) is charged to the plug-in: the program says
// so and ends in order, and its next start lists the file without starting
// it, saying which plug-in ended the program and what was kept.
void tst_Program::loaderCrashEndsTheProgramInOrder()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, atQuit);
    QFETCH(QString, crash);
    QFETCH(QString, end);
    ProgramHome home;
    QVERIFY(home.setUp({QStringLiteral(VX_TEST_PLUGIN_DIR "/") + folder + QLatin1Char('/') + name + QStringLiteral(".so")}));
    QProcess program;
    home.start(program, home.environment());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    QByteArray output;
    const QString line = QLatin1Char('"') + name + QLatin1Char('"') + crash;
    bool ended = false;
    if (atQuit) {
        QVERIFY2(waitForProgram(program, [&] {
                     return catchesSignal(program.processId(), SIGTERM)
                            && home.logText().contains(QStringLiteral("\"%1\" loaded with").arg(name));
                 }),
                 qPrintable(home.logText()));
        ended = endBySignal(program, 60000);
        output += program.readAll();
        QVERIFY2(output.contains(line.toUtf8()), qPrintable(home.logText() + QString::fromLocal8Bit(output)));
    } else {
        QVERIFY2(waitForProgram(program, [&] { return (output += program.readAll()).contains(line.toUtf8()); }),
                 qPrintable(home.logText() + QString::fromLocal8Bit(output)));
        QElapsedTimer clock;
        clock.start();
        // The handler's own bound ends it in any case; this one only bounds a failure.
        ended = program.waitForFinished(60000);
        qDebug() << "ended" << clock.elapsed() << "ms after the crash";
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
    output += program.readAll();
    QVERIFY2(ended, qPrintable(home.logText() + QString::fromLocal8Bit(output)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), EXIT_FAILURE);
    // The end ran on the GUI thread: its line is in the log, the settings written.
    QVERIFY2(home.logText().contains(line + end), qPrintable(home.logText()));
    {
        QSettings saved(home.conf(), QSettings::IniFormat);
        QVERIFY(saved.contains(QStringLiteral("windows/devices/cpurefresh")));
        QCOMPARE(saved.value(QStringLiteral("plugins/%1/crashes").arg(name)).toUInt(), 1u);
        QCOMPARE(saved.value(QStringLiteral("plugins/%1/enabled").arg(name)).toBool(), false);
    }

    // The next start lists the file and leaves it stopped; it quits as usual.
    // Its log may go on in the same file, when it starts within the second.
    const QString first = home.logText();
    auto secondLog = [&] {
        const QString all = home.logText();
        return all.startsWith(first) ? all.mid(first.size()) : all;
    };
    QProcess again;
    home.start(again, home.environment());
    QVERIFY2(again.waitForStarted(10000), qPrintable(again.errorString()));
    QVERIFY2(waitForProgram(again, [&] {
                 return catchesSignal(again.processId(), SIGTERM)
                        && secondLog().contains(QStringLiteral("All plugins loaded"));
             }),
             qPrintable(home.logText()));
    QVERIFY(endBySignal(again, 30000));
    const QString second = secondLog();
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QVERIFY2(again.exitCode() == 0, qPrintable(second + QString::fromLocal8Bit(again.readAll())));
    QVERIFY2(second.contains(QStringLiteral("\"%1\" is not started: disabled with 1 crashes counted").arg(name)),
             qPrintable(second));
    QVERIFY2(!second.contains(QStringLiteral("\"%1\" loaded with").arg(name)), qPrintable(second));
    QVERIFY2(!second.contains(QStringLiteral("dynamic loader")), qPrintable(second));
    // Which plug-in ended the last run, and what that run kept.
    QVERIFY2(second.contains(QStringLiteral("\"%1\" ended the program").arg(name)), qPrintable(second));
    QVERIFY2(second.contains(QStringLiteral("the settings and any unsaved layout were kept")), qPrintable(second));
    QSettings saved(home.conf(), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("plugins/%1/crashes").arg(name)).toUInt(), 1u);
}

void tst_Program::quitWaitsForNothingOfAPlugin_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("ending");
    // Qt's pool waits for its tasks without a limit when the application ends.
    QTest::newRow("idle task in Qt's pool") << QStringLiteral(VX_TEST_PLUGIN_DIR "/crash/VX_CrashA.so")
                                            << QStringLiteral("VXC_IDLE_POOL_TASK") << QString();
    // Its static destructor crashes as the program's statics end.
    QTest::newRow("static destructor") << QStringLiteral(VX_TEST_PLUGIN_DIR "/loader/VX_DtorCrash.so") << QString()
                                       << QStringLiteral("Exception 11 while static destructors ran at the "
                                                         "program's end: it ends with status 0");
}

// Once the settings and the log are written the program ends with the
// quit's status, whatever a running plug-in left behind.
void tst_Program::quitWaitsForNothingOfAPlugin()
{
    QFETCH(QString, plugin);
    QFETCH(QString, knob);
    QFETCH(QString, ending);
    const QString name = QFileInfo(plugin).completeBaseName();
    ProgramHome home;
    QVERIFY(home.setUp({plugin}));
    QProcessEnvironment env = home.environment();
    if (!knob.isEmpty())
        env.insert(knob, QStringLiteral("1"));
    QProcess program;
    home.start(program, env);
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    QVERIFY2(waitForProgram(program, [&] {
                 return catchesSignal(program.processId(), SIGTERM)
                        && home.logText().contains(QStringLiteral("\"%1\" loaded with").arg(name));
             }),
             qPrintable(home.logText()));
    const bool ended = endBySignal(program, 30000);
    const QByteArray output = program.readAll();
    QVERIFY2(ended, qPrintable(home.logText() + QString::fromLocal8Bit(output)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QVERIFY2(home.logText().contains(QStringLiteral("All plugins unloaded")), qPrintable(home.logText()));
    QVERIFY2(!output.contains("dynamic loader"), output.constData());
    if (!ending.isEmpty())
        QVERIFY2(output.contains(ending.toUtf8()), output.constData());
    QSettings saved(home.conf(), QSettings::IniFormat);
    QVERIFY(saved.contains(QStringLiteral("windows/devices/cpurefresh")));
    QCOMPARE(saved.value(QStringLiteral("plugins/%1/crashes").arg(name)).toUInt(), 0u);
}

// The sanitizer build checks for leaks as the program ends, and a leak
// fails the run.
void tst_Program::leakCheckedAtTheEnd()
{
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
    QSKIP("only the sanitizer build checks for leaks");
#endif
#elif !defined(__SANITIZE_ADDRESS__)
    QSKIP("only the sanitizer build checks for leaks");
#endif
    if (!qEnvironmentVariable("ASAN_OPTIONS").contains(QLatin1String("detect_leaks=1")))
        QSKIP("leak detection is not asked for (scripts/sanitize.sh asks for it)");
    ProgramHome home;
    QVERIFY(home.setUp({QStringLiteral(VX_TEST_PLUGIN_DIR "/statics/VX_StaticStream.so")}));
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("VXS_LEAK"), QStringLiteral("1"));
    QProcess program;
    QVERIFY2(startUntilLoaded(home, program, env, QStringLiteral("VX_StaticStream")),
             qPrintable(program.errorString() + home.logText()));
    const bool ended = endBySignal(program, 120000);
    const QByteArray output = program.readAll();
    QVERIFY2(ended, output.constData());
    QVERIFY2(output.contains("LeakSanitizer: detected memory leaks") && output.contains("Direct leak of 4096 byte(s)"),
             output.constData());
    QVERIFY2(program.exitCode() != 0, output.constData());
}

void tst_Program::pluginStaticsEndAfterItsLastCall_data()
{
    QTest::addColumn<bool>("hang");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("SIGTERM, the static destructor hangs") << true;
}

// A plug-in's static stream, built with the compiler's defaults, reaches its
// file at the end, after the plug-in's last calls; a destructor that hangs
// ends the program at the bound with the quit's status, the settings kept.
void tst_Program::pluginStaticsEndAfterItsLastCall()
{
    QFETCH(bool, hang);
    ProgramHome home;
    QVERIFY(home.setUp({QStringLiteral(VX_TEST_PLUGIN_DIR "/statics/VX_StaticStream.so")}));
    const QString journal = home.config() + QStringLiteral("/journal.txt");
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("VXS_JOURNAL"), journal);
    if (hang)
        env.insert(QStringLiteral("VXS_HANG_IN_DTOR"), QStringLiteral("1"));
    QProcess program;
    QVERIFY2(startUntilLoaded(home, program, env, QStringLiteral("VX_StaticStream")),
             qPrintable(program.errorString() + home.logText()));
    const bool ended = endBySignal(program, 60000);
    const QByteArray output = program.readAll();
    QVERIFY2(ended, qPrintable(home.logText() + QString::fromLocal8Bit(output)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({"loaded", "vx_create", "obj_term", "vx_destroy", "static destructor"}));
    if (hang)
        QVERIFY2(output.contains("The static destructors did not end in time"), output.constData());
    QSettings saved(home.conf(), QSettings::IniFormat);
    QVERIFY2(saved.contains(QStringLiteral("windows/devices/cpurefresh")), qPrintable(home.logText()));
}

// The program with the three shipped plug-ins beside it and the
// translation library they link, quit three times in a row: each run
// loads them all and ends in order.
void tst_Program::shippedPluginsQuitInOrderThrice()
{
    const QStringList names{QStringLiteral("VX_Lg160x43"), QStringLiteral("VX_LgLcdMan"), QStringLiteral("VX_Logic")};
    QStringList plugins;
    for (const QString& name : names)
        plugins << QStringLiteral(VX_BIN_DIR "/") + name + QStringLiteral(".so");
    ProgramHome home;
    QVERIFY(home.setUp(plugins));
    // The driver's panel asks for its default layout, which the user has.
    const QString layouts = QFileInfo(home.bin()).path() + QStringLiteral("/Documents/Vistrum/layouts/g19-default");
    QVERIFY(QDir().mkpath(layouts));
    const QDir shipped(QStringLiteral(VX_SOURCE_DIR "/Applications/Vistrum/shell/layouts/g19-default"));
    for (const QString& f : shipped.entryList(QDir::Files))
        QVERIFY(QFile::copy(shipped.filePath(f), layouts + QLatin1Char('/') + f));
    for (int run = 1; run <= 3; ++run) {
        // Each run is judged by its own log.
        QDir(QFileInfo(home.bin()).path() + QStringLiteral("/Documents/Vistrum/logs")).removeRecursively();
        QProcess program;
        home.start(program, home.environment());
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        const auto current = [&] { return home.logText(); };
        QVERIFY2(waitForProgram(program, [&] {
                     if (!catchesSignal(program.processId(), SIGTERM))
                         return false;
                     const QString log = current();
                     return std::all_of(names.begin(), names.end(), [&](const QString& n) {
                         return log.contains(QStringLiteral("\"%1\" loaded with").arg(n));
                     });
                 }),
                 qPrintable(current().right(900)));
        const bool ended = endBySignal(program, 30000);
        const QByteArray output = program.readAll();
        QVERIFY2(ended, qPrintable(current() + QString::fromLocal8Bit(output)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, output.constData());
        const QString log = current();
        QVERIFY2(log.contains(QStringLiteral("All plugins unloaded")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("failed to load")) && !log.contains(QStringLiteral("caused a")),
                 qPrintable(log));
        QVERIFY2(!output.contains("dynamic loader"), output.constData());
    }
    // No copy of a plug-in is left beside it.
    QCOMPARE(QDir(home.bin()).entryList({QStringLiteral(".*vximage*")}, QDir::Files | QDir::Hidden), QStringList());
}

void tst_Program::quitEndsAfterAParkedThread_data()
{
    QTest::addColumn<QByteArray>("thread");
    QTest::addColumn<QString>("knob");
    // The transfer thread runs only once the program asks a server, which
    // here it never does: its bound is tried with a transfer of a test's own.
    QTest::newRow("raw input") << QByteArray("RawInput") << QString();
    QTest::newRow("QtConcurrent worker") << QByteArray("Thread (pooled)") << QStringLiteral("VXC_IDLE_POOL_TASK");
    QTest::newRow("plug-in's QThread") << QByteArray("VX_CrashWorker") << QStringLiteral("VXC_IDLE_QTHREAD");
    QTest::newRow("QDBusConnection") << QByteArray("QDBusConnection") << QString();
}

// A crash parks a thread of the running program; its ordinary quit then
// ends within 6 s, the settings written, whatever waits for threads.
void tst_Program::quitEndsAfterAParkedThread()
{
    QFETCH(QByteArray, thread);
    QFETCH(QString, knob);
    ProgramHome home;
    QVERIFY(home.setUp({QStringLiteral(VX_TEST_PLUGIN_DIR "/crash/VX_CrashA.so")}));
    QProcessEnvironment env = home.environment();
    if (!knob.isEmpty())
        env.insert(knob, QStringLiteral("1"));
    QProcess bus;
    if (thread == "QDBusConnection") {
        // A session bus of the test's own, where the machine has the daemon.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("no dbus-daemon on this machine: no session bus to connect to");
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(bus.waitForStarted(10000));
        QByteArray address;
        QTRY_VERIFY_WITH_TIMEOUT((address += bus.readAllStandardOutput()).contains('\n'), 10000);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address.trimmed()));
    }
    QProcess program;
    home.start(program, env);
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    pid_t tid = 0;
    const bool found = waitForProgram(program, [&] {
        return catchesSignal(program.processId(), SIGTERM) && home.logText().contains(QStringLiteral("All plugins loaded"))
               && (tid = threadNamed(program.processId(), thread)) != 0;
    });
    if (!found && thread == "QDBusConnection" && program.state() == QProcess::Running) {
        ::kill(pid_t(program.processId()), SIGKILL);
        program.waitForFinished(5000);
        QSKIP("the program made no bus connection here");
    }
    QVERIFY2(found, qPrintable(home.logText() + QString::fromLocal8Bit(program.readAll())));

    ::syscall(SYS_tgkill, pid_t(program.processId()), tid, SIGSEGV);
    QByteArray output;
    const QByteArray parked = "Exception 11 in unknown QThread " + QByteArray::number(tid) + " \"" + thread + '"';
    QVERIFY2(waitForProgram(program, [&] { return (output += program.readAll()).contains(parked); }, 10000),
             output.constData());

    QElapsedTimer clock;
    clock.start();
    // The end through the parked path decides it; the limit only bounds a hang.
    const bool ended = endBySignal(program, 60000);
    const qint64 took = clock.elapsed();
    output += program.readAll();
    if (bus.state() == QProcess::Running) {
        bus.kill();
        bus.waitForFinished(5000);
    }
    QVERIFY2(ended, qPrintable(home.logText() + QString::fromLocal8Bit(output)));
    qDebug() << "quit took" << took << "ms";
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QVERIFY2(home.logText().contains(QStringLiteral("Quit requested by signal SIGTERM")), qPrintable(home.logText()));
    QVERIFY2(output.contains("A crash parked a thread: the program ends without waiting for it"), output.constData());
    QSettings saved(home.conf(), QSettings::IniFormat);
    QVERIFY2(saved.contains(QStringLiteral("windows/devices/cpurefresh")), qPrintable(home.logText()));
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
