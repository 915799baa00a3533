#ifndef PROGRAMHOME_H
#define PROGRAMHOME_H

// A home of the real program's own for tests that run it in child
// processes, and the waits around such a run.
#include "PluginInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/types.h>

namespace programhome {

// A home of its own for one run of the real program, with a folder holding
// the program, its libraries and the given plug-ins, trusted and enabled.
class ProgramHome
{
public:
    bool setUp(const QStringList& plugins)
    {
        if (!home_.isValid())
            return false;
        bin_ = home_.path() + QStringLiteral("/bin");
        if (!QDir().mkpath(bin_) || !QFile::copy(QStringLiteral(VX_BIN_DIR "/Vistrum"), bin_ + QStringLiteral("/Vistrum")))
            return false;
        for (const QFileInfo& lib : QDir(QStringLiteral(VX_BIN_DIR)).entryInfoList({QStringLiteral("lib*.so*")}, QDir::Files)) {
            if (!QFile::link(lib.absoluteFilePath(), bin_ + QLatin1Char('/') + lib.fileName()))
                return false;
        }
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config());
        QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
        QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
        for (const QString& source : plugins) {
            const QString plugin = bin_ + QLatin1Char('/') + QFileInfo(source).fileName();
            if (!QFile::copy(source, plugin))
                return false;
            PluginInfo info;
            if (!info.read(QFileInfo(plugin)).isEmpty())
                return false;
            info.setTrusted(true);
            info.setEnabled(true);
        }
        return true;
    }
    QString bin() const { return bin_; }
    QString config() const { return home_.path() + QStringLiteral("/config"); }
    QString conf() const { return config() + QStringLiteral("/Quellmark/Vistrum.conf"); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    void start(QProcess& program, const QProcessEnvironment& env,
               const QStringList& args = {QStringLiteral("--hidden")}) const
    {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(bin_ + QStringLiteral("/Vistrum"), args);
    }
    // Every run's log, one file a run, in the order of their names (times).
    QStringList logs() const
    {
        QStringList texts;
        const QString folder = home_.path() + QStringLiteral("/Documents/Vistrum/logs");
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
            QFile file(f.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // The offscreen platform's notes on what it cannot do are no news here.
            QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const QString& l) { return l.contains(QLatin1String("This plugin does not support")); }),
                        lines.end());
            texts << lines.join(QLatin1Char('\n'));
        }
        return texts;
    }
    QString logText() const { return logs().join(QLatin1Char('\n')); }

private:
    QTemporaryDir home_;
    QString bin_;
};

// Waits for what the test needs of the running program, at most limit ms or
// until the program has ended.
inline bool waitForProgram(QProcess& program, const std::function<bool()>& done, int limit = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (program.state() == QProcess::Running && timer.elapsed() < limit) {
        if (done())
            return true;
        program.waitForReadyRead(50);
    }
    return done();
}

// Asks the program to end as another process would; one that has not ended
// within limit ms is killed, so that no test leaves it behind.
inline bool endBySignal(QProcess& program, int limit, int signo = SIGTERM)
{
    ::kill(pid_t(program.processId()), signo);
    const bool ended = program.waitForFinished(limit);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    return ended;
}

} // namespace programhome

#endif // PROGRAMHOME_H
