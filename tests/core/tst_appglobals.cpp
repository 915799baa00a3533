// The process-wide helpers beside the program's entry.
#include "AppGlobals.h"
#include "MainWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QtTest>

#include <limits>

// Checks the clamped time difference, the modified mark that needs a host window, and the logging
// flag's starting value.
class tst_AppGlobals : public QObject
{
    Q_OBJECT

private slots:
    void msecsBetween_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<int>("expected");
        const QDateTime noon(QDate(2024, 3, 1), QTime(12, 0, 0));
        const int intMax = std::numeric_limits<int>::max();
        const int intMin = std::numeric_limits<int>::min();
        // An invalid end counts as infinitely far off, even when the start is invalid too.
        QTest::newRow("invalid end") << noon << QDateTime() << intMax;
        QTest::newRow("both invalid") << QDateTime() << QDateTime() << intMax;
        QTest::newRow("same time") << noon << noon << 0;
        QTest::newRow("one second before") << noon << noon.addSecs(-1) << -1000;
        QTest::newRow("250 ms later") << noon << noon.addMSecs(250) << 250;
        QTest::newRow("across midnight")
            << QDateTime(QDate(2024, 3, 1), QTime(23, 59, 59, 500))
            << QDateTime(QDate(2024, 3, 2), QTime(0, 0, 0, 250)) << 750;
        QTest::newRow("back across midnight")
            << QDateTime(QDate(2024, 3, 2), QTime(0, 0, 0, 250))
            << QDateTime(QDate(2024, 3, 1), QTime(23, 59, 59, 500)) << -750;
        QTest::newRow("across a year end")
            << QDateTime(QDate(2023, 12, 31), QTime(23, 0)) << QDateTime(QDate(2024, 1, 1), QTime(1, 0))
            << 2 * 3600 * 1000;
        QTest::newRow("24 days") << noon << noon.addDays(24) << 24 * 86400000;
        // 25 days are 2,160,000,000 ms, past int's 2,147,483,647, so the result must clamp; the 24
        // days above are 2,073,600,000 ms and still fit.
        QTest::newRow("beyond 25 days") << noon << noon.addDays(25) << intMax;
        QTest::newRow("a year later") << noon << noon.addDays(365) << intMax;
        QTest::newRow("25 days before") << noon << noon.addDays(-25) << intMin;
    }
    void msecsBetween()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(int, expected);
        QCOMPARE(::msecsBetween(from, to), expected);
    }

    void markLayoutModifiedNeedsMainWindow()
    {
        // The mark goes to the host, not to whichever window exists, so without a host this window
        // stays unmodified.
        QCOMPARE(appHost(), nullptr);
        MainWindow window;
        markLayoutModified();
        QVERIFY(!window.isWindowModified());

        setAppHost(&window);
        markLayoutModified();
        QVERIFY(window.isWindowModified());
        // The host is process-wide state and must be cleared before this local window is
        // destroyed.
        setAppHost(nullptr);

        // The flag is still set from the host's turn; without this reset the last check could not
        // tell a new mark.
        window.setWindowModified(false);
        markLayoutModified();
        QVERIFY(!window.isWindowModified());
    }

    void loadLoggingStartsOff()
    {
        QVERIFY(!verboseLoadLogging.load());
    }
};

// The window under test is a widget, so the test needs a full application object.
QTEST_MAIN(tst_AppGlobals)
#include "tst_appglobals.moc"
