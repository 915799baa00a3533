// PluginInfo: the embedded description, the signature area, verification
// and the per-file settings, on fixture files and on a real built plug-in.
#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "PluginInfo.h"
#include "ProcessReads.h"

namespace {

// An unsigned area as the tests take it apart: 16 bytes of marker, 20 of digest from offset 16,
// and a 4-byte size word from offset 36, 40 bytes together.
QByteArray blankArea()
{
    QByteArray a(VX_SIGNATURE_AREA_SIZE, '\0');
    PluginInfo::makeBlankSignature(a.data());
    return a;
}

// Cut from the blank area, so the tests follow whatever marker makeBlankSignature writes.
QByteArray marker()
{
    return blankArea().left(VX_SIGNATURE_MARKER_SIZE);
}

// Writes the size word low byte first: 41 becomes 29 00 00 00 in hex, and -1 becomes four FF
// bytes.
QByteArray areaWithSize(qint32 size)
{
    QByteArray a = blankArea();
    // The cast to unsigned comes before the shift, so a negative size is split into its plain
    // bytes.
    for (int i = 0; i < 4; ++i)
        a[36 + i] = char((quint32(size) >> (8 * i)) & 0xff);
    return a;
}

// The digest must be 20 bytes long. Any other length would shift the size word behind it and
// change the length of the area.
QByteArray areaWithDigest(const QByteArray& digest)
{
    QByteArray a = blankArea();
    a.replace(16, 20, digest);
    return a;
}

// 21 bytes long. The rows about the distance between declaration and root subtract this length
// from the distance they want.
const QByteArray kDecl("<?xml version=\"1.0\"?>");

// A complete description with the declaration directly before the root. The default content has
// both required elements, so desc() alone makes a file that reads without error.
QByteArray desc(const QByteArray& inner = "<id>Foo</id><rev>12</rev>")
{
    return kDecl + "<vistrumplugin>" + inner + "</vistrumplugin>";
}

// The plain one-pass digest that the class's own result is measured against.
QByteArray sha1(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// Global because a Qt message handler is a bare function pointer and can't carry state of its own.
QStringList g_messages;
// Set from what qInstallMessageHandler returns. captureMessages calls it without a check, so it
// has to be set before a message is logged.
QtMessageHandler g_previousHandler = nullptr;

// Keeps a copy and passes the message on, so that the test's log still shows it.
void captureMessages(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    g_messages << msg;
    g_previousHandler(type, ctx, msg);
}

} // namespace

// The tests share one temporary directory and one settings store. Rows of a table reuse the same
// file name and overwrite it, so a test can't count on a file that an earlier row wrote.
class tst_plugininfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void malformed_data();
    void malformed();
    void areaStates_data();
    void areaStates();
    void description_data();
    void description();
    void byteOffsetsWithUtf8();
    void xmlErrorAfterRequiredElements();
    void verifyBeforeRead();
    void rereadResets();
    void assignment();
    void fileErrors();
    void builtPluginRoundTrip();
    void flippedBytesOfBuiltPlugin_data();
    void flippedBytesOfBuiltPlugin();
    void trustAndEnableSettings();
    void digestAndAreas_data();
    void digestAndAreas();
    void largeFileReadOnceInPieces();

private:
    // Gives the full path, or an empty string when the file could not be opened or was not written
    // whole.
    QString writeFile(const QString& name, const QByteArray& data);
    // Gives the path of a fresh, writable copy in the temporary directory, or an empty string on
    // failure. Tests change this copy and not the built plug-in.
    QString copyBuiltPlugin(const QString& name);
    // Deletes itself and the fixture files when the test object is destroyed.
    QTemporaryDir tmp;
};

void tst_plugininfo::initTestCase()
{
    QVERIFY(tmp.isValid());
    // A QSettings made without arguments finds its store by these two names. They have to be set
    // before the first read, as reading a plug-in also loads its trust and enable settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
}

QString tst_plugininfo::writeFile(const QString& name, const QByteArray& data)
{
    const QString path = tmp.filePath(name);
    QFile f(path);
    // A short write counts as a failure. On success the file is closed, and so flushed, when f
    // goes out of scope, before the caller opens it again by path.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return QString();
    return path;
}

QString tst_plugininfo::copyBuiltPlugin(const QString& name)
{
    const QString path = tmp.filePath(name);
    // QFile::copy refuses to overwrite, so a copy left by an earlier row has to go first. That
    // there may be none to remove is fine.
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so"), path))
        return QString();
    // The copy takes over the permissions of the built file. The tests write signatures and flip
    // bytes, so it needs to be writable.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// The state column is the signature state after the failed read: 1 for no area, 2 for blank, 4 for
// bad. It shows that the area is judged apart from the description: a broken description beside a
// good blank area still gives 2.
void tst_plugininfo::malformed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("state");

    const QByteArray area = blankArea();
    const QByteArray m = marker();

    // With no tag at all, the missing start tag is the error reported.
    QTest::newRow("empty file") << QByteArray() << "no vistrumplugin start tag" << 1;
    QTest::newRow("two start tags") << QByteArray("data<vistrumplugin>data") + desc() + area
                                    << "multiple vistrumplugin start tags" << 2;
    QTest::newRow("no end tag") << kDecl + "<vistrumplugin><id>Foo</id><rev>1</rev>" + area
                                << "no vistrumplugin end tag" << 2;
    QTest::newRow("two end tags") << desc() + "</vistrumplugin>" << "multiple vistrumplugin end tags" << 1;
    // There is one tag of each kind here, so the counts are right and the order alone is wrong.
    QTest::newRow("reversed tags") << QByteArray("</vistrumplugin>") + kDecl + "<vistrumplugin><id>Foo</id>"
                                   << "start and end vistrumplugin tags reversed" << 1;
    QTest::newRow("no xml declaration") << QByteArray("<vistrumplugin><id>Foo</id><rev>1</rev></vistrumplugin>")
                                        << "no XML start tag" << 1;
    // The declaration counts only when it stands before the root element.
    QTest::newRow("xml declaration only after root")
        << QByteArray("<vistrumplugin><id>Foo</id><rev>1</rev></vistrumplugin>") + kDecl << "no XML start tag" << 1;
    // The distance runs from the start of the declaration to the start of the root: 21 bytes and
    // 236 blanks make 257, one too many. The row with 256 in areaStates_data passes.
    QTest::newRow("xml declaration 257 bytes before root")
        << kDecl + QByteArray(257 - kDecl.size(), ' ') + "<vistrumplugin><id>Foo</id><rev>1</rev></vistrumplugin>"
        << "unresonably large XML start tag" << 1;
    // Shared by the rows below, since a missing, empty or unusable element gives the same message
    // whichever of the two it is.
    const QString required = QStringLiteral("Can't parse XML for required tags 'id' and/or 'revision'");
    QTest::newRow("missing id") << desc("<rev>12</rev>") << required << 1;
    QTest::newRow("empty id") << desc("<id></id><rev>12</rev>") << required << 1;
    QTest::newRow("missing rev") << desc("<id>Foo</id>") + area << required << 2;
    QTest::newRow("rev not a number") << desc("<id>Foo</id><rev>r12</rev>") << required << 1;
    // A revision of 0 is treated like a missing one, as is text that is not a number. Negative
    // revisions pass; see description_data.
    QTest::newRow("rev zero") << desc("<id>Foo</id><rev>0</rev>") << required << 1;
    // Element names are matched with their case.
    QTest::newRow("upper-case element names") << desc("<ID>Foo</ID><REV>3</REV>") << required << 1;

    // 16 bytes of marker and 23 zeros make 39, one byte less than an area needs.
    QTest::newRow("marker 39 bytes before end") << desc() + m + QByteArray(23, '\0') << "truncated signature" << 4;
    // The file has no start tag either, so this row fixes the order: a bad signature area is
    // reported before anything about the description.
    QTest::newRow("truncated area wins over a broken description")
        << QByteArray("nothing") + m << "truncated signature" << 4;
    QTest::newRow("two markers") << desc() + area + "between" + area << "multiple signature areas found" << 4;
    // The second marker starts 28 bytes before the end, too few for an area of its own, yet the
    // duplicate is reported and not a truncation.
    QTest::newRow("second marker inside the first area")
        << desc() + m + m + QByteArray(8, '\0') + areaWithSize(40).right(4) << "multiple signature areas found" << 4;
    // Just 16 bytes are left from the start of the second marker, and again the duplicate comes
    // first.
    QTest::newRow("second marker right behind the area") << desc() + area + m << "multiple signature areas found" << 4;
    QTest::newRow("size word 41") << desc() + areaWithSize(41) << "signature size mismatch, expected 40 got 41" << 4;
    // The size word is read as a signed number, so four FF bytes show up as -1 in the message.
    QTest::newRow("size word -1") << desc() + areaWithSize(-1) << "signature size mismatch, expected 40 got -1" << 4;
    QTest::newRow("size word 0") << desc() + areaWithSize(0) << "signature size mismatch, expected 40 got 0" << 4;
}

void tst_plugininfo::malformed()
{
    // Each row starts with a new PluginInfo, so the values checked after the failure are not left
    // over from an earlier file.
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, state);

    const QString path = writeFile(QStringLiteral("malformed.so"), content);
    QVERIFY(!path.isEmpty());
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), message);
    QCOMPARE(info.signatureState(), state);
    // The offset stays -1 even in rows whose file does hold a start tag: it is set for an accepted
    // description only.
    QCOMPARE(info.xmlOffset(), -1);
    // Nothing of the digest or the settings is loaded after a failure.
    QVERIFY(info.calculatedHash().isEmpty());
    QVERIFY(info.trustHash().isEmpty());
    QVERIFY(!info.enabled());
    if (state == PluginInfo::BadSignature) {
        // The rejected area stays all zero, which verify calls corrupted.
        QCOMPARE(info.signatureArea(), QByteArray(VX_SIGNATURE_AREA_SIZE, '\0'));
        QCOMPARE(info.verify(), QStringLiteral("corrupted signature"));
        // Calling verify on a rejected area doesn't move it out of the bad state.
        QCOMPARE(info.signatureState(), state);
    }
}

// Each row gives the state twice, after read and after verify. Reading tells no area (1), blank
// (2) and signed (3) apart without judging the digest; verify then turns 3 into 5 for a match or 4
// for a mismatch.
void tst_plugininfo::areaStates_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("readState");
    QTest::addColumn<QString>("verifyMessage");
    QTest::addColumn<int>("verifyState");

    // The literal is split after \x7f because the E that follows is a hex digit too and would be
    // taken into the escape.
    const QByteArray before = QByteArray("\x7f" "ELF head ") + desc() + QByteArray(7, '\0');
    const QByteArray after("tail bytes");
    // Computed as if the area had never been there, with the bytes before and after it joined.
    // This is what lets the digest be stored inside the file it covers.
    const QByteArray digest = sha1(before + after);

    QTest::newRow("no marker") << before + after << 1 << "no signature area" << 1;
    QTest::newRow("blank area") << before + blankArea() + after << 2 << "blank signature" << 2;
    // The last byte of the area is the last of the file, the shortest tail that is not a
    // truncation.
    QTest::newRow("blank area ends the file") << before + blankArea() << 2 << "blank signature" << 2;
    QTest::newRow("matching digest") << before + areaWithDigest(digest) + after << 3 << "" << 5;
    // Nothing follows the area here, so the digest covers the leading part alone.
    QTest::newRow("matching digest, area ends the file")
        << before + areaWithDigest(sha1(before)) << 3 << "" << 5;
    QTest::newRow("other digest") << before + areaWithDigest(sha1("other")) + after << 3 << "incorrect signature" << 4;
    // 21 bytes of declaration and 235 blanks make 256, the longest distance accepted.
    QTest::newRow("xml declaration 256 bytes before root")
        << kDecl + QByteArray(256 - kDecl.size(), ' ') + "<vistrumplugin><id>Foo</id><rev>1</rev></vistrumplugin>"
        << 1 << "no signature area" << 1;
}

void tst_plugininfo::areaStates()
{
    QFETCH(QByteArray, content);
    QFETCH(int, readState);
    QFETCH(QString, verifyMessage);
    QFETCH(int, verifyState);

    const QString path = writeFile(QStringLiteral("area.so"), content);
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    QVERIFY(info.xmlOffset() >= 0);
    QCOMPARE(info.signatureState(), readState);

    // The digest leaves out exactly the 40 bytes of the area.
    QByteArray covered = content;
    // The offset is negative when the file has no area, and the digest then covers the whole file.
    if (info.signatureOffset() >= 0) {
        QCOMPARE(content.mid(info.signatureOffset(), VX_SIGNATURE_MARKER_SIZE), marker());
        covered.remove(info.signatureOffset(), VX_SIGNATURE_AREA_SIZE);
    }
    // The digest is ready after read. verify, called next, compares it with the stored one.
    QCOMPARE(info.calculatedHash(), sha1(covered));

    // As with read, an empty message means success.
    QCOMPARE(info.verify(), verifyMessage);
    QCOMPARE(info.signatureState(), verifyState);
}

// Most rows fix how odd input is read, not whether it is accepted: all of them have a usable id
// and revision, so read succeeds.
void tst_plugininfo::description_data()
{
    QTest::addColumn<QByteArray>("inner");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("apiMajor");
    QTest::addColumn<int>("apiMinor");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("longDesc");

    // The major number is what stands before the first dot and the minor what stands after the
    // last. Without a dot both are the whole text, so 5 gives 5 and 5.
    QTest::newRow("api 5") << QByteArray("<id>A</id><rev>1</rev><api>5</api>") << "A" << 1 << 5 << 5 << "" << "";
    // The middle part is skipped: 5.1.2 gives 5 and 2.
    QTest::newRow("api 5.1.2") << QByteArray("<id>A</id><rev>1</rev><api>5.1.2</api>") << "A" << 1 << 5 << 2 << ""
                               << "";
    // Text that isn't a number gives 0 and does not fail the read, as the api element is not a
    // required one.
    QTest::newRow("api not a number") << QByteArray("<id>A</id><rev>1</rev><api>five</api>") << "A" << 1 << 0 << 0
                                      << "" << "";
    // Nothing follows the dot, so the minor number is 0. This differs from the row without a dot.
    QTest::newRow("api 5.") << QByteArray("<id>A</id><rev>1</rev><api>5.</api>") << "A" << 1 << 5 << 0 << "" << "";
    QTest::newRow("no api") << QByteArray("<id>A</id><rev>1</rev>") << "A" << 1 << 0 << 0 << "" << "";
    QTest::newRow("negative revision") << QByteArray("<id>A</id><rev>-4</rev>") << "A" << -4 << 0 << 0 << "" << "";
    // Text is gathered across child elements and their tags are dropped, so Te and st join to
    // Test.
    QTest::newRow("id text in a child element")
        << QByteArray("<id><b>Te</b>st</id><rev>2</rev>") << "Test" << 2 << 0 << 0 << "" << "";
    // Plain elements have their entities resolved. The raw ones further down keep them as written.
    QTest::newRow("id entity resolved") << QByteArray("<id>A&amp;B</id><rev>2</rev>") << "A&B" << 2 << 0 << 0 << ""
                                        << "";
    // Unknown elements are entered and not skipped, so a required element may sit inside one.
    QTest::newRow("id inside an unknown element")
        << QByteArray("<meta><id>Inner</id></meta><rev>3</rev>") << "Inner" << 3 << 0 << 0 << "" << "";
    QTest::newRow("later element wins") << QByteArray("<id>A</id><id>B</id><rev>1</rev><rev>9</rev>") << "B" << 9 << 0
                                        << 0 << "" << "";
    // A raw element gives the bytes between its tags unchanged: markup, entities and the blank
    // before the end tag all stay.
    QTest::newRow("raw longdesc") << QByteArray("<id>A</id><rev>1</rev><longdesc><p>One &amp; two</p> </longdesc>")
                                  << "A" << 1 << 0 << 0 << "" << "<p>One &amp; two</p> ";
    // If the inner id were parsed, the rule that the later one wins would turn A into B.
    QTest::newRow("elements inside a raw element are not parsed")
        << QByteArray("<id>A</id><rev>1</rev><longdesc><id>B</id></longdesc>") << "A" << 1 << 0 << 0 << ""
        << "<id>B</id>";
    QTest::newRow("self-closing ver") << QByteArray("<id>A</id><rev>1</rev><ver/>") << "A" << 1 << 0 << 0 << "" << "";
    QTest::newRow("empty ver") << QByteArray("<id>A</id><rev>1</rev><ver></ver>") << "A" << 1 << 0 << 0 << "" << "";
    // The line feed is kept as it is, neither trimmed nor turned into a blank.
    QTest::newRow("ver with a line feed") << QByteArray("<id>A</id><rev>1</rev><ver>1.10\nr856</ver>") << "A" << 1
                                          << 0 << 0 << "1.10\nr856" << "";
}

void tst_plugininfo::description()
{
    QFETCH(QByteArray, inner);
    const QString path = writeFile(QStringLiteral("desc.so"), QByteArray("lead-in") + desc(inner));
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    // The lead-in is 7 bytes long. The offset points at the XML declaration, not at the root
    // element behind it.
    QCOMPARE(info.xmlOffset(), 7);
    // QTEST fetches the expected value from the named column, so the getter's type must be the
    // same as the column's.
    QTEST(info.id(), "id");
    QTEST(info.revision(), "revision");
    QTEST(info.apiMajor(), "apiMajor");
    QTEST(info.apiMinor(), "apiMinor");
    QTEST(info.version(), "version");
    QTEST(info.longDesc(), "longDesc");
}

void tst_plugininfo::byteOffsetsWithUtf8()
{
    // Multi-byte text before and inside the block: offsets and cuts are bytes.
    const QByteArray lead = QStringLiteral("\u00c4\u00d6\u00dc \u20ac \U0001F600 ").toUtf8();
    const QByteArray inner = QStringLiteral(
                                 "<id>Gr\u00fc\u00dfe</id><rev>7</rev><api>5.0</api><ver>\u00e9t\u00e9 2</ver>"
                                 "<author>J\u00fcrgen \U0001F680</author>"
                                 "<homepageurl><a href=\"http://x/\">\u00fcber</a></homepageurl>"
                                 "<logourl></logourl><shortdesc>\u20ac\u20ac\u20ac</shortdesc>"
                                 "<longdesc><p>Z\u00fcge &amp; \U0001F600 fahren</p></longdesc>"
                                 "<versionurl>http://h/v.php?arch=$ARCH</versionurl>")
                                 .toUtf8();
    const QByteArray content = lead + desc(inner) + blankArea();
    const QString path = writeFile(QStringLiteral("utf8.so"), content);
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    // The lead is 16 bytes in UTF-8 but 9 units as a QString, so an offset counted in characters
    // would fail here.
    QCOMPARE(info.xmlOffset(), lead.size());
    QCOMPARE(info.signatureOffset(), content.size() - VX_SIGNATURE_AREA_SIZE);
    QCOMPARE(info.id(), QStringLiteral("Gr\u00fc\u00dfe"));
    QCOMPARE(info.revision(), 7);
    QCOMPARE(info.apiMajor(), 5);
    QCOMPARE(info.apiMinor(), 0);
    QCOMPARE(info.version(), QStringLiteral("\u00e9t\u00e9 2"));
    QCOMPARE(info.author(), QStringLiteral("J\u00fcrgen \U0001F680"));
    // The homepage is a raw element like the long description: its link markup survives, while the
    // UTF-8 in it is still decoded.
    QCOMPARE(info.homepageUrl(), QStringLiteral("<a href=\"http://x/\">\u00fcber</a>"));
    // An empty element compares equal to a null string, so this doesn't tell whether the element
    // was there.
    QCOMPARE(info.logoUrl(), QString());
    QCOMPARE(info.shortDesc(), QStringLiteral("\u20ac\u20ac\u20ac"));
    QCOMPARE(info.longDesc(), QStringLiteral("<p>Z\u00fcge &amp; \U0001F600 fahren</p>"));
    QCOMPARE(info.versionUrl(), QStringLiteral("http://h/v.php?arch=$ARCH"));
}

void tst_plugininfo::xmlErrorAfterRequiredElements()
{
    // The warning quotes up to 20 bytes from where the reader stopped.
    const QByteArray inner = QStringLiteral("<id>A</id><rev>5</rev><author>\u00e4</wrong></author>").toUtf8();
    const QString path = writeFile(QStringLiteral("broken.so"), desc(inner));
    // The expected warning has to be announced before the read that logs it. The test also fails
    // if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^broken\\.so: XML error near '.{1,20}': \\S")));
    PluginInfo info;
    // By the time the wrong end tag is met, id and revision are known, so the error costs a
    // warning and not the read.
    QCOMPARE(info.read(QFileInfo(path)), QString());
    QCOMPARE(info.id(), QStringLiteral("A"));
    QCOMPARE(info.revision(), 5);
    QCOMPARE(info.xmlOffset(), 0);

    // Without the required elements the same error fails the description.
    const QString path2 = writeFile(QStringLiteral("broken2.so"), desc("<id>A</id><x></y><rev>5</rev>"));
    // The broken tag stands before the revision. The parser stops there and never reaches the rev
    // element, although the file holds one.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^broken2\\.so: XML error near ")));
    QCOMPARE(info.read(QFileInfo(path2)), QStringLiteral("Can't parse XML for required tags 'id' and/or 'revision'"));
}

void tst_plugininfo::verifyBeforeRead()
{
    PluginInfo info;
    QCOMPARE(info.signatureState(), int(PluginInfo::NotRead));
    // verify reports the unread state in words of its own, apart from a file read without an area.
    QCOMPARE(info.verify(), QStringLiteral("not yet read into memory"));
    QCOMPARE(info.buildSignature(), QStringLiteral("signature location unknown"));
    QCOMPARE(info.writeSignature(), QStringLiteral("signature location unknown"));
    // Both calls above refuse for want of an offset, yet the state has moved from NotRead to
    // Signed by now.
    QCOMPARE(info.signatureState(), int(PluginInfo::Signed));
    QCOMPARE(info.signatureMarker(), marker());
}

void tst_plugininfo::rereadResets()
{
    PluginInfo info;
    const QString good = writeFile(QStringLiteral("good.so"),
                                   desc("<id>Good</id><rev>3</rev><api>5.1</api>") + blankArea());
    QCOMPARE(info.read(QFileInfo(good)), QString());
    QCOMPARE(info.signatureState(), int(PluginInfo::BlankSignature));
    // Checked here so that the empty digest after the second read proves a reset and not a value
    // that was never set.
    QVERIFY(!info.calculatedHash().isEmpty());

    const QString bad = writeFile(QStringLiteral("bad.so"), QByteArray("no description here"));
    QCOMPARE(info.read(QFileInfo(bad)), QStringLiteral("no vistrumplugin start tag"));
    // The file info belongs to the file last tried, even though its read failed. The id and
    // revision of the earlier file must not appear under this name.
    QCOMPARE(info.fileInfo().fileName(), QStringLiteral("bad.so"));
    QCOMPARE(info.id(), QString());
    QCOMPARE(info.revision(), 0);
    QCOMPARE(info.apiMajor(), 0);
    QCOMPARE(info.apiMinor(), 0);
    QCOMPARE(info.xmlOffset(), -1);
    QCOMPARE(info.signatureOffset(), -1);
    // The blank state of the first file is replaced by what was found in the second.
    QCOMPARE(info.signatureState(), int(PluginInfo::NoSignature));
    QVERIFY(info.calculatedHash().isEmpty());
}

void tst_plugininfo::assignment()
{
    // The stored digest is of other data, so verify must fail. That later shows that a change of
    // state in one object stays out of the other.
    const QString path = writeFile(QStringLiteral("copy.so"),
                                   desc("<id>Copy</id><rev>4</rev><api>5.0</api><ver>r4</ver><shortdesc>s</shortdesc>")
                                       + areaWithDigest(sha1("x")));
    PluginInfo a;
    a.setObjectName(QStringLiteral("a"));
    QCOMPARE(a.read(QFileInfo(path)), QString());
    PluginInfo b;
    b.setObjectName(QStringLiteral("b"));
    b = a;
    // The object name belongs to the QObject and is not part of what assignment copies.
    QCOMPARE(b.objectName(), QStringLiteral("b"));
    QCOMPARE(b.fileInfo(), a.fileInfo());
    QCOMPARE(b.xmlOffset(), a.xmlOffset());
    QCOMPARE(b.id(), QStringLiteral("Copy"));
    QCOMPARE(b.revision(), 4);
    QCOMPARE(b.version(), QStringLiteral("r4"));
    QCOMPARE(b.shortDesc(), QStringLiteral("s"));
    QCOMPARE(b.signatureOffset(), a.signatureOffset());
    QCOMPARE(b.signatureState(), int(PluginInfo::Signed));
    QCOMPARE(b.signatureArea(), a.signatureArea());
    QCOMPARE(b.calculatedHash(), a.calculatedHash());
    // Assigned to itself; through a reference, as "b = b" is a warning.
    const PluginInfo& same = b;
    b = same;
    QCOMPARE(b.id(), QStringLiteral("Copy"));
    // The copy can be verified without another read, since the stored and the calculated digest
    // both came along.
    QCOMPARE(b.verify(), QStringLiteral("incorrect signature"));
    // verify has moved b to the bad state; a is still as read, so the two share no state.
    QCOMPARE(a.signatureState(), int(PluginInfo::Signed));
}

void tst_plugininfo::fileErrors()
{
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(tmp.filePath(QStringLiteral("missing.so")))),
             QStringLiteral("file not found: missing.so"));
    // A file that isn't there leaves the state at NotRead, which differs from a file that was read
    // and has no area.
    QCOMPARE(info.signatureState(), int(PluginInfo::NotRead));

    // The write goes where the last read found the area; a file that has
    // shrunk since, or is gone, is reported and not written.
    const QString path = writeFile(QStringLiteral("shrink.so"), desc() + QByteArray(100, 'x') + blankArea());
    // The description takes 77 bytes and the filler 100, so the area is found at 177, well past
    // the 50 bytes the file is cut to below.
    QCOMPARE(info.read(QFileInfo(path)), QString());
    // Building works on memory alone, so it succeeds whatever happens to the file afterwards.
    // Errors of the file show up in the write.
    QCOMPARE(info.buildSignature(), QString());
    QVERIFY(QFile::resize(path, 50));
    QCOMPARE(info.writeSignature(), QStringLiteral("can't seek to signature at %1").arg(info.signatureOffset()));
    // A write past the end would make the file grow again, so the unchanged size shows that
    // nothing was written.
    QCOMPARE(QFileInfo(path).size(), 50);

    QCOMPARE(info.read(QFileInfo(writeFile(QStringLiteral("gone.so"), desc() + blankArea()))), QString());
    QVERIFY(QFile::remove(tmp.filePath(QStringLiteral("gone.so"))));
    QCOMPARE(info.writeBlankSignature(), QStringLiteral("failed to open %1 for read/write").arg(QString()));
    // The failed write leaves the state as the read found it.
    QCOMPARE(info.signatureState(), int(PluginInfo::BlankSignature));

    // No area: nothing to build or write.
    QCOMPARE(info.read(QFileInfo(writeFile(QStringLiteral("noarea.so"), desc()))), QString());
    QCOMPARE(info.buildSignature(), QStringLiteral("signature location unknown"));
}

void tst_plugininfo::builtPluginRoundTrip()
{
    const QString path = copyBuiltPlugin(QStringLiteral("VX_TestPlugin.so"));
    QVERIFY(!path.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    // PluginInfo rejects a file with a second tag or marker wherever it stands, so the plug-in's
    // code must not hold another copy, not even in a string.
    QCOMPARE(bytes.count("<vistrumplugin>"), 1);
    QCOMPARE(bytes.count("</vistrumplugin>"), 1);
    QCOMPARE(bytes.count(marker()), 1);

    // As built: signed by the build, and the digest matches.
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    QCOMPARE(info.id(), QStringLiteral("TestPlugin"));
    QCOMPARE(info.revision(), 101);
    QCOMPARE(info.apiMajor(), 5);
    QCOMPARE(info.apiMinor(), 0);
    QCOMPARE(info.longDesc(), QStringLiteral("<p>Renders plain boxes. Gr\u00fc\u00dfe \u2013 \U0001F4E6.</p>"));
    // The block starts on a 32-byte boundary, and the rounding below relies on that spacing.
    QCOMPARE(info.xmlOffset() % 32, 0);
    // The area sits at the first 32-byte boundary after the block's NUL.
    const int nul = bytes.indexOf('\0', info.xmlOffset());
    // A NUL at 95 gives 96, directly behind it. A NUL at 96 gives 128, with 31 bytes of padding
    // between.
    QCOMPARE(info.signatureOffset(), (nul + 1 + 31) / 32 * 32);
    // The gap, the NUL included, holds nothing but zeros.
    QCOMPARE(bytes.mid(nul, info.signatureOffset() - nul), QByteArray(info.signatureOffset() - nul, '\0'));
    QCOMPARE(info.signatureState(), int(PluginInfo::Signed));
    QCOMPARE(info.verify(), QString());
    QCOMPARE(info.signatureState(), int(PluginInfo::Verified));

    // blank -> signed -> verified
    QCOMPARE(info.writeBlankSignature(), QString());
    // A new object reads the file again, so the checks see what is on disk and not what info
    // remembers.
    PluginInfo blank;
    QCOMPARE(blank.read(QFileInfo(path)), QString());
    QCOMPARE(blank.signatureState(), int(PluginInfo::BlankSignature));
    QCOMPARE(blank.verify(), QStringLiteral("blank signature"));
    // Blanking changes only bytes that the digest leaves out, so both digests are the same.
    QCOMPARE(blank.calculatedHash(), info.calculatedHash());
    QCOMPARE(blank.buildSignature(), QString());
    // Building prepares the area in memory and leaves the state alone. It becomes Signed with the
    // successful write.
    QCOMPARE(blank.signatureState(), int(PluginInfo::BlankSignature));
    QCOMPARE(blank.writeSignature(), QString());
    QCOMPARE(blank.signatureState(), int(PluginInfo::Signed));

    PluginInfo again;
    QCOMPARE(again.read(QFileInfo(path)), QString());
    QCOMPARE(again.signatureState(), int(PluginInfo::Signed));
    QCOMPARE(again.verify(), QString());
    QCOMPARE(again.signatureState(), int(PluginInfo::Verified));
    QFile g(path);
    QVERIFY(g.open(QIODevice::ReadOnly));
    QCOMPARE(g.readAll(), bytes); // re-signing an unchanged file gives the same bytes
}

// Each row names one byte outside the signature area; a change to it must break the digest while
// the file still reads without error.
void tst_plugininfo::flippedBytesOfBuiltPlugin_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("first byte") << "first";
    QTest::newRow("byte before the area") << "before";
    QTest::newRow("byte after the area") << "after";
    // The place is found by adding the length of the expected text up to r10 in the ver element.
    // It holds as long as the built description begins with exactly those elements.
    QTest::newRow("inside the description") << "desc";
    QTest::newRow("middle of the file") << "middle";
    QTest::newRow("last byte") << "last";
}

void tst_plugininfo::flippedBytesOfBuiltPlugin()
{
    QFETCH(QString, where);
    const QString path = copyBuiltPlugin(QStringLiteral("flip.so"));
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    const int area = info.signatureOffset();
    const qint64 size = info.fileInfo().size();
    // Stays 0 for the row "first", which has no branch below.
    qint64 pos = 0;
    if (where == QLatin1String("before"))
        pos = area - 1;
    else if (where == QLatin1String("after"))
        pos = area + VX_SIGNATURE_AREA_SIZE;
    else if (where == QLatin1String("desc"))
        pos = info.xmlOffset() + QByteArray("<?xml version=\"1.0\"?><vistrumplugin><id>TestPlugin</id><rev>101</rev>"
                                          "<api>5.0</api><ver>r10").size();
    else if (where == QLatin1String("middle"))
        pos = size / 2;
    else if (where == QLatin1String("last"))
        pos = size - 1;
    // A flip inside the area would not change the calculated digest, so the position is checked
    // before it is used.
    QVERIFY(pos < area || pos >= area + VX_SIGNATURE_AREA_SIZE);

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(pos));
    char c = 0;
    QVERIFY(f.getChar(&c));
    // Reading the byte moved the position on by one, so it has to be set back for the write.
    QVERIFY(f.seek(pos));
    // Flipping one bit gives a different byte whatever was there, so no row can pass by writing
    // the same value back.
    QVERIFY(f.putChar(char(c ^ 0x01)));
    // Closed to flush the byte before the file is read through another handle.
    f.close();

    PluginInfo flipped;
    QCOMPARE(flipped.read(QFileInfo(path)), QString());
    // Reading doesn't compare digests, so the damaged file still counts as signed until verify is
    // called.
    QCOMPARE(flipped.signatureState(), int(PluginInfo::Signed));
    g_messages.clear();
    g_previousHandler = qInstallMessageHandler(captureMessages);
    const QString result = flipped.verify();
    // The handler is put back before the comparisons, because a failed one returns at once and
    // would leave the capture installed for later tests.
    qInstallMessageHandler(g_previousHandler);
    QCOMPARE(result, QStringLiteral("incorrect signature"));
    QCOMPARE(flipped.signatureState(), int(PluginInfo::BadSignature));
    // One line for each digest. Another message logged during verify would break the count.
    QCOMPARE(g_messages.size(), 2);
    // The 20 digest bytes behind the 16-byte marker, in hex as in the message.
    const QString stored = QString::fromLatin1(flipped.signatureArea().mid(16, 20).toHex());
    QCOMPARE(g_messages.at(0), QStringLiteral("embedded: ") + stored);
    QCOMPARE(g_messages.at(1), QStringLiteral("calculated: ") + QString::fromLatin1(flipped.calculatedHash().toHex()));
    // The prefixes are 10 and 12 characters long and are cut off, so the digests themselves are
    // compared.
    QVERIFY(g_messages.at(0).mid(10) != g_messages.at(1).mid(12));
}

void tst_plugininfo::trustAndEnableSettings()
{
    const QString path = copyBuiltPlugin(QStringLiteral("VX_Some.Name.so"));
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    // Only the last suffix is dropped. Cutting at the first dot would give VX_Some and mix this
    // file's settings with those of VX_Some.so, which is tried at the end.
    QCOMPARE(PluginInfo::settingsGroup(info.fileInfo()), QStringLiteral("plugins/VX_Some.Name"));
    // This needs a store with no entry for the file yet: a missing entry reads as an empty hash
    // and as not enabled.
    QVERIFY(info.trustHash().isEmpty());
    QVERIFY(!info.enabled());

    info.setTrusted(true);
    info.setEnabled(true);
    // Trust is kept as the digest of the content, not as a yes or no, so it can be compared with
    // the digest of the file found later.
    QCOMPARE(info.trustHash(), info.calculatedHash());
    {
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("plugins/VX_Some.Name/trusthash")).toByteArray(), info.calculatedHash());
        QCOMPARE(settings.value(QStringLiteral("plugins/VX_Some.Name/enabled")).toBool(), true);
    }
    // A second object has to find the values through the store, not in the memory of the first.
    PluginInfo back;
    QCOMPARE(back.read(QFileInfo(path)), QString());
    QCOMPARE(back.trustHash(), info.calculatedHash());
    QVERIFY(back.enabled());

    back.setTrusted(false);
    back.setEnabled(false);
    {
        QSettings settings;
        // Taking trust away keeps the key and empties its value. The next read sees that the same
        // way as a missing key.
        QVERIFY(settings.contains(QStringLiteral("plugins/VX_Some.Name/trusthash")));
        QVERIFY(settings.value(QStringLiteral("plugins/VX_Some.Name/trusthash")).toByteArray().isEmpty());
        QCOMPARE(settings.value(QStringLiteral("plugins/VX_Some.Name/enabled")).toBool(), false);
    }
    PluginInfo off;
    QCOMPARE(off.read(QFileInfo(path)), QString());
    QVERIFY(off.trustHash().isEmpty());
    QVERIFY(!off.enabled());

    // Another file's flags are its own.
    PluginInfo other;
    QCOMPARE(other.read(QFileInfo(copyBuiltPlugin(QStringLiteral("VX_Some.so")))), QString());
    // Enables the file with the longer name while the one with the shorter name is read again
    // below.
    info.setEnabled(true);
    PluginInfo otherAgain;
    QCOMPARE(otherAgain.read(QFileInfo(tmp.filePath(QStringLiteral("VX_Some.so")))), QString());
    QVERIFY(!otherAgain.enabled());
}

// Each row places a description, an area and perhaps a second tag or marker at chosen offsets in a
// file of the given size. An empty message means that the read must succeed; the rows with one
// must fail.
void tst_plugininfo::digestAndAreas_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("descAt");
    QTest::addColumn<int>("gap"); // blanks between the XML declaration and the root
    QTest::addColumn<int>("areaAt"); // -1: none
    QTest::addColumn<int>("extraAt"); // where a second needle goes, -1: none
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("message");

    // Files are read in pieces; 1 and 2 MiB are piece ends for any piece
    // size that is a power of two up to 1 MiB.
    const int kib = 1024;
    const int mib = 1024 * 1024;
    // 76 bytes with no gap. Rows use it to make a file of nothing else and to put the end tag on a
    // chosen byte.
    const int block = desc("<id>Big</id><rev>7</rev>").size();
    const int area = VX_SIGNATURE_AREA_SIZE;
    // Lengths around the hash's 64-byte blocks and its padding.
    QTest::newRow("description alone") << block << 0 << 0 << -1 << -1 << QByteArray() << "";
    // SHA-1 adds at least 9 bytes of padding: 119 and 9 make 128, exactly two blocks.
    QTest::newRow("119 bytes hashed, area ends the file") << 119 + area << 0 << 0 << 119 << -1 << QByteArray() << "";
    // One byte more no longer fits in two blocks with the padding and needs a third. The area also
    // splits the hashed bytes into 100 and 20.
    QTest::newRow("120 bytes hashed, area inside") << 120 + area << 0 << 0 << 100 << -1 << QByteArray() << "";
    // The data fills two blocks with nothing left over, so the padding takes a block of its own.
    // With the area first, the digest begins at byte 40.
    QTest::newRow("128 bytes hashed, area first") << 128 + area << 40 << 0 << 0 << -1 << QByteArray() << "";
    QTest::newRow("100 KiB, area in the middle") << 100 * kib << 3000 << 0 << 50 * kib + 3 << -1 << QByteArray() << "";
    QTest::newRow("100 KiB, no area") << 100 * kib << 90 * kib << 0 << -1 << -1 << QByteArray() << "";
    QTest::newRow("area in the middle") << 3 * mib + 17 << 1000 << 0 << 1500 * 1000 << -1 << QByteArray() << "";
    QTest::newRow("no area") << 2 * mib + 5 << mib << 0 << -1 << -1 << QByteArray() << "";
    QTest::newRow("one byte past a piece") << mib + 1 << 500 << 0 << 4000 << -1 << QByteArray() << "";
    QTest::newRow("one byte short of a piece") << mib - 1 << 500 << 0 << mib - 1 - area << -1 << QByteArray() << "";
    // The marker and 4 digest bytes lie before the boundary and the other 20 bytes of the area
    // after it, so the area has to be put together from two pieces.
    QTest::newRow("area across the first piece's end") << 3 * mib << 500 << 0 << mib - 20 << -1 << QByteArray() << "";
    // Nine marker bytes end one piece and seven begin the next, so a search in each piece alone
    // would find nothing.
    QTest::newRow("marker across a piece's end") << 3 * mib << 500 << 0 << 2 * mib - 9 << -1 << QByteArray() << "";
    QTest::newRow("marker's first byte ends a piece") << 3 * mib << 500 << 0 << mib - 1 << -1 << QByteArray() << "";
    QTest::newRow("marker's last byte begins a piece")
        << 3 * mib << 500 << 0 << mib - VX_SIGNATURE_MARKER_SIZE + 1 << -1 << QByteArray() << "";
    QTest::newRow("area just after a piece") << 3 * mib << 500 << 0 << mib << -1 << QByteArray() << "";
    QTest::newRow("area at an odd place") << 2 * mib + 99 << 70 << 0 << 777777 << -1 << QByteArray() << "";
    QTest::newRow("area ends the file") << 2 * mib << 300 << 0 << 2 * mib - area << -1 << QByteArray() << "";
    QTest::newRow("area at the start") << 2 * mib << 300 << 0 << 0 << -1 << QByteArray() << "";
    QTest::newRow("description after the area") << 2 * mib << 2 * mib - 400 << 0 << 12345 << -1 << QByteArray()
                                                 << "";
    // The root's start tag begins 7 bytes before the boundary, as the declaration before it takes
    // 21 bytes.
    QTest::newRow("start tag across a piece's end")
        << 2 * mib << mib - kDecl.size() - 7 << 0 << 4096 << -1 << QByteArray() << "";
    // The block ends 5 bytes past the boundary, which leaves 11 of the end tag's 16 bytes before
    // it.
    QTest::newRow("end tag across a piece's end") << 2 * mib << mib - block + 5 << 0 << 4096 << -1 << QByteArray()
                                                  << "";
    // The declaration ends 100 bytes before the boundary and the root starts 100 after it. From
    // start to start that is 221 bytes, within the limit of 256.
    QTest::newRow("declaration a piece before the root")
        << 2 * mib << mib - kDecl.size() - 100 << 200 << 4096 << -1 << QByteArray() << "";
    // The root starts 57 bytes past the boundary, so the limit has to hold across pieces too.
    QTest::newRow("declaration 257 bytes before the root, across a piece's end")
        << 2 * mib << mib - 200 << 257 - kDecl.size() << 4096 << -1 << QByteArray() << "unresonably large XML start tag";
    QTest::newRow("declaration pieces before the root")
        << 3 * mib << 500 << mib + 5 << 4096 << -1 << QByteArray() << "unresonably large XML start tag";
    QTest::newRow("second marker far after") << 3 * mib << 500 << 0 << 4096 << 2 * mib + 3 << marker()
                                             << "multiple signature areas found";
    // The second marker covers bytes 20 to 35 of the area, inside its digest, so the search must
    // not skip the area it has just found.
    QTest::newRow("second marker inside the area") << 2 * mib << 500 << 0 << 4096 << 4096 + 20 << marker()
                                                   << "multiple signature areas found";
    QTest::newRow("second marker across a piece's end") << 2 * mib << 500 << 0 << 4096 << mib - 3 << marker()
                                                        << "multiple signature areas found";
    QTest::newRow("second start tag across a piece's end")
        << 3 * mib << 500 << 0 << 4096 << 2 * mib - 7 << QByteArray("<vistrumplugin>")
        << "multiple vistrumplugin start tags";
    // The tag's last byte is the last of the file, so the search has to run to the very end.
    QTest::newRow("second end tag near the end")
        << 2 * mib + 1 << 500 << 0 << 4096 << 2 * mib + 1 - 16 << QByteArray("</vistrumplugin>")
        << "multiple vistrumplugin end tags";
    // The stray tag stands before the root, but the duplicate is reported and not the reversed
    // order.
    QTest::newRow("an end tag before the description, pieces apart")
        << 2 * mib << mib + 500 << 0 << 4096 << 1000 << QByteArray("</vistrumplugin>")
        << "multiple vistrumplugin end tags";
    // The whole marker fits, but just 39 of the area's 40 bytes do.
    QTest::newRow("marker cut by the end of the file") << 2 * mib << 500 << 0 << 2 * mib - 39 << -1 << QByteArray()
                                                       << "truncated signature";
}

void tst_plugininfo::digestAndAreas()
{
    // Files full of the bytes the searches meet first ("<vi", "</v", the
    // marker's first bytes): the places found and the digest must agree
    // with plain searches and a plain SHA-1 of the bytes without the area.
    QFETCH(int, size);
    QFETCH(int, descAt);
    QFETCH(int, gap);
    QFETCH(int, areaAt);
    QFETCH(int, extraAt);
    QFETCH(QByteArray, extra);
    QFETCH(QString, message);

    const QByteArray m = marker();
    QByteArray data(size, '\0');
    // A fixed start value gives the same bytes in each run, so a failure can be repeated. It must
    // not be zero, since these shifts would then produce nothing but zeros.
    quint32 x = 0x2545F491u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    // The step is not a power of two, so the planted beginnings fall at changing distances from
    // the piece ends. They go in before the real needles, which may overwrite them.
    for (int i = 100; i + 3 < size; i += 997) {
        const int k = (i / 997) % 6;
        const QByteArray planted[6] = {"<vi", "</v", m.left(3), "<v", "</", m.left(2)};
        data.replace(i, planted[k].size(), planted[k]);
    }
    QByteArray block = desc("<id>Big</id><rev>7</rev>");
    // The blanks go between the declaration and the root, so the block grows by the gap and the
    // root moves away from descAt.
    block.insert(kDecl.size(), QByteArray(gap, ' '));
    data.replace(descAt, block.size(), block);
    if (areaAt >= 0) {
        const QByteArray area = areaWithDigest(QByteArray(20, '\x5a'));
        // Cut to what fits, so the row with 39 bytes left writes 39 and the file does not grow.
        data.replace(areaAt, qMin(area.size(), size - areaAt), area.left(size - areaAt));
    }
    // Placed last, because one row puts its second marker inside the area written just above.
    if (extraAt >= 0)
        data.replace(extraAt, extra.size(), extra);
    // Replacing past the end would make the array longer, so a row with a wrong offset is caught
    // here.
    QCOMPARE(data.size(), size);
    // The fixture itself holds the needles only where placed.
    QCOMPARE(data.count(m), (areaAt >= 0 ? 1 : 0) + (extra == m ? 1 : 0));
    QCOMPARE(data.count("<vistrumplugin>"), extra == "<vistrumplugin>" ? 2 : 1);

    const QString path = writeFile(QStringLiteral("VX_Large.so"), data);
    QVERIFY(!path.isEmpty());
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), message);
    if (!message.isEmpty()) {
        QCOMPARE(info.xmlOffset(), -1);
        QVERIFY(info.calculatedHash().isEmpty());
        return;
    }
    QCOMPARE(info.id(), QStringLiteral("Big"));
    QCOMPARE(info.revision(), 7);
    QCOMPARE(info.xmlOffset(), descAt);
    // Rows without an area use -1, which is also what the class reports.
    QCOMPARE(info.signatureOffset(), areaAt);
    QCOMPARE(info.signatureState(), int(areaAt >= 0 ? PluginInfo::Signed : PluginInfo::NoSignature));
    if (areaAt >= 0)
        QCOMPARE(info.signatureArea(), data.mid(areaAt, VX_SIGNATURE_AREA_SIZE));
    QByteArray covered = data;
    if (areaAt >= 0)
        covered.remove(areaAt, VX_SIGNATURE_AREA_SIZE);
    QCOMPARE(info.calculatedHash(), sha1(covered));
}

void tst_plugininfo::largeFileReadOnceInPieces()
{
    // A few hundred MB, mostly a hole, with a description first and a blank
    // area last: read once, and never held whole.
    const qint64 size = qint64(256) << 20;
    const QString path = tmp.filePath(QStringLiteral("VX_Huge.so"));
    QVERIFY(processreads::writeSparse(path, size, desc(), blankArea()));
    // The peak otherwise keeps the highest value of the whole process, and the earlier tests have
    // held several megabytes at once.
    QVERIFY(processreads::resetPeak());
    const qint64 before = processreads::memory();
    const qint64 readBefore = processreads::bytesRead();
    // The differences below mean nothing if the counters could not be read.
    QVERIFY(before > 0 && readBefore >= 0);
    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(path)), QString());
    // Taken directly after the read, before the checks below can add to the counters.
    const qint64 read = processreads::bytesRead() - readBefore;
    const qint64 grown = processreads::peakMemory() - before;
    // Removed before the checks, as a failed one returns at once and would leave the large file in
    // place.
    QFile::remove(path);
    QCOMPARE(info.id(), QStringLiteral("Foo"));
    // 256 MiB is 268435456, which still fits in an int, the type of the offset.
    QCOMPARE(info.signatureOffset(), int(size) - VX_SIGNATURE_AREA_SIZE);
    QCOMPARE(info.signatureState(), int(PluginInfo::BlankSignature));
    QCOMPARE(info.calculatedHash().size(), VX_SIGNATURE_DIGEST_SIZE);
    // At least the whole file is read, holes included, and less than 1 MiB on top. A second pass
    // over the file would double the count and fail.
    QVERIFY2(read >= size && read < size + (1 << 20), qPrintable(QString::number(read)));
    // The limit of 32 MiB is an eighth of the file, enough for pieces and buffers but not for the
    // content held at once.
    QVERIFY2(grown < (32 << 20), qPrintable(QStringLiteral("%1 bytes more at the peak").arg(grown)));
}

QTEST_MAIN(tst_plugininfo)
#include "tst_plugininfo.moc"
