/*
 * Checks a setup item in both of its forms: LibSetupItem, read from a plug-in's C record and
 * written back into it, and AppSetupItem, the object the host keeps. The first tests go from a
 * Record through LibSetupItem and back with fillItem(), looking at the return value as well as at
 * the bytes in the buffers. The later ones feed a LibSetupItem into an AppSetupItem by fromLib(),
 * mergeDefinition() or refreshFromLib() and watch its fields, signals and log messages. A
 * MessageLog has to exist before the call whose messages it counts. One test installs a core host
 * and takes it out again at its end.
 */
#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <memory>

#include "AppSetupItem.h"
#include "ClassInstance.h"
#include "CoreHost.h"
#include "LibSetupItem.h"
#include "MessageLog.h"
#include "TestTwins.h"

// Lets a LibSetupItem be stored in a QVariant. The macro specialises a Qt template, so it has to
// stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(LibSetupItem)

namespace {

// A plug-in record with the buffers it points at.
struct Record
{
    // Holds bare pointers into the buffers below. A buffer that is reassigned or resized after its
    // pointer was taken needs the pointer set again.
    vx_setup_item_t rec;
    QByteArray name;
    QByteArray text;
    QByteArray listText;
    QByteArray png;
    QImage image;

    // Everything not set here is zero: null pointers, no flags, an empty link. A test therefore
    // sets only the fields it is about. The name is copied first, so that rec.name stays valid as
    // long as the Record does.
    Record(const char* itemName, int type)
        : name(itemName)
    {
        std::memset(&rec, 0, sizeof rec);
        rec.name = name.constData();
        rec.type = type;
    }
    // Gives the record a text buffer of exactly size bytes, the value first and NULs behind it:
    // setText("old", 16) stores 3 bytes of text and 13 NULs. The value has to be shorter than size
    // to leave a NUL inside the buffer.
    void setText(const QByteArray& value, unsigned size)
    {
        text = value;
        text.resize(int(size));
        // Bytes that resize() adds to a QByteArray are not initialised, so the tail is cleared by
        // hand.
        std::memset(text.data() + qMin(int(size), value.size()), 0, size_t(int(size) - qMin(int(size), value.size())));
        // Taken after the resize, which may move the data.
        rec.data.text = text.data();
        rec.param.size = size;
    }
    // Reads up to the first NUL, so leftovers behind the end of the text do not count.
    QByteArray bufferText() const { return QByteArray(rec.data.text); }
};

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Small but uneven: the sides differ, the three colour channels differ and one pixel in the second
// row stands out. Swapped sides, rows or channels would make a comparison fail.
QImage sampleImage()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 255));
    image.setPixel(1, 1, qRgba(200, 100, 50, 255));
    return image;
}

// The host as core sees it: a list of library objects and the layout's mark.
class OwnerHost : public CoreHost
{
public:
    QObject target;
    // Not owned. The test puts the addresses of its own local objects here.
    QList<QObject*> libs;
    // Counts the calls of setLayoutModified(), so a test can tell one mark from two.
    int modified = 0;
    QObject* eventTarget() override { return &target; }
    void setLayoutModified() override { ++modified; }
    bool openRequestedLayout(const QString&, const QString&) override { return false; }
    QStringList instanceNames() const override { return {}; }
    AppObject* pluginRoot() const override { return nullptr; }
    // Stays empty even when libs is filled, so the name of a library can be found only through
    // libraryObjects().
    QList<AppLibrary*> libraries() const override { return {}; }
    QList<QObject*> libraryObjects() const override { return libs; }
    void attachLibrary(AppLibrary*) override {}
    void webUpdatePlugin(const QString&) override {}
};

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills a table, and the slot without that
// ending runs once for each row of it.
class tst_SetupItem : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can keep an argument only if the meta-object system knows its type. The type is
    // registered under the spelling a signal signature uses, before the first spy is made.
    void initTestCase() { qRegisterMetaType<const AppSetupItem*>("const AppSetupItem*"); }
    void conversion_data();
    void conversion();
    void recordFields();
    void listPointerIsNotCarried();
    void imageIsCopiedDeeply();
    void textCutToBuffer_data();
    void textCutToBuffer();
    void linkWriteBack_data();
    void linkWriteBack();
    void changeResult_data();
    void changeResult();
    void bufferSize();
    void fromAppSetupItem();

    void mimeTypes();
    void obsoleteFlags_data();
    void obsoleteFlags();
    void ownerAsTheHostKnowsIt();
    void mimeTypeSimplified();
    void refusedNames_data();
    void refusedNames();
    void fromLibDefaults();
    void mergeKeepsRestoredState();
    void refreshTakesLinksOnlyWithNoSaveLink();
    void oldStyleLinks();
    void editsInformThePlugin();
    void publishPaths();
    void focusRequests_data();
    void focusRequests();
    void refreshUiSignals();
};

// Types 1..18: the record read from the plug-in (value and range), and the
// record's value written back.
void tst_SetupItem::conversion_data()
{
    // Columns: data and param go into the record, expected is the item's value after reading and
    // clamping, back is the value then written, and written is what fillItem() has to return. The
    // record itself keeps data while the item is clamped, so written depends on back against data,
    // not against expected.
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QVariantList>("param");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QVariant>("back");
    QTest::addColumn<bool>("written");

    const QVariantList none;
    // The default font differs between machines, so its text is asked for at run time.
    const QString font = QFont().toString();
    QTest::newRow("1 integer above max") << 1 << QVariant(15) << QVariantList{0, 10} << QVariant(10) << QVariant(7) << true;
    // The item is clamped from -4 to 0, but the record still holds -4. Writing -4 back is
    // therefore no change.
    QTest::newRow("1 integer below min") << 1 << QVariant(-4) << QVariantList{0, 10} << QVariant(0) << QVariant(-4) << false;
    // With min 10 above max 0 the max wins: 3 becomes 0, not 10.
    QTest::newRow("1 integer min above max") << 1 << QVariant(3) << QVariantList{10, 0} << QVariant(0) << QVariant(3) << false;
    QTest::newRow("2 boolean") << 2 << QVariant(5) << none << QVariant(true) << QVariant(false) << true;
    // Types 2 and 3 have no range. Their rows leave min and max at 0, and the colour, a negative
    // number as an int, still has to come through unclamped.
    QTest::newRow("3 colour") << 3 << QVariant(int(0xff112233)) << none << QVariant(int(0xff112233))
                              << QVariant(0x01020304) << true;
    QTest::newRow("4 slider in range") << 4 << QVariant(50) << QVariantList{0, 100} << QVariant(50) << QVariant(50) << false;
    QTest::newRow("5 progress above max") << 5 << QVariant(200) << QVariantList{0, 100} << QVariant(100) << QVariant(99) << true;
    // Three entries give the valid indexes 0 to 2. An index outside them, whether 3, 4 or -1 in
    // the next rows, falls back to 0 and not to the nearest entry.
    QTest::newRow("6 list index in range") << 6 << QVariant(2) << QVariantList{QStringLiteral("a\tb\tc")} << QVariant(2)
                                           << QVariant(1) << true;
    QTest::newRow("6 list index = count") << 6 << QVariant(3) << QVariantList{QStringLiteral("a\tb\tc")} << QVariant(0)
                                          << QVariant(3) << false;
    QTest::newRow("6 list index above count") << 6 << QVariant(4) << QVariantList{QStringLiteral("a\tb\tc")}
                                              << QVariant(0) << QVariant(2) << true;
    QTest::newRow("6 list index negative") << 6 << QVariant(-1) << QVariantList{QStringLiteral("a\tb\tc")} << QVariant(0)
                                           << QVariant(-1) << false;
    QTest::newRow("7 fraction above max") << 7 << QVariant(2.5) << QVariantList{0.0, 1.0} << QVariant(1.0)
                                          << QVariant(0.25) << true;
    QTest::newRow("7 fraction below min") << 7 << QVariant(-2.5) << QVariantList{-1.0, 1.0} << QVariant(-1.0)
                                          << QVariant(-2.5) << false;
    QTest::newRow("8 text") << 8 << QVariant(QStringLiteral("hello")) << none << QVariant(QStringLiteral("hello"))
                            << QVariant(QStringLiteral("world")) << true;
    QTest::newRow("9 script") << 9 << QVariant(QStringLiteral("a = 1;")) << none << QVariant(QStringLiteral("a = 1;"))
                              << QVariant(QStringLiteral("a = 1;")) << false;
    QTest::newRow("10 file name") << 10 << QVariant(QStringLiteral("/tmp/x.png")) << none
                                  << QVariant(QStringLiteral("/tmp/x.png")) << QVariant(QStringLiteral("/tmp/y.png"))
                                  << true;
    // An empty font text is replaced by the default font. The record still holds the empty text,
    // so writing the default font back counts as a change.
    QTest::newRow("11 font empty") << 11 << QVariant(QString()) << none << QVariant(font) << QVariant(font) << true;
    QTest::newRow("11 font given") << 11 << QVariant(QStringLiteral("Sans,9")) << none << QVariant(QStringLiteral("Sans,9"))
                                   << QVariant(QStringLiteral("Sans,9")) << false;
    QTest::newRow("12 input state") << 12 << QVariant(QStringLiteral("G1 down")) << none
                                    << QVariant(QStringLiteral("G1 down")) << QVariant(QStringLiteral("G2 down")) << true;
    QTest::newRow("13 input value") << 13 << QVariant(QStringLiteral("Wheel")) << none << QVariant(QStringLiteral("Wheel"))
                                    << QVariant(QStringLiteral("Wheel")) << false;
    // For the two image types a null image is written back, which has to leave the record as it
    // was.
    QTest::newRow("14 png") << 14 << QVariant(sampleImage()) << none << QVariant(sampleImage()) << QVariant(QImage())
                            << false;
    QTest::newRow("15 argb32") << 15 << QVariant(sampleImage()) << none << QVariant(sampleImage()) << QVariant(QImage())
                               << false;
    // The empty middle part is dropped before the index is checked. Two entries remain, so index 2
    // is already out of range and becomes 0; with the empty part kept it would have been valid.
    QTest::newRow("16 list box index = count") << 16 << QVariant(2) << QVariantList{QStringLiteral("x\t\ty")}
                                               << QVariant(0) << QVariant(1) << true;
    QTest::newRow("17 button") << 17 << QVariant(QStringLiteral("Go")) << none << QVariant(QStringLiteral("Go"))
                               << QVariant(QStringLiteral("Stop")) << true;
    // In a QStringLiteral each \x escape is one UTF-16 unit, so each text here has two characters
    // beyond ASCII, and each of them takes two bytes in the record's UTF-8.
    QTest::newRow("18 html") << 18 << QVariant(QStringLiteral("<b>\xc3\xa4</b>")) << none
                             << QVariant(QStringLiteral("<b>\xc3\xa4</b>")) << QVariant(QStringLiteral("<i>\xc3\xb6</i>"))
                             << true;
}

void tst_SetupItem::conversion()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    QFETCH(QVariantList, param);
    QFETCH(QVariant, expected);
    QFETCH(QVariant, back);
    QFETCH(bool, written);

    Record r("Item", type);
    // Each branch fills only those members of param and data that its type uses. The types with a
    // form of their own come first, then the text types, and what is left is read as an integer
    // with a range.
    if (type == 7) {
        r.rec.param.fraction.min = param.value(0).toDouble();
        r.rec.param.fraction.max = param.value(1).toDouble();
        r.rec.data.fraction = data.toDouble();
    } else if (type == 6 || type == 16) {
        // The record gets only a pointer, so the bytes are kept in the Record and not in a
        // temporary.
        r.listText = param.value(0).toString().toUtf8();
        r.rec.param.list = r.listText.constData();
        r.rec.data.integer = data.toInt();
    } else if (type == 14) {
        r.png = pngOf(data.value<QImage>());
        r.rec.data.png = r.png.constData();
        // PNG data contains NUL bytes, so its length has to be given and cannot be found by
        // looking for an end.
        r.rec.param.size = unsigned(r.png.size());
    } else if (type == 15) {
        r.image = data.value<QImage>();
        r.rec.data.image = &r.image;
    } else if (LibSetupItem::isTextType(type)) {
        // 64 bytes leave 63 for text. Each text written back by a row, the default font's
        // included, has to fit, or it would be cut and the comparison at the end would fail.
        r.setText(data.toString().toUtf8(), 64);
    } else {
        r.rec.param.integer.min = param.value(0).toInt();
        r.rec.param.integer.max = param.value(1).toInt();
        r.rec.data.integer = data.toInt();
    }

    LibSetupItem item(&r.rec);
    QCOMPARE(item.type, type);
    item.clampValue();

    if (type == 14 || type == 15) {
        QCOMPARE(item.value.userType(), int(QMetaType::QImage));
        // A decoded PNG may use another pixel format than the sample, and QImages of different
        // formats do not compare equal. Converting first leaves only the pixels to compare.
        const QImage got = item.value.value<QImage>().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(got, expected.value<QImage>());
    } else {
        QCOMPARE(item.value, expected);
        // QVariant compares numbers across types, so a double 1.0 would pass for an integer 1 in
        // the check above. The stored type is therefore checked by itself.
        const int wanted = (type == 2) ? int(QMetaType::Bool)
                           : (type == 7) ? int(QMetaType::Double)
                           : LibSetupItem::isTextType(type) ? int(QMetaType::QString)
                                                            : int(QMetaType::Int);
        QCOMPARE(item.value.userType(), wanted);
    }
    if (type == 6)
        QCOMPARE(item.list, QStringList({"a", "b", "c"}));
    if (type == 16)
        QCOMPARE(item.list, QStringList({"x", "y"})); // empty parts dropped

    // Write back into the plug-in's record.
    item.value = back;
    // Copies the struct with its pointers but not what they point at. A text changed in place
    // would leave data equal byte for byte, which is why the text is saved separately on the next
    // line.
    const vx_setup_item_t before = r.rec;
    const QByteArray textBefore = LibSetupItem::isTextType(type) ? r.bufferText() : QByteArray();
    // The item still has the name and type it read from this record, which fillItem() requires
    // before it writes.
    QCOMPARE(item.fillItem(&r.rec), written);
    if (!written) {
        QCOMPARE(std::memcmp(&before.data, &r.rec.data, sizeof(before.data)), 0);
        if (LibSetupItem::isTextType(type))
            QCOMPARE(r.bufferText(), textBefore);
        return;
    }
    if (type == 7)
        QCOMPARE(r.rec.data.fraction, back.toDouble());
    else if (type == 2)
        QCOMPARE(r.rec.data.integer, back.toBool() ? 1 : 0);
    else if (LibSetupItem::isTextType(type))
        QCOMPARE(QString::fromUtf8(r.bufferText()), back.toString());
    else
        QCOMPARE(r.rec.data.integer, back.toInt());
    // A second write of the same value changes nothing.
    QVERIFY(!item.fillItem(&r.rec));
}

void tst_SetupItem::recordFields()
{
    // The literal is split because a \x escape takes all hex digits that follow, and the letter e
    // is one of them.
    Record r("Gr\xc3\xb6\xc3\x9f" "e", VX_SETUP_TEXT);
    r.setText("", 8);
    r.rec.help = "<p>\xe2\x80\x93 help</p>";
    r.rec.flags = VX_FLAG_NOEDIT | VX_FLAG_NOSAVE_LINK;
    r.rec.mime = "text/x-\xfc";  // Latin-1
    r.rec.publish = "pub/\xc3\xa9";
    // Copies 13 bytes: 8 of path, a NUL and 4 more. Reading has to stop at the NUL, so "tail" must
    // not show up in the link.
    std::memcpy(r.rec.link, "sub/path\0tail", 13);

    const LibSetupItem item(&r.rec);
    QCOMPARE(item.name, QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e"));
    // The help text gets an html element around it when it is read.
    QCOMPARE(item.help, QString::fromUtf8("<html><p>\xe2\x80\x93 help</p></html>"));
    QCOMPARE(item.flags, VX_FLAG_NOEDIT | VX_FLAG_NOSAVE_LINK);
    QCOMPARE(item.mime, QString::fromLatin1("text/x-\xfc"));
    QCOMPARE(item.publish, QString::fromUtf8("pub/\xc3\xa9"));
    QCOMPARE(item.link, QStringLiteral("sub/path"));
    // The buffer size of a text arrives in param[0].
    QCOMPARE(item.param[0], qint32(8));
    QCOMPARE(item.extraStr, QString());
    QCOMPARE(item.extraInt, 0);
    // An empty text is still a valid value of type QString, unlike the invalid value of the
    // unknown types at the end of this test.
    QCOMPARE(item.value, QVariant(QString()));

    // Every instance's item carries the same text: one copy for all. A
    // text changed in the same buffer is read anew.
    char help[] = "<p>shared</p>";
    r.rec.help = help;
    const LibSetupItem first(&r.rec);
    const LibSetupItem second(&r.rec);
    QCOMPARE(first.help, QStringLiteral("<html><p>shared</p></html>"));
    // Compares the shared data, not the characters: two equal but separate strings would fail
    // here.
    QVERIFY(second.help.isSharedWith(first.help));
    // Index 3 is the s after the opening tag. The buffer's address stays the same while its text
    // changes, so the address alone cannot decide whether the earlier copy is used again.
    help[3] = 'S';
    QCOMPARE(LibSetupItem(&r.rec).help, QStringLiteral("<html><p>Shared</p></html>"));

    // No help, no text buffer, a link that fills the whole field without a NUL.
    Record bare("Bare", VX_SETUP_TEXT);
    // Without a NUL in the field, only the field's size can end the reading. The link then has
    // exactly as many characters as the field has bytes.
    std::memset(bare.rec.link, 'x', sizeof bare.rec.link);
    const LibSetupItem b(&bare.rec);
    QVERIFY(b.help.isEmpty());
    QCOMPARE(b.value.toString(), QString());
    QCOMPARE(b.link.size(), int(sizeof bare.rec.link));

    // Types outside 1..18 carry no value.
    Record none("None", 0);
    QVERIFY(!LibSetupItem(&none.rec).value.isValid());
    Record last("Last", 19);
    QVERIFY(!LibSetupItem(&last.rec).value.isValid());
}

void tst_SetupItem::listPointerIsNotCarried()
{
    Record r("List", VX_SETUP_LIST);
    r.listText = "a\tb";
    r.rec.param.list = r.listText.constData();
    const LibSetupItem item(&r.rec);
    QCOMPARE(item.list, QStringList({"a", "b"}));
    // The entries have been copied into list. The pointer to the plug-in's text must not appear
    // among the numbers in param, where a list type has no range to keep.
    QCOMPARE(item.param[0], 0);
    QCOMPARE(item.param[1], 0);

    // A list type whose list pointer is null gives an empty list.
    Record nolist("NoList", VX_SETUP_LISTBOX);
    QVERIFY(LibSetupItem(&nolist.rec).list.isEmpty());
}

void tst_SetupItem::imageIsCopiedDeeply()
{
    // The plug-in's image on a buffer of its own, changed after the copy.
    uchar pixels[4 * 4 * 2];
    std::memset(pixels, 0x40, sizeof pixels);
    // This constructor wraps the 32 bytes of pixels (2 rows of 16) without copying them. An
    // ordinary QImage copy would share that memory and turn 0xff with it.
    QImage own(pixels, 4, 2, 16, QImage::Format_ARGB32);
    Record r("Picture", VX_SETUP_ARGB32);
    r.rec.data.image = &own;
    const LibSetupItem item(&r.rec);
    std::memset(pixels, 0xff, sizeof pixels);
    const QImage got = item.value.value<QImage>();
    QCOMPARE(got.size(), QSize(4, 2));
    // The last pixel shows that the copy reaches the end of the buffer. All its bytes are equal,
    // so byte order plays no part.
    QCOMPARE(got.pixel(3, 1), qRgba(0x40, 0x40, 0x40, 0x40));
    QVERIFY(got.constBits() != pixels);
}

void tst_SetupItem::textCutToBuffer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");

    // A buffer of 16 bytes holds 15 bytes of text and the NUL, so a to o remain.
    QTest::newRow("ascii, 20 bytes") << QStringLiteral("abcdefghijklmnopqrst") << QByteArray("abcdefghijklmno");
    // 15 bytes would end inside the eighth two-byte character.
    QTest::newRow("utf-8 boundary") << QString(9, QChar(0xe9)) << QString(7, QChar(0xe9)).toUtf8();
    // 12 ASCII bytes and a 4-byte character make 16, one more than the 15 that fit. The whole
    // character goes and 12 bytes stay.
    QTest::newRow("four-byte character at the end")
        << QString::fromUtf8("abcdefghijkl\xf0\x9f\x93\xa6") << QByteArray("abcdefghijkl");
}

void tst_SetupItem::textCutToBuffer()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    MessageLog log;
    Record r("Title", VX_SETUP_TEXT);
    r.setText("old", 16);
    LibSetupItem item;
    item.name = QStringLiteral("Title");
    item.type = VX_SETUP_TEXT;
    item.value = text;

    // The size in the message leaves out the NUL, so the row with the four-byte character says
    // that 16 bytes are allowed but 16 were needed.
    const int needed = text.toUtf8().size();
    QVERIFY(item.fillItem(&r.rec));
    QCOMPARE(r.bufferText(), stored);
    QVERIFY(stored.size() <= 15);
    // Half a character would decode to a replacement character and encode to other bytes, so the
    // round trip fails if the cut falls inside one.
    QVERIFY(QString::fromUtf8(r.bufferText()).toUtf8() == r.bufferText()); // still valid UTF-8
    QCOMPARE(log.count(QStringLiteral("\"Title\" allows 16 bytes, but %1 was needed").arg(needed)), 1);
    // Told again every time the text comes.
    QVERIFY(item.fillItem(&r.rec));
    // The second call returns true as well, although the buffer already held the cut text: a text
    // that does not fit counts as a change each time.
    QCOMPARE(log.count(QStringLiteral("allows 16 bytes")), 2);
    QCOMPARE(r.bufferText(), stored);
}

void tst_SetupItem::linkWriteBack_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("changed");

    // A null link means the item has nothing to say about links, while an empty one means that the
    // link is to be removed. The two must not be mixed up, although isEmpty() is true for both.
    QTest::newRow("null link: untouched") << QString() << QByteArray("plug/link") << false;
    QTest::newRow("empty link: cleared") << QString(QLatin1String("")) << QByteArray() << true;
    QTest::newRow("same link") << QStringLiteral("plug/link") << QByteArray("plug/link") << false;
    QTest::newRow("new link") << QStringLiteral("Clock/Time") << QByteArray("Clock/Time") << true;
    QTest::newRow("too long") << QString(300, QLatin1Char('k')) << QByteArray(255, 'k') << true;
}

void tst_SetupItem::linkWriteBack()
{
    QFETCH(QString, link);
    QFETCH(QByteArray, expected);
    QFETCH(bool, changed);

    Record r("Linked", VX_SETUP_INTEGER);
    // Fills the field with a visible pattern, so that bytes left over behind a shorter new link
    // show up in the loop at the end.
    std::memset(r.rec.link, 0x55, sizeof r.rec.link);
    std::strcpy(r.rec.link, "plug/link");
    LibSetupItem item;
    item.name = QStringLiteral("Linked");
    item.type = VX_SETUP_INTEGER;
    // The item has no value, so the link alone decides what fillItem() returns.
    item.link = link;
    QCOMPARE(item.fillItem(&r.rec), changed);
    // Counts at most as many bytes as the field has, so the check does not run past it if no NUL
    // was written.
    QCOMPARE(QByteArray(r.rec.link, int(qstrnlen(r.rec.link, sizeof r.rec.link))), expected);
    if (changed) {
        // The field is cleared before the text goes in.
        for (size_t i = size_t(expected.size()); i < sizeof r.rec.link; ++i)
            QCOMPARE(int(r.rec.link[i]), 0);
    }
}

void tst_SetupItem::changeResult_data()
{
    // The record starts with the value 3, and data is what it has to hold afterwards. It is 3 in
    // all rows: these cases differ in the return value only.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("extraInt");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("data");

    // A non-zero extraInt is reported as a change even without a value; with 0, as in the next
    // row, there is nothing to report.
    QTest::newRow("no value, extra int 5") << "Item" << 1 << QVariant() << 5 << true << 3;
    QTest::newRow("no value, extra int 0") << "Item" << 1 << QVariant() << 0 << false << 3;
    // The value equals the record's, yet the result is true because of extraInt. A button held
    // down is thus passed on although nothing is rewritten.
    QTest::newRow("same value, button held") << "Item" << 1 << QVariant(3) << 1 << true << 3;
    // Names are compared with their case. A record with another name or, in the next row, another
    // type is left alone, so the 9 is not stored.
    QTest::newRow("other name") << "item" << 1 << QVariant(9) << 1 << false << 3;
    QTest::newRow("other type") << "Item" << 4 << QVariant(9) << 1 << false << 3;
}

void tst_SetupItem::changeResult()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(int, extraInt);
    QFETCH(bool, result);
    QFETCH(int, data);

    Record r("Item", VX_SETUP_INTEGER);
    r.rec.data.integer = 3;
    LibSetupItem item;
    item.name = name;
    item.type = type;
    item.value = value;
    item.extraInt = extraInt;
    QCOMPARE(item.fillItem(&r.rec), result);
    QCOMPARE(r.rec.data.integer, data);
    QVERIFY(!item.fillItem(nullptr));
}

void tst_SetupItem::bufferSize()
{
    Record r("Text", VX_SETUP_TEXT);
    LibSetupItem item;
    item.name = QStringLiteral("Text");
    item.type = VX_SETUP_TEXT;
    item.value = QString::fromUtf8("\xc3\xa4" "bc");
    // The first character takes 2 bytes, b and c one each, and the NUL makes 5. The result is 0
    // for a null record, another name or a type that is not text.
    QCOMPARE(item.bufferSize(&r.rec), 5u);
    QCOMPARE(item.bufferSize(nullptr), 0u);
    Record other("Other", VX_SETUP_TEXT);
    QCOMPARE(item.bufferSize(&other.rec), 0u);
    Record number("Text", VX_SETUP_INTEGER);
    QCOMPARE(item.bufferSize(&number.rec), 0u);
}

void tst_SetupItem::fromAppSetupItem()
{
    AppObject owner;
    owner.setObjectName(QStringLiteral("Owner"));
    // Belongs to owner, which deletes it.
    AppSetupItem* asi = new AppSetupItem(&owner);
    asi->setObjectName(QStringLiteral("Level"));
    asi->setType(VX_SETUP_SLIDER);
    asi->value = 42;
    asi->limits[0] = 1;
    asi->limits[1] = 99;
    asi->flags = VX_FLAG_NOEDIT;
    asi->extraStr = QStringLiteral("G1");
    asi->extraInt = 4;
    asi->help = QStringLiteral("<html>h</html>");
    asi->list = QStringList{"x"};
    asi->setPublishPath(QStringLiteral("Owner/Level"));
    asi->setSubscribePath(QStringLiteral("Clock/Seconds"));

    const LibSetupItem r(asi);
    QCOMPARE(r.name, QStringLiteral("Level"));
    QCOMPARE(r.value, QVariant(42));
    QCOMPARE(r.type, int(VX_SETUP_SLIDER));
    // The item's limits arrive as the integer range of the record form.
    QCOMPARE(r.intMin(), 1);
    QCOMPARE(r.intMax(), 99);
    QCOMPARE(r.flags, int(VX_FLAG_NOEDIT));
    QCOMPARE(r.extraStr, QStringLiteral("G1"));
    QCOMPARE(r.extraInt, 4);
    QCOMPARE(r.help, QStringLiteral("<html>h</html>"));
    QCOMPARE(r.list, QStringList{"x"});
    QCOMPARE(r.publish, QStringLiteral("Owner/Level"));
    QCOMPARE(r.link, QStringLiteral("Clock/Seconds"));
    // setType() gave the item a MIME type, but that is not carried over into the record form.
    QVERIFY(r.mime.isEmpty());
}

void tst_SetupItem::mimeTypes()
{
    // Samples the table and both of its ends: 0 and 19 are markers around the real types 1 to 18,
    // and a number from 20 on has to give the invalid type, not read past the table.
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(0)), QByteArray("application/x-type-none"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(1)), QByteArray("text/x-number; ui=integer"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(8)), QByteArray("text/*"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(11)), QByteArray("application/x-font"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(15)), QByteArray("image/x-argb32"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(16)), QByteArray("text/x-number; ui=listbox"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(18)), QByteArray("text/html"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(19)), QByteArray("application/x-type-last"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(20)), QByteArray("application/x-type-invalid"));
    QCOMPARE(QByteArray(AppSetupItem::mimeTypeOf(1000)), QByteArray("application/x-type-invalid"));
}

void tst_SetupItem::obsoleteFlags_data()
{
    // The old bit 0x0040 stays set and brings in 0x2000. Together with 0x0002 it brings in 0x1000
    // too, so 0x0042 becomes 0x3042 with two notes.
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QStringList>("notes");

    QTest::newRow("hidden + obsolete") << 0x0042 << 0x3042
                                       << QStringList{"VX_FLAG_NOSAVE: => VX_FLAG_NOSAVE_DATA",
                                                      "VX_FLAG_NOSAVE|VX_FLAG_HIDDEN: => VX_FLAG_NOSAVE_LINK"};
    QTest::newRow("obsolete alone") << 0x0040 << 0x2040 << QStringList{"VX_FLAG_NOSAVE: => VX_FLAG_NOSAVE_DATA"};
    QTest::newRow("plain") << 0x0101 << 0x0101 << QStringList();
}

void tst_SetupItem::obsoleteFlags()
{
    QFETCH(int, flags);
    QFETCH(int, stored);
    QFETCH(QStringList, notes);

    MessageLog log;
    AppObject owner;
    AppSetupItem item(&owner);
    item.setObjectName(QStringLiteral("Old"));
    item.setFlags(flags);
    QCOMPARE(item.flags, stored);
    // Gives the old flags again, as a plug-in does that sends its record repeatedly. The result
    // has to stay the same, and the notes counted below must not be repeated.
    item.setFlags(flags);
    item.setFlags(flags);
    QCOMPARE(item.flags, stored);
    QCOMPARE(log.count(QStringLiteral("FIXME!")), notes.size());
    for (const QString& note : notes)
        QCOMPARE(log.count(QStringLiteral("<b>Old</b>: %1 FIXME!").arg(note)), 1);
}

// A note names the library the host lists, or the instance's class; only an
// edit of an instance's item changes the layout.
void tst_SetupItem::ownerAsTheHostKnowsIt()
{
    OwnerHost host;
    // Has to come before the setFlags() calls, since their notes look up the owner through the
    // host.
    setCoreHost(&host);
    AppObject library;
    library.setObjectName(QStringLiteral("VX_Probe"));
    host.libs << &library;
    // Only the parent is in the host's list. The note for this object's item still has to name the
    // library, so the lookup goes up through the parents.
    AppObject device(&library);
    ClassInstance instance(nullptr, QStringLiteral("VX_Probe:Box"));
    AppObject unlisted;
    unlisted.setObjectName(QStringLiteral("Loose"));

    MessageLog log;
    AppSetupItem onDevice(&device);
    onDevice.setObjectName(QStringLiteral("Old"));
    onDevice.setFlags(0x0040);
    AppSetupItem onInstance(&instance);
    onInstance.setFlags(0x0040);
    AppSetupItem onUnlisted(&unlisted);
    onUnlisted.setObjectName(QStringLiteral("Stray"));
    onUnlisted.setFlags(0x0040);
    QCOMPARE(log.count(QStringLiteral("<b>VX_Probe</b>: VX_FLAG_NOSAVE")), 1);
    QCOMPARE(log.count(QStringLiteral("<b>VX_Probe:Box</b>: VX_FLAG_NOSAVE")), 1);
    // An owner that is neither listed nor an instance cannot be named, so the note falls back to
    // the item's own name.
    QCOMPARE(log.count(QStringLiteral("<b>Stray</b>: VX_FLAG_NOSAVE")), 1);

    // The item belongs to a library and not to an instance, so even commitValue(true) leaves the
    // layout unmarked. For the instance's item below, only true marks it.
    onDevice.commitValue(true);
    QCOMPARE(host.modified, 0);
    onInstance.commitValue(false);
    QCOMPARE(host.modified, 0);
    onInstance.commitValue(true);
    QCOMPARE(host.modified, 1);
    // The host is a local object, so it is taken out before it goes out of scope.
    setCoreHost(nullptr);
}

void tst_SetupItem::mimeTypeSimplified()
{
    AppSetupItem item;
    item.setType(VX_SETUP_TEXT);
    QCOMPARE(item.mimeType, QStringLiteral("text/*"));
    // Blanks at both ends are removed and runs inside become a single one. A null MIME type, set
    // below, brings back the default of the item's type.
    item.setMimeType(QStringLiteral("  text/plain;   ui=title \t"));
    QCOMPARE(item.mimeType, QStringLiteral("text/plain; ui=title"));
    item.setMimeType(QString());
    QCOMPARE(item.mimeType, QStringLiteral("text/*"));
    // A later type change keeps a MIME type already set.
    item.setType(VX_SETUP_INTEGER);
    QCOMPARE(item.mimeType, QStringLiteral("text/*"));
}

void tst_SetupItem::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("leading blank") << QStringLiteral(" Level");
    QTest::newRow("trailing tab") << QStringLiteral("Level\t");
}

void tst_SetupItem::refusedNames()
{
    QFETCH(QString, name);
    MessageLog log;
    AppObject owner;
    owner.setObjectName(QStringLiteral("Owner"));
    LibSetupItem record;
    record.name = name;
    record.type = VX_SETUP_INTEGER;
    // A refused name gives a null pointer, and the next check makes sure that no half-made item
    // stays behind as a child of owner.
    QVERIFY(!AppSetupItem::fromLib(&owner, record));
    QVERIFY(owner.findChildren<AppSetupItem*>().isEmpty());
    QCOMPARE(log.count(QStringLiteral("AppSetupItem::setObjectName(\"%1\"): AppObject \"Owner\": invalid object name")
                           .arg(name)),
             1);
}

void tst_SetupItem::fromLibDefaults()
{
    AppObject owner;
    owner.setObjectName(QStringLiteral("Gauge"));
    LibSetupItem record;
    record.name = QStringLiteral("Time");
    record.type = VX_SETUP_TEXT;
    record.value = QStringLiteral("12:00");
    record.help = QStringLiteral("<html>t</html>");
    AppSetupItem* item = AppSetupItem::fromLib(&owner, record);
    QVERIFY(item);
    QCOMPARE(item->parent(), &owner);
    QVERIFY(item->enumerated);
    QCOMPARE(item->value, QVariant(QStringLiteral("12:00")));
    QCOMPARE(item->mimeType, QStringLiteral("text/*"));
    // The default path is the owner's name, a slash and the item's name. The owner therefore needs
    // its name before fromLib() is called.
    QCOMPARE(item->publishPath, QStringLiteral("Gauge/Time"));
    QVERIFY(item->defaultPublish);

    record.name = QStringLiteral("Quiet");
    record.flags = VX_FLAG_NOPUBLISH;
    AppSetupItem* quiet = AppSetupItem::fromLib(&owner, record);
    QVERIFY(quiet->publishPath.isEmpty());
    // With publishing switched off there is no default path, so the mark for one stays unset as
    // well.
    QVERIFY(!quiet->defaultPublish);
}

void tst_SetupItem::mergeKeepsRestoredState()
{
    AppObject owner;
    owner.setObjectName(QStringLiteral("Box"));
    AppSetupItem stored(&owner);
    stored.setObjectName(QStringLiteral("Size"));
    stored.setType(VX_SETUP_INTEGER);
    stored.value = 7;
    // Stands for an item restored before its plug-in has described it: it has a value but is not
    // enumerated and has no path.
    QVERIFY(!stored.enumerated);
    QVERIFY(stored.path().isEmpty());

    LibSetupItem record;
    record.name = QStringLiteral("Size");
    record.type = VX_SETUP_INTEGER;
    record.mime = QStringLiteral("text/x-number; ui=special");
    // Differs from the restored 7, so the checks can tell which of the two values was kept.
    record.value = 3;
    record.param[0] = 0;
    record.param[1] = 20;
    record.help = QStringLiteral("<html>s</html>");
    stored.mergeDefinition(record);
    QVERIFY(stored.enumerated);
    QCOMPARE(stored.value, QVariant(7));                      // restored value stays
    // The record's own MIME type is passed over here; the item keeps the one that came with its
    // type.
    QCOMPARE(stored.mimeType, QStringLiteral("text/x-number; ui=integer"));
    QCOMPARE(stored.intMax(), 20);
    QCOMPARE(stored.help, QStringLiteral("<html>s</html>"));
    QCOMPARE(stored.publishPath, QStringLiteral("Box/Size"));

    // With VX_FLAG_NOSAVE_DATA the plug-in's value wins.
    record.flags = VX_FLAG_NOSAVE_DATA;
    stored.mergeDefinition(record);
    QCOMPARE(stored.value, QVariant(3));
    // Only a refresh after setup takes the plug-in's own MIME type.
    stored.refreshFromLib(record);
    QCOMPARE(stored.mimeType, QStringLiteral("text/x-number; ui=special"));
}

void tst_SetupItem::refreshTakesLinksOnlyWithNoSaveLink()
{
    AppObject owner;
    owner.setObjectName(QStringLiteral("Box"));
    AppSetupItem item(&owner);
    LibSetupItem record;
    record.name = QStringLiteral("Level");
    record.type = VX_SETUP_INTEGER;
    record.link = QStringLiteral("Cpu/Load");
    record.publish = QStringLiteral("Box/Exported");
    // The item had no name until now. The refresh takes it from the record and builds the default
    // path from it, while the record's link and publish path are ignored without
    // VX_FLAG_NOSAVE_LINK.
    item.refreshFromLib(record);
    QVERIFY(item.subscribePath.isEmpty());
    QCOMPARE(item.publishPath, QStringLiteral("Box/Level"));

    record.flags = VX_FLAG_NOSAVE_LINK;
    // Made after the first refresh, so it counts only what the second one sends.
    QSignalSpy published(&item, &AppSetupItem::publishing);
    item.refreshFromLib(record);
    QCOMPARE(item.subscribePath, QStringLiteral("Cpu/Load"));
    QCOMPARE(item.publishPath, QStringLiteral("Box/Exported"));
    QVERIFY(!item.defaultPublish);
    QVERIFY(published.count() >= 1);
}

void tst_SetupItem::oldStyleLinks()
{
    MessageLog log;
    AppObject owner;
    AppSetupItem item(&owner);
    item.setObjectName(QStringLiteral("Legacy"));
    // The first character tells the direction: @ publishes, = subscribes. It is removed together
    // with the blanks around the path, and true means that the link was used.
    QVERIFY(item.applyOldLink(QStringLiteral("@ Out/Path ")));
    QCOMPARE(item.publishPath, QStringLiteral("Out/Path"));
    QVERIFY(item.applyOldLink(QStringLiteral("=In/Path")));
    QCOMPARE(item.subscribePath, QStringLiteral("In/Path"));
    // A link without such a character is refused, and the caller learns this from the result.
    QVERIFY(!item.applyOldLink(QStringLiteral("Plain/Path")));
    // The note quotes the link as it was given, blanks included.
    QCOMPARE(log.count(QStringLiteral("<b>Legacy</b>: old link style: <tt>@ Out/Path </tt> FIXME!")), 1);
    QCOMPARE(log.count(QStringLiteral("<b>Legacy</b>: old link style: <tt>=In/Path</tt> FIXME!")), 1);
}

void tst_SetupItem::editsInformThePlugin()
{
    AppObject owner;
    owner.setObjectName(QStringLiteral("Lib"));
    owner.init();
    // Stands in for the plug-in under the owner's id and keeps the refreshes it receives. Events
    // are pumped before each count, so that queued refreshes have arrived.
    TwinRecorder twin(owner.id);
    AppSetupItem* item = new AppSetupItem(&owner);
    item->setObjectName(QStringLiteral("Level"));
    item->setType(VX_SETUP_INTEGER);
    item->value = 5;

    item->valueChanged(5); // unchanged: nothing
    pumpEvents();
    QCOMPARE(twin.refreshes.size(), 0);
    item->valueChanged(6);
    pumpEvents();
    QCOMPARE(twin.refreshes.size(), 1);
    QCOMPARE(twin.refreshes.at(0).value, QVariant(6));

    // A second press is sent although nothing differs from the first. With the edit before, that
    // makes 1 + 3 = 4 refreshes, and the release is the one with extraInt 0.
    item->pressed();
    item->pressed();
    item->released();
    pumpEvents();
    QCOMPARE(twin.refreshes.size(), 4);
    QCOMPARE(twin.refreshes.at(1).extraInt, 1);
    QCOMPARE(twin.refreshes.at(2).extraInt, 1);
    QCOMPARE(twin.refreshes.at(3).extraInt, 0);

    item->setType(VX_SETUP_INPUTSTATE);
    item->stateChosen(QStringLiteral("G1 down"), QStringLiteral("G1"), 4);
    // Unlike a repeated press, the same state chosen again is not sent, so the count rises only
    // from 4 to 5.
    item->stateChosen(QStringLiteral("G1 down"), QStringLiteral("G1"), 4);
    pumpEvents();
    QCOMPARE(twin.refreshes.size(), 5);
    QCOMPARE(twin.refreshes.last().extraStr, QStringLiteral("G1"));

    // Without an AppObject owner nothing can reach a plug-in.
    MessageLog log;
    QObject plain;
    // Declared after its parent and so destroyed first. It then leaves the parent's list of
    // children, and the parent does not try to delete an object on the stack.
    AppSetupItem orphan(&plain);
    orphan.setObjectName(QStringLiteral("Lost"));
    orphan.textEdited(QStringLiteral("x"));
    QCOMPARE(log.count(QStringLiteral("Setup item AppSetupItem \"Lost\" parent not AppObject: QObject")), 1);
    owner.term();
}

void tst_SetupItem::publishPaths()
{
    MessageLog log;
    AppObject owner;
    owner.setObjectName(QStringLiteral("Gauge"));
    LibSetupItem record;
    record.name = QStringLiteral("Time");
    record.type = VX_SETUP_TEXT;
    AppSetupItem* item = AppSetupItem::fromLib(&owner, record);
    QCOMPARE(item->publishPath, QStringLiteral("Gauge/Time"));

    QSignalSpy changed(item, &AppSetupItem::publishPathChanged);
    item->setPublishPath(QString()); // the default path cannot be cleared
    QCOMPARE(item->publishPath, QStringLiteral("Gauge/Time"));
    QCOMPARE(changed.count(), 0);

    item->setPublishPath(QStringLiteral(" Alias "));
    QCOMPARE(item->publishPath, QStringLiteral("Alias"));
    QCOMPARE(log.count(QStringLiteral("whitespace in linkpath \" Alias \"")), 1);
    // A path set by hand is no longer the default one. That is why the empty path on the next line
    // is accepted now, although the same call was refused above.
    QVERIFY(!item->defaultPublish);
    item->setPublishPath(QString());
    QVERIFY(item->publishPath.isEmpty());
    // One signal for the alias and one for the clearing; the refused call sent none.
    QCOMPARE(changed.count(), 2);

    QSignalSpy subscribed(item, &AppSetupItem::subscribePathChanged);
    QSignalSpy asked(item, &AppSetupItem::requestPublishing);
    // The first call sends both signals. The second gives the very same path and does nothing.
    item->setSubscribePath(QStringLiteral("Clock/Time"));
    item->setSubscribePath(QStringLiteral("Clock/Time"));
    QCOMPARE(subscribed.count(), 1);
    QCOMPARE(asked.count(), 1);
    // The trailing blank makes the text differ from the stored path, so it passes as a change.
    // Trimming then gives the same path again, but both signals are sent once more.
    item->setSubscribePath(QStringLiteral("Clock/Time "));  // re-wired, asked again
    QCOMPARE(subscribed.count(), 2);
    QCOMPARE(asked.count(), 2);
    QCOMPARE(item->subscribePath, QStringLiteral("Clock/Time"));
}

void tst_SetupItem::focusRequests_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("takes");
    // The flag alone is enough to take the focus, but an item that is hidden or cannot be edited
    // is passed over in spite of it.
    QTest::newRow("take focus") << int(VX_FLAG_TAKEFOCUS) << true;
    QTest::newRow("no flag") << 0 << false;
    QTest::newRow("no edit") << int(VX_FLAG_TAKEFOCUS | VX_FLAG_NOEDIT) << false;
    QTest::newRow("hidden") << int(VX_FLAG_TAKEFOCUS | VX_FLAG_HIDDEN) << false;
}

void tst_SetupItem::focusRequests()
{
    QFETCH(int, flags);
    QFETCH(bool, takes);
    AppObject owner;
    AppSetupItem* first = new AppSetupItem(&owner);
    AppSetupItem* second = new AppSetupItem(&owner);
    first->flags = flags;
    second->flags = VX_FLAG_TAKEFOCUS;
    // The owner looks through this list for a taker, so the order decides: the second item, which
    // can take the focus, gets it only if the first cannot.
    owner.setupItems << first << second;
    QSignalSpy firstFocus(first, &AppSetupItem::forwardFocus);
    QSignalSpy secondFocus(second, &AppSetupItem::forwardFocus);
    QCOMPARE(first->requestFocus(), takes);
    // Drops what requestFocus() may have sent itself, so that only the owner's call is counted.
    firstFocus.clear();
    owner.focusSetupItem();
    QCOMPARE(firstFocus.count(), takes ? 1 : 0);
    QCOMPARE(secondFocus.count(), takes ? 0 : 1);
}

void tst_SetupItem::refreshUiSignals()
{
    AppSetupItem item;
    item.setType(VX_SETUP_SLIDER);
    item.limits[0] = 2;
    item.limits[1] = 9;
    item.value = 4;
    item.flags = VX_FLAG_HIDDEN;
    QSignalSpy enabled(&item, &AppSetupItem::setEnabled);
    QSignalSpy visible(&item, &AppSetupItem::setVisible);
    // The signal is overloaded, so the version with three integers has to be picked by its
    // argument types.
    QSignalSpy range(&item, QOverload<int, int, int>::of(&AppSetupItem::setMinMaxVal));
    QSignalSpy text(&item, &AppSetupItem::setText);
    item.refreshUI();
    // Hiding an item also disables it. takeFirst() removes the signal it reads, so the same call
    // further down sees the one from the second refresh.
    QCOMPARE(enabled.takeFirst().at(0).toBool(), false);
    QCOMPARE(visible.takeFirst().at(0).toBool(), false);
    QCOMPARE(range.count(), 1);
    // The order is min, max, value.
    QCOMPARE(range.at(0), QVariantList({2, 9, 4}));

    item.flags = 0;
    item.type = VX_SETUP_HTML;
    item.value = QStringLiteral("<b>x</b>");
    item.refreshUI();
    QCOMPARE(enabled.takeFirst().at(0).toBool(), true);
    // The spy has run since before the first refresh, so a count of 1 also shows that the slider
    // sent no text.
    QCOMPARE(text.count(), 1);
    QCOMPARE(text.at(0).at(0).toString(), QStringLiteral("<b>x</b>"));
}

// Provides main() and the application object, which the fonts used here need. The moc output is
// included below it because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(tst_SetupItem)
#include "tst_setupitem.moc"
