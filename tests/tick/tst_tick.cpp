/*
 * Checks two static functions of MainWindow with fixed times, so neither a window nor the real
 * clock is involved. isDue() says whether an item with a given rate is due and moves its due time
 * on to a grid within the second; nextTickInterval() turns a set of such due times into the wait
 * until the next tick.
 */
#include <QDateTime>
#include <QtTest>

#include "MainWindow.h"

// The due-time grid and the next tick's interval of the running tick.
class tst_Tick : public QObject
{
    Q_OBJECT

private slots:
    void isDue_data();
    void isDue();
    void nextTickInterval_data();
    void nextTickInterval();
};

namespace {

// All times lie on the same date unless a day is given, which the midnight row needs.
QDateTime at(int h, int m, int s, int ms, int day = 1)
{
    return QDateTime(QDate(2026, 3, day), QTime(h, m, s, ms));
}

} // namespace

void tst_Tick::isDue_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("due");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QDateTime>("nextDue");

    // An invalid QDateTime, the state of an item that has no due time yet.
    const QDateTime never;
    // 30 per second: a period of 33 ms; at .100 the delay is 33 - 100 % 33 = 32.
    QTest::newRow("first call only sets the due time") << 30 << at(12, 0, 0, 100) << never << false
                                                      << at(12, 0, 0, 132);
    QTest::newRow("due later than 10 ms") << 30 << at(12, 0, 0, 100) << at(12, 0, 0, 132) << false
                                          << at(12, 0, 0, 132);
    // At .125 the delay is 33 - 125 % 33 = 7, which is the due time .132 itself; as that is still
    // ahead, another 33 is added and .165 results.
    QTest::newRow("7 ms ahead counts and skips a period") << 30 << at(12, 0, 0, 125) << at(12, 0, 0, 132) << true
                                                          << at(12, 0, 0, 165);
    QTest::newRow("exactly 10 ms ahead counts") << 30 << at(12, 0, 0, 122) << at(12, 0, 0, 132) << true
                                                << at(12, 0, 0, 165);
    QTest::newRow("11 ms ahead does not") << 30 << at(12, 0, 0, 121) << at(12, 0, 0, 132) << false
                                          << at(12, 0, 0, 132);
    QTest::newRow("now equals the due time") << 30 << at(12, 0, 0, 132) << at(12, 0, 0, 132) << true
                                             << at(12, 0, 0, 165);
    // At .200 the delay is 33 - 200 % 33 = 31, so .231. It is counted from now, so missed periods
    // are not made up for.
    QTest::newRow("overdue") << 30 << at(12, 0, 0, 200) << at(12, 0, 0, 150) << true << at(12, 0, 0, 231);
    QTest::newRow("long overdue") << 10 << at(12, 0, 5, 40) << at(12, 0, 0, 0) << true << at(12, 0, 5, 100);
    // An item that is off is looked at again one second from now, off the grid.
    QTest::newRow("rate 0 is off") << 0 << at(12, 0, 0, 100) << at(12, 0, 0, 50) << false << at(12, 0, 1, 100);
    QTest::newRow("rate 0, never set") << 0 << at(12, 0, 0, 100) << never << false << at(12, 0, 1, 100);
    QTest::newRow("once a second, on the next whole second") << 1 << at(12, 0, 0, 100) << never << false
                                                             << at(12, 0, 1, 0);
    QTest::newRow("once a second, due") << 1 << at(12, 0, 1, 3) << at(12, 0, 1, 0) << true << at(12, 0, 2, 0);
    // 990 % 33 is 0, so the delay is 33, plus 33 because the due time is 10 ms ahead: 66 ms after
    // .990 is .056 of the next day.
    QTest::newRow("across midnight") << 30 << at(23, 59, 59, 990) << at(0, 0, 0, 0, 2) << true
                                     << at(0, 0, 0, 56, 2);
    // 1000 / 2000 is 0 in whole numbers, so the period has to be held at 1 ms or more.
    QTest::newRow("rate above 1000 per second") << 2000 << at(12, 0, 0, 100) << at(12, 0, 0, 100) << true
                                                << at(12, 0, 0, 101);
}

void tst_Tick::isDue()
{
    QFETCH(int, rate);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, due);
    QFETCH(bool, answer);
    QFETCH(QDateTime, nextDue);

    QCOMPARE(MainWindow::isDue(rate, now, due), answer);
    // isDue() changes due in place, so this must follow the call.
    QCOMPARE(due, nextDue);
}

// The wait runs to the earliest due time, held between 10 and 2000 ms. Invalid times are passed
// over, and with none left the upper limit applies.
void tst_Tick::nextTickInterval_data()
{
    QTest::addColumn<QList<QDateTime>>("dues");
    QTest::addColumn<int>("interval");

    const QDateTime now = at(12, 0, 0, 0);
    QTest::newRow("nothing set") << QList<QDateTime>{QDateTime(), QDateTime()} << 2000;
    QTest::newRow("no items") << QList<QDateTime>{} << 2000;
    QTest::newRow("the earliest wins") << QList<QDateTime>{now.addMSecs(900), now.addMSecs(33), now.addMSecs(100)}
                                       << 33;
    QTest::newRow("at least 10 ms") << QList<QDateTime>{now.addMSecs(3), now.addMSecs(500)} << 10;
    QTest::newRow("overdue gives 10 ms") << QList<QDateTime>{now.addMSecs(-250)} << 10;
    QTest::newRow("at most 2000 ms") << QList<QDateTime>{now.addMSecs(3000), QDateTime()} << 2000;
    QTest::newRow("one second") << QList<QDateTime>{now.addMSecs(1000), now.addSecs(1)} << 1000;
}

void tst_Tick::nextTickInterval()
{
    QFETCH(QList<QDateTime>, dues);
    QFETCH(int, interval);
    // The same moment as now in the data function; the offsets there count from it.
    QCOMPARE(MainWindow::nextTickInterval(at(12, 0, 0, 0), dues), interval);
}

// Needs no QApplication, as no widget is created.
QTEST_GUILESS_MAIN(tst_Tick)
#include "tst_tick.moc"
