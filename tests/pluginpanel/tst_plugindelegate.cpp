/*
 * Paints single rows with AppPluginItemDelegate into an off-screen image and judges the result
 * pixel by pixel. render() puts a Row's fields into a throwaway model, asks the delegate for its
 * height and then lets it paint. count(), span() and firstDarkColumn() turn the image into
 * numbers: how many pixels have a colour, between which columns they lie, and where dark text
 * begins. Colours are compared exactly unless a test allows a tolerance, so the layout figures in
 * the tests are real column and line numbers. Cutting long error texts is also tested directly,
 * through shownError(), without painting.
 */
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QtTest>

#include "AppPluginItemDelegate.h"

namespace {

// The row covers columns 0 to 599, so the tests call 599 the right edge R.
const int RowWidth = 600;
// Stands for "not painted": frameAndGround() looks for it below the row to see that the delegate
// stays within its rectangle.
const QRgb Ground = qRgb(255, 0, 255);

// The defaults give a row with nothing announced, no error and no icon, so a test sets just the
// fields it is about.
struct Row
{
    QString name = QStringLiteral("VX_Sample");
    QString desc = QStringLiteral("A sample plug-in");
    QString version = QStringLiteral("r7");
    int revision = 7;
    // Zero or less means that nothing is announced, and the version is then drawn light grey.
    int announced = 0;
    QString error;
    QPixmap icon;
};

// One row drawn by the delegate at the top of a magenta image.
QImage render(const Row& row, int rowNumber, bool selected, int* height = nullptr)
{
    // The model needs rowNumber + 1 rows for the index to be valid. The real row number matters
    // because the ground alternates between even and odd rows.
    QStandardItemModel model(rowNumber + 1, 1);
    const QModelIndex index = model.index(rowNumber, 0);
    model.setData(index, row.name, Qt::DisplayRole);
    // Without an icon the role stays unset, so the delegate meets an invalid variant and not one
    // that holds a null pixmap.
    if (!row.icon.isNull())
        model.setData(index, row.icon, Qt::DecorationRole);
    model.setData(index, row.desc, AppPluginItemDelegate::ShortDescRole);
    model.setData(index, row.version, AppPluginItemDelegate::VersionRole);
    model.setData(index, row.revision, AppPluginItemDelegate::RevisionRole);
    model.setData(index, row.announced, AppPluginItemDelegate::AnnouncedRevisionRole);
    model.setData(index, row.error, AppPluginItemDelegate::ErrorRole);

    AppPluginItemDelegate delegate;
    QStyleOptionViewItem option;
    // The height has to be asked for first, since the rectangle to paint in is built from it. The
    // option has no rectangle of its own yet.
    const int h = delegate.sizeHint(option, index).height();
    if (height)
        *height = h;
    option.rect = QRect(0, 0, RowWidth, h);
    option.state = QStyle::State_Enabled;
    if (selected)
        option.state |= QStyle::State_Selected;

    // Four spare lines below the row catch drawing past its bottom. RGB32 pixels read back fully
    // opaque, which makes them comparable with QColor::rgb() by plain equality.
    QImage image(RowWidth, h + 4, QImage::Format_RGB32);
    image.fill(Ground);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    // The painter has to let go of the image before the image leaves the function.
    painter.end();
    return image;
}

// Pixels of exactly this colour in a rectangle.
int count(const QImage& image, const QRect& area, QColor colour)
{
    // The area's edges are inclusive and must lie within the image. Smoothed glyph edges are
    // blended with the ground and don't match, so just the fully covered pixels of a text are
    // counted.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) == colour.rgb() ? 1 : 0;
    }
    return n;
}

// The leftmost and rightmost column holding a pixel of the colour, in rows top..bottom.
QPair<int, int> span(const QImage& image, int top, int bottom, QColor colour)
{
    // Both ends stay -1 if the colour isn't there, so a caller's lower bound on the left end also
    // fails when nothing was drawn.
    int left = -1, right = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = top; y <= bottom; ++y) {
            if (image.pixel(x, y) == colour.rgb()) {
                // The left end is set once, the right end by each later match: hits in columns 40,
                // 41 and 57 give 40 and 57. One hit settles a column, hence the break.
                if (left < 0)
                    left = x;
                right = x;
                break;
            }
        }
    }
    return qMakePair(left, right);
}

// Whether a pixel is a dark one of the name or description (black text).
int firstDarkColumn(const QImage& image, int top, int bottom, int from, int to)
{
    // Returns the first column with a grey value below 80, or -1; "to" is excluded, "bottom" is
    // included. The frame (211) and the even row's ground (248) are far too light to count.
    for (int x = from; x < to; ++x) {
        for (int y = top; y <= bottom; ++y) {
            if (qGray(image.pixel(x, y)) < 80)
                return x;
        }
    }
    return -1;
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once for each
// table row.
class tst_PluginDelegate : public QObject
{
    Q_OBJECT

private slots:
    void frameAndGround_data();
    void frameAndGround();
    void versionColour_data();
    void versionColour();
    void errorEndsBeforeVersion();
    void errorNeverCoversName_data();
    void errorNeverCoversName();
    void cutErrorKeepsItsReason_data();
    void cutErrorKeepsItsReason();
    void iconAndTextStart();
    // Has to stay last: slots run in the order of declaration, and this one leaves the application
    // with a font three times as large.
    void heightOnceForAll();
};

void tst_PluginDelegate::frameAndGround_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QColor>("frame");
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");

    // Frame and ground are separate columns because selection changes both, while even and odd
    // rows differ in the ground alone.
    QTest::newRow("even row") << 0 << false << QColor(211, 211, 211) << QColor(248, 248, 248) << QColor(248, 248, 248);
    QTest::newRow("odd row") << 1 << false << QColor(211, 211, 211) << QColor(Qt::white) << QColor(Qt::white);
    // The gradient: light blue at the top, dark blue near the bottom.
    QTest::newRow("selected") << 2 << true << QColor(0, 90, 131) << QColor(119, 213, 247) << QColor(27, 134, 183);
}

void tst_PluginDelegate::frameAndGround()
{
    QFETCH(int, row);
    QFETCH(bool, selected);
    QFETCH(QColor, frame);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);

    int h = 0;
    Row sample;
    sample.version.clear(); // nothing on the right: the ground shows there
    const QImage image = render(sample, row, selected, &h);
    const int R = RowWidth - 1;
    const int B = h - 1;
    // The four corners must have the full frame colour too, so a rounded or smoothed frame would
    // fail here.
    for (const QPoint& p : {QPoint(0, 0), QPoint(R, 0), QPoint(0, B), QPoint(R, B), QPoint(R / 2, 0), QPoint(R, B / 2)})
        QCOMPARE(QColor(image.pixel(p)), frame);
    // Outside the row nothing is drawn.
    QCOMPARE(image.pixel(R / 2, B + 2), Ground);

    // The samples don't lie exactly on the gradient's ends, so each channel may be off by up to
    // 12: 119 against 131 passes, 119 against 132 doesn't.
    const auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) <= 12 && qAbs(a.green() - b.green()) <= 12 && qAbs(a.blue() - b.blue()) <= 12;
    };
    const QColor atTop(image.pixel(R - 3, 1));
    const QColor atBottom(image.pixel(R - 3, int(B * 0.9)));
    QVERIFY2(near(atTop, top), qPrintable(atTop.name()));
    QVERIFY2(near(atBottom, bottom), qPrintable(atBottom.name()));
}

void tst_PluginDelegate::versionColour_data()
{
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("announced");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("nothing announced") << 7 << 0 << QColor(Qt::lightGray);
    // Revision and announcement are equal here, yet grey is expected and not green: whether
    // something is announced is decided before the two are compared.
    QTest::newRow("nothing announced, revision 0") << 0 << 0 << QColor(Qt::lightGray);
    QTest::newRow("negative announcement") << 7 << -3 << QColor(Qt::lightGray);
    QTest::newRow("same revision") << 7 << 7 << QColor(Qt::green);
    QTest::newRow("update exists") << 7 << 9 << QColor(Qt::red);
    QTest::newRow("newer than announced") << 7 << 5 << QColor(Qt::blue);
}

void tst_PluginDelegate::versionColour()
{
    QFETCH(int, revision);
    QFETCH(int, announced);
    QFETCH(QColor, colour);

    Row sample;
    sample.version = QStringLiteral("r7777");
    sample.revision = revision;
    sample.announced = announced;
    int h = 0;
    const QImage image = render(sample, 0, false, &h);
    // The version sits at the right, 10 pixels in from the edge.
    const QRect versionArea(RowWidth - 120, 1, 119, h - 3);
    QVERIFY(count(image, versionArea, colour) > 0);
    // The whole width can be searched because this row has no error text that could share the
    // colour.
    const QPair<int, int> columns = span(image, 1, h - 3, colour);
    // Text ending 10 pixels before column 599 reaches column 589 at most. Down to 584 is accepted,
    // since the last glyph may keep some space at its right and its smoothed edge doesn't match.
    QVERIFY2(columns.second <= RowWidth - 11 && columns.second >= RowWidth - 16, qPrintable(QString::number(columns.second)));
    for (const QColor& other : {QColor(Qt::lightGray), QColor(Qt::green), QColor(Qt::red), QColor(Qt::blue)}) {
        if (other != colour)
            QCOMPARE(count(image, versionArea, other), 0);
    }
}

void tst_PluginDelegate::errorEndsBeforeVersion()
{
    Row sample;
    sample.version = QStringLiteral("r12345");
    int h = 0;
    const QImage clean = render(sample, 0, false, &h);
    // Establishes that a row without an error has no red at all, so red found below can only come
    // from the error.
    QCOMPARE(count(clean, clean.rect(), QColor(Qt::red)), 0);

    sample.error = QStringLiteral("failed to resolve vx_create");
    const QImage image = render(sample, 0, false);
    // R - 21 - V, with V the width of the drawn version text.
    QRect bounds;
    {
        // The version is drawn once on a scratch image just to learn its bounding rectangle;
        // nothing of the picture is used.
        QImage scratch(10, 10, QImage::Format_RGB32);
        QPainter p(&scratch);
        p.setFont(QFont());
        p.drawText(QRect(QPoint(28, h / 7), QPoint(RowWidth - 1 - 10, h - 1)), Qt::AlignRight, sample.version, &bounds);
    }
    // Right minus left is one less than the width: a version 40 pixels wide gives 599 - 21 - 39 =
    // 539 as the last column open to the error.
    const int end = RowWidth - 1 - 21 - (bounds.right() - bounds.left());
    const QPair<int, int> red = span(image, 1, h - 3, QColor(Qt::red));
    // Also fails if no red was found, as the left end is -1 then.
    QVERIFY(red.first > 28);
    QVERIFY2(red.second <= end && red.second >= end - 6,
             qPrintable(QStringLiteral("%1 vs %2").arg(red.second).arg(end)));
    // The error stands on the name's line, above the description's.
    int lowest = 0;
    // Keeps the last line with red in it. The limit uses whole-number divisions: h = 51 gives 17 +
    // 7 = 24, plus the font's ascent.
    for (int y = 0; y < h; ++y) {
        for (int x = red.first; x <= red.second; ++x) {
            if (image.pixel(x, y) == QColor(Qt::red).rgb())
                lowest = y;
        }
    }
    QVERIFY(lowest < h / 3 + h / 7 + QFontMetrics(QFont()).ascent());
}

void tst_PluginDelegate::errorNeverCoversName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("whole");

    QTest::newRow("short error, drawn whole") << QStringLiteral("Logic") << QStringLiteral("not signed, and not trusted")
                                            << true;
    QTest::newRow("a loader's long error")
        << QStringLiteral("Logic")
        << QStringLiteral("/home/someone/.local/share/Vistrum/plugins/of/a/long/folder/name/VX_Logic.so: invalid ELF header")
        << false;
    QTest::newRow("a long name leaves little room")
        << QStringLiteral("A plug-in whose name takes most of the line of its row")
        << QStringLiteral("Cannot load library VX_Long.so: undefined symbol vx_create") << false;
}

void tst_PluginDelegate::errorNeverCoversName()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    QFETCH(bool, whole);

    Row sample;
    sample.name = name;
    // With no description the dark pixels can come from the name alone.
    sample.desc.clear();
    int h = 0;
    const QImage bare = render(sample, 0, false, &h);
    // The name's last dark column on its line.
    int nameEnd = -1;
    // Runs on to the right edge and keeps the last hit. The version, light grey at 192, is above
    // the limit of 80 and isn't mistaken for the name.
    for (int x = 0; x < RowWidth - 1; ++x) {
        for (int y = 1; y < h / 3 + h / 7; ++y) {
            if (qGray(bare.pixel(x, y)) < 80)
                nameEnd = x;
        }
    }
    QVERIFY(nameEnd > 28);

    sample.error = error;
    const QImage image = render(sample, 0, false);
    const QPair<int, int> red = span(image, 1, h - 3, QColor(Qt::red));
    // An error dropped altogether would give -1 and fail too, so even beside a long name some of
    // it has to show.
    QVERIFY2(red.first > nameEnd, qPrintable(QStringLiteral("%1 vs %2").arg(red.first).arg(nameEnd)));
    // The name is drawn as without the error.
    for (int x = 28; x <= nameEnd; ++x) {
        for (int y = 1; y < h / 3 + h / 7; ++y)
            QCOMPARE(image.pixel(x, y), bare.pixel(x, y));
    }
    // The error is drawn in italics, so its full width must be measured in that font.
    QFont italic;
    italic.setItalic(true);
    const int full = QFontMetrics(italic).horizontalAdvance(error);
    // The coloured span is somewhat narrower than the text's advance: for an advance of 180 a span
    // of 172 still counts as whole.
    if (whole)
        QVERIFY(red.second - red.first + 8 >= full);
    else
        QVERIFY(red.second - red.first < full);
}

void tst_PluginDelegate::cutErrorKeepsItsReason_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("reason");
    // The names are compared as words split at spaces, so they carry their punctuation. The last
    // in the list is the one that must survive the tightest room.
    QTest::addColumn<QStringList>("names"); // kept whole
    QTest::newRow("another architecture")
        << QStringLiteral("can't be started here: it is built for aarch64, this program runs on x86-64")
        << QStringLiteral("can't be") << QStringLiteral("x86-64") << QStringList{"aarch64,", "x86-64"};
    QTest::newRow("a loader's reason after a long path")
        << QStringLiteral("Cannot load library /home/someone/.local/share/Vistrum/plugins/of/a/long/folder/"
                          "VX_Logic.so: (libvx_simpletranslator.so: cannot open shared object file)")
        << QStringLiteral("Cannot load") << QStringLiteral("shared object file)")
        << QStringList{"\u2026/VX_Logic.so:", "(libvx_simpletranslator.so:"};
    QTest::newRow("another API, in few words")
        << QStringLiteral("it needs plug-in API 6.0, this program runs 5.2 and cannot start it")
        << QStringLiteral("it ") << QString() << QStringList{"API", "6.0,", "5.2"};
}

// Cut to the room the row leaves, an error still says what failed and why:
// its start and its end stay, the middle goes.
void tst_PluginDelegate::cutErrorKeepsItsReason()
{
    QFETCH(QString, error);
    QFETCH(QString, opening);
    QFETCH(QString, reason);
    QFETCH(QStringList, names);
    QFont italic;
    italic.setItalic(true);
    const QFontMetrics metrics(italic);
    // Two thirds of the full width, say 200 pixels of 300, forces a cut and still leaves room for
    // the names.
    const int room = metrics.horizontalAdvance(error) * 2 / 3;
    const QString shown = AppPluginItemDelegate::shownError(error, metrics, room);
    QVERIFY(shown != error);
    QVERIFY(metrics.horizontalAdvance(shown) <= room);
    QVERIFY2(shown.startsWith(opening), qPrintable(shown));
    QVERIFY2(shown.endsWith(reason), qPrintable(shown));
    const QStringList words = shown.split(QLatin1Char(' '));
    // A whole word must match, so a name cut in the middle doesn't pass.
    for (const QString& name : names)
        QVERIFY2(words.contains(name), qPrintable(name + QStringLiteral(" in ") + shown));
    QVERIFY(AppPluginItemDelegate::shownError(error, metrics, 0).isEmpty());
    // With less room than its names need, the later ones stay, as the
    // reason closes an error.
    const int least = metrics.horizontalAdvance(names.last()) + metrics.horizontalAdvance(QChar(0x2026)) * 2;
    const QString tight = AppPluginItemDelegate::shownError(error, metrics, least);
    QVERIFY(metrics.horizontalAdvance(tight) <= least);
    QVERIFY2(tight.contains(names.last()), qPrintable(tight));
}

void tst_PluginDelegate::iconAndTextStart()
{
    Row sample;
    int h = 0;
    const QImage bare = render(sample, 0, false, &h);
    // No icon: the ground shows where it would be; the name still starts at 28.
    QCOMPARE(QColor(bare.pixel(5 + 8, h / 2)), QColor(248, 248, 248));
    const int start = firstDarkColumn(bare, 1, h - 2, 1, RowWidth / 2);
    // The first glyph may begin a few pixels after the text's start at 28.
    QVERIFY2(start >= 28 && start <= 31, qPrintable(QString::number(start)));

    QPixmap icon(16, 16);
    // Cyan has a grey value of 167, so the icon can't be taken for dark text.
    icon.fill(QColor(0, 255, 255));
    sample.icon = icon;
    const QImage withIcon = render(sample, 0, false);
    // Left-aligned from 5, vertically centred between T + 10 and B - 10.
    const int middle = 10 + (h - 1 - 10 - 10) / 2;
    QCOMPARE(QColor(withIcon.pixel(5, middle)), QColor(0, 255, 255));
    QCOMPARE(QColor(withIcon.pixel(20, middle)), QColor(0, 255, 255));
    QCOMPARE(QColor(withIcon.pixel(4, middle)), QColor(248, 248, 248));
    QCOMPARE(QColor(withIcon.pixel(21, middle)), QColor(248, 248, 248));
    QCOMPARE(firstDarkColumn(withIcon, 1, h - 2, 22, RowWidth / 2), start);
}

void tst_PluginDelegate::heightOnceForAll()
{
    AppPluginItemDelegate one;
    AppPluginItemDelegate two;
    QStandardItemModel model(3, 1);
    // Fixes the size before the font changes; the delegate "two" isn't asked until afterwards.
    const QSize first = one.sizeHint(QStyleOptionViewItem(), model.index(0, 0));
    QCOMPARE(first, QSize(200, QFontMetrics(QFont()).lineSpacing() * 3));

    QFont bigger = QApplication::font();
    bigger.setPointSize(bigger.pointSize() * 3);
    QApplication::setFont(bigger);
    // Makes sure the larger font would really give another height; otherwise the comparisons below
    // would prove nothing.
    QVERIFY(QFontMetrics(QFont()).lineSpacing() * 3 != first.height());
    // This delegate had not computed a height before, so the value must be shared between
    // delegates and not kept in each.
    QCOMPARE(two.sizeHint(QStyleOptionViewItem(), model.index(2, 0)), first);
    // The size doesn't depend on the row, so an invalid index gets it as well.
    QCOMPARE(one.sizeHint(QStyleOptionViewItem(), QModelIndex()), first);
}

// Creates the QApplication that fonts and pixmaps need. The moc output is included below because
// the Q_OBJECT class is declared in a source file.
QTEST_MAIN(tst_PluginDelegate)
#include "tst_plugindelegate.moc"
