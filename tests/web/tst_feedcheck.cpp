#include <QApplication>
#include <QtTest>

#include <malloc.h>

#include "AppMessageBox.h"
#include "MessageCapture.h"
#include "UpdateLimits.h"
#include "WebUpdateFixture.h"

namespace {

// Heap bytes in use, for the log: the freed records stay in the process's
// arenas, so the resident size says less.
qint64 heapInUseKiB()
{
    return qint64(mallinfo2().uordblks) / 1024;
}

} // namespace

class tst_FeedCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void largeFeedsReplaceTheirRecords();
    void declaredFeedIsRefused();

private:
    QUrl serveFeed(const QByteArray& body);

    TestCertificate cert;
    std::unique_ptr<WebUpdateFixture> fx;
};

void tst_FeedCheck::initTestCase()
{
    setUpWebTestApp();
    cert = TestCertificate::make();
    QVERIFY(!cert.key.isNull());
}

void tst_FeedCheck::cleanup()
{
    AppVersionCache::setClockForTests(nullptr);
    if (fx)
        fx->tearDown();
    fx.reset();
}

// The program's feed, on the plain server, registered in a new window.
QUrl tst_FeedCheck::serveFeed(const QByteArray& body)
{
    fx->plain->serve(fx->feedPath().toLatin1(), body);
    const QUrl feed(fx->plain->base() + fx->feedPath());
    fx->window->versionCache().add(QStringLiteral("Vistrum"), feed, AppVersionCache::arch());
    return feed;
}

// Four checks of a feed of 100,000 entries whose ids change every time:
// the cache holds one feed's records, not four. How long the window is
// held while each is read is bench_package_download's to measure.
void tst_FeedCheck::largeFeedsReplaceTheirRecords()
{
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, false));
    AppVersionCache& cache = fx->window->versionCache();
    QTime now(12, 0, 0);
    AppVersionCache::setClockForTests([&now] { return now; });
    const int n = 100000;
    const QString arch = AppVersionCache::arch();
    for (int round = 0; round < 4; ++round) {
        QByteArray entries;
        for (int i = 0; i < n; ++i)
            entries += "<f id=\"R" + QByteArray::number(round) + '-' + QByteArray::number(i) + "\" r=\"3\"/>";
        const QByteArray body = fx->feed(entries);
        QVERIFY(body.size() < UpdateLimits::Feed);
        serveFeed(body);
        now = now.addSecs(120);
        const QString last = QStringLiteral("R%1-%2").arg(round).arg(n - 1);
        fx->window->webUpdateCheck();
        QTRY_COMPARE_WITH_TIMEOUT(cache.find(last, arch).revision, 3, 60000);
        qDebug() << "check" << round + 1 << "heap in use" << heapInUseKiB() << "KiB";
        // The program's own record, registered and never announced, stays.
        QCOMPARE(cache.versions.size(), n + 1);
        QCOMPARE(cache.find(QStringLiteral("Vistrum"), arch).feedUrl.toString(), fx->plain->base() + fx->feedPath());
        QCOMPARE(cache.find(QStringLiteral("R%1-0").arg(round), arch).revision, 3);
        if (round > 0)
            QCOMPARE(cache.find(QStringLiteral("R%1-0").arg(round - 1), arch).revision, 0);
    }
}

// One internal entity of 4,000 characters referenced many times: the feed
// is refused whole at its declaration, with the line, and nothing changes.
void tst_FeedCheck::declaredFeedIsRefused()
{
    fx.reset(new WebUpdateFixture);
    QVERIFY(fx->setUp(cert, false));
    AppVersionCache& cache = fx->window->versionCache();
    QTime now(12, 0, 0);
    AppVersionCache::setClockForTests([&now] { return now; });
    const QString arch = AppVersionCache::arch();
    const QUrl feed = serveFeed(fx->feed("<f id=\"WebTest\" r=\"2\"/>"));
    MessageLog log;
    fx->window->webUpdateCheck();
    QTRY_COMPARE_WITH_TIMEOUT(cache.find(QStringLiteral("WebTest"), arch).revision, 2, 30000);

    QByteArray entries;
    for (int i = 0; i < 5000; ++i)
        entries += "<f id=\"E" + QByteArray::number(i) + "\" r=\"1\" url=\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"/>\n";
    const QByteArray declared = "<?xml version=\"1.0\"?>\n<!DOCTYPE vxver [\n<!ENTITY e \"" + QByteArray(4000, 'e')
                                + "\">\n]>\n" + fx->feed("<f id=\"WebTest\" r=\"9\"/>\n" + entries);
    QVERIFY(declared.size() < UpdateLimits::Feed);
    serveFeed(declared);
    now = now.addSecs(120);
    fx->window->webUpdateCheck();
    const QString refusal = QStringLiteral("Feed %1 unreadable at line 4: A feed declares no document type").arg(feed.toString());
    QTRY_COMPARE_WITH_TIMEOUT(log.count(refusal), 1, 30000);
    QCOMPARE(cache.find(QStringLiteral("WebTest"), arch).revision, 2);
    QCOMPARE(cache.find(QStringLiteral("E0"), arch).revision, 0);
    QCOMPARE(cache.versions.size(), 2);
}

QTEST_MAIN(tst_FeedCheck)
#include "tst_feedcheck.moc"
