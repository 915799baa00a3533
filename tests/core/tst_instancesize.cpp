/*
 * Checks the arithmetic that turns a units code and a modifier into a side length, and the
 * clamping and rounding helpers beside it. Each test function reads its rows from the _data
 * function of the same name, so a new case is just a new row. Results are doubles, and those of
 * the size rule stay within 0 and 800.
 */
#include "InstanceSize.h"

#include <QtTest>

#include <limits>

// The size rule as the plug-in side applies it: a side whose reference is
// its own fallback size, at position 0.
class tst_InstanceSize : public QObject
{
    Q_OBJECT

private slots:
    void fromFallback_data();
    void fromFallback();
    void clamp_data();
    void clamp();
    void round_data();
    void round();
};

void tst_InstanceSize::fromFallback_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("mod");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<double>("result");

    QTest::newRow("0 adds to the reference") << 0 << 6 << 40 << 46.0;
    // 40 + 900 is 940, cut to 800.
    QTest::newRow("0 past the largest") << 0 << 900 << 40 << 800.0;
    // 250 thousandths of 40 is 10.
    QTest::newRow("1 permille of it") << 1 << 250 << 40 << 10.0;
    QTest::newRow("1 no reference") << 1 << 250 << 0 << 0.0;
    QTest::newRow("2 from position 0") << 2 << 5 << 40 << 5.0;
    // The end lies at 0 + 40, and -4 moves it back to 36.
    QTest::newRow("3 to its end") << 3 << -4 << 40 << 36.0;
    QTest::newRow("4 absolute") << 4 << 120 << 40 << 120.0;
    QTest::newRow("4 not fixed") << 4 << 0 << 40 << 40.0;
    QTest::newRow("unknown units") << 9 << 120 << 40 << 40.0;
    QTest::newRow("below zero") << 2 << -50 << 40 << 0.0;
}

void tst_InstanceSize::fromFallback()
{
    QFETCH(int, units);
    QFETCH(int, mod);
    QFETCH(int, fallback);
    QFETCH(double, result);
    // The fallback goes in twice, so rows that give 40 don't tell which of the two was used.
    QCOMPARE(InstanceSize::fromRef(units, mod, 0, fallback, 0, fallback), result);
}

void tst_InstanceSize::clamp_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("result");

    QTest::newRow("inside") << 12.25 << 12.25;
    QTest::newRow("negative") << -3.0 << 0.0;
    QTest::newRow("largest") << double(InstanceSize::maxSize) << 800.0;
    QTest::newRow("above") << 801.0 << 800.0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 800.0;
    // NaN compares false with everything, so a clamp has to be written so that it ends at 0.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0.0;
}

void tst_InstanceSize::clamp()
{
    QFETCH(double, value);
    QFETCH(double, result);
    QCOMPARE(InstanceSize::clamp(value), result);
}

void tst_InstanceSize::round_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("result");

    QTest::newRow("half up") << 12.5 << 13.0;
    QTest::newRow("below half") << 12.49 << 12.0;
    // Halves go up, not away from zero: std::round would give -3 here.
    QTest::newRow("negative half up") << -2.5 << -2.0;
    QTest::newRow("negative") << -2.51 << -3.0;
    // Past int, yet small enough that QCOMPARE's fuzzy check tells a unit apart.
    QTest::newRow("beyond int") << 3e9 + 0.5 << 3e9 + 1;
}

void tst_InstanceSize::round()
{
    QFETCH(double, value);
    QFETCH(double, result);
    QCOMPARE(InstanceSize::round(value), result);
}

QTEST_GUILESS_MAIN(tst_InstanceSize)
#include "tst_instancesize.moc"
