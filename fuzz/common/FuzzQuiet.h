#ifndef FUZZQUIET_H
#define FUZZQUIET_H

// What every harness sets up once: a headless application, settings and
// folders in a temporary place, and no log output (a fatal message still
// ends the run).
#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace fuzzsetup {

inline void quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "fatal: %s\n", text.toLocal8Bit().constData());
        abort();
    }
}

// The temporary folder the harness may write into.
inline const QString& workDir()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

inline void start(const char* name)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", (workDir() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("HOME", workDir().toLocal8Bit());
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    if (!qEnvironmentVariableIsSet("VX_FUZZ_VERBOSE"))
        qInstallMessageHandler(quiet);
}

} // namespace fuzzsetup

#endif // FUZZQUIET_H
