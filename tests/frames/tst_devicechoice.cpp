/*
 * Tables of devices and of folder contents are run against MainWindow::chooseDevice and
 * MainWindow::screenshotFileName, without building a window. Each _data slot supplies the rows
 * that the slot of the same name fetches. A device row becomes a list of AppDevice objects in the
 * same order, because the expected answer is an index into that list, or -1 for no choice. A
 * screenshot row becomes empty files in a temporary folder, since only their names matter.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppDevice.h"
#include "MainWindow.h"

// The device list's choice among the announced devices, and the names of
// screenshot files.
class tst_DeviceChoice : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void screenshotName_data();
    void screenshotName();
};

namespace {

// Plain values from which choice() builds the devices; devid serves as both id and name.
struct DeviceRow {
    const char* devid;
    int width, height, depth;
};

} // namespace

// Lets QList<DeviceRow> travel through a test column. The macro specialises a Qt template, so it
// stands outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<DeviceRow>)

void tst_DeviceChoice::choice_data()
{
    QTest::addColumn<QList<DeviceRow>>("devices");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<int>("row");

    // The areas are 160 x 43 = 6880 and 320 x 240 = 76800, so qvga wins wherever size decides.
    const DeviceRow bw{"G15", 160, 43, 1};
    const DeviceRow qvga{"G19", 320, 240, 32};
    QTest::newRow("nothing remembered: the largest") << QList<DeviceRow>{bw, qvga} << QString() << 1;
    QTest::newRow("the remembered one, though smaller") << QList<DeviceRow>{bw, qvga} << "G15" << 0;
    QTest::newRow("remembered in another case") << QList<DeviceRow>{bw, DeviceRow{"g19", 320, 240, 32}} << "G19" << 1;
    // "g15" finds G15 despite the case, and its 6880 pixels beat 76800 and 307200.
    QTest::newRow("remembered before a larger one") << QList<DeviceRow>{bw, qvga, DeviceRow{"Big", 640, 480, 32}} << "g15"
                                                    << 0;
    QTest::newRow("remembered one gone: the largest") << QList<DeviceRow>{bw, qvga} << "G13" << 1;
    // Both areas are 1000, and a tie keeps the earlier device.
    QTest::newRow("equal areas: the first") << QList<DeviceRow>{DeviceRow{"A", 100, 10, 1}, DeviceRow{"B", 10, 100, 1}}
                                            << QString() << 0;
    // Flat is both remembered and larger, yet its depth rules it out and row 0 remains.
    QTest::newRow("depth 0 is never chosen") << QList<DeviceRow>{bw, DeviceRow{"Flat", 320, 240, 0}} << "Flat" << 0;
    QTest::newRow("area 0 only when remembered") << QList<DeviceRow>{DeviceRow{"Zero", 0, 0, 1}} << "zero" << 0;
    QTest::newRow("area 0 alone, not remembered") << QList<DeviceRow>{DeviceRow{"Zero", 0, 0, 1}} << QString() << -1;
    QTest::newRow("no devices") << QList<DeviceRow>{} << "G19" << -1;
}

void tst_DeviceChoice::choice()
{
    QFETCH(QList<DeviceRow>, devices);
    QFETCH(QString, remembered);
    QFETCH(int, row);

    // Parent of every device: it makes them usable and deletes them at the end of the test.
    QObject library;
    QList<AppDevice*> list;
    for (const DeviceRow& s : devices)
        list.append(new AppDevice(&library, QByteArray(s.devid), QString::fromLatin1(s.devid), s.width, s.height,
                                  s.depth, true, QImage()));
    QCOMPARE(MainWindow::chooseDevice(list, remembered), row);
    // A device without a library is not usable either.
    if (row >= 0) {
        // Losing its parent must move the choice to another row or to -1. The library no longer
        // owns the device, so it is deleted by hand.
        list.at(row)->setParent(nullptr);
        QVERIFY(MainWindow::chooseDevice(list, remembered) != row);
        delete list.at(row);
    }
}

void tst_DeviceChoice::screenshotName_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty folder") << QStringList{} << "screenshot-00.png";
    QTest::newRow("after two") << QStringList{"screenshot-00.png", "screenshot-01.png"} << "screenshot-02.png";
    QTest::newRow("the first gap") << QStringList{"screenshot-00.png", "screenshot-02.png"} << "screenshot-01.png";
    // Fills 00 to 99. The width of 2 is a minimum, so 7 gives "07" and the next free number, 100,
    // simply takes three digits.
    QStringList hundred;
    for (int n = 0; n < 100; ++n)
        hundred << QStringLiteral("screenshot-%1.png").arg(n, 2, 10, QLatin1Char('0'));
    QTest::newRow("no cap at 100") << hundred << "screenshot-100.png";
    // One name has a single digit and the other a different extension, so number 00 is still free.
    QTest::newRow("other files do not count") << QStringList{"screenshot-0.png", "screenshot-00.jpg"}
                                              << "screenshot-00.png";
}

void tst_DeviceChoice::screenshotName()
{
    QFETCH(QStringList, present);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    for (const QString& name : present) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(MainWindow::screenshotFileName(dir.path()), dir.path() + QLatin1Char('/') + expected);
    // A folder given with its slash still names a file in it.
    const QString doubled = MainWindow::screenshotFileName(dir.path() + QLatin1Char('/'));
    // The separator is added even after a trailing slash, so the doubled one is expected here.
    QCOMPARE(doubled, dir.path() + QStringLiteral("//") + expected);
    QCOMPARE(QFileInfo(doubled).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
}

QTEST_GUILESS_MAIN(tst_DeviceChoice)
#include "tst_devicechoice.moc"
