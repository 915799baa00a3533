/*
 * Runs AppOSXInstall on a scratch tree and checks what it copies, removes, records and logs.
 * Before each test, bin/, data/ and Skeleton/ are laid out side by side in a temporary folder. A
 * test may then plant files or an older manifest in data/, makes one AppOSXInstall call, and reads
 * the disk, the new .manifest.xml and the captured messages right after it. The manifest links one
 * run to the next: it names what an installation put in place, so a later one knows what to take
 * away.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "AppOSXInstall.h"
#include "BuildInfo.h"
#include "MessageCapture.h"

namespace {

// Missing parent folders are made first, so a test can plant old/x.txt in one call. A failed
// QVERIFY leaves this helper but not its caller: the test is marked failed and still runs on. The
// data is flushed when f closes on return.
void writeFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList manifestEntries(const QString& path, QString* changeset = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<none>")};
    QStringList out;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The root element carries the changeset and is no entry, so it stays out of the list.
        if (xml.name() == QLatin1String("vistrum")) {
            if (changeset)
                *changeset = xml.attributes().value(QLatin1String("changeset")).toString();
            continue;
        }
        out << xml.name().toString() + QLatin1Char(' ') + xml.attributes().value(QLatin1String("name")).toString();
    }
    return out;
}

// The reverse of manifestEntries, used to plant the manifest of an earlier installation. Names go
// in unescaped, so they must hold no XML special characters.
QByteArray manifest(const QString& changeset, const QStringList& entries)
{
    QByteArray out = "<?xml version=\"1.0\"?>\n<vistrum version=\"0.0.36\" changeset=\"" + changeset.toUtf8() + "\">\n";
    for (const QString& e : entries) {
        // The split is at the first space: "rmdir old" has it at 5, giving the tag "rmdir" and the
        // name "old". Later spaces stay in the name.
        const int space = e.indexOf(QLatin1Char(' '));
        out += "<" + e.left(space).toUtf8() + " name=\"" + e.mid(space + 1).toUtf8() + "\"/>\n";
    }
    return out + "</vistrum>\n";
}

} // namespace

class tst_OSXInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noSkeleton();
    void freshInstall();
    void sameChangesetDoesNothing();
    void otherVersionReplaced();
    void existingFileStays();
    void foreignFileKeepsFolder();
    void removalStaysInside_data();
    void removalStaysInside();
    void linkRemovedItself();
    void damagedManifest();

private:
    // The paths end in a slash because the tests append file names to them directly.
    QString bin() const { return root->filePath(QStringLiteral("bin/")); }
    QString data() const { return root->filePath(QStringLiteral("data/")); }
    QString manifestPath() const { return data() + QStringLiteral(".manifest.xml"); }
    QString skeleton() const { return root->filePath(QStringLiteral("Skeleton/")); }

    // Made anew for each test; destroying it deletes the tree, so nothing carries over.
    std::unique_ptr<QTemporaryDir> root;
};

// One file at the top and one in a subfolder are enough to make a full installation record two rm
// entries and one rmdir.
void tst_OSXInstall::init()
{
    root.reset(new QTemporaryDir);
    QDir().mkpath(bin());
    QDir().mkpath(data());
    writeFile(skeleton() + QStringLiteral("a.txt"), "A");
    writeFile(skeleton() + QStringLiteral("sub/b.txt"), "B");
}

void tst_OSXInstall::cleanup()
{
    root.reset();
}

void tst_OSXInstall::noSkeleton()
{
    MessageLog log;
    QVERIFY(QDir(skeleton()).removeRecursively());
    AppOSXInstall(bin(), data());
    QVERIFY(log.count(QStringLiteral("AppOSXInstall can't find ../Skeleton")) == 1);
    QVERIFY(!QFileInfo::exists(manifestPath()));
}

// The order of the entries is compared too: sub/b.txt comes before its folder sub, so a removal
// that follows the list finds the folder already empty.
void tst_OSXInstall::freshInstall()
{
    AppOSXInstall(bin(), data());
    QString changeset;
    QCOMPARE(manifestEntries(manifestPath(), &changeset),
             (QStringList{"rm a.txt", "rm sub/b.txt", "rmdir sub"}));
    QCOMPARE(changeset, BuildInfo::changeset());
    QFile copied(data() + QStringLiteral("sub/b.txt"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("B"));
}

void tst_OSXInstall::sameChangesetDoesNothing()
{
    // The manifest bears this build's changeset. It lists kept.txt so that a removal run by
    // mistake would show, just as a.txt appearing would betray a copy.
    const QByteArray own = manifest(BuildInfo::changeset(), {QStringLiteral("rm kept.txt")});
    writeFile(manifestPath(), own);
    writeFile(data() + QStringLiteral("kept.txt"));
    AppOSXInstall(bin(), data());
    QVERIFY(QFileInfo::exists(data() + QStringLiteral("kept.txt")));
    QVERIFY(!QFileInfo::exists(data() + QStringLiteral("a.txt")));
    QFile f(manifestPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), own);
}

void tst_OSXInstall::otherVersionReplaced()
{
    // gone.txt is listed but never created, so its removal fails. That costs one message and stops
    // neither the other removals nor the new installation.
    writeFile(manifestPath(), manifest(QStringLiteral("1111111111111111111111111111111111111111"),
                                       {QStringLiteral("rm old/x.txt"), QStringLiteral("rmdir old"),
                                        QStringLiteral("rm gone.txt")}));
    writeFile(data() + QStringLiteral("old/x.txt"));
    MessageLog log;
    AppOSXInstall(bin(), data());
    QVERIFY(!QFileInfo::exists(data() + QStringLiteral("old")));
    QCOMPARE(log.count(QStringLiteral("AppOSXInstall failed to remove old file")), 1);
    QVERIFY(log.find(QStringLiteral("failed to remove old file")).contains(QStringLiteral("gone.txt")));
    QCOMPARE(manifestEntries(manifestPath()), (QStringList{"rm a.txt", "rm sub/b.txt", "rmdir sub"}));
}

void tst_OSXInstall::existingFileStays()
{
    writeFile(data() + QStringLiteral("a.txt"), "mine");
    MessageLog log;
    AppOSXInstall(bin(), data());
    QFile f(data() + QStringLiteral("a.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("mine"));
    QCOMPARE(log.count(QStringLiteral("AppOSXInstall failed to copy")), 1);
    // The file that was already there is left out of the manifest, so a later removal won't take
    // the user's a.txt for an installed one.
    QCOMPARE(manifestEntries(manifestPath()), (QStringList{"rm sub/b.txt", "rmdir sub"}));
}

// Removing old/x.txt succeeds, but the unlisted file keeps the folder from being empty. The rmdir
// then fails with a message instead of deleting recursively.
void tst_OSXInstall::foreignFileKeepsFolder()
{
    writeFile(manifestPath(), manifest(QStringLiteral("2222222222222222222222222222222222222222"),
                                       {QStringLiteral("rm old/x.txt"), QStringLiteral("rmdir old")}));
    writeFile(data() + QStringLiteral("old/x.txt"));
    writeFile(data() + QStringLiteral("old/foreign.txt"));
    MessageLog log;
    AppOSXInstall(bin(), data());
    QVERIFY(QFileInfo::exists(data() + QStringLiteral("old/foreign.txt")));
    QVERIFY(!QFileInfo::exists(data() + QStringLiteral("old/x.txt")));
    QCOMPARE(log.count(QStringLiteral("AppOSXInstall failed to remove old directory")), 1);
}

// Each row is one manifest entry that leads out of data/. From there, sub/../../victim.txt climbs
// two levels after entering one and ends beside data/. The lnk rows look harmless as text and
// leave the folder only once the link is followed.
void tst_OSXInstall::removalStaysInside_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("dot dot") << "rm ../victim.txt";
    QTest::newRow("dot dot inside") << "rm sub/../../victim.txt";
    QTest::newRow("absolute") << "rm %1";
    QTest::newRow("through linked folder") << "rm lnk/victim.txt";
    QTest::newRow("rmdir dot dot") << "rmdir ../outside";
    QTest::newRow("rmdir absolute") << "rmdir %2";
    QTest::newRow("rmdir through link") << "rmdir lnk/empty";
}

void tst_OSXInstall::removalStaysInside()
{
    QFETCH(QString, entry);
    const QString victim = root->filePath(QStringLiteral("victim.txt"));
    const QString outside = root->filePath(QStringLiteral("outside"));
    writeFile(victim);
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/empty")));
    writeFile(outside + QStringLiteral("/victim.txt"));
    // The link sits inside data/ but points outside, so comparing path prefixes alone would not
    // catch the lnk rows.
    QVERIFY(QFile::link(outside, data() + QStringLiteral("lnk")));
    entry = entry.arg(victim, outside + QStringLiteral("/empty"));
    writeFile(manifestPath(), manifest(QStringLiteral("3333333333333333333333333333333333333333"), {entry}));
    MessageLog log;
    AppOSXInstall(bin(), data());
    QVERIFY(QFileInfo::exists(victim));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/victim.txt")));
    QVERIFY(QFileInfo(outside + QStringLiteral("/empty")).isDir());
    QVERIFY(QFileInfo(outside).isDir());
    // The manifest holds a single entry, so exactly one refusal is due.
    QCOMPARE(log.count(QStringLiteral("AppOSXInstall refused to remove")), 1);
    // The installation itself goes on.
    QVERIFY(QFileInfo::exists(data() + QStringLiteral("a.txt")));
}

void tst_OSXInstall::linkRemovedItself()
{
    const QString victim = root->filePath(QStringLiteral("victim.txt"));
    writeFile(victim);
    QVERIFY(QFile::link(victim, data() + QStringLiteral("link.txt")));
    writeFile(manifestPath(), manifest(QStringLiteral("4444444444444444444444444444444444444444"),
                                       {QStringLiteral("rm link.txt")}));
    AppOSXInstall(bin(), data());
    // isSymLink looks at the link itself, while exists follows it to the target. Both are asked,
    // since a link left dangling would also count as not existing.
    QVERIFY(!QFileInfo(data() + QStringLiteral("link.txt")).isSymLink());
    QVERIFY(!QFileInfo::exists(data() + QStringLiteral("link.txt")));
    QVERIFY(QFileInfo::exists(victim));
}

void tst_OSXInstall::damagedManifest()
{
    // The text breaks off inside the second rm. The complete entry before the break is still
    // carried out, the error is logged once, and a whole new manifest takes the damaged one's
    // place.
    writeFile(manifestPath(), "<?xml version=\"1.0\"?><vistrum changeset=\"5\"><rm name=\"x.txt\"/><rm name=");
    writeFile(data() + QStringLiteral("x.txt"));
    MessageLog log;
    AppOSXInstall(bin(), data());
    QVERIFY(!QFileInfo::exists(data() + QStringLiteral("x.txt")));
    QCOMPARE(log.count(QStringLiteral("AppOSXInstall found an error in .manifest.xml:")), 1);
    QCOMPARE(manifestEntries(manifestPath()), (QStringList{"rm a.txt", "rm sub/b.txt", "rmdir sub"}));
}

// No widgets are used, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(tst_OSXInstall)
#include "tst_osxinstall.moc"
