// The 160x43 panel's HID report for a frame the main window itself makes:
// a dark pixel is a set bit, whichever way the frame was rendered.
#include <QGraphicsRectItem>
#include <QtTest>

#include <cstring>
#include <memory>

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppGraphicsScene.h"
#include "AppInstanceTree.h"
#include "Lg160x43Device.h"
#include "Lg160x43Report.h"
#include "MainWindow.h"

class tst_PanelReport : public QObject
{
    Q_OBJECT

private slots:
    void darkSquareInTheCorner_data();
    void darkSquareInTheCorner();
};

void tst_PanelReport::darkSquareInTheCorner_data()
{
    QTest::addColumn<bool>("viaPixmap");
    QTest::newRow("software") << false;
    QTest::newRow("pixmap") << true;
}

void tst_PanelReport::darkSquareInTheCorner()
{
    QFETCH(bool, viaPixmap);
    MainWindow window;
    setAppHost(&window);
    QObject library;
    AppDevice panel(&library, "panel", QStringLiteral("Panel"), 160, 43, 1, true, QImage());
    window.scene()->setSceneRect(0, 0, 160, 43);
    // A white layout with a black 8x8 square in the top-left corner.
    QGraphicsRectItem* square = window.scene()->addRect(0, 0, 8, 8, QPen(Qt::NoPen), QBrush(Qt::black));
    square->setZValue(100);

    const QImage frame = window.renderLayout(&panel, Qt::KeepAspectRatio, viaPixmap);
    QCOMPARE(frame.size(), QSize(160, 43));
    if (!viaPixmap)
        QCOMPARE(frame.format(), QImage::Format_Mono);
    const QImage source = Lg160x43Device::monoSource(frame);
    QVERIFY(!source.isNull());
    Lg160x43Report report;
    std::memset(report.bytes, 0xAA, sizeof report.bytes);
    packReport(&report, source.constBits(), int(source.bytesPerLine()));

    for (int i = 32; i < Lg160x43Report::Size; ++i) {
        quint8 expected = 0x00;
        if (i < 40)
            expected = 0xFF; // the square: rows 0..7 of columns 0..7
        else if (i >= 32 + 5 * 160)
            expected = 0xF8; // page 5 has rows 40..42 only; the rest are set
        QVERIFY2(report.bytes[i] == expected,
                 qPrintable(QStringLiteral("byte %1 is 0x%2").arg(i).arg(report.bytes[i], 2, 16, QLatin1Char('0'))));
    }
    delete square;
    setAppHost(nullptr);
}

QTEST_MAIN(tst_PanelReport)
#include "tst_panelreport.moc"
