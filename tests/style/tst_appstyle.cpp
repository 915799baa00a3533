/*
 * Paints a group box with a plain Qt style and with AppStyle built on the same style, and demands
 * the same pixels from both, while framesCopied() tells whether a frame was copied anew. Two Box
 * objects get the same changes, paintOf() renders each into an image, and the images are compared.
 * The count adds up over the life of a style object, so each test makes its own AppStyle. Styles
 * are declared before the boxes that use them and so outlive them, which setStyle() requires.
 */
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "AppStyle.h"

namespace {

// A box as the System tab has them: a frame, a title and a figure inside.
struct Box
{
    QGroupBox box;
    QLineEdit* field;
    explicit Box(QStyle* style)
    {
        auto* layout = new QVBoxLayout(&box);
        field = new QLineEdit(QStringLiteral("12.34%"));
        field->setReadOnly(true);
        layout->addWidget(field);
        // A style set on a widget isn't passed on to its children, so the field gets it
        // separately; setStyle() doesn't take ownership.
        box.setStyle(style);
        field->setStyle(style);
    }
};

// What the box paints over a coloured ground, at an offset of whole pixels.
QImage paintOf(QWidget& widget, const QSize& size, const QPoint& offset = QPoint(3, 5))
{
    widget.resize(size);
    // Eight pixels larger each way: at the default offset a 220 x 90 box leaves 3 pixels free on
    // the left, 5 on the right, 5 above and 3 below.
    QImage image(size + QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 160));
    widget.render(&image, offset);
    return image;
}

} // namespace

class tst_AppStyle : public QObject
{
    Q_OBJECT

private slots:
    void framesAsFusion_data();
    void framesAsFusion();
    void framesFollowTheBox();
    void otherStylesUntouched();
    void unevenOffsetDrawnDirectly();
};

// Covers what changes the frame's shape or look, and sizes from 14 x 14, where the title has
// hardly any room, to 900 x 640.
void tst_AppStyle::framesAsFusion_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("flat");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QSize>("size");

    QTest::newRow("titled") << QStringLiteral("CPU") << false << false << true << QSize(220, 90);
    QTest::newRow("untitled") << QString() << false << false << true << QSize(220, 90);
    QTest::newRow("checkable") << QStringLiteral("Network") << true << false << true << QSize(180, 120);
    QTest::newRow("flat") << QStringLiteral("Memory") << false << true << true << QSize(200, 70);
    QTest::newRow("disabled") << QStringLiteral("CPU") << false << false << false << QSize(220, 90);
    QTest::newRow("tiny") << QStringLiteral("x") << false << false << true << QSize(14, 14);
    QTest::newRow("large") << QStringLiteral("System") << false << false << true << QSize(900, 640);
}

void tst_AppStyle::framesAsFusion()
{
    QFETCH(QString, title);
    QFETCH(bool, checkable);
    QFETCH(bool, flat);
    QFETCH(bool, enabled);
    QFETCH(QSize, size);

    // Each side gets its own Fusion object, so no state is shared between the expected and the
    // tested picture.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    AppStyle style(QStyleFactory::create(QStringLiteral("fusion")));
    Box plain(fusion.get());
    Box ours(&style);
    for (Box* b : {&plain, &ours}) {
        b->box.setTitle(title);
        b->box.setCheckable(checkable);
        b->box.setFlat(flat);
        b->box.setEnabled(enabled);
    }
    const QImage expected = paintOf(plain.box, size);
    // The first paint makes the copy, the second one uses it.
    QCOMPARE(paintOf(ours.box, size), expected);
    QCOMPARE(style.framesCopied(), 1);
    QCOMPARE(paintOf(ours.box, size), expected);
    // Still one: the second paint reused the copy and gave the same pixels.
    QCOMPARE(style.framesCopied(), 1);
    // Elsewhere on the ground it is still the same frame.
    QCOMPARE(paintOf(ours.box, size, QPoint(0, 1)), paintOf(plain.box, size, QPoint(0, 1)));
}

void tst_AppStyle::framesFollowTheBox()
{
    // Every change that moves or reshapes Fusion's frame gives another copy.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    AppStyle style(QStyleFactory::create(QStringLiteral("fusion")));
    Box plain(fusion.get());
    Box ours(&style);
    // The steps build on each other and are applied to both boxes, so a later one runs on top of
    // the font or title set before.
    const QList<std::function<void(Box&)>> steps{
        [](Box& b) { b.box.setTitle(QStringLiteral("CPU")); },
        [](Box& b) { b.box.setTitle(QString()); },
        [](Box& b) { b.box.setCheckable(true); },
        [](Box& b) { b.box.setFont(QFont(b.box.font().family(), 30)); },
        [](Box& b) { b.box.setCheckable(false); },
        [](Box& b) { b.box.setLayoutDirection(Qt::RightToLeft); },
        [](Box& b) {
            QPalette p = b.box.palette();
            p.setColor(QPalette::Window, QColor(250, 200, 10));
            b.box.setPalette(p);
        },
    };
    QSize size(240, 110);
    for (int i = 0; i < steps.size(); ++i) {
        steps[i](plain);
        steps[i](ours);
        QVERIFY2(paintOf(ours.box, size) == paintOf(plain.box, size), qPrintable(QString::number(i)));
        // The next step starts at this size, already painted in the old state. A copy looked up by
        // size alone would then be wrong and show up: step 0 ends at 247 x 113, and step 1 begins
        // there.
        size += QSize(7, 3);
        QVERIFY2(paintOf(ours.box, size) == paintOf(plain.box, size), qPrintable(QString::number(i)));
    }
    // Each step and size made one copy; painting again makes none.
    const int copies = style.framesCopied();
    // Seven steps with two sizes each make 14 copies.
    QCOMPARE(copies, 2 * steps.size());
    QCOMPARE(paintOf(ours.box, size), paintOf(plain.box, size));
    QCOMPARE(style.framesCopied(), copies);
}

// On a base style other than Fusion the picture must match as well, but no frame is copied.
void tst_AppStyle::otherStylesUntouched()
{
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("windows")));
    AppStyle style(QStyleFactory::create(QStringLiteral("windows")));
    Box plain(windows.get());
    Box ours(&style);
    plain.box.setTitle(QStringLiteral("CPU"));
    ours.box.setTitle(QStringLiteral("CPU"));
    QCOMPARE(paintOf(ours.box, QSize(220, 90)), paintOf(plain.box, QSize(220, 90)));
    QCOMPARE(style.framesCopied(), 0);
}

void tst_AppStyle::unevenOffsetDrawnDirectly()
{
    // Between pixels a copy would be resampled: the frame is drawn as Fusion draws it.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    AppStyle style(QStyleFactory::create(QStringLiteral("fusion")));
    QGroupBox box(QStringLiteral("CPU"));
    box.resize(200, 80);
    QStyleOptionFrame option;
    option.initFrom(&box);
    // Set by hand, so the frame is 60 high although the box is 80.
    option.rect = QRect(0, 0, 200, 60);
    QImage expected(220, 90, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    QImage ours = expected;
    // The explicit QStyle* gives both pairs the same type, which the braced list needs; otherwise
    // the second would hold an AppStyle pointer.
    for (const auto& pair : {std::make_pair(fusion.get(), &expected), std::make_pair<QStyle*>(&style, &ours)}) {
        QPainter p(pair.second);
        // Fractions in both directions, so the frame doesn't fall on whole pixels.
        p.translate(2.5, 3.25);
        pair.first->drawPrimitive(QStyle::PE_FrameGroupBox, &option, &p, &box);
    }
    QCOMPARE(ours, expected);
    QCOMPARE(style.framesCopied(), 0);
}

QTEST_MAIN(tst_AppStyle)
#include "tst_appstyle.moc"
