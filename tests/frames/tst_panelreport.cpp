// The 160x43 panel's HID report for a frame the main window itself makes:
// a dark pixel is a set bit, whichever way the frame was rendered.
#include <QGraphicsRectItem>
#include <QPainter>
#include <QPixmap>
#include <QtTest>

#include <cstring>
#include <memory>

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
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
    void framesAsPaintedStraight_data();
    void framesAsPaintedStraight();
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

void tst_PanelReport::framesAsPaintedStraight_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("depth");
    QTest::newRow("method 0, colour") << 0 << 32;
    QTest::newRow("method 0, 1 bit") << 0 << 1;
    QTest::newRow("method 1, colour") << 1 << 32;
    QTest::newRow("method 1, 1 bit") << 1 << 1;
}

// The frame of a layout whose images overlap, some of them opaque, some
// half transparent, some grey near the middle, is the one a bare painter
// makes on the same target: the white ground, then each image in z order
// (for a 1-bit frame, painted into the 1-bit image itself).
void tst_PanelReport::framesAsPaintedStraight()
{
    QFETCH(int, method);
    QFETCH(int, depth);
    const int w = depth == 1 ? 160 : 320;
    const int h = depth == 1 ? 43 : 240;
    MainWindow window;
    setAppHost(&window);
    window.on_renderMethod_currentIndexChanged(method);
    QCOMPARE(window.renderMethod(), method);
    window.instanceTree()->init();
    QObject library;
    AppDevice device(&library, "panel", QStringLiteral("Panel"), w, h, depth, true, QImage());
    window.scene()->setSceneRect(0, 0, w, h);

    struct Box {
        QPointF at;
        QSize size;
        QColor colour;
    };
    const QList<Box> boxes = {
        {{2, 2}, {40, 20}, QColor(20, 200, 40)},
        {{30, 10}, {50, 25}, QColor(128, 128, 128, 140)},
        {{60, 5}, {30, 30}, QColor(127, 127, 127)},
        {{70, 15}, {40, 20}, QColor(200, 30, 90, 100)},
        {{100, 0}, {60, 43}, QColor(0, 0, 0, 128)},
        {{110, 20}, {30, 15}, QColor(255, 255, 255, 60)},
        {{140, 30}, {25, 20}, QColor(90, 140, 250, 200)},
    };
    QList<QImage> images;
    QList<AppInstance*> instances;
    for (const Box& b : boxes) {
        QImage image(b.size, QImage::Format_ARGB32);
        image.fill(b.colour);
        // A soft edge, as antialiased drawing leaves.
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(0, y, qRgba(b.colour.red(), b.colour.green(), b.colour.blue(), 70));
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        AppInstance* inst = new AppInstance(QStringLiteral("Test/Box"));
        inst->init();
        inst->setSize(image.width(), image.height());
        QVERIFY(window.instanceTree()->insert(inst, QModelIndex(), b.at));
        inst->imageArrived(image, image.width(), image.height());
        images << image;
        instances << inst;
    }

    const QImage ours = window.renderLayout(&device, Qt::KeepAspectRatio, method == 1);
    auto paint = [&](QPaintDevice* target) {
        QPainter painter(target);
        painter.fillRect(QRect(0, 0, w, h), Qt::white);
        for (int i = 0; i < boxes.size(); ++i)
            painter.drawImage(boxes[i].at, images[i]);
    };
    QImage bare;
    if (method == 1) {
        QPixmap frame(w, h);
        paint(&frame);
        bare = frame.toImage();
    } else {
        bare = QImage(w, h, depth == 1 ? QImage::Format_Mono : QImage::Format_ARGB32_Premultiplied);
        paint(&bare);
    }
    QCOMPARE(ours.format(), bare.format());
    QCOMPARE(ours.colorTable(), bare.colorTable());
    QVERIFY(ours == bare);

    for (AppInstance* inst : instances) {
        window.instanceTree()->remove(inst);
        inst->term();
        delete inst;
    }
    window.instanceTree()->term();
    setAppHost(nullptr);
}

QTEST_MAIN(tst_PanelReport)
#include "tst_panelreport.moc"
