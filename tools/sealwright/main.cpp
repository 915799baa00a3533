// Sealwright: writes the signature areas of plug-in files in one batch.
// The key file and URL arguments are checked and handed to the window; no
// key is used, since the area holds an unkeyed digest of the file. With
// "-p version" it signs program packages instead: the key file's Ed25519
// key signs a statement of each package's name, version and digest, which
// goes into a file beside it named as the package with ".sig" appended.
// There is no public key URL then.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <QSaveFile>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AppMessageBox.h"
#include "AppPluginVersion.h"
#include "LibrarySuffix.h"
#include "PackageStatement.h"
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
    // Set by -p: program packages of this version are signed.
    QString packageVersion;
    // The current error was printed already, on the package's own line.
    bool errorPrinted = false;
    int signedCount = 0;
    QTextStream out{stdout};
};

// Only a version the program writes the same way is one it can announce:
// it compares the statement with the announced number in that form.
bool isProgramVersion(const QString& text)
{
    const int number = AppVersionFromString(text);
    return number > 0 && AppVersionToString(number) == text;
}

// Returns an exit code when the run ends here, else -1.
int parseSwitches(Run& run)
{
    while (run.args.size() > 1 && run.args.at(1).startsWith(QLatin1Char('-'))) {
        const QString sw = run.args.takeAt(1);
        if (sw == QLatin1String("-?") || sw == QLatin1String("-h") || sw == QLatin1String("--help")) {
            run.out << "Usage: Sealwright [switches] privatekeyfile publickeyurl filespec(s)" << Qt::endl;
            run.out << "       Sealwright [switches] -p version privatekeyfile package(s)" << Qt::endl;
            run.out << " -?, -h, --help show this text" << Qt::endl;
            run.out << " -c change directory to where Sealwright is located" << Qt::endl;
            run.out << " -p version sign program packages of that version with the Ed25519 key in" << Qt::endl;
            run.out << "    privatekeyfile (PEM or DER, unencrypted; no publickeyurl); each package gets" << Qt::endl;
            run.out << "    a .sig file beside it. The last number in the package's name after a \"-\"" << Qt::endl;
            run.out << "    (Vistrum-38.zip) must be the version's (0.0.38: 38), or the name spells the" << Qt::endl;
            run.out << "    version there (Vistrum-0.0.38.zip)." << Qt::endl;
            run.out << "    version: major.minor.patch as the program shows it, minor and" << Qt::endl;
            run.out << "    patch 0-99 without leading zeros, such as 0.0.38 (the feed announces that" << Qt::endl;
            run.out << "    one as r=\"38\"). A package's file name must be the last part of the" << Qt::endl;
            run.out << "    address the feed announces for it." << Qt::endl;
            return 0;
        }
        if (sw == QLatin1String("-c"))
            QDir::setCurrent(QCoreApplication::applicationDirPath());
        if (sw == QLatin1String("-p")) {
            run.packageVersion = run.args.size() > 1 ? run.args.takeAt(1) : QString();
            if (!isProgramVersion(run.packageVersion)) {
                run.out << "Invalid package version: \"" << run.packageVersion
                        << "\"; expected major.minor.patch as the program shows it, such as 0.0.38" << Qt::endl;
                return 1;
            }
        }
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
    if (!run.packageVersion.isEmpty())
        return ArgResult::Continue;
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

    run.errorPrinted = false;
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

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Never asks for a pass phrase: an unattended run must not wait at a
// terminal prompt.
int noPassphrase(char*, int, int, void*)
{
    return -1;
}

// The Ed25519 private key of a PEM or DER key file; null when it holds none
// (*encrypted set when it holds one under a pass phrase).
Key readPrivateKey(const QString& path, bool* encrypted)
{
    Key key(nullptr, &EVP_PKEY_free);
    *encrypted = false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return key;
    const QByteArray data = f.read(64 * 1024);
    *encrypted = data.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || data.contains("Proc-Type: 4,ENCRYPTED");
    if (*encrypted)
        return key;
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(data.constData(), data.size()), &BIO_free);
    key.reset(PEM_read_bio_PrivateKey(pem.get(), nullptr, &noPassphrase, nullptr));
    if (!key) {
        std::unique_ptr<BIO, decltype(&BIO_free)> der(BIO_new_mem_buf(data.constData(), data.size()), &BIO_free);
        key.reset(d2i_PrivateKey_bio(der.get(), nullptr));
    }
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

// The program takes a package only under the name its feed announces,
// $ID-$REV filled with the version's number: a name that says another
// version ("Vistrum-38.zip" signed as 0.0.39) is a package it refuses.
// An id may hold "-" and digits itself ("My-Tool-38.zip", "Tool-2-38.zip")
// and a name may end in an architecture ("Vistrum-10203-linux64.run"): what
// the name says is the last part after a "-" that is a number or a version
// spelt out whole, its suffixes (".zip", ".tar.gz") left aside. A number
// counts by its value ("038" is 38). Empty when the name agrees (or says
// none); else why not.
QString nameDisagreement(const QString& name, const QString& version)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    static const QRegularExpression suffix(QStringLiteral("\\.[^.]*[^0-9.][^.]*$"));
    QString stem = name;
    for (QRegularExpressionMatch m; (m = suffix.match(stem)).hasMatch();)
        stem.truncate(m.capturedStart());
    QStringList parts = stem.split(QLatin1Char('-'));
    parts.removeFirst();
    QString says;
    for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
        if (wholeNumber.match(*part).hasMatch()) {
            says = *part;
            break;
        }
    }
    if (says.isEmpty())
        return QString();
    const int number = AppVersionFromString(version);
    bool isNumber = false;
    const qulonglong value = says.toULongLong(&isNumber);
    if (says.contains(QLatin1Char('.')) ? says == version : isNumber && value == qulonglong(number))
        return QString();
    return QStringLiteral("the name says %1 where version %2 is announced as %3 (r=\"%3\"): the program would refuse it")
        .arg(says, version)
        .arg(number);
}

// Empty when the package's signature file was written; else why not.
QString writePackageSignature(EVP_PKEY* key, const QString& path, const QString& version)
{
    QFile package(path);
    if (!package.open(QIODevice::ReadOnly))
        return QStringLiteral("failed to open %1 for read").arg(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&package))
        return QStringLiteral("failed to read %1").arg(path);
    PackageStatement statement;
    statement.name = QFileInfo(path).fileName();
    statement.version = version;
    statement.sha256 = hash.result();
    if (!PackageStatement::isFileName(statement.name))
        return QStringLiteral("unusable file name");
    const QString disagreement = nameDisagreement(statement.name, version);
    if (!disagreement.isEmpty())
        return disagreement;
    const QByteArray text = statement.text();
    unsigned char sig[64];
    size_t length = sizeof sig;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(ctx.get(), sig, &length, reinterpret_cast<const unsigned char*>(text.constData()),
                          size_t(text.size())) != 1)
        return QStringLiteral("signing failed");
    QSaveFile out(path + QStringLiteral(".sig"));
    const QByteArray file = statement.file(QByteArray(reinterpret_cast<const char*>(sig), int(length)));
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit())
        return QStringLiteral("failed to write %1: %2").arg(out.fileName(), out.errorString());
    return QString();
}

// Signs every package the argument names (a file, or a wildcard in its
// last part); signature files themselves are left out.
void signMatchingPackages(Run& run, EVP_PKEY* key, const QString& argument)
{
    const QFileInfo fi(argument);
    const QDir dir(fi.absolutePath());
    const QRegularExpression pattern = wildcard(fi.fileName());
    const QStringList entries = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    bool matched = false;
    for (const QString& name : entries) {
        if (!pattern.match(name).hasMatch() || name.endsWith(QLatin1String(".sig")))
            continue;
        matched = true;
        const QString path = dir.filePath(name);
        run.out << QFileInfo(path).canonicalFilePath() << ": ";
        const QString problem = writePackageSignature(key, path, run.packageVersion);
        if (problem.isEmpty()) {
            run.error.clear();
            run.errorPrinted = false;
            ++run.signedCount;
            run.out << "OK";
        } else {
            run.error = QStringLiteral("Can't sign package\n%1").arg(problem);
            run.errorPrinted = true;
            run.out << run.error;
        }
        run.out << Qt::endl;
    }
    // Said, since a mistyped name would otherwise publish nothing silently.
    if (!matched)
        run.out << "No package matches: " << argument << Qt::endl;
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
        if (!run.error.isEmpty() && !run.errorPrinted)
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

    if (!run.packageVersion.isEmpty()) {
        bool encrypted = false;
        const Key key = readPrivateKey(run.privateKeyFile, &encrypted);
        if (encrypted) {
            run.out << "The private key in " << run.privateKeyFile
                    << " is encrypted; Sealwright takes an unencrypted key (openssl pkey -in "
                    << run.privateKeyFile << " -out plain.pem writes one)" << Qt::endl;
            return 1;
        }
        if (!key) {
            run.out << "No Ed25519 private key in:" << run.privateKeyFile << Qt::endl;
            return 1;
        }
        while (run.args.size() > 1)
            signMatchingPackages(run, key.get(), run.args.takeAt(1));
    }
    while (run.args.size() > 1)
        signMatchingFiles(run, run.args.takeAt(1));

    if (run.signedCount > 0)
        return 0;
    return openWindow(run);
}
