/*
 * Checks how zip archives and their Ed25519 signatures are vetted before an update is unpacked,
 * using archives and key pairs built in memory. The archive tests open bytes through ZipArchive,
 * then ask about names, declared sizes or target paths before extracting into a buffer, so bad
 * input must be turned down with an exact reason. The signature tests install a public key that
 * UpdateSignature holds globally, then compare the text its check returns, where an empty string
 * means accepted. Because that key outlives a test, it is cleared after each run.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "UpdateLimits.h"
#include "UpdateSignature.h"
#include "WebTestKeys.h"
#include "WebTestZip.h"
#include "ZipArchive.h"

// Qt Test finds the private slots through the meta-object and pairs them by name: a slot ending in
// _data fills the table, and the slot without that ending runs once per row. Renaming one of a
// pair without the other breaks the link.
class tst_ZipSignature : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void entryRules_data();
    void entryRules();
    void extractAndSizes();
    void damagedEntry();
    void unpackLimits_data();
    void unpackLimits();
    void entryLargerThanDeclared();
    void notAnArchive_data();
    void notAnArchive();
    void openFromFile();
    void linkedFolderLeaves();
    void signature_data();
    void signature();
    void noKeyBuiltIn();
    void signatureUrl_data();
    void signatureUrl();
};

// Qt Test calls this after every test function and every data row, even a failed one. Without it
// the key set in signature() would still be there when noKeyBuiltIn() expects none.
void tst_ZipSignature::cleanup()
{
    UpdateSignature::clearPublicKeyForTests();
}

void tst_ZipSignature::entryRules_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("makeSub");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("relative"); // where it lands, when allowed
    QTest::newRow("plain") << QByteArray("a.so") << false << false << "" << "a.so";
    QTest::newRow("in existing folder") << QByteArray("sub/b.txt") << false << true << "" << "sub/b.txt";
    // Same name as the row above, but without the folder: a missing folder is a reason to refuse
    // the entry, not something to create on the way.
    QTest::newRow("folder missing") << QByteArray("sub/b.txt") << false << false << "folder does not exist" << "";
    QTest::newRow("dot dot") << QByteArray("../evil.so") << false << false << "name leaves the folder" << "";
    // Steps into sub, back to the target, then one level above it. The folder is created here so
    // that a missing folder cannot be the reason for refusal.
    QTest::newRow("dot dot inside") << QByteArray("sub/../../evil.so") << false << true << "name leaves the folder" << "";
    // The backslash has to count as a separator on every platform, since the row has no platform
    // condition.
    QTest::newRow("backslash dot dot") << QByteArray("..\\evil.so") << false << false << "name leaves the folder" << "";
    QTest::newRow("absolute") << QByteArray("/tmp/evil.so") << false << false << "absolute name" << "";
    QTest::newRow("drive") << QByteArray("C:/evil.so") << false << false << "absolute name" << "";
    QTest::newRow("folder entry") << QByteArray("sub/") << false << true << "folder entry" << "";
    QTest::newRow("link") << QByteArray("a.so") << true << false << "link" << "";
}

void tst_ZipSignature::entryRules()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, link);
    QFETCH(bool, makeSub);
    QFETCH(QString, problem);
    QFETCH(QString, relative);
    QTemporaryDir dir;
    if (makeSub)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ZipEntry e;
    e.name = name;
    e.data = "content";
    e.link = link;
    const QByteArray bytes = makeZip({e});
    QVERIFY(!bytes.isEmpty());
    ZipArchive zip;
    // Opening must succeed even for the forbidden names: a bad entry is reported per entry by
    // targetPath(), not by refusing the whole archive.
    QVERIFY2(zip.openData(bytes), qPrintable(zip.errorString()));
    QCOMPARE(zip.count(), 1);
    QString why;
    const QString target = zip.targetPath(0, dir.path(), &why);
    // For allowed rows the reason must stay empty, so this comparison covers both outcomes.
    QCOMPARE(why, problem);
    if (relative.isEmpty())
        QVERIFY(target.isEmpty());
    else
        QCOMPARE(target, QFileInfo(dir.path()).canonicalFilePath() + QLatin1Char('/') + relative);
}

void tst_ZipSignature::extractAndSizes()
{
    const QByteArray big(300000, 'x');
    const QByteArray bytes = makeZip({{"one.txt", "first", false}, {"two.bin", big, false}});
    ZipArchive zip;
    QVERIFY(zip.openData(bytes));
    QCOMPARE(zip.count(), 2);
    QCOMPARE(zip.name(0), QStringLiteral("one.txt"));
    QCOMPARE(zip.size(1), qint64(big.size()));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(zip.extract(1, &out));
    QCOMPARE(out.data(), big);
    // Index 5 is past the two entries. Out-of-range access must give an empty name, a stated
    // problem and a failed extraction rather than a crash.
    QCOMPARE(zip.name(5), QString());
    QCOMPARE(zip.entryProblem(5), QStringLiteral("unreadable entry"));
    QBuffer none;
    none.open(QIODevice::WriteOnly);
    QVERIFY(!zip.extract(5, &none));
}

void tst_ZipSignature::damagedEntry()
{
    const QByteArray data = "the original content of the entry, long enough to hit";
    const QByteArray bytes = damageEntry(makeZip({{"a.so", data, false}}), data);
    ZipArchive zip;
    // The archive still opens, so the damage has to be noticed while the entry itself is
    // extracted.
    QVERIFY(zip.openData(bytes));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(!zip.extract(0, &out));
    QVERIFY(!zip.errorString().isEmpty());
}

void tst_ZipSignature::unpackLimits_data()
{
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QString>("problem");
    const qint64 MiB = 1 << 20;
    QTest::newRow("1 GiB from a few MB") << QList<qint64>{1024 * MiB} << "unpacks to 1073741824 bytes, more than the limit";
    // One byte over, 67108865, must fail, while the next row at exactly 67108864 passes: the limit
    // is inclusive.
    QTest::newRow("one entry just past") << QList<qint64>{UpdateLimits::PluginEntry + 1} << "more than the limit of 67108864";
    QTest::newRow("one entry at the limit") << QList<qint64>{UpdateLimits::PluginEntry} << "";
    // Each entry is 62914560 bytes and so within the per-entry limit, but the three add up to
    // 188743680, which only the check on the total can catch.
    QTest::newRow("together past") << QList<qint64>{60 * MiB, 60 * MiB, 60 * MiB}
                                   << "the entries unpack to more than the limit of 134217728 bytes";
    // 67108864 + 67108859 + 5 is exactly 134217728, so the total limit is inclusive too, and small
    // entries count towards it.
    QTest::newRow("together at the limit") << QList<qint64>{64 * MiB, 64 * MiB - 5} << ""; // small.txt holds 5
}

// The sizes an archive declares are held against the limits before
// anything is unpacked.
void tst_ZipSignature::unpackLimits()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(QString, problem);
    QList<QPair<QByteArray, qint64>> entries;
    for (int i = 0; i < sizes.size(); ++i)
        entries << qMakePair(QByteArray("zeros") + QByteArray::number(i), sizes.at(i));
    const QByteArray archive = makeZeroBomb(entries, {{"small.txt", "small", false}});
    QVERIFY(!archive.isEmpty());
    // Shift binds tighter than comparison, so this means below 8388608 bytes. It shows that the
    // size of the archive says little about what it unpacks to.
    QVERIFY(archive.size() < 8 << 20);
    ZipArchive zip;
    QVERIFY(zip.openData(archive));
    const QString result = zip.sizeProblem(UpdateLimits::PluginEntry, UpdateLimits::PluginUnpacked);
    if (problem.isEmpty())
        QCOMPARE(result, QString());
    else
        QVERIFY2(result.contains(problem), qPrintable(result));
}

// An entry that unpacks to more than its declared size stops being
// written there, and a limit below it stops it earlier.
void tst_ZipSignature::entryLargerThanDeclared()
{
    // The entry holds 16777216 zero bytes but claims 1000, so the check of declared sizes passes
    // and only extract() can notice the excess.
    const QByteArray archive = declareSize(makeZeroBomb("zeros", 16 << 20), 1000);
    ZipArchive zip;
    QVERIFY(zip.openData(archive));
    QCOMPARE(zip.size(0), qint64(1000));
    QCOMPARE(zip.sizeProblem(UpdateLimits::PluginEntry, UpdateLimits::PluginUnpacked), QString());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(!zip.extract(0, &out));
    // Output may already have been written when extraction fails, so a caller cannot take a
    // non-empty device as success.
    QVERIFY2(out.size() <= 1000, qPrintable(QString::number(out.size())));
    QCOMPARE(zip.errorString(), QStringLiteral("entry larger than the archive declares"));

    const QByteArray honest = makeZeroBomb("zeros", 1 << 20);
    // The same object is opened again, so the new archive has to replace the old one and its
    // entries.
    QVERIFY(zip.openData(honest));
    QBuffer limited;
    limited.open(QIODevice::WriteOnly);
    QVERIFY(!zip.extract(0, &limited, 4096));
    QVERIFY(limited.size() <= 4096);
    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    // A limit equal to the real size, 1048576, must let the entry through whole.
    QVERIFY(zip.extract(0, &whole, 1 << 20));
    QCOMPARE(whole.size(), qint64(1 << 20));
}

void tst_ZipSignature::notAnArchive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("this is no zip archive at all");
    const QByteArray good = makeZip({{"a", "b", false}});
    // A zip is read from the record at its end, which the first half no longer has.
    QTest::newRow("cut") << good.left(good.size() / 2);
    // The end record without a comment is 22 bytes long. Here it is intact but refers to a
    // directory that has been cut away.
    QTest::newRow("end only") << good.right(22);
}

void tst_ZipSignature::notAnArchive()
{
    QFETCH(QByteArray, bytes);
    ZipArchive zip;
    QVERIFY(!zip.openData(bytes));
    QVERIFY(!zip.isOpen());
    QCOMPARE(zip.count(), 0);
}

void tst_ZipSignature::openFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.zip"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(makeZip({{"a.txt", "hello", false}}));
    f.close();
    ZipArchive zip;
    QVERIFY(zip.open(path));
    QCOMPARE(zip.name(0), QStringLiteral("a.txt"));
    // A missing file must give false even though this object has just opened an archive
    // successfully.
    QVERIFY(!zip.open(dir.filePath(QStringLiteral("missing.zip"))));
}

// A folder in the target that links elsewhere does not take entries.
void tst_ZipSignature::linkedFolderLeaves()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    // The name sub/x.so is acceptable in itself and its folder exists, so the refusal has to come
    // from resolving where the link leads.
    QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("sub"))));
    ZipArchive zip;
    QVERIFY(zip.openData(makeZip({{"sub/x.so", "x", false}})));
    QString why;
    QVERIFY(zip.targetPath(0, dir.path(), &why).isEmpty());
    QCOMPARE(why, QStringLiteral("entry outside the target folder"));
}

void tst_ZipSignature::signature_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("good raw") << 0 << "";
    QTest::newRow("good base64") << 1 << "";
    QTest::newRow("other bytes") << 2 << "signature does not match";
    QTest::newRow("other key") << 3 << "signature does not match";
    QTest::newRow("missing") << 4 << "no signature";
    QTest::newRow("unreadable") << 5 << "unreadable signature";
    QTest::newRow("html page") << 6 << "unreadable signature";
    QTest::newRow("truncated") << 7 << "unreadable signature";
    QTest::newRow("base64 wrapped at 76") << 8 << "";
    QTest::newRow("base64 with CRLF and blanks") << 9 << "";
    QTest::newRow("base64 of other bytes, wrapped") << 10 << "signature does not match";
    QTest::newRow("base64 with a stray character") << 11 << "unreadable signature";
}

namespace {

// Base64 text broken into lines as base64(1) writes it (76 columns).
QByteArray wrapped(const QByteArray& text, int columns, const QByteArray& lineEnd)
{
    QByteArray out;
    // The last line may be shorter and also gets the line end. A 64-byte signature gives 88
    // characters: lines of 76 and 12 at 76 columns, or four of 20 and one of 8 at 20 columns.
    for (int i = 0; i < text.size(); i += columns)
        out += text.mid(i, columns) + lineEnd;
    return out;
}

} // namespace

void tst_ZipSignature::signature()
{
    QFETCH(int, kind);
    Ed25519Pair pair;
    Ed25519Pair other;
    QCOMPARE(pair.publicKey().size(), 32);
    UpdateSignature::setPublicKeyForTests(pair.publicKey());
    const QByteArray data = makeZip({{"a.so", "plug-in bytes", false}});
    QByteArray sig;
    // Signing uses data while the check gets this copy, so changing a byte here leaves the
    // signature valid for the original only.
    QByteArray checked = data;
    switch (kind) {
    case 0: sig = pair.sign(data); break;
    case 1: sig = pair.sign(data).toBase64() + "\n"; break;
    case 2: sig = pair.sign(data); checked[10] = char(checked[10] ^ 1); break;
    case 3: sig = other.sign(data); break;
    case 4: break;
    case 5: sig = "not a signature"; break;
    case 6: sig = "<html><body>404</body></html>"; break;
    // A raw Ed25519 signature is 64 bytes, so 63 is reported as unreadable rather than as a
    // mismatch.
    case 7: sig = pair.sign(data).left(63); break;
    case 8: sig = wrapped(pair.sign(data).toBase64(), 76, "\n"); break;
    case 9: sig = " " + wrapped(pair.sign(data).toBase64(), 20, " \r\n\t") + "\r\n"; break;
    case 10: sig = wrapped(pair.sign(data).toBase64(), 76, "\n"); checked[10] = char(checked[10] ^ 1); break;
    // The hyphen is outside the standard base64 alphabet. Unlike the blanks and line ends of case
    // 9, it must not be skipped.
    case 11: sig = wrapped(pair.sign(data).toBase64(), 76, "\n-"); break;
    }
    QTEST(UpdateSignature::check(checked, sig), "problem");
}

void tst_ZipSignature::noKeyBuiltIn()
{
    Ed25519Pair pair;
    const QByteArray data = "bytes";
    // This build carries no key (the build variable is empty).
    QVERIFY(UpdateSignature::publicKey().isEmpty());
    // The signature is genuine, so the missing key has to be reported in its own right.
    QCOMPARE(UpdateSignature::check(data, pair.sign(data)), QStringLiteral("this build has no update signing key"));
    // Setting an empty key must count as having none, not as a key that fails to match.
    UpdateSignature::setPublicKeyForTests(QByteArray());
    QCOMPARE(UpdateSignature::check(data, pair.sign(data)), QStringLiteral("this build has no update signing key"));
}

void tst_ZipSignature::signatureUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sig");
    QTest::newRow("path") << "https://h/p/VX_A-2.zip" << "https://h/p/VX_A-2.zip.sig";
    // The suffix goes at the end of the query, not after the path, so the server sees it as part
    // of the id value.
    QTest::newRow("query") << "https://h/get?id=VX_A" << "https://h/get?id=VX_A.sig";
    QTest::newRow("fragment dropped") << "https://h/a.zip#x" << "https://h/a.zip.sig";
}

void tst_ZipSignature::signatureUrl()
{
    QFETCH(QString, url);
    QTEST(UpdateSignature::signatureUrl(QUrl(url)).toString(), "sig");
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_ZipSignature)
#include "tst_zipsignature.moc"
