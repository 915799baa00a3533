// Sealwright: writes the signature areas of plug-in files in one batch.
// The key file and URL arguments are checked and handed to the window; no
// key is used, since the area holds an unkeyed digest of the file.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include "AppMessageBox.h"
#include "LibrarySuffix.h"
#include "PluginInfo.h"
#include "SealwrightWindow.h"

namespace {

// Exit code when nothing was signed and no window can be shown.
const int kExitNothingSigned = 2;

struct Run {
    QStringList args;
    QString privateKeyFile;
    QString publicKeyUrl;
    QString error;
    int signedCount = 0;
    QTextStream out{stdout};
};

// Returns an exit code when the run ends here, else -1.
int parseSwitches(Run& run)
{
    while (run.args.size() > 1 && run.args.at(1).startsWith(QLatin1Char('-'))) {
        const QString sw = run.args.takeAt(1);
        if (sw == QLatin1String("-?")) {
            run.out << "Usage: Sealwright [switches] privatekeyfile publickeyurl filespec(s)" << Qt::endl;
            run.out << " -? show this text" << Qt::endl;
            run.out << " -c change directory to where Sealwright is located" << Qt::endl;
            return 0;
        }
        if (sw == QLatin1String("-c"))
            QDir::setCurrent(QCoreApplication::applicationDirPath());
    }
    return -1;
}

enum class ArgResult { Continue, OpenWindow, Exit1 };

ArgResult checkSigningArguments(Run& run)
{
    if (run.args.size() <= 1)
        return ArgResult::OpenWindow;
    run.privateKeyFile = run.args.takeAt(1);
    if (!QFileInfo::exists(run.privateKeyFile)) {
        run.out << "Private key file does not exist:" << run.privateKeyFile << Qt::endl;
        return ArgResult::Exit1;
    }
    if (run.args.size() <= 1)
        return ArgResult::OpenWindow;
    run.publicKeyUrl = run.args.takeAt(1);
    const QUrl url(run.publicKeyUrl, QUrl::TolerantMode);
    if (run.publicKeyUrl.isEmpty() || !url.isValid()) {
        run.out << "Invalid public key URL:" << run.publicKeyUrl << Qt::endl;
        return ArgResult::Exit1;
    }
    if (run.args.size() <= 1)
        return ArgResult::OpenWindow;
    return ArgResult::Continue;
}

void signFile(Run& run, const QString& path)
{
    PluginInfo info;
    info.read(QFileInfo(path));
    if (info.xmlOffset() == -1)
        return;

    run.out << info.fileInfo().canonicalFilePath() << ": ";
    run.out.flush();
    QString result = info.buildSignature();
    if (!result.isEmpty()) {
        run.error = QStringLiteral("Can't build signature.\n%1").arg(result);
    } else {
        result = info.writeSignature();
        if (!result.isEmpty()) {
            run.error = QStringLiteral("Can't write signature to library\n%1").arg(result);
        } else {
            run.error.clear();
            ++run.signedCount;
            run.out << "OK";
        }
    }
    if (!run.error.isEmpty())
        run.out << run.error;
    run.out << Qt::endl;
}

QRegularExpression wildcard(const QString& pattern)
{
    if (pattern.isEmpty())
        return QRegularExpression(QStringLiteral("(?!)")); // matches nothing
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern));
}

// A folder signs every library in it; otherwise the name part is a wildcard
// tried as given and with the library suffix appended.
void signMatchingFiles(Run& run, const QString& argument)
{
    const QFileInfo fi(argument);
    QString folder;
    QString pattern;
    if (fi.isDir()) {
        folder = fi.absoluteFilePath();
    } else {
        folder = fi.absolutePath();
        pattern = fi.fileName();
    }
    const QRegularExpression first = wildcard(pattern);
    const QRegularExpression second =
        wildcard((pattern.isEmpty() ? QStringLiteral("*") : pattern) + QLatin1String(kLibrarySuffix));

    const QDir dir(folder);
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : entries) {
        if (first.match(name).hasMatch() || second.match(name).hasMatch())
            signFile(run, dir.filePath(name));
    }
}

bool hasScreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The window is where a user picks one file to verify or sign. Where there
// is no screen to show it on (the build signs plug-ins headless), the error
// is printed and the run ends non-zero: an unattended run must neither hang
// nor report success when nothing was signed.
int openWindow(Run& run)
{
    if (!hasScreen()) {
        QTextStream err(stderr);
        if (!run.error.isEmpty())
            err << QStringLiteral("Command line processing error:\n%1").arg(run.error) << Qt::endl;
        err << "Sealwright: nothing was signed." << Qt::endl;
        return kExitNothingSigned;
    }

    SealwrightWindow window;
    window.setPrivateKeyFileName(run.privateKeyFile);
    window.setPublicKeyURL(run.publicKeyUrl);
    window.show();
    if (!run.error.isEmpty())
        AppMessageBox::critical(&window, QObject::tr("Failed"),
                                QObject::tr("Command line processing error:\n%1").arg(run.error));
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Without any display the window cannot open; start headless so the
    // command line still runs (the build signs plug-ins this way).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quellmark.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Sealwright"));

    Run run;
    run.args = QCoreApplication::arguments();

    const int switchExit = parseSwitches(run);
    if (switchExit >= 0)
        return switchExit;

    switch (checkSigningArguments(run)) {
    case ArgResult::Exit1:
        return 1;
    case ArgResult::OpenWindow:
        return openWindow(run);
    case ArgResult::Continue:
        break;
    }

    while (run.args.size() > 1)
        signMatchingFiles(run, run.args.takeAt(1));

    if (run.signedCount > 0)
        return 0;
    return openWindow(run);
}
