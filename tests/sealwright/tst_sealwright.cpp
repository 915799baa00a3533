// Sealwright's command line, run as a real process on real plug-in files.
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "AppPluginVersion.h"
#include "PackageStatement.h"
#include "PluginInfo.h"
#include "UpdateSignature.h"

namespace {

// A file that cannot be opened gives a null string, so a caller that looks for text in it fails
// its check.
QString readAllText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Stands for the public key URL in the plug-in runs. packageMatchingNothing passes it where a
// package name belongs, to play the misplaced address.
const QString kUrl = QStringLiteral("https://keys.example/public.pem");

// The defaults describe a run that never finished: exit code -1 and no text. run() uses -2 for a
// process that ended abnormally, so negative values never come from an orderly exit.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// Qt Test calls the private slots as tests in their declared order and feeds each one the rows of
// the slot with the same name plus "_data". The helpers stand under plain "private", which keeps
// them from being run as tests.
class tst_sealwright : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void usage_data();
    void usage();
    void argumentErrors_data();
    void argumentErrors();
    void nothingToSign_data();
    void nothingToSign();
    void folderArgument();
    void namesAndPatterns_data();
    void namesAndPatterns();
    void missingAreaThenGoodFile();
    void everyFileLacksArea();
    void writeFailureIsNoSuccess();
    void changeToProgramFolder();
    void switchAfterKeyIsPositional();
    void signsProgramPackage();
    void packageKeyErrors_data();
    void packageKeyErrors();
    void packageVersions_data();
    void packageVersions();
    void packageMatchingNothing();
    void packageNameAndVersion_data();
    void packageNameAndVersion();
    void encryptedKeyRefused();

private:
    QByteArray writeEd25519Key(const QString& path, const char* passphrase = nullptr);
    Result run(const QStringList& args, const QString& workDir = QString());
    QString makeBlankPlugin(const QString& name);
    QString makeNoAreaPlugin(const QString& name);
    int stateOf(const QString& path);
    // Replaced before every test and every data row, so no file made by one row can be matched by
    // a pattern in the next.
    QScopedPointer<QTemporaryDir> dir;
    // Absolute path of key.pem inside dir. Most tests pass the relative name instead, which works
    // because run() starts the program in that folder.
    QString key;
};

// A failure here makes Qt Test skip all the tests, so a missing Sealwright binary shows up as one
// clear failure and not as a row of runs that return -1.
void tst_sealwright::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Sealwright"));
    QVERIFY(QFileInfo::exists(QStringLiteral(VX_BIN_DIR "/Sealwright")));
}

void tst_sealwright::init()
{
    // Resetting the pointer deletes the previous QTemporaryDir, whose destructor removes its
    // folder with everything in it.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    key = dir->filePath(QStringLiteral("key.pem"));
    QFile k(key);
    QVERIFY(k.open(QIODevice::WriteOnly));
    // The content is deliberately no real key. The plug-in runs still have to succeed with it,
    // while the "no Ed25519 key" row of packageKeyErrors needs -p to refuse it.
    k.write("placeholder\n");
}

// Starts the program directly, without a shell, so patterns such as "plu*" reach it unexpanded and
// its own matching is what gets tested. An empty workDir means the temporary folder, where
// relative names like "key.pem" resolve.
Result tst_sealwright::run(const QStringList& args, const QString& workDir)
{
    QProcess p;
    p.setWorkingDirectory(workDir.isEmpty() ? dir->path() : workDir);
    p.start(QStringLiteral(VX_BIN_DIR "/Sealwright"), args);
    Result r;
    // This is false both when the program fails to start and when it runs longer than 60 seconds.
    // Either way the caller gets the default -1, which fails a check for 0, for 1 and for "greater
    // than 0".
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process to end, since a QProcess should not be destroyed while its
        // process is still running.
        p.waitForFinished();
        return r;
    }
    // exitCode() means nothing after a crash, so -2 takes its place. This is why tests that expect
    // a failure ask for a value above 0: a crash or a timeout must not pass as a reported error.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A copy of the built test plug-in with a blank area.
QString tst_sealwright::makeBlankPlugin(const QString& name)
{
    const QString path = dir->filePath(name);
    // QFile::copy does not overwrite, so an older file of that name has to go first.
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so"), path))
        return QString();
    // The copy takes over the permissions of the built plug-in. The owner needs write access here,
    // both for the blank area written below and for the signature Sealwright writes later.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    PluginInfo info;
    // Both calls return an error text that is empty on success. read() has to come first, as it
    // tells info which file to work on; if it fails, the write is not tried. Callers must check
    // for the empty path returned on failure.
    if (!info.read(QFileInfo(path)).isEmpty() || !info.writeBlankSignature().isEmpty())
        return QString();
    return path;
}

// A file with a description but no signature area.
QString tst_sealwright::makeNoAreaPlugin(const QString& name)
{
    const QString path = dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The description makes the program take this file for a plug-in, so it fails later, at the
    // missing signature area, and gets a line in the output. A file without a description, like
    // junk.so in folderArgument, is passed over silently.
    f.write("<?xml version=\"1.0\"?><vistrumplugin><id>NoArea</id><rev>3</rev></vistrumplugin>");
    return path;
}

// Reads the file afresh, so the result shows what is on disk after a run and not what the program
// claimed. An unreadable plug-in gives -1, which makes a comparison with the expected state fail.
int tst_sealwright::stateOf(const QString& path)
{
    PluginInfo info;
    if (!info.read(QFileInfo(path)).isEmpty())
        return -1;
    info.verify();
    return info.signatureState();
}

// Each row asks for help in a different place among the switches. The other arguments are wrong on
// purpose, such as a key file that does not exist: help has to win before any of them is checked.
void tst_sealwright::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("-?") << QStringList{ "-?" };
    QTest::newRow("-? among switches") << QStringList{ "-x", "-c", "-?", "nokey", "bad url" };
    QTest::newRow("-? before positionals") << QStringList{ "-?", "missing-key-file" };
    QTest::newRow("-h") << QStringList{ "-h" };
    QTest::newRow("--help") << QStringList{ "--help" };
    QTest::newRow("--help before positionals") << QStringList{ "--help", "key.pem", kUrl };
}

void tst_sealwright::usage()
{
    QFETCH(QStringList, args);
    const Result r = run(args);
    QCOMPARE(r.exitCode, 0);
    // The whole text is compared, so a change to the program's help, even in its spacing, has to
    // be made here as well.
    QCOMPARE(r.out,
             QStringLiteral("Usage: Sealwright [switches] privatekeyfile publickeyurl filespec(s)\n"
                            "       Sealwright [switches] -p version privatekeyfile package(s)\n"
                            " -?, -h, --help show this text\n"
                            " -c change directory to where Sealwright is located\n"
                            " -p version sign program packages of that version with the Ed25519 key in\n"
                            "    privatekeyfile (PEM or DER, unencrypted; no publickeyurl); each package gets\n"
                            "    a .sig file beside it. The last number in the package's name after a \"-\"\n"
                            "    (Vistrum-38.zip) must be the version's (0.0.38: 38), or the name spells the\n"
                            "    version there (Vistrum-0.0.38.zip).\n"
                            "    version: major.minor.patch as the program shows it, minor and\n"
                            "    patch 0-99 without leading zeros, such as 0.0.38 (the feed announces that\n"
                            "    one as r=\"38\"). A package's file name must be the last part of the\n"
                            "    address the feed announces for it.\n"));
}

void tst_sealwright::argumentErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");
    QTest::newRow("missing key file") << QStringList{ "no-such.pem", kUrl, "x.so" }
                                      << "Private key file does not exist:no-such.pem\n";
    // An unknown switch is skipped without a message, and the next argument is taken as the key
    // file.
    QTest::newRow("missing key file, ignored switch") << QStringList{ "-q", "no-such.pem" }
                                                      << "Private key file does not exist:no-such.pem\n";
    // The bracket of the IPv6 host is never closed, so the URL cannot be parsed. key.pem exists,
    // from init(), which lets the run get past the key check to this one.
    QTest::newRow("invalid url") << QStringList{ "key.pem", "http://[::1", "x.so" }
                                 << "Invalid public key URL:http://[::1\n";
    // An empty URL that is given is an error, unlike a URL left out, which nothingToSign covers
    // with its "only the key file" row.
    QTest::newRow("empty url") << QStringList{ "key.pem", "" } << "Invalid public key URL:\n";
}

void tst_sealwright::argumentErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    const Result r = run(args);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, output);
}

void tst_sealwright::nothingToSign_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList{};
    QTest::newRow("only the key file") << QStringList{ "key.pem" };
    QTest::newRow("key file and url") << QStringList{ "key.pem", kUrl };
    // With key and URL in order, a pattern without a match has to end like a call that names no
    // files at all.
    QTest::newRow("pattern matching nothing") << QStringList{ "key.pem", kUrl, "nothing*" };
}

void tst_sealwright::nothingToSign()
{
    // Where the window would open there is no screen here: the run ends
    // with an error instead of waiting, and never as a success.
    QFETCH(QStringList, args);
    const Result r = run(args);
    QVERIFY(r.exitCode > 0);
    // Standard output carries the lines about single files, so with no file handled it has to stay
    // empty. The reason goes to standard error.
    QCOMPARE(r.out, QString());
    QVERIFY(!r.err.contains(QLatin1String("Command line processing error")));
    QVERIFY(r.err.contains(QLatin1String("nothing was signed")));
}

void tst_sealwright::folderArgument()
{
    const QString a = makeBlankPlugin(QStringLiteral("a.so"));
    // The capital B tests the sort order: by character code "B.so" would come before "a.so", while
    // the output must list a.so first.
    const QString b = makeBlankPlugin(QStringLiteral("B.so"));
    // Neither "c.SO" nor "d.so.1" ends in exactly ".so", so a folder argument must leave both
    // alone. Their areas are checked to be still blank after the run.
    const QString upper = makeBlankPlugin(QStringLiteral("c.SO"));
    const QString other = makeBlankPlugin(QStringLiteral("d.so.1"));
    QVERIFY(!a.isEmpty() && !b.isEmpty() && !upper.isEmpty() && !other.isEmpty());
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sub.so"))); // an entry that is no plug-in file
    QFile junk(dir->filePath(QStringLiteral("junk.so")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a plug-in");
    junk.close();

    const Result r = run({ QStringLiteral("key.pem"), kUrl, dir->path() });
    QCOMPARE(r.exitCode, 0);
    // Sorted by name ignoring case; files without a description are skipped.
    QCOMPARE(r.out, QFileInfo(a).canonicalFilePath() + QStringLiteral(": OK\n") + QFileInfo(b).canonicalFilePath()
                        + QStringLiteral(": OK\n"));
    QCOMPARE(stateOf(a), int(PluginInfo::Verified));
    QCOMPARE(stateOf(b), int(PluginInfo::Verified));
    QCOMPARE(stateOf(upper), int(PluginInfo::BlankSignature));
    QCOMPARE(stateOf(other), int(PluginInfo::BlankSignature));

    // Signing again rebuilds the same area.
    QFile fa(a);
    // The first signed content is kept and the file is closed before the second run, so that
    // opening it again reads from the start what that run wrote. Equal bytes show that a repeated
    // signing neither grows nor shifts the area.
    QVERIFY(fa.open(QIODevice::ReadOnly));
    const QByteArray before = fa.readAll();
    fa.close();
    QCOMPARE(run({ QStringLiteral("key.pem"), kUrl, a }).exitCode, 0);
    QVERIFY(fa.open(QIODevice::ReadOnly));
    QCOMPARE(fa.readAll(), before);
}

void tst_sealwright::namesAndPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("signedNames");
    QTest::newRow("plain name") << "plug.so" << QStringList{ "plug.so" };
    QTest::newRow("name without suffix") << "plug" << QStringList{ "plug.so" };
    // A name without a suffix does not stop at the exact match: the file with ".so" added is
    // signed too, after it.
    QTest::newRow("name and name.so both exist") << "plugx" << QStringList{ "plugx", "plugx.so" };
    QTest::newRow("star pattern") << "plu*" << QStringList{ "plug.so", "plugx", "plugx.so" };
    // The question mark stands for exactly one character. "plug.so" has none at that place and
    // "plugx" lacks the suffix, which leaves "plugx.so".
    QTest::newRow("question mark") << "plug?.so" << QStringList{ "plugx.so" };
    QTest::newRow("bracket set") << "plug[x].so" << QStringList{ "plugx.so" };
    // The empty list also sets the expected exit code: namesAndPatterns then wants no output and a
    // failing run.
    QTest::newRow("pattern is case-sensitive") << "PLU*" << QStringList{};
}

void tst_sealwright::namesAndPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, signedNames);
    const QStringList all{ "plug.so", "plugx", "plugx.so" };
    // All three files exist for every row, so a pattern that matches too much is caught by a file
    // that should have stayed blank.
    for (const QString& n : all)
        QVERIFY(!makeBlankPlugin(n).isEmpty());

    const Result r = run({ QStringLiteral("key.pem"), kUrl, dir->filePath(pattern) });
    QString expected;
    // signedNames has to be listed in the order the program reports the files, because the output
    // is compared as one text.
    for (const QString& n : signedNames)
        expected += QFileInfo(dir->filePath(n)).canonicalFilePath() + QStringLiteral(": OK\n");
    QCOMPARE(r.out, expected);
    QCOMPARE(r.exitCode == 0, !signedNames.isEmpty());
    for (const QString& n : all)
        QCOMPARE(stateOf(dir->filePath(n)),
                 int(signedNames.contains(n) ? PluginInfo::Verified : PluginInfo::BlankSignature));
}

// One file that cannot be signed must not stop the run: it gets its reason on its own lines, the
// next file is still signed, and one success is enough for exit code 0. The names are chosen so
// that the bad file comes first.
void tst_sealwright::missingAreaThenGoodFile()
{
    const QString first = makeNoAreaPlugin(QStringLiteral("a_noarea.so"));
    const QString second = makeBlankPlugin(QStringLiteral("b_good.so"));
    const Result r = run({ QStringLiteral("key.pem"), kUrl, dir->filePath(QStringLiteral("*.so")) });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QFileInfo(first).canonicalFilePath()
                        + QStringLiteral(": Can't build signature.\nsignature location unknown\n")
                        + QFileInfo(second).canonicalFilePath() + QStringLiteral(": OK\n"));
}

void tst_sealwright::everyFileLacksArea()
{
    const QString first = makeNoAreaPlugin(QStringLiteral("one.so"));
    const QString second = makeNoAreaPlugin(QStringLiteral("two.so"));
    const Result r = run({ QStringLiteral("key.pem"), kUrl, dir->path() });
    QVERIFY(r.exitCode > 0);
    QCOMPARE(r.out, QFileInfo(first).canonicalFilePath()
                        + QStringLiteral(": Can't build signature.\nsignature location unknown\n")
                        + QFileInfo(second).canonicalFilePath()
                        + QStringLiteral(": Can't build signature.\nsignature location unknown\n"));
    // When no file could be signed, the reason is repeated on standard error under a heading. Just
    // the start is compared, which leaves open what follows it.
    QVERIFY(r.err.startsWith(
        QStringLiteral("Command line processing error:\nCan't build signature.\nsignature location unknown\n")));
}

void tst_sealwright::writeFailureIsNoSuccess()
{
    // A file whose area cannot be written is reported and the run fails.
    const QString path = makeBlankPlugin(QStringLiteral("ro.so"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // For root, mode bits do not stop a write; the immutable flag does.
    bool immutable = false;
    // Opening for read and write succeeds here if the mode bits do not bind this user. In that
    // case the immutable flag is tried.
    QFile probe(path);
    if (probe.open(QIODevice::ReadWrite)) {
        probe.close();
        immutable = QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), path }) == 0;
        // Probing again shows whether the flag really holds, as some file systems or containers
        // may not honour it. Without an unwritable file the test would prove nothing, so it is
        // skipped.
        if (!immutable || probe.open(QIODevice::ReadWrite)) {
            // The flag has to be cleared before QSKIP, which returns at once; an immutable file
            // could not be deleted together with the temporary folder.
            if (immutable)
                QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), path });
            QSKIP("cannot make a file unwritable for this user");
        }
    }
    const Result r = run({ QStringLiteral("key.pem"), kUrl, path });
    // This comes before the checks because a failed QVERIFY or QCOMPARE leaves the function, and
    // the flag would then stay on the file.
    if (immutable)
        QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), path });
    QVERIFY(r.exitCode > 0);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QCOMPARE(r.out, canonical + QStringLiteral(": Can't write signature to library\nfailed to open %1 for read/write\n")
                                    .arg(canonical));
    QCOMPARE(stateOf(path), int(PluginInfo::BlankSignature));
}

void tst_sealwright::changeToProgramFolder()
{
    // "-c": relative paths are taken from the program's folder.
    const QString path = makeBlankPlugin(QStringLiteral("rel.so"));
    const QDir bin(QStringLiteral(VX_BIN_DIR));
    // Both paths are written as seen from the program's folder, so they lead to the right files
    // just when that folder is the current one.
    const QString relKey = bin.relativeFilePath(key);
    const QString relFile = bin.relativeFilePath(path);
    // Deeper than the program folder, so the relative paths miss from here.
    QTemporaryDir elsewhereRoot;
    const QString elsewhere = elsewhereRoot.filePath(QStringLiteral("a/b/c/d/e/f/g"));
    QVERIFY(QDir().mkpath(elsewhere));
    // The run without "-c" is the control: it shows that the paths really miss from here, so the
    // success of the next run can be put down to the switch.
    const Result miss = run({ relKey, kUrl, relFile }, elsewhere);
    QCOMPARE(miss.exitCode, 1);
    QVERIFY(miss.out.startsWith(QLatin1String("Private key file does not exist:")));
    const Result r = run({ QStringLiteral("-c"), relKey, kUrl, relFile }, elsewhere);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QFileInfo(path).canonicalFilePath() + QStringLiteral(": OK\n"));
    QCOMPARE(stateOf(path), int(PluginInfo::Verified));
}

void tst_sealwright::switchAfterKeyIsPositional()
{
    // Switches count only before the first positional argument: here "-?"
    // is the public key URL and the file is signed.
    const QString path = makeBlankPlugin(QStringLiteral("sw.so"));
    const Result r = run({ QStringLiteral("key.pem"), QStringLiteral("-?"), path });
    QCOMPARE(r.exitCode, 0);
    // The exit code alone would not tell the two readings apart, since showing the help also ends
    // with 0. The output and its OK line do.
    QCOMPARE(r.out, QFileInfo(path).canonicalFilePath() + QStringLiteral(": OK\n"));
}

// A fresh Ed25519 key written as PEM; returns its raw public key.
QByteArray tst_sealwright::writeEd25519Key(const QString& path, const char* passphrase)
{
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // A raw Ed25519 public key is 32 bytes long. length goes in as the buffer's size and comes
    // back as the number of bytes written.
    unsigned char raw[32];
    size_t length = sizeof raw;
    // Stays empty if the key could not be made or read, so callers check the returned size before
    // relying on the file.
    QByteArray pub;
    if (pkey && EVP_PKEY_get_raw_public_key(pkey, raw, &length) == 1)
        pub = QByteArray(reinterpret_cast<const char*>(raw), int(length));
    BIO* bio = BIO_new(BIO_s_mem());
    if (passphrase)
        PEM_write_bio_PKCS8PrivateKey(bio, pkey, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>(passphrase));
    else
        PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // data points into the BIO's own memory and is not a copy, so the BIO may be freed only after
    // the bytes are written.
    const long n = BIO_get_mem_data(bio, &data);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data, n);
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    return pub;
}

// -p signs each named package: its .sig is a statement of its name, the
// version given and its digest, which the program's check takes for that
// package and version only.
void tst_sealwright::signsProgramPackage()
{
    const QString keyFile = dir->filePath(QStringLiteral("update.pem"));
    const QByteArray pub = writeEd25519Key(keyFile);
    QCOMPARE(pub.size(), 32);
    const QString package = dir->filePath(QStringLiteral("Vistrum-0.0.38.zip"));
    // 3 << 20 is 3,145,728 bytes, and "end" makes it 3,145,731. The odd tail matters: if the
    // program hashed the file in blocks and lost the last part, its digest would differ from the
    // one computed below.
    QByteArray bytes(3 << 20, 'v');
    bytes.append("end");
    QFile f(package);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // Packages may be given as a pattern too. It is relative, so it is matched in the temporary
    // folder where run() starts the program.
    const Result r = run({"-p", "0.0.38", "update.pem", "Vistrum-*.zip"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QFileInfo(package).canonicalFilePath() + QStringLiteral(": OK\n"));
    QFile sig(package + QStringLiteral(".sig"));
    QVERIFY(sig.open(QIODevice::ReadOnly));
    const QByteArray signature = sig.readAll();
    // The package is over 3 MB, so the small size shows that the .sig carries a statement about it
    // and not its content.
    QVERIFY(signature.size() < 4096);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // The checks below run in this process, not in Sealwright, and have to use the public half of
    // the key just made. It is cleared at the end so that later tests do not inherit it.
    UpdateSignature::setPublicKeyForTests(pub);
    // An empty text means accepted. Each of the three calls that follow changes one value, first
    // the version, then the name, then the digest, so each refusal can be traced to that value
    // alone.
    QCOMPARE(UpdateSignature::checkPackage(signature, "Vistrum-0.0.38.zip", "0.0.38", digest), QString());
    QVERIFY(!UpdateSignature::checkPackage(signature, "Vistrum-0.0.38.zip", "0.0.39", digest).isEmpty());
    QVERIFY(!UpdateSignature::checkPackage(signature, "Vistrum-0.0.39.zip", "0.0.38", digest).isEmpty());
    QVERIFY(!UpdateSignature::checkPackage(signature, "Vistrum-0.0.38.zip", "0.0.38",
                                           QCryptographicHash::hash("other", QCryptographicHash::Sha256)).isEmpty());
    // Not a signature over the package's bytes: the plug-in check refuses it.
    QVERIFY(!UpdateSignature::check(bytes, signature).isEmpty());
    UpdateSignature::clearPublicKeyForTests();
}

void tst_sealwright::packageKeyErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");
    // pkg.zip does not exist either, yet the message is about the key: the key is read before
    // packages are looked for.
    QTest::newRow("no Ed25519 key") << QStringList{"-p", "0.0.38", "key.pem", "pkg.zip"}
                                    << "No Ed25519 private key in:key.pem\n";
    // A "-p" with nothing after it counts as an empty version, which the message shows as a pair
    // of quotes.
    QTest::newRow("no version") << QStringList{"-p"}
                                << "Invalid package version: \"\"; expected major.minor.patch as the program "
                                   "shows it, such as 0.0.38\n";
}

void tst_sealwright::packageKeyErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    const Result r = run(args);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, output);
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("pkg.zip.sig"))));
}

// Only a version text that the program writes back the same way is
// signed: the program compares the statement with the announced number in
// that form, so any other spelling would be a package it refuses.
void tst_sealwright::packageVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0.0.38") << "0.0.38" << true;
    QTest::newRow("1.2.3") << "1.2.3" << true;
    QTest::newRow("38") << "38" << false;
    QTest::newRow("trailing blank") << "0.0.38 " << false;
    QTest::newRow("path") << "../x" << false;
    QTest::newRow("leading zero") << "0.0.038" << false;
    QTest::newRow("four parts") << "1.2.3.4" << false;
    QTest::newRow("word") << "banana" << false;
    QTest::newRow("dashes") << "0-0-38" << false;
    // Well formed with three parts in range, but still no version that can be signed.
    QTest::newRow("zero") << "0.0.0" << false;
    // The announced number gives minor and patch two digits each: 1.2.3 becomes 10203. A minor of
    // 100 would spill into the major, making 0.100.0 the same 10000 as 1.0.0.
    QTest::newRow("part above 99") << "0.100.0" << false;
}

void tst_sealwright::packageVersions()
{
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    QVERIFY(!writeEd25519Key(dir->filePath(QStringLiteral("update.pem"))).isEmpty());
    // Named for the version, as the feed's address names it.
    const QString name = accepted ? QStringLiteral("Vistrum-%1.zip").arg(AppVersionFromString(version))
                                  : QStringLiteral("Vistrum-38.zip");
    const QString package = dir->filePath(name);
    QFile f(package);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("package");
    f.close();
    const Result r = run({"-p", version, "update.pem", name});
    const QString sig = package + QStringLiteral(".sig");
    if (accepted) {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QFileInfo(package).canonicalFilePath() + QStringLiteral(": OK\n"));
        QVERIFY(QFile(sig).open(QIODevice::ReadOnly));
        PackageStatement statement;
        QByteArray signature;
        QFile sigFile(sig);
        QVERIFY(sigFile.open(QIODevice::ReadOnly));
        // The statement is parsed back out of the .sig to show that the version was stored exactly
        // as typed on the command line.
        QVERIFY(statement.read(sigFile.readAll(), &signature));
        QCOMPARE(statement.version, version);
    } else {
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QStringLiteral("Invalid package version: \"%1\"; expected major.minor.patch as the program "
                                       "shows it, such as 0.0.38\n")
                            .arg(version));
        QVERIFY(!QFileInfo::exists(sig));
    }
}

// A package name that matches no file is said, so that a mistyped name (or
// an address left where the packages follow) does not pass unnoticed.
void tst_sealwright::packageMatchingNothing()
{
    QVERIFY(!writeEd25519Key(dir->filePath(QStringLiteral("update.pem"))).isEmpty());
    QFile f(dir->filePath(QStringLiteral("Vistrum-38.zip")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("package");
    f.close();
    // The URL stands where the first package belongs, since -p takes no public key URL. It is
    // reported as matching nothing, and the run goes on to sign the real package and ends with 0.
    const Result r = run({"-p", "0.0.38", "update.pem", kUrl, "Vistrum-38.zip"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("No package matches: %1\n%2: OK\n")
                        .arg(kUrl, QFileInfo(f.fileName()).canonicalFilePath()));
}

void tst_sealwright::packageNameAndVersion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("refusal"); // empty when signed
    QTest::newRow("number agrees") << "Vistrum-38.zip" << "0.0.38" << QString();
    QTest::newRow("version spelt") << "Vistrum-0.0.38.zip" << "0.0.38" << QString();
    // The digits in "linux64" do not count because they do not directly follow a dash. The last
    // number that does is 10203, which is 1 * 10000 + 2 * 100 + 3.
    QTest::newRow("with arch") << "Vistrum-10203-linux64.run" << "1.2.3" << QString();
    // A name without a number after a dash says nothing about the version, so there is nothing to
    // contradict and the package is signed.
    QTest::newRow("no number") << "VistrumSetup.zip" << "0.0.38" << QString();
    QTest::newRow("id with a dash") << "My-Tool-38.zip" << "0.0.38" << QString();
    QTest::newRow("id with a dash, another version's number")
        << "My-Tool-38.zip" << "0.0.39"
        << "the name says 38 where version 0.0.39 is announced as 39 (r=\"39\"): the program would refuse it";
    QTest::newRow("with arch, another version's number")
        << "Vistrum-10203-linux64.run" << "1.2.4"
        << "the name says 10203 where version 1.2.4 is announced as 10204 (r=\"10204\"): the program would refuse it";
    // Two numbers follow a dash here, 2 and 38. The last one is compared; taking the first would
    // refuse a correct name.
    QTest::newRow("id with a dash and a digit") << "Tool-2-38.zip" << "0.0.38" << QString();
    QTest::newRow("id with a dash and a digit, another version's number")
        << "Tool-2-38.zip" << "0.0.39"
        << "the name says 38 where version 0.0.39 is announced as 39 (r=\"39\"): the program would refuse it";
    // The name's number is compared by value, so 038 agrees with 38, although "0.0.038" is refused
    // as a version on the command line.
    QTest::newRow("number with a leading zero") << "Vistrum-038.zip" << "0.0.38" << QString();
    // The value is too large for a 32-bit integer. It has to be refused, not cut down to the 38
    // inside it, and the message repeats the digits just as the name has them.
    QTest::newRow("number past any version")
        << "Vistrum-000000000000000000000038000000000000.zip" << "0.0.38"
        << "the name says 000000000000000000000038000000000000 where version 0.0.38 is announced as 38 (r=\"38\"): "
           "the program would refuse it";
    // The dots of ".tar.gz" follow the version directly, and the reading has to stop after the 38.
    QTest::newRow("version spelt, two suffixes") << "Vistrum-0.0.38.tar.gz" << "0.0.38" << QString();
    QTest::newRow("another version's number")
        << "Vistrum-38.zip" << "0.0.39"
        << "the name says 38 where version 0.0.39 is announced as 39 (r=\"39\"): the program would refuse it";
    QTest::newRow("another version spelt")
        << "Vistrum-0.0.38.zip" << "0.0.39"
        << "the name says 0.0.38 where version 0.0.39 is announced as 39 (r=\"39\"): the program would refuse it";
}

// The program takes a package only under the name its feed's address gives
// the announced version: a name whose number is another version's is
// refused with the reason, and nothing is signed.
void tst_sealwright::packageNameAndVersion()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, refusal);
    QVERIFY(!writeEd25519Key(dir->filePath(QStringLiteral("update.pem"))).isEmpty());
    const QString package = dir->filePath(name);
    QFile f(package);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("package");
    f.close();
    const Result r = run({"-p", version, "update.pem", name});
    const QString canonical = QFileInfo(package).canonicalFilePath();
    if (refusal.isEmpty()) {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, canonical + QStringLiteral(": OK\n"));
        QVERIFY(QFileInfo::exists(package + QStringLiteral(".sig")));
    } else {
        QVERIFY(r.exitCode > 0);
        // The reason follows on a line of its own, so refusal holds the bare sentence and the line
        // break is added here.
        QCOMPARE(r.out, canonical + QStringLiteral(": Can't sign package\n") + refusal + QLatin1Char('\n'));
        QVERIFY(r.err.contains(QLatin1String("nothing was signed")));
        // Told once, on the package's line.
        QVERIFY2(!r.err.contains(refusal), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(package + QStringLiteral(".sig")));
    }
}

// A key under a pass phrase is refused with a line, at once: no prompt
// waits for a terminal, and nothing is signed.
void tst_sealwright::encryptedKeyRefused()
{
    QVERIFY(!writeEd25519Key(dir->filePath(QStringLiteral("update.pem")), "secret phrase").isEmpty());
    // Makes sure the key file really is encrypted; otherwise the refusal below could come from
    // some other fault in the file.
    QVERIFY(readAllText(dir->filePath(QStringLiteral("update.pem"))).contains(QLatin1String("ENCRYPTED")));
    QFile f(dir->filePath(QStringLiteral("Vistrum-38.zip")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("package");
    f.close();
    const Result r = run({"-p", "0.0.38", "update.pem", "Vistrum-38.zip"});
    // A program that waited for a pass phrase would run into the 60 second limit of run() and come
    // back as -1, so this comparison also covers the missing prompt.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QStringLiteral("The private key in update.pem is encrypted; Sealwright takes an unencrypted key "
                                   "(openssl pkey -in update.pem -out plain.pem writes one)\n"));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("Vistrum-38.zip.sig"))));
}

// Supplies main(), which creates the application object and runs the test slots. The moc output is
// included after it because a class with Q_OBJECT defined in a .cpp file needs its generated code
// in the same unit.
QTEST_MAIN(tst_sealwright)
#include "tst_sealwright.moc"
