/*
 * Checks that refusals of plug-in revisions are stored in QSettings, found again and forgotten one
 * by one. Each test starts from emptied settings and writes refusals as raw keys or through
 * remember(). It then reads them back through all(), of() and newestAbove(), where revision 0
 * means that nothing was found. The tests share one file path, whose base name is also the group
 * in the raw keys.
 */
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include "RefusedRevision.h"

// Refusals as the settings hold them, the older single pair of keys
// (as earlier builds and hand edits left them) included.
class tst_RefusedRevision : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void olderKeys_data();
    void olderKeys();
    void eachRevisionByItself();

private:
    const QFileInfo file{QStringLiteral("/plugins/VX_Refused.so")};
};

void tst_RefusedRevision::initTestCase()
{
    // Both names select the store that a default QSettings opens, so they must be set before
    // init() clears it.
    QCoreApplication::setOrganizationName(QStringLiteral("VistrumTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_refusedrevision"));
}

void tst_RefusedRevision::init()
{
    QSettings().clear();
}

void tst_RefusedRevision::olderKeys_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("revision");
    QTest::newRow("a revision") << "7" << 7;
    QTest::newRow("the largest int") << "2147483647" << 2147483647;
    // One more than the largest int: it must read as no refusal, not wrap to a negative revision.
    QTest::newRow("past an int") << "2147483648" << 0;
    QTest::newRow("far past an int") << "99999999999999" << 0;
    QTest::newRow("past a long long") << "99999999999999999999999" << 0;
    QTest::newRow("negative") << "-3" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("not a number") << "seven" << 0;
}

void tst_RefusedRevision::olderKeys()
{
    QFETCH(QString, stored);
    QFETCH(int, revision);
    {
        QSettings settings;
        settings.setValue(QStringLiteral("plugins/VX_Refused/refusedrevision"), stored);
        settings.setValue(QStringLiteral("plugins/VX_Refused/refusedreason"), QStringLiteral("why"));
    }
    const QList<RefusedRevision> all = RefusedRevision::all(file);
    // An unusable value must give an empty list, not an entry with revision 0.
    QCOMPARE(all.size(), revision > 0 ? 1 : 0);
    QCOMPARE(RefusedRevision::newestAbove(file, 0).revision, revision);
    if (revision == 0)
        return;
    QCOMPARE(all.first().reason, QStringLiteral("why"));
    QVERIFY(RefusedRevision::of(file, revision).refuses(revision));
    // A refusal of another revision keeps this one.
    RefusedRevision::remember(file, 5, QStringLiteral("another"));
    QCOMPARE(RefusedRevision::of(file, revision).reason, QStringLiteral("why"));
    QCOMPARE(RefusedRevision::of(file, 5).reason, QStringLiteral("another"));
    // For stored "7", refusals 7 and 5 now exist side by side; forgetting 7 must remove the older
    // pair and leave 5.
    RefusedRevision::forget(file, revision);
    QCOMPARE(RefusedRevision::of(file, revision).revision, 0);
    QCOMPARE(RefusedRevision::of(file, 5).revision, 5);
}

// One revision's success forgets its own refusal only.
void tst_RefusedRevision::eachRevisionByItself()
{
    RefusedRevision::remember(file, 3, QStringLiteral("revision 2 where the feed announced 3"));
    RefusedRevision::remember(file, 2, QStringLiteral("it ended without running"));
    // The second refusal of revision 2 replaces the first one's reason, so two entries remain: 2
    // and 3.
    RefusedRevision::remember(file, 2, QStringLiteral("vx_create() failed"));
    QCOMPARE(RefusedRevision::all(file).size(), 2);
    QCOMPARE(RefusedRevision::of(file, 2).reason, QStringLiteral("vx_create() failed"));
    QCOMPARE(RefusedRevision::newestAbove(file, 1).revision, 3);
    // The bound is exclusive: above 1 the newest is 3, above 3 there is none.
    QCOMPARE(RefusedRevision::newestAbove(file, 3).revision, 0);
    RefusedRevision::forget(file, 2);
    QCOMPARE(RefusedRevision::of(file, 2).revision, 0);
    QCOMPARE(RefusedRevision::of(file, 3).reason, QStringLiteral("revision 2 where the feed announced 3"));
    QVERIFY(!RefusedRevision::of(file, 4).refuses(4));
}

QTEST_GUILESS_MAIN(tst_RefusedRevision)
#include "tst_refusedrevision.moc"
