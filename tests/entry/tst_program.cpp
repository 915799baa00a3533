// The real program, started offscreen and ended by a quit signal.
#include "PluginInfo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

// True once the process catches sig, i.e. its quit-signal handler is in place.
bool catchesSignal(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (sig - 1)));
        }
    }
    return false;
}

} // namespace

class tst_Program : public QObject
{
    Q_OBJECT

private slots:
    void endsWithAHungPlugin_data();
    void endsWithAHungPlugin();
    void endsOnSignalWhenSettingsCannotBeSaved();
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

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VX_BIN_DIR "/Vistrum"), args);
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

        QElapsedTimer timer;
        timer.start();
        while (!catchesSignal(program.processId(), signo) && timer.elapsed() < 20000
               && program.state() == QProcess::Running)
            QThread::msleep(20);
        QVERIFY2(program.state() == QProcess::Running, program.readAll().constData());
        QVERIFY(catchesSignal(program.processId(), signo));
        QThread::msleep(300); // let it reach its event loop

        ::kill(pid_t(program.processId()), signo);
        QVERIFY(program.waitForFinished(30000));
        const QByteArray output = program.readAll();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, output.constData());

        const QString logs = home.path() + QStringLiteral("/Documents/Vistrum/logs");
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
        QVERIFY(QFile::exists(home.path() + QStringLiteral("/config/Quellmark/Vistrum.conf")));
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
                                  << QStringLiteral("VX_CrashA");
    // Its first device is chosen as the output at start; its open never returns.
    QTest::newRow("in a device's open") << QStringLiteral(VX_TEST_PLUGIN_DIR "/devices/VX_DeviceTest.so")
                                        << QStringLiteral("VXD_OPEN") << QStringLiteral("hang")
                                        << QStringLiteral("Device changed to");
}

// A plug-in that never returns from one of its entries: the quit still ends
// the program within its bounded wait, with exit code 0 and the settings saved.
void tst_Program::endsWithAHungPlugin()
{
    QFETCH(QString, source);
    QFETCH(QString, knob);
    QFETCH(QString, value);
    QFETCH(QString, reached);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The program looks for plug-ins beside itself: a folder of its own
    // with the program, its libraries and the hanging plug-in.
    const QString bin = home.path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/Vistrum"), bin + QStringLiteral("/Vistrum")));
    for (const QFileInfo& lib : QDir(QStringLiteral(VX_BIN_DIR)).entryInfoList({QStringLiteral("lib*.so*")}, QDir::Files))
        QVERIFY(QFile::link(lib.absoluteFilePath(), bin + QLatin1Char('/') + lib.fileName()));
    const QString plugin = bin + QLatin1Char('/') + QFileInfo(source).fileName();
    const QString name = QFileInfo(source).completeBaseName();
    QVERIFY(QFile::copy(source, plugin));

    const QString config = home.path() + QStringLiteral("/config");
    const QString conf = config + QStringLiteral("/Quellmark/Vistrum.conf");
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
        QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
        PluginInfo info;
        QCOMPARE(info.read(QFileInfo(plugin)), QString());
        info.setTrusted(true);
        info.setEnabled(true);
    }
    QVERIFY(QFile::exists(conf));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(knob, value);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(bin + QStringLiteral("/Vistrum"), {QStringLiteral("--hidden")});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

    // Its log says when the plug-in is being bound.
    const QString logs = home.path() + QStringLiteral("/Documents/Vistrum/logs");
    auto logText = [&] {
        QString text;
        for (const QFileInfo& f : QDir(logs).entryInfoList(QDir::Files)) {
            QFile file(f.absoluteFilePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        // The offscreen platform's notes on what it cannot do are no news here.
        QStringList lines = text.split(QLatin1Char('\n'));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString& l) { return l.contains(QLatin1String("This plugin does not support")); }),
                    lines.end());
        return lines.join(QLatin1Char('\n'));
    };
    QElapsedTimer timer;
    timer.start();
    while (program.state() == QProcess::Running && timer.elapsed() < 30000
           && !(catchesSignal(program.processId(), SIGTERM) && logText().contains(reached)))
        QThread::msleep(50);
    QVERIFY2(program.state() == QProcess::Running, program.readAll().constData());
    QVERIFY2(logText().contains(reached), qPrintable(logText()));
    QThread::msleep(500); // into the hanging call

    timer.restart();
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(30000));
    const QByteArray output = program.readAll();
    // The wait for hung threads ended by giving up on them, as the log says below.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QVERIFY2(logText().contains(QStringLiteral("\"%1\" is not responding: left running").arg(name)), qPrintable(logText()));
    QSettings saved(conf, QSettings::IniFormat);
    QVERIFY2(saved.contains(QStringLiteral("windows/devices/cpurefresh")), qPrintable(logText()));
}

// Saving the settings fails during a quit by signal: the failure is logged and
// the program ends; no box waits for a user who is not there.
void tst_Program::endsOnSignalWhenSettingsCannotBeSaved()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.path() + QStringLiteral("/config");
    QVERIFY(QDir().mkpath(config));
    // A file where the settings folder belongs: no writing, even for root.
    {
        QFile blocker(config + QStringLiteral("/Quellmark"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VX_BIN_DIR "/Vistrum"), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    QElapsedTimer timer;
    timer.start();
    while (!catchesSignal(program.processId(), SIGTERM) && timer.elapsed() < 20000
           && program.state() == QProcess::Running)
        QThread::msleep(20);
    QVERIFY(catchesSignal(program.processId(), SIGTERM));
    QThread::msleep(300);

    ::kill(pid_t(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(15000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const QByteArray output = program.readAll();
    QVERIFY2(ended, output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QString logText;
    const QString logs = home.path() + QStringLiteral("/Documents/Vistrum/logs");
    for (const QFileInfo& f : QDir(logs).entryInfoList(QDir::Files)) {
        QFile file(f.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            logText += QString::fromUtf8(file.readAll());
    }
    QVERIFY2(logText.contains(QStringLiteral("Failed to save settings")), qPrintable(logText));
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
