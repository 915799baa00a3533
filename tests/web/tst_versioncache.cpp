/*
 * Tests version numbers, feed parsing and request timing of AppVersionCache with Qt Test, nearly
 * all of it in memory and once against a local WebTestServer. A test that needs a cache builds its
 * own, so the state they share is the fake clock g_now, which init() puts back to noon. The feed
 * tests register an address with addUrl() or add(), pass bytes to parseFeed() and compare the
 * records as one string from describe(). Registration has to come first, because a feed from an
 * unknown address is refused. A _data() function fills the table over which the test of the same
 * name runs, once per row.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <climits>


#include "AppPluginVersion.h"
#include "AppVersionCache.h"
#include "UpdateLimits.h"
#include "WebTestServer.h"

namespace {

// Time of day the cache is given in place of the real clock. Tests move it by hand to age a
// request, so results do not depend on how fast they run. It carries no date and wraps at
// midnight, which dueAcrossMidnight() makes use of.
QTime g_now;

// Writes the records in cache order as id|arch|url|revision|major.minor joined by semicolons, so
// one comparison covers content, order and count. An empty cache gives an empty string, and an
// empty url shows as two bars together, as in "P|a||7|5.0". The feed address is not part of the
// text, so tests that care about it check feedUrl themselves.
QString describe(const AppVersionCache& cache)
{
    QStringList out;
    for (const AppPluginVersion& v : cache.versions)
        out << QStringLiteral("%1|%2|%3|%4|%5.%6").arg(v.id, v.arch, v.downloadUrl).arg(v.revision).arg(v.apiMajor).arg(v.apiMinor);
    return out.join(QLatin1Char(';'));
}

} // namespace

// Qt Test finds the tests by their private slots and runs them in the order declared here. A new
// test has to be declared among them to run, and its table must carry the same name with _data
// added.
class tst_VersionCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void versionToString_data();
    void versionToString();
    void versionFromString_data();
    void versionFromString();
    void spillIntoNextPlace();
    void setAndValid_data();
    void setAndValid();
    void recordCopy();
    void parseFeed_data();
    void parseFeed();
    void malformedFeedChangesNothing_data();
    void malformedFeedChangesNothing();
    void feedWithoutRootChangesNothing_data();
    void feedWithoutRootChangesNothing();
    void feedPastLimit();
    void manyEntries();
    void secondFeedKeepsFirstAddress();
    void feedReplacesItsRecords();
    void feedReadWhileRecordsChange();
    void unregisteredSource();
    void nullReply();
    void dueUrls();
    void dueAcrossMidnight();
    void parseSetsTime();
    void addRepointsRecord();
    void findUnknown();
    void expandUrl_data();
    void expandUrl();
    void mayContact_data();
    void mayContact();
    void replyFromServer();
};

// Qt Test calls this before each test function and again before each data row, so a clock moved by
// one row does not reach the next.
void tst_VersionCache::init()
{
    g_now = QTime(12, 0, 0);
    // The lambda reads g_now at the time of the call, so a test only has to assign g_now and need
    // not install the clock again.
    AppVersionCache::setClockForTests([] { return g_now; });
}

// Runs once after the last test. The clock is set through a static function and so belongs to no
// single cache; null takes the lambda out again.
void tst_VersionCache::cleanupTestCase()
{
    AppVersionCache::setClockForTests(nullptr);
}

// Two decimal digits go to each of the last two places and the rest to the first: 10203 is 1, 02,
// 03. The first place has no upper bound, so 1234567 in the "wide" row gives 123.45.67. A small
// negative number keeps its sign in the last place, since -5 divided by 100 truncates to 0.
void tst_VersionCache::versionToString_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("own") << 37 << "0.0.37";
    QTest::newRow("99") << 99 << "0.0.99";
    QTest::newRow("100") << 100 << "0.1.0";
    QTest::newRow("10000") << 10000 << "1.0.0";
    QTest::newRow("1.2.3") << 10203 << "1.2.3";
    QTest::newRow("wide") << 123 * 10000 + 45 * 100 + 67 << "123.45.67";
    QTest::newRow("negative") << -5 << "0.0.-5";
    QTest::newRow("zero") << 0 << "0.0.0";
}

void tst_VersionCache::versionToString()
{
    QFETCH(int, version);
    QFETCH(QString, text);
    QCOMPARE(AppVersionToString(version), text);
}

// Parts split at dots or dashes are folded from the left as value * 100 + part. Missing parts are
// not padded, so "1.2" is 102 and not 10200. A part that is empty or no number is left out
// altogether rather than counted as 0: "1.x.3" gives 1 * 100 + 3 = 103, where a zero would have
// given 10003.
void tst_VersionCache::versionFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("version");
    QTest::newRow("own") << "0.0.37" << 37;
    QTest::newRow("dashes") << "0-0-37" << 37;
    QTest::newRow("1-2-3") << "1-2-3" << 10203;
    QTest::newRow("mixed") << "1.2-3" << 10203;
    QTest::newRow("two parts") << "1.2" << 102;
    QTest::newRow("four parts") << "1.2.3.4" << ((1 * 100 + 2) * 100 + 3) * 100 + 4;
    QTest::newRow("not a number") << "1.x.3" << 103;
    QTest::newRow("empty part") << "1..3" << 103;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("spill") << "1.234.5" << (1 * 100 + 234) * 100 + 5;
    // The largest an int holds, and past it: no version.
    QTest::newRow("largest") << "214748.36.47" << INT_MAX;
    // 214748 * 10000 + 36 * 100 + 47 is 2147483647, exactly INT_MAX, so 48 in the last part is the
    // first value that no longer fits. Overflow has to give 0 and not a wrapped number.
    QTest::newRow("one past the largest") << "214748.36.48" << 0;
    QTest::newRow("major past an int") << "214749.0.0" << 0;
    // The number of parts is not what fails here: five of them give 102030405, which fits, while
    // the sixth makes 10203040506, which does not.
    QTest::newRow("many places") << "1.2.3.4.5.6" << 0;
}

void tst_VersionCache::versionFromString()
{
    QFETCH(QString, text);
    QFETCH(int, version);
    QCOMPARE(AppVersionFromString(text), version);
}

// Text to number and back is not an identity once a part exceeds 99. "1.234.5" becomes 33405, and
// that reads back as 3, 34, 5 because the 2 of 234 is carried into the first place.
void tst_VersionCache::spillIntoNextPlace()
{
    QCOMPARE(AppVersionToString(AppVersionFromString(QStringLiteral("1.234.5"))), QStringLiteral("3.34.5"));
}

// The major number comes from the first part of the api text and the minor from the last, so "5"
// alone serves as both and "5.1.2" gives 5 and 2. Empty or unreadable text gives 0 and 0. The rows
// also fix that validity needs an id, a revision other than 0 and a matching api: 5.0 and 5.-1
// pass, while 5.2, 5.5, 4.0 and 6.0 do not.
void tst_VersionCache::setAndValid_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("api");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("valid");
    QTest::newRow("5.0") << "A" << 3 << "5.0" << 5 << 0 << true;
    QTest::newRow("5 alone") << "A" << 3 << "5" << 5 << 5 << false;
    QTest::newRow("5.-1") << "A" << 3 << "5.-1" << 5 << -1 << true;
    QTest::newRow("6.0") << "A" << 3 << "6.0" << 6 << 0 << false;
    QTest::newRow("4.0") << "A" << 3 << "4.0" << 4 << 0 << false;
    QTest::newRow("three parts") << "A" << 3 << "5.1.2" << 5 << 2 << false;
    QTest::newRow("empty api") << "A" << 3 << "" << 0 << 0 << false;
    QTest::newRow("not numbers") << "A" << 3 << "x.y" << 0 << 0 << false;
    QTest::newRow("revision 0") << "A" << 0 << "5.0" << 5 << 0 << false;
    QTest::newRow("no id") << "" << 3 << "5.0" << 5 << 0 << false;
}

void tst_VersionCache::setAndValid()
{
    QFETCH(QString, id);
    QFETCH(int, revision);
    QFETCH(QString, api);
    AppPluginVersion v(id, QUrl(QStringLiteral("http://feed/")), QStringLiteral("linux64"));
    // set() stores what it is given even when the record ends up invalid, and leaves $ID
    // unexpanded. The comparisons below hold for the invalid rows too.
    v.set(QStringLiteral("http://h/$ID.zip"), revision, api);
    QTEST(v.apiMajor, "major");
    QTEST(v.apiMinor, "minor");
    QTEST(v.isValid(), "valid");
    QCOMPARE(v.downloadUrl, QStringLiteral("http://h/$ID.zip"));
    QCOMPARE(v.revision, revision);
}

void tst_VersionCache::recordCopy()
{
    AppPluginVersion a(QStringLiteral("A"), QUrl(QStringLiteral("http://f/")), QStringLiteral("linux64"));
    a.set(QStringLiteral("u"), 4, QStringLiteral("5.0"));
    AppPluginVersion b;
    QVERIFY(b.id.isEmpty() && b.revision == 0 && b.feedUrl.isEmpty());
    b = a;
    QCOMPARE(b.id, a.id);
    QCOMPARE(b.feedUrl, a.feedUrl);
    QCOMPARE(b.downloadUrl, a.downloadUrl);
    QCOMPARE(b.revision, 4);
    // The reference leads back to b, so the next line assigns the record to itself, which must not
    // clear it.
    AppPluginVersion& self = b;
    b = self;
    QCOMPARE(b.revision, 4);
}

// Attributes of vxver are defaults for the f elements inside it, and an element's own attribute
// wins. An entry that ends up without id, arch or a usable revision is dropped, which the expected
// empty strings show. A missing url or api does not drop it.
void tst_VersionCache::parseFeed_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("records");
    const QByteArray root = "<vxver arch=\"linux64\" url=\"http://h/$ID-$REV.zip\" api=\"5.0\">";
    QTest::newRow("defaults") << root + "<f id=\"A\" r=\"3\"/></vxver>" << "A|linux64|http://h/$ID-$REV.zip|3|5.0";
    QTest::newRow("own attributes") << root + "<f id=\"A\" r=\"3\" arch=\"x\" url=\"u\" api=\"5.1\"/></vxver>"
                                    << "A|x|u|3|5.1";
    QTest::newRow("r 0") << root + "<f id=\"A\" r=\"0\"/></vxver>" << "";
    QTest::newRow("r abc") << root + "<f id=\"A\" r=\"abc\"/></vxver>" << "";
    QTest::newRow("no id") << root + "<f r=\"3\"/></vxver>" << "";
    QTest::newRow("empty id") << root + "<f id=\"\" r=\"3\"/></vxver>" << "";
    QTest::newRow("no arch anywhere") << QByteArray("<vxver><f id=\"A\" r=\"3\"/></vxver>") << "";
    // An attribute that is present but empty still overrides the default of the root. For arch
    // that leaves the entry without one, so it is dropped; for url and api the entry stays, with
    // an empty address or api 0.0.
    QTest::newRow("empty arch wins") << root + "<f id=\"A\" r=\"3\" arch=\"\"/></vxver>" << "";
    QTest::newRow("empty url wins") << root + "<f id=\"A\" r=\"3\" url=\"\"/></vxver>" << "A|linux64||3|5.0";
    QTest::newRow("empty api wins") << root + "<f id=\"A\" r=\"3\" api=\"\"/></vxver>" << "A|linux64|http://h/$ID-$REV.zip|3|0.0";
    QTest::newRow("later wins") << root + "<f id=\"A\" r=\"3\"/><f id=\"A\" r=\"4\" url=\"v\"/></vxver>"
                                << "A|linux64|v|4|5.0";
    QTest::newRow("two components") << root + "<f id=\"Vistrum\" r=\"38\"/><f id=\"B\" r=\"2\"/></vxver>"
                                    << "Vistrum|linux64|http://h/$ID-$REV.zip|38|5.0;B|linux64|http://h/$ID-$REV.zip|2|5.0";
    QTest::newRow("names are case-sensitive") << root + "<F id=\"A\" r=\"3\"/><f ID=\"B\" r=\"3\"/></vxver>" << "";
    QTest::newRow("other content ignored")
        << root + "text<x><f id=\"A\" r=\"3\"/></x><!-- c --></vxver>" << "A|linux64|http://h/$ID-$REV.zip|3|5.0";
    // B names its own arch and would make a complete record, so its absence shows that entries
    // after the closing vxver are not taken.
    QTest::newRow("ends at vxver end") << QByteArray("<r>") + root + "<f id=\"A\" r=\"3\"/></vxver><f id=\"B\" r=\"3\" arch=\"z\"/></r>"
                                       << "A|linux64|http://h/$ID-$REV.zip|3|5.0";
    // An f ahead of vxver is taken, but has no defaults to draw on: the url stays empty and the
    // api 0.0. The empty vxver is still needed, as a document without one is refused.
    QTest::newRow("f before root") << QByteArray("<x><f id=\"A\" r=\"3\" arch=\"q\"/><vxver/></x>") << "A|q||3|0.0";
}

// An empty string from parseFeed() means success.
void tst_VersionCache::parseFeed()
{
    QFETCH(QByteArray, feed);
    AppVersionCache cache;
    const QUrl source(QStringLiteral("http://feed.test/version.php?arch=linux64"));
    cache.addUrl(source);
    QCOMPARE(cache.parseFeed(source, feed), QString());
    QTEST(describe(cache), "records");
    for (const AppPluginVersion& v : cache.versions)
        QCOMPARE(v.feedUrl, source);
    // This holds for the rows that yield no records as well: a readable feed counts as a request
    // at the current clock even if it announces nothing.
    QCOMPARE(cache.lastRequest.value(source), g_now);
}

void tst_VersionCache::malformedFeedChangesNothing_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("error");
    const QByteArray root = "<vxver arch=\"linux64\" url=\"http://h/$ID-$REV.zip\" api=\"5.0\">\n";
    const QByteArray entries = "<f id=\"A\" r=\"9\"/>\n<f id=\"B\" r=\"4\"/>\n";
    QTest::newRow("truncated") << root + entries + "<f id=\"C\" r=" << 4 << "Premature end of document";
    QTest::newRow("error after entries") << root + entries + "<f id=\"C\" r=\"4\"<<</vxver>" << 4 << "Expected";
    QByteArray binary = root + entries;
    for (int i = 0; i < 256; ++i)
        binary += char(i);
    QTest::newRow("binary") << binary << 1 << "incorrectly encoded";
    // A feed declares nothing: the reader stops at the declaration, before
    // any entity is expanded.
    QTest::newRow("nested entities")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE vxver [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
                      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n")
               + root + entries + "<f id=\"&d;\" r=\"4\"/></vxver>"
        << 7 << "declares no document type";
    QByteArray referenced = "<?xml version=\"1.0\"?>\n<!DOCTYPE vxver [\n<!ENTITY e \"" + QByteArray(4000, 'e')
                            + "\">\n]>\n" + root;
    for (int i = 0; i < 2000; ++i)
        referenced += "<f id=\"P" + QByteArray::number(i) + "\" r=\"1\" url=\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"/>\n";
    referenced += "</vxver>";
    QTest::newRow("one entity referenced many times") << referenced << 4 << "declares no document type";
    QTest::newRow("declaration only")
        << "<!DOCTYPE vxver>\n" + root + entries + "</vxver>" << 1 << "declares no document type";
    QTest::newRow("external declaration")
        << "<!DOCTYPE vxver SYSTEM \"file:///etc/passwd\">\n" + root + entries + "</vxver>" << 1
        << "declares no document type";
    // Each tag is closed, so this document is well-formed; it is refused for its depth alone.
    QTest::newRow("deep nesting") << root + entries + QByteArray("<x>").repeated(100000)
                                         + QByteArray("</x>").repeated(100000) + "</vxver>"
                                  << 4 << "nested deeper";
    QTest::newRow("empty body") << QByteArray() << 1 << "Premature end of document";
    QTest::newRow("not xml") << QByteArray("{\"json\": true}") << 1 << "Start tag expected";
}

// A feed the reader cannot follow to its end changes nothing, not even
// the entries read before the error, and says where it broke and why.
void tst_VersionCache::malformedFeedChangesNothing()
{
    QFETCH(QByteArray, feed);
    QFETCH(int, line);
    QFETCH(QString, error);
    AppVersionCache cache;
    const QUrl source(QStringLiteral("http://feed.test/version.php?arch=linux64"));
    cache.addUrl(source);
    // A good feed first gives the cache something to lose. It holds A at revision 3, while the
    // broken feeds offer A at 9, so a partly applied one would show in describe().
    QCOMPARE(cache.parseFeed(source, "<vxver arch=\"linux64\" api=\"5.0\"><f id=\"A\" r=\"3\"/></vxver>"), QString());
    const QString before = describe(cache);
    // Moves the clock off noon. The last check expects 12:00:00, so a failed feed that stamped its
    // own time would be noticed.
    g_now = g_now.addSecs(100);
    const QString result = cache.parseFeed(source, feed);
    QVERIFY2(result.startsWith(QStringLiteral("Feed http://feed.test/version.php?arch=linux64 unreadable at line %1: ")
                                   .arg(line)),
             qPrintable(result));
    // The reason is matched by a fragment, since the words around it are partly those of the XML
    // reader.
    QVERIFY2(result.contains(error), qPrintable(result));
    QCOMPARE(describe(cache), before);
    QCOMPARE(cache.lastRequest.value(source), QTime(12, 0, 0));
}

// The second row has an entry that is complete in itself, and the third has an element whose name
// merely begins with vxver. Neither may stand in for the root.
void tst_VersionCache::feedWithoutRootChangesNothing_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::newRow("a server's page") << QByteArray("<html><body>It works!</body></html>");
    QTest::newRow("entries without the root") << QByteArray("<f id=\"A\" r=\"4\" arch=\"linux64\"/>");
    QTest::newRow("another root") << QByteArray("<feed><vxvers/><f id=\"A\" r=\"4\"/></feed>");
}

// Well-formed XML that is no feed is told as such, not passed as a feed
// that happens to announce nothing.
void tst_VersionCache::feedWithoutRootChangesNothing()
{
    QFETCH(QByteArray, feed);
    AppVersionCache cache;
    const QUrl source(QStringLiteral("http://feed.test/v"));
    cache.addUrl(source);
    QCOMPARE(cache.parseFeed(source, "<vxver arch=\"linux64\" api=\"5.0\"><f id=\"A\" r=\"3\"/></vxver>"), QString());
    const QString before = describe(cache);
    QCOMPARE(cache.parseFeed(source, feed),
             QStringLiteral("Feed http://feed.test/v holds no \"vxver\" element, so it announces nothing"));
    QCOMPARE(describe(cache), before);
}

void tst_VersionCache::feedPastLimit()
{
    AppVersionCache cache;
    const QUrl source(QStringLiteral("http://feed.test/v"));
    cache.addUrl(source);
    QByteArray feed = "<vxver arch=\"linux64\" api=\"5.0\"><f id=\"A\" r=\"3\"/>";
    // Pads with spaces to one byte over the limit: 8 is the length of the closing tag added next,
    // and 1 is the excess.
    feed += QByteArray(int(UpdateLimits::Feed) - feed.size() - 8 + 1, ' ');
    feed += "</vxver>";
    QCOMPARE(qint64(feed.size()), UpdateLimits::Feed + 1);
    QCOMPARE(cache.parseFeed(source, feed),
             QStringLiteral("Feed http://feed.test/v has %1 bytes, more than the limit of %2")
                 .arg(feed.size()).arg(UpdateLimits::Feed));
    QVERIFY(cache.versions.isEmpty());
    // One byte less is a feed.
    feed.remove(feed.size() - 9, 1);
    // The byte taken out was the last padding space, just in front of the 8-byte closing tag. The
    // XML is therefore still whole, and its size equals the limit, which is allowed.
    QCOMPARE(cache.parseFeed(source, feed), QString());
    QCOMPARE(cache.find(QStringLiteral("A"), QStringLiteral("linux64")).revision, 3);
}

// 100,000 entries: each is found by its key, not by a walk over the ones
// before it (which took minutes).
void tst_VersionCache::manyEntries()
{
    const int n = 100000;
    QByteArray feed = "<vxver arch=\"linux64\" api=\"5.0\" url=\"http://h/$ID-$REV.zip\">";
    // Revisions run from 1 to 50; without the + 1, one entry in fifty would have revision 0 and be
    // dropped.
    for (int i = 0; i < n; ++i)
        feed += "<f id=\"P" + QByteArray::number(i) + "\" r=\"" + QByteArray::number(i % 50 + 1) + "\"/>";
    // The later of two elements for a pair wins.
    feed += "<f id=\"P7\" r=\"99\"/></vxver>";
    // Guards the test itself: past the limit the feed would be refused for its size before any
    // entry was looked up.
    QVERIFY(feed.size() < UpdateLimits::Feed);
    AppVersionCache cache;
    const QUrl source(QStringLiteral("http://feed.test/v"));
    cache.addUrl(source);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(cache.parseFeed(source, feed), QString());
    const qint64 parseMs = clock.elapsed();
    qDebug() << "parsed" << n << "entries," << feed.size() << "bytes, in" << parseMs << "ms";
    // The feed holds n + 1 elements, but the repeated P7 updates its record and adds none.
    QCOMPARE(cache.versions.size(), n);
    for (int i = 0; i < n; i += 997)
        QCOMPARE(cache.find(QStringLiteral("P%1").arg(i), QStringLiteral("linux64")).revision, i == 7 ? 99 : i % 50 + 1);
    QCOMPARE(cache.find(QStringLiteral("P7"), QStringLiteral("linux64")).revision, 99);
    // The record updated last is still at index 7, so an update happens in place and does not move
    // it to the end.
    QCOMPARE(cache.versions.at(7).id, QStringLiteral("P7"));
    // How long the parse takes is bench_package_download's to measure.
}

// Two feeds may announce the same id and arch. The later one updates the revision, here from 1 to
// 7, but the record keeps its position and the address of the feed that announced it first.
void tst_VersionCache::secondFeedKeepsFirstAddress()
{
    AppVersionCache cache;
    const QUrl one(QStringLiteral("http://one/"));
    const QUrl two(QStringLiteral("http://two/"));
    cache.addUrl(one);
    cache.addUrl(two);
    cache.parseFeed(one, "<vxver arch=\"a\" api=\"5.0\"><f id=\"P\" r=\"1\"/></vxver>");
    cache.parseFeed(two, "<vxver arch=\"a\" api=\"5.0\"><f id=\"Q\" r=\"1\"/><f id=\"P\" r=\"7\"/></vxver>");
    QCOMPARE(describe(cache), QStringLiteral("P|a||7|5.0;Q|a||1|5.0"));
    QCOMPARE(cache.find(QStringLiteral("P"), QStringLiteral("a")).feedUrl, one);
    QCOMPARE(cache.find(QStringLiteral("Q"), QStringLiteral("a")).feedUrl, two);
}

// A feed's reply replaces what its earlier replies announced: a record it no
// longer names goes, one it names again keeps its place; the records of
// another feed and a record only registered stay.
void tst_VersionCache::feedReplacesItsRecords()
{
    AppVersionCache cache;
    const QUrl one(QStringLiteral("http://one/"));
    const QUrl two(QStringLiteral("http://two/"));
    // add() registers the address and creates a record with revision 0 and no api; addUrl()
    // registers the address alone. Vistrum thus points at feed one without having been announced
    // by it.
    cache.add(QStringLiteral("Vistrum"), one, QStringLiteral("a"));
    cache.addUrl(two);
    QCOMPARE(cache.parseFeed(two, "<vxver arch=\"a\" api=\"5.0\"><f id=\"T\" r=\"1\"/></vxver>"), QString());
    QCOMPARE(cache.parseFeed(one, "<vxver arch=\"a\" api=\"5.0\"><f id=\"A\" r=\"1\"/><f id=\"B\" r=\"2\"/>"
                                  "<f id=\"T\" r=\"3\"/></vxver>"),
             QString());
    // T was announced by feed two first. Feed one raises it to revision 3 but does not take it
    // over, which decides what happens to it below.
    QCOMPARE(describe(cache), QStringLiteral("Vistrum|a||0|0.0;T|a||3|5.0;A|a||1|5.0;B|a||2|5.0"));
    QCOMPARE(cache.parseFeed(one, "<vxver arch=\"a\" api=\"5.0\"><f id=\"C\" r=\"4\"/><f id=\"B\" r=\"5\"/></vxver>"),
             QString());
    // A is gone because feed one no longer names it. B stays ahead of C although the feed lists C
    // first, as B keeps its old place and C is appended. T is not named either, but belongs to
    // feed two and keeps revision 3.
    QCOMPARE(describe(cache), QStringLiteral("Vistrum|a||0|0.0;T|a||3|5.0;B|a||5|5.0;C|a||4|5.0"));
    QCOMPARE(cache.find(QStringLiteral("A"), QStringLiteral("a")).revision, 0);
    QCOMPARE(cache.find(QStringLiteral("C"), QStringLiteral("a")).feedUrl, one);
    QCOMPARE(cache.find(QStringLiteral("T"), QStringLiteral("a")).feedUrl, two);
    // An empty feed lets go of all it announced.
    QCOMPARE(cache.parseFeed(one, "<vxver/>"), QString());
    // Vistrum has the address of feed one and still survives its empty reply, because that feed
    // did not announce it.
    QCOMPARE(describe(cache), QStringLiteral("Vistrum|a||0|0.0;T|a||3|5.0"));
}

// Records that change while a feed is read (another feed came in) are not
// lost when the reading is taken in.
void tst_VersionCache::feedReadWhileRecordsChange()
{
    AppVersionCache cache;
    const QUrl one(QStringLiteral("http://one/"));
    const QUrl two(QStringLiteral("http://two/"));
    cache.addUrl(one);
    cache.addUrl(two);
    // Takes parseFeed() apart into its three steps. readFeed() is static and works on the Feed
    // object alone, so the cache can change between beginFeed() and finishFeed().
    AppVersionCache::Feed feed = cache.beginFeed(one, "<vxver arch=\"a\" api=\"5.0\"><f id=\"A\" r=\"1\"/></vxver>");
    AppVersionCache::readFeed(feed);
    QCOMPARE(cache.parseFeed(two, "<vxver arch=\"a\" api=\"5.0\"><f id=\"T\" r=\"2\"/></vxver>"), QString());
    QCOMPARE(cache.finishFeed(feed), QString());
    // T comes first although the reading of A began earlier: records enter the cache in
    // finishFeed(), which has to add to what is there by then and not put back an older list.
    QCOMPARE(describe(cache), QStringLiteral("T|a||2|5.0;A|a||1|5.0"));
    QCOMPARE(cache.find(QStringLiteral("A"), QStringLiteral("a")).feedUrl, one);
}

// A refused feed leaves no trace: no record, no entry for its own address, and no time set for the
// registered one, whose value is still a null QTime.
void tst_VersionCache::unregisteredSource()
{
    AppVersionCache cache;
    cache.addUrl(QUrl(QStringLiteral("http://one/")));
    const QUrl other(QStringLiteral("http://other/v?x=1"));
    QCOMPARE(cache.parseFeed(other, "<vxver arch=\"a\"><f id=\"P\" r=\"1\"/></vxver>"),
             QStringLiteral("Source URL not handled: http://other/v?x=1"));
    QVERIFY(cache.versions.isEmpty());
    QVERIFY(!cache.lastRequest.contains(other));
    QVERIFY(cache.lastRequest.value(QUrl(QStringLiteral("http://one/"))).isNull());
}

// A null reply is reported as text and must not be dereferenced.
void tst_VersionCache::nullReply()
{
    AppVersionCache cache;
    QByteArray body;
    QCOMPARE(cache.takeReply(nullptr, &body), QStringLiteral("NULL reply"));
}

// b is registered before a, yet the list comes out in key order, so callers cannot rely on the
// order of registration.
void tst_VersionCache::dueUrls()
{
    AppVersionCache cache;
    const QUrl a(QStringLiteral("http://a/"));
    const QUrl b(QStringLiteral("http://b/"));
    cache.addUrl(b);
    cache.addUrl(a);
    // Never requested: due at once, in the map's order.
    QCOMPARE(cache.dueUrls(), (QList<QUrl>{a, b}));
    cache.markRequested(a);
    QCOMPARE(cache.dueUrls(), QList<QUrl>{b});
    // Exactly 60000 ms after the request the address is still not due; one more millisecond makes
    // it so. The limit is exclusive.
    g_now = g_now.addMSecs(60000);
    QCOMPARE(cache.dueUrls(), QList<QUrl>{b});
    g_now = g_now.addMSecs(1);
    QCOMPARE(cache.dueUrls(), (QList<QUrl>{a, b}));
    // An address that is not registered is not marked.
    cache.markRequested(QUrl(QStringLiteral("http://c/")));
    QVERIFY(!cache.lastRequest.contains(QUrl(QStringLiteral("http://c/"))));
    // Registering again keeps the time.
    cache.markRequested(b);
    cache.addUrl(b);
    QCOMPARE(cache.lastRequest.value(b), g_now);
}

// 23:59:30 to 0:00:29 is 59 seconds and to 0:00:31 is 61, either side of the one-minute wait. A
// plain difference of the two times of day would be negative, and the address would then not come
// due for nearly a day.
void tst_VersionCache::dueAcrossMidnight()
{
    AppVersionCache cache;
    const QUrl a(QStringLiteral("http://a/"));
    cache.addUrl(a);
    g_now = QTime(23, 59, 30);
    cache.markRequested(a);
    g_now = QTime(0, 0, 29);
    QVERIFY(cache.dueUrls().isEmpty());
    g_now = QTime(0, 0, 31);
    QCOMPARE(cache.dueUrls(), QList<QUrl>{a});
}

// parseFeed() marks the address as requested by itself, without markRequested(), and so starts the
// same one-minute wait.
void tst_VersionCache::parseSetsTime()
{
    AppVersionCache cache;
    const QUrl a(QStringLiteral("http://a/"));
    cache.addUrl(a);
    QVERIFY(!cache.wasRequested(a));
    QCOMPARE(cache.parseFeed(a, "<vxver/>"), QString());
    QVERIFY(cache.wasRequested(a));
    QVERIFY(cache.dueUrls().isEmpty());
    g_now = g_now.addSecs(61);
    QCOMPARE(cache.dueUrls(), QList<QUrl>{a});
}

// Id and arch together identify a record. Adding the pair again changes its address in place,
// while the old address stays registered; the same id with another arch is a second record.
void tst_VersionCache::addRepointsRecord()
{
    AppVersionCache cache;
    const QUrl one(QStringLiteral("http://one/"));
    const QUrl two(QStringLiteral("http://two/"));
    cache.add(QStringLiteral("Vistrum"), one, QStringLiteral("linux64"));
    cache.add(QStringLiteral("Vistrum"), two, QStringLiteral("linux64"));
    QCOMPARE(cache.versions.size(), 1);
    QCOMPARE(cache.versions.first().feedUrl, two);
    QCOMPARE(cache.lastRequest.keys(), (QList<QUrl>{one, two}));
    cache.add(QStringLiteral("Vistrum"), one, QStringLiteral("other"));
    QCOMPARE(cache.versions.size(), 2);
}

// A lookup that finds nothing returns an empty, invalid record, so callers can read revision 0
// without checking for a missing entry first.
void tst_VersionCache::findUnknown()
{
    AppVersionCache cache;
    const AppPluginVersion& v = cache.find(QStringLiteral("Nobody"), AppVersionCache::arch());
    QCOMPARE(v.revision, 0);
    QVERIFY(!v.isValid());
    QVERIFY(v.id.isEmpty());
    QCOMPARE(AppVersionCache::arch(), QStringLiteral("linux%1").arg(QSysInfo::WordSize));
}

// Values put in for the placeholders are percent-encoded, so a slash, question mark or hash in an
// id cannot change the structure of the address. The template's own characters stay as they are,
// except that QUrl writes the scheme in lower case.
void tst_VersionCache::expandUrl_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("expected");
    QTest::newRow("https kept") << "https://h.test/$NAME/$ID-$REV-$ARCH.zip" << "Foo" << 12 << "win32"
                                << "https://h.test/Foo/Foo-12-win32.zip";
    QTest::newRow("http kept") << "http://h.test/$ID.zip" << "Foo" << 1 << "a" << "http://h.test/Foo.zip";
    QTest::newRow("capitals kept") << "HTTPS://h.test/x" << "Foo" << 1 << "a" << "https://h.test/x";
    QTest::newRow("no placeholders") << "https://h.test/a?b=c" << "Foo" << 1 << "a" << "https://h.test/a?b=c";
    QTest::newRow("id encoded") << "https://h.test/$ID.zip?arch=$ARCH" << "a/b?c#d&e" << 1 << "x y"
                                << "https://h.test/a%2Fb%3Fc%23d%26e.zip?arch=x%20y";
    QTest::newRow("empty") << "" << "Foo" << 1 << "a" << "";
}

void tst_VersionCache::expandUrl()
{
    QFETCH(QString, templ);
    QFETCH(QString, id);
    QFETCH(int, revision);
    QFETCH(QString, arch);
    const QUrl url = AppVersionCache::expandUrl(templ, id, revision, arch);
    // FullyEncoded keeps the escapes visible; the default form of toString() would show %20 as a
    // space.
    QTEST(url.toString(QUrl::FullyEncoded), "expected");
}

// An address qualifies with http or https, a host, and a host name outside .invalid, a top-level
// domain reserved for names that do not resolve. Capitals make no difference to that.
void tst_VersionCache::mayContact_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::newRow("loopback") << "http://127.0.0.1:8080/x" << true;
    QTest::newRow("https") << "https://updates.example.org/x" << true;
    QTest::newRow("invalid tld") << "https://updates.vistrum.invalid/x" << false;
    QTest::newRow("invalid tld capitals") << "https://UPDATES.VISTRUM.INVALID/x" << false;
    QTest::newRow("ftp") << "ftp://h/x" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("no host") << "http:///x" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_VersionCache::mayContact()
{
    QFETCH(QString, url);
    QTEST(AppVersionCache::mayContact(QUrl(url)), "ok");
}

// The reply of a real request: the record carries the request's address.
void tst_VersionCache::replyFromServer()
{
    WebTestServer server;
    QVERIFY(server.start());
    server.serve("/vistrum/version.php?arch=linux64",
                 "<?xml version=\"1.0\"?><vxver arch=\"linux64\" api=\"5.0\" url=\"http://h/$ID.zip\">"
                 "<f id=\"Vistrum\" r=\"38\"/></vxver>");
    // The request goes to /moved and the feed is served elsewhere, so the two addresses differ and
    // the test can tell which one the record carries.
    server.redirect("/moved", "/vistrum/version.php?arch=linux64");
    AppVersionCache cache;
    const QUrl feed(server.base() + QStringLiteral("/moved"));
    cache.add(QStringLiteral("Vistrum"), feed, QStringLiteral("linux64"));
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(AppVersionCache::request(feed, QStringLiteral("Vistrum-0.0.37/linux64")));
    // The reply finishes from the event loop, which first runs inside wait(), so a spy created
    // after get() cannot miss the signal. The 30 seconds are an upper bound, not a delay.
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(30000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QByteArray body;
    QCOMPARE(cache.takeReply(reply, &body), QString());
    // The feed is passed under the address that was asked for, since the target of the redirect is
    // not registered and would be refused.
    QCOMPARE(cache.parseFeed(feed, body), QString());
    const AppPluginVersion& v = cache.find(QStringLiteral("Vistrum"), QStringLiteral("linux64"));
    QCOMPARE(v.revision, 38);
    QCOMPARE(v.feedUrl, feed);
    QCOMPARE(server.requests.last().headers.value("user-agent"), QByteArray("Vistrum-0.0.37/linux64"));
    // The reply is deleted here, after its last use, so takeReply() has to leave it alive.
    delete reply;
}

// Creates a QCoreApplication without a GUI, which is enough for the event loop that networking
// needs. The moc file is included because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_VersionCache)
#include "tst_versioncache.moc"
