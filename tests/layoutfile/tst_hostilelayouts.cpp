// Layout files made by someone else, read through the real load path:
// stored values the items cannot hold, nesting beyond the limit, many items
// on one link path, names XML cannot carry, and a large layout's timing.
#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QImage>
#include <QPolygon>
#include <QTimeZone>
#include <QtTest>

#include <cmath>

#include "AppLayoutFile.h"
#include "AppFileDialog.h"
#include "AppMessageBox.h"
#include "AppSetupLink.h"
#include "AppSetupValueCodec.h"
#include "LayoutRig.h"
#include "SettingsFileCheck.h"

#include "vx_api5plugin.h"

using namespace layoutrig;

namespace {

// Computes the CRC-32 that ends a PNG chunk, bit by bit and without a table. The register starts
// with all bits set and is inverted at the end, so empty input gives 0.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        // The bracket 0u - (crc & 1u) is a mask: a low bit of 1 gives 0xFFFFFFFF and the
        // polynomial goes in, a low bit of 0 gives 0 and the register is only shifted. This spares
        // a branch per bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out one PNG chunk: big-endian length, four-letter type, body, checksum. The length counts
// the body alone, while the checksum covers type and body.
QByteArray chunk(const char* type, const QByteArray& body)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << quint32(body.size());
    out += QByteArray(type) + body;
    // A second stream, opened to append, writes the checksum. The first one still stands at offset
    // 4, behind the length, and would write over the type that was added to the array directly.
    QDataStream t(&out, QIODevice::Append);
    t << crc32(QByteArray(type) + body);
    return out;
}

// A PNG whose header claims the size; its pixel data is a few bytes only.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // Thirteen header bytes: width, height, then bit depth 8, colour type 6 (RGBA) and the
    // compression, filter and interlace methods, all 0. The chunk checksums are right, so the
    // header reads as well formed and its size has to be judged by its numbers.
    QByteArray ihdr;
    QDataStream s(&ihdr, QIODevice::WriteOnly);
    s << width << height << quint8(8) << quint8(6) << quint8(0) << quint8(0) << quint8(0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr)
           + chunk("IDAT", QByteArray::fromHex("789c63000100000500010d0a2db4")) + chunk("IEND", QByteArray());
}

// Encodes the image in memory. The format parameter lets the rows for refused formats get real BMP
// and XPM bytes from the same helper.
QByteArray pngOf(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Used both as the input and as the expected value, so it must come out the same on each call. The
// alpha of 40 makes a lost alpha channel show in the comparison.
QImage smallImage()
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 40));
    return image;
}

// The data-stream head of a variant (type id, null flag) and a payload.
QByteArray streamed(quint32 typeId, const QByteArray& payload)
{
    // The head is five bytes, a four-byte type id and a one-byte null flag, and the payload
    // follows exactly as given. That makes it possible to name one type and supply bytes that do
    // not fit it, which writing a real QVariant cannot do.
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_5_15);
    s << typeId << qint8(0);
    return out + payload;
}

// A big-endian 32-bit number, the form in which QDataStream writes counts and lengths; the rows
// use it to claim sizes that the bytes behind it do not back.
QByteArray be32(quint32 v)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << v;
    return out;
}

// Lets Qt write the variant itself, with the same stream version as streamed(), so that genuine
// and hand-made streams differ only in their content.
QByteArray variantBytes(const QVariant& v)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_5_15);
    s << v;
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The tests name folders that do not exist yet, so the path is made first. Opening for writing
    // alone empties an earlier file, which the tests that write one name several times need; the
    // file is closed on return, before anybody loads it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A plain pointer, so an expression that starts with it must wrap it in a QByteArray before adding
// a literal.
const char* const head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Root, instance A with the hostile item and a plain one, instance B.
QByteArray layoutWithValue(int itemType, const QByteArray& base64, const QByteArray& typeName)
{
    // The hostile item has neighbours on purpose: Keep follows it within the same instance and B
    // follows that instance. Both are found only if the reader goes on at the right place after
    // refusing a value. The type name goes into the XML attribute and need not agree with the type
    // id inside the base64 data.
    return QByteArray(head) + "<instance><identity name=\"Screen\" id=\"1\"/>\n"
           "<instance class=\"Some/Thing\"><identity name=\"A\" id=\"2\"/><pos x=\"1\" y=\"2\" z=\"0\"/>\n"
           "<setupitem><identity name=\"Hostile\" type=\"" + QByteArray::number(itemType) + "\"/>"
           "<base64 type=\"" + typeName + "\">" + base64 + "</base64></setupitem>\n"
           "<setupitem><identity name=\"Keep\" type=\"8\"/><value type=\"QString\">kept</value></setupitem>\n"
           "</instance>\n"
           "<instance class=\"Some/Thing\"><identity name=\"B\" id=\"3\"/><pos x=\"5\" y=\"6\" z=\"1\"/>\n"
           "<setupitem><identity name=\"Other\" type=\"1\"/><value type=\"int\">7</value></setupitem>\n"
           "</instance></instance>\n";
}

// A chain of nested instances, levels counted with the root's element as 1.
QByteArray nested(int levels)
{
    // With levels = 3 this gives the root, L1 and L2, thus levels - 1 named instances. Ids are
    // written in base 36, as the loader reads them: i = 35 gets the id 36, written "10". The
    // reserved size is only a starting point and the array grows past it when needed.
    QByteArray out(head);
    out.reserve(levels * 60);
    for (int i = 0; i < levels; ++i)
        out += i ? "<instance class=\"Some/Thing\"><identity name=\"L" + QByteArray::number(i) + "\" id=\""
                       + QByteArray::number(i + 1, 36) + "\"/>"
                 : QByteArray("<instance><identity name=\"Screen\" id=\"1\"/>");
    for (int i = 0; i < levels; ++i)
        out += "</instance>";
    return out + "\n";
}

// Returns the first item of that name, or null. Many callers use the result at once, so the name
// they pass has to be in the layout they loaded.
AppSetupItem* itemOf(const AppInstance* inst, const QString& name)
{
    for (AppSetupItem* item : inst->setupItems) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

// Looks at direct children only; an instance inside a group is reached by two calls, first for the
// group and then within it.
AppInstance* childNamed(const AppInstance* parent, const QString& name)
{
    for (AppInstance* child : parent->childInstances()) {
        if (child->objectName() == name)
            return child;
    }
    return nullptr;
}

} // namespace

// QtTest runs init() before and cleanup() after each test function, and for data-driven ones
// around each row, so every row starts with new folders, a new window and an empty list of boxes.
// Members are destroyed in reverse order, which keeps the folders alive longer than the rig that
// works in them.
class tst_hostilelayouts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QtTest calls the slot with the _data suffix first and then runs its partner once for each
    // row added there. The two are tied by name alone, so they must be renamed together.
    void hostileValues_data();
    void hostileValues();
    void depthLimit_data();
    void depthLimit();
    void fanOutReachesEverySubscriber();
    void fanOutValuesAsOneByOne();
    void cyclicFanOutEnds();
    void controlCharactersInNames();
    void escapeForm_data();
    void escapeForm();
    void numberForms_data();
    void numberForms();
    void largeLayoutLoadsAndClears();
    void damagedSettingsFile_data();
    void damagedSettingsFile();

private:
    // Ends in a slash, so callers append a relative path directly.
    QString dataDir() const { return data->path() + QLatin1Char('/'); }
    // Writes the file and opens it as the user would; true when it loaded.
    bool open(const QByteArray& text, const QString& name = QStringLiteral("hostile.xml"));
    QStringList names() const;

    std::unique_ptr<QTemporaryDir> data;
    // Stays empty and is given to the rig as its plug-in folder. No test here starts a plug-in, so
    // the layouts name classes like Some/Thing without a library behind them.
    std::unique_ptr<QTemporaryDir> plugins;
    std::unique_ptr<Rig> rig;
    // What the program would have told the user, in order. open() takes an empty list as success,
    // and the tests for refusals read the message text from it.
    QList<AppMessageBox::Request> boxes;
};

void tst_hostilelayouts::init()
{
    // cleanup() has already ended the previous rig here, so replacing the folder objects deletes
    // the old folders with no window still working in them.
    data.reset(new QTemporaryDir);
    plugins.reset(new QTemporaryDir);
    QSettings().clear();
    boxes.clear();
    // Answers every box with Ok without showing it, since a modal dialog would hold up the run. It
    // is set before the rig is built, so a box raised while the window starts is collected too.
    AppMessageBox::setHandler([this](const AppMessageBox::Request& r) {
        boxes << r;
        return QMessageBox::Ok;
    });
    // Comes last, because the constructor hands both folder paths on and runs the window's first
    // state straight away.
    rig.reset(new Rig(data->path(), plugins->path()));
}

void tst_hostilelayouts::cleanup()
{
    // The rig ends while the handler is still set, so a box raised during the teardown is
    // collected rather than shown. The handler is then dropped because it holds a pointer to this
    // object.
    rig.reset();
    AppMessageBox::setHandler(nullptr);
}

bool tst_hostilelayouts::open(const QByteArray& text, const QString& name)
{
    const QString path = dataDir() + QStringLiteral("mine/") + name;
    if (!writeFile(path, text))
        return false;
    // Earlier boxes go just before the load, so that afterwards the list speaks of this file only.
    // The tests look at the tree as soon as this returns and so rely on the load being over by
    // then.
    boxes.clear();
    rig->window->openLayout(path);
    return boxes.isEmpty();
}

// Follows the tree's own order, in which the tests expect an instance ahead of its children and
// siblings as the file has them. The root is not in the list.
QStringList tst_hostilelayouts::names() const
{
    QStringList out;
    for (AppInstance* inst : rig->tree()->allInstances())
        out << inst->objectName();
    return out;
}

void tst_hostilelayouts::hostileValues_data()
{
    QTest::addColumn<int>("itemType");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("expected"); // invalid: refused, the item keeps its default

    const QVariant refused;
    // Every type the stream can name, with counts and sizes that are all ones.
    const QByteArray ones = QByteArray(16, '\xff');
    // Sixteen 0xFF bytes make each leading count 0xFFFFFFFF. Types of fixed size can read cleanly
    // from them, an int as -1 for example, so those rows can be refused only because the type does
    // not suit a text item. QString is left out as the type a text item does hold; rows of its own
    // cover broken text.
    for (int id = 0; id <= QMetaType::LastGuiType; ++id) {
        if (id == QMetaType::QString || !QMetaType::isRegistered(id))
            continue;
        QTest::addRow("type %d (%s) for a text item", id, QMetaType::typeName(id))
            << int(VX_SETUP_TEXT) << streamed(quint32(id), ones) << refused;
    }
    // A user type is followed by its name in the stream, here with the length 8 for the eight
    // letters of QPolygon. It tries the way to the polygon reader that goes by name rather than by
    // id.
    QTest::newRow("user type by name") << int(VX_SETUP_TEXT)
                                       << streamed(QMetaType::User, be32(8) + "QPolygon" + ones) << refused;
    QTest::newRow("unknown type id") << int(VX_SETUP_PNG) << streamed(0x7fffffff, ones) << refused;

    // The values that brought the program down.
    QTest::newRow("list claiming 2^29 entries") << int(VX_SETUP_TEXT)
                                                << streamed(QMetaType::QVariantList, be32(1u << 29) + "abc") << refused;
    // At 8 bytes a point, 0x10000001 points come to 0x80000008 bytes, just past what a signed
    // 32-bit size can hold. The float row below has 16 bytes a point: 0x20000000 of them are 2^33
    // bytes, which is 0 when cut to 32 bits.
    QTest::newRow("polygon") << int(VX_SETUP_TEXT) << streamed(QMetaType::QPolygon, be32(0x10000001) + ones) << refused;
    QTest::newRow("float polygon") << int(VX_SETUP_ARGB32) << streamed(QMetaType::QPolygonF, be32(0x20000000) + ones)
                                   << refused;
    QTest::newRow("palette") << int(VX_SETUP_COLOR) << streamed(QMetaType::QPalette, be32(0x100000) + ones) << refused;
    // The 125 bytes are 5 of head, 4 of count and 116 of points. The count of 12500000 at 8 bytes
    // each claims 100 MB, a size that overflows nothing and could really be allocated.
    QTest::newRow("125 bytes of a 100 MB polygon")
        << int(VX_SETUP_TEXT) << streamed(QMetaType::QPolygon, be32(12500000) + QByteArray(116, '\x01')) << refused;
    // The stream is intact and written by Qt itself, so what is refused is the type, not damage.
    QTest::newRow("date-time with a time zone")
        << int(VX_SETUP_TEXT)
        << variantBytes(QDateTime(QDate(2024, 5, 6), QTime(7, 8), QTimeZone(QByteArrayLiteral("Europe/Berlin"))))
        << refused;

    // Types an item can hold, but not this item.
    QTest::newRow("number for a text item") << int(VX_SETUP_TEXT) << variantBytes(5) << refused;
    QTest::newRow("image for a text item") << int(VX_SETUP_HTML) << variantBytes(smallImage()) << refused;
    QTest::newRow("image for an integer item") << int(VX_SETUP_INTEGER) << variantBytes(smallImage()) << refused;
    QTest::newRow("value for an item without values") << int(VX_SETUP_NONE + 19) << variantBytes(QStringLiteral("x"))
                                                      << refused;

    // Truncated streams.
    QTest::newRow("head only") << int(VX_SETUP_TEXT) << QByteArray("\0\0\0", 3) << refused;
    // The length is in bytes: 100 are claimed and two follow.
    QTest::newRow("text shorter than its length") << int(VX_SETUP_TEXT)
                                                  << streamed(QMetaType::QString, be32(100) + "ab") << refused;
    // Text is stored as UTF-16, two bytes a character, so a length of 3 cannot be right even
    // though all three bytes are there.
    QTest::newRow("odd text length") << int(VX_SETUP_TEXT) << streamed(QMetaType::QString, be32(3) + "abc") << refused;
    QTest::newRow("integer cut short") << int(VX_SETUP_INTEGER) << streamed(QMetaType::Int, "\0\x01") << refused;
    // Forty bytes are 5 of variant head, 4 of image flag and 31 of PNG: the signature (8), the
    // length, type and body of the header chunk (21) and two bytes of its checksum. The size can
    // be read, but the picture never comes.
    QTest::newRow("image cut short") << int(VX_SETUP_PNG) << variantBytes(smallImage()).left(40) << refused;

    // Images: PNG only, and no larger than the limit.
    const QByteArray imageHead = streamed(QMetaType::QImage, be32(1));
    // At four bytes a pixel this size would take 40 GB, claimed by a PNG of 71 bytes.
    QTest::newRow("PNG claiming 100000 x 100000") << int(VX_SETUP_PNG) << imageHead + pngClaiming(100000, 100000)
                                                   << refused;
    // Only the width is large here: 70000 x 10 at four bytes a pixel is 2.8 MB. It tries the
    // length of a side apart from the area.
    QTest::newRow("PNG claiming 70000 x 10") << int(VX_SETUP_ARGB32) << imageHead + pngClaiming(70000, 10) << refused;
    // The flag announces an image and the bytes are a complete one, so this row and the next turn
    // on the format alone.
    QTest::newRow("BMP in the image form") << int(VX_SETUP_PNG) << imageHead + pngOf(smallImage(), "BMP") << refused;
    QTest::newRow("XPM in the image form") << int(VX_SETUP_PNG) << imageHead + pngOf(smallImage(), "XPM") << refused;

    // What the program writes still loads.
    QTest::newRow("text with a control character")
        << int(VX_SETUP_TEXT) << variantBytes(QStringLiteral("a\x01" "b")) << QVariant(QStringLiteral("a\x01" "b"));
    QTest::newRow("image") << int(VX_SETUP_PNG) << variantBytes(smallImage()) << QVariant(smallImage());
    // A variant that holds a null image is itself valid, so this row is not taken for a refused
    // one: the item must come back with a null image instead of with no value.
    QTest::newRow("null image") << int(VX_SETUP_ARGB32) << variantBytes(QImage()) << QVariant(QImage());
    QTest::newRow("number for an integer item") << int(VX_SETUP_SLIDER) << variantBytes(-12) << QVariant(-12);
    QTest::newRow("fraction") << int(VX_SETUP_FRACTION) << variantBytes(0.25) << QVariant(0.25);
}

void tst_hostilelayouts::hostileValues()
{
    QFETCH(int, itemType);
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, expected);

    // Refused rows call themselves QString in the XML whatever the bytes hold, so the attribute
    // cannot be what gives a wrong type away.
    const QByteArray typeName = expected.isValid() ? QByteArray(expected.typeName()) : QByteArray("QString");
    // Has to exist before the load, since the refused rows look in it for the message the load
    // writes.
    Messages log;
    // A refused value is no failed load: the file opens without a box even then, and the refusal
    // shows only in the log and in the item.
    QVERIFY(open(layoutWithValue(itemType, bytes.toBase64(), typeName)));
    // The program runs on and the rest of the layout is there.
    QCOMPARE(names(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    const AppInstance* a = childNamed(rig->root(), QStringLiteral("A"));
    const AppInstance* b = childNamed(rig->root(), QStringLiteral("B"));
    QVERIFY(a && b);
    QCOMPARE(a->pos(), QPointF(1, 2));
    QCOMPARE(itemOf(a, QStringLiteral("Keep"))->value.toString(), QStringLiteral("kept"));
    QCOMPARE(itemOf(b, QStringLiteral("Other"))->value.toString(), QStringLiteral("7"));
    const AppSetupItem* hostile = itemOf(a, QStringLiteral("Hostile"));
    QVERIFY(hostile);
    // The item keeps the type number from the file even when its value is refused, and also when
    // that type takes no value at all.
    QCOMPARE(hostile->type, itemType);
    if (!expected.isValid()) {
        QVERIFY2(!hostile->value.isValid(), hostile->value.typeName());
        QVERIFY(log.count(QStringLiteral("invalid data for")) >= 1);
    } else if (expected.userType() == QMetaType::QImage) {
        QCOMPARE(hostile->value.value<QImage>(), expected.value<QImage>());
    } else {
        QCOMPARE(hostile->value, expected);
    }

    // Whatever was loaded can be saved, and loads again the same.
    const QStringList before = snapshot(rig->tree());
    // The second half is a round trip: save, load the saved text, compare the descriptions.
    // loadText() clears the layout first, so the pointers a, b and hostile must not be used from
    // there on.
    const QByteArray saved = saveText(rig->tree());
    QVERIFY(saved.contains("name=\"Keep\""));
    QVERIFY(loadText(rig->window.get(), saved));
    QCOMPARE(snapshot(rig->tree()), before);
}

void tst_hostilelayouts::depthLimit_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("loads");
    // The rows are built from the loader's own limit and move with it. The pair around it pins the
    // exact edge, with the root's element counted as level 1.
    QTest::newRow("at the limit") << AppLayoutFile::maxDepth << true;
    QTest::newRow("one past it") << AppLayoutFile::maxDepth + 1 << false;
    // A reader that went one call deeper per level without checking could use up its stack on this
    // row.
    QTest::newRow("40000 levels") << 40000 << false;
}

void tst_hostilelayouts::depthLimit()
{
    QFETCH(int, levels);
    QFETCH(bool, loads);
    // Something must be in the tree beforehand, to show that opening replaces it. It would add one
    // to the count after a good load, and it must be gone after a refused one as well.
    rig->add(rig->root(), QStringLiteral("Was/Here"));
    QCOMPARE(open(nested(levels), QStringLiteral("deep.xml")), loads);
    if (loads) {
        // One less than the levels, because the root takes the first level and is not listed.
        QCOMPARE(names().size(), levels - 1);
        // The deepest instance is in the tree with its whole path.
        const AppInstance* deepest = rig->tree()->allInstances().last();
        QCOMPARE(deepest->objectName(), QStringLiteral("L%1").arg(levels - 1));
        QVERIFY(deepest->path().endsWith(QStringLiteral("/L%1/L%2").arg(levels - 2).arg(levels - 1)));
    } else {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().text.contains(QStringLiteral("deeper than %1 levels").arg(AppLayoutFile::maxDepth)),
                 qPrintable(boxes.first().text));
        QVERIFY(boxes.first().text.contains(QStringLiteral("deep.xml'")));
        // Refused without keeping any of the deep part.
        QVERIFY(names().isEmpty());
    }
}

namespace {

// n publishers and n subscribers of one path, alternating in the file; the
// subscribers publish on their own paths, which nobody takes: no cycles.
// Ten pairs to a group, so that no instance has many siblings.
QByteArray fanOut(int n)
{
    // Letters keep the ids apart, as they are read in base 36: g10, p10 and s10 are three
    // different numbers. A group opens at each i divisible by 10 and closes at i % 10 == 9, or at
    // the last pair when n is no multiple of 10.
    QByteArray out(head);
    out += "<instance><identity name=\"Screen\" id=\"1\"/>\n";
    for (int i = 0; i < n; ++i) {
        const QByteArray k = QByteArray::number(i);
        if (i % 10 == 0)
            out += "<instance class=\"Some/Thing\"><identity name=\"G" + k + "\" id=\"g" + k + "\"/>\n";
        out += "<instance class=\"Some/Thing\"><identity name=\"P" + k + "\" id=\"p" + k + "\"/>"
               "<setupitem><identity name=\"Out\" type=\"8\"/><publish>fan/path</publish>"
               "<value type=\"QString\">v" + k + "</value></setupitem></instance>\n"
               "<instance class=\"Some/Thing\"><identity name=\"S" + k + "\" id=\"s" + k + "\"/>"
               "<setupitem><identity name=\"In\" type=\"8\"/><subscribe>fan/path</subscribe>"
               "<value type=\"QString\">none</value></setupitem></instance>\n";
        if (i % 10 == 9 || i == n - 1)
            out += "</instance>\n";
    }
    return out + "</instance>\n";
}

} // namespace

void tst_hostilelayouts::fanOutReachesEverySubscriber()
{
    // Its cost as the fan-out grows is bench_layout's to measure.
    for (const int n : {200, 400}) {
        QVERIFY(open(fanOut(n), QStringLiteral("fan.xml")));
        // For n = 200 these are 400 publishers and subscribers and 20 groups, 420 in all. The sum
        // is exact only for multiples of ten.
        QCOMPARE(names().size(), 2 * n + n / 10);
        // Every subscriber holds what the last publisher offers.
        const QByteArray lastValue = "v" + QByteArray::number(n - 1);
        // First, middle and last subscriber. For n = 200 the last is S199, found in group G190,
        // and each must hold v199; S0 comes before nearly all publishers in the file and so has to
        // be reached backwards.
        for (const int s : {0, n / 2, n - 1}) {
            const AppInstance* group = childNamed(rig->root(), QStringLiteral("G%1").arg(s - s % 10));
            const AppInstance* sub = childNamed(group, QStringLiteral("S%1").arg(s));
            QVERIFY(sub);
            QCOMPARE(itemOf(sub, QStringLiteral("In"))->value.toString(), QString::fromLatin1(lastValue));
        }
    }
}

void tst_hostilelayouts::fanOutValuesAsOneByOne()
{
    // Subscribers before and after their publishers, a chain over three
    // paths written against the order of the file, types converted on the
    // way, and a publisher that takes its own value from upstream.
    const QByteArray text = QByteArray(head) + "<instance><identity name=\"Screen\" id=\"1\"/>\n"
        "<instance class=\"Some/Thing\"><identity name=\"Early\" id=\"1a\"/>"
        "<setupitem><identity name=\"Num\" type=\"1\"/><subscribe>p/a</subscribe></setupitem>"
        "<setupitem><identity name=\"Txt\" type=\"8\"/><subscribe>p/c</subscribe></setupitem></instance>\n"
        "<instance class=\"Some/Thing\"><identity name=\"Relay\" id=\"1b\"/>"
        "<setupitem><identity name=\"Mid\" type=\"8\"/><subscribe>p/a</subscribe><publish>p/b</publish>"
        "<value type=\"QString\">old</value></setupitem>"
        "<setupitem><identity name=\"Frac\" type=\"7\"/><subscribe>p/b</subscribe><publish>p/c</publish>"
        "</setupitem></instance>\n"
        "<instance class=\"Some/Thing\"><identity name=\"Source\" id=\"1c\"/>"
        "<setupitem><identity name=\"Value\" type=\"1\"/><publish>p/a</publish><value type=\"int\">42</value>"
        "</setupitem></instance>\n"
        "<instance class=\"Some/Thing\"><identity name=\"Late\" id=\"1d\"/>"
        "<setupitem><identity name=\"Sl\" type=\"4\"/><subscribe>p/a</subscribe></setupitem>"
        "<setupitem><identity name=\"End\" type=\"18\"/><subscribe>p/c</subscribe></setupitem></instance>\n"
        "</instance>\n";
    QVERIFY(open(text));
    const AppInstance* root = rig->root();
    // Looks the item up again on each call, so it also shows the values after a later change. Both
    // names must exist, as neither lookup is checked.
    auto value = [root](const char* inst, const char* item) {
        return itemOf(childNamed(root, QLatin1String(inst)), QLatin1String(item))->value;
    };
    // The way of the 42: Source offers it on p/a, where Num, Mid and Sl take it; Mid passes it as
    // text on p/b; Frac makes it a fraction and offers it on p/c, where Txt and End take it as
    // text again. The value "old" stored for Mid gives way to what comes from upstream.
    QCOMPARE(value("Early", "Num"), QVariant(42));
    QCOMPARE(value("Relay", "Mid"), QVariant(QStringLiteral("42")));
    QCOMPARE(value("Relay", "Frac"), QVariant(42.0));
    QCOMPARE(value("Early", "Txt"), QVariant(QStringLiteral("42")));
    QCOMPARE(value("Late", "Sl"), QVariant(42));
    QCOMPARE(value("Late", "End"), QVariant(QStringLiteral("42")));
    // Compared as text, since a publisher without a source keeps its value as read from the file.
    QCOMPARE(value("Source", "Value").toString(), QStringLiteral("42"));
    // Publishing runs again item by item once the load is over.
    QVERIFY(!AppSetupLink::publishingSuspended());
    // One change at the source must run through all three paths by itself, down to the last item
    // of the chain.
    itemOf(childNamed(root, QStringLiteral("Source")), QStringLiteral("Value"))->valueChanged(7);
    QCOMPARE(value("Late", "End"), QVariant(QStringLiteral("7")));
}

void tst_hostilelayouts::cyclicFanOutEnds()
{
    // Every item publishes on the path it takes its value from.
    auto cyclic = [](int n) {
        // Even items are text and odd ones are numbers, so a value going round changes its type at
        // every other item.
        QByteArray out(head);
        out += "<instance><identity name=\"Screen\" id=\"1\"/>\n";
        for (int i = 0; i < n; ++i)
            out += "<instance class=\"Some/Thing\"><identity name=\"C" + QByteArray::number(i) + "\" id=\"c"
                   + QByteArray::number(i) + "\"/><setupitem><identity name=\"V\" type=\"" + (i % 2 ? "1" : "8")
                   + "\"/><subscribe>ring</subscribe><publish>ring</publish><value type=\"QString\">"
                   + QByteArray::number(i) + "</value></setupitem></instance>\n";
        return out + "</instance>\n";
    };
    // With 2000 items on one path, a single round in which each publishes to all is already 4
    // million deliveries. The test passes only if the load comes to an end.
    QVERIFY(open(cyclic(2000)));
    QCOMPARE(names().size(), 2000);
    // Once loaded, an edit runs round and ends.
    AppSetupItem* first = itemOf(childNamed(rig->root(), QStringLiteral("C0")), QStringLiteral("V"));
    // The text 12 can be held by both kinds of item. C1999 is odd and therefore a number, so it
    // ends with 12 as an integer.
    first->textEdited(QStringLiteral("12"));
    QCOMPARE(itemOf(childNamed(rig->root(), QStringLiteral("C1999")), QStringLiteral("V"))->value, QVariant(12));
}

void tst_hostilelayouts::controlCharactersInNames()
{
    QString all;
    // Includes tab, line feed and carriage return, which XML allows but may change when it is read
    // back.
    for (ushort c = 0; c < 0x20; ++c)
        all += QChar(c);
    // U+FFFE and U+FFFF are no XML characters either, though they lie far from the control range.
    all += QChar(0xFFFE);
    all += QChar(0xFFFF);
    all += QChar(0xD800); // lone surrogates
    // The letter keeps the two surrogates apart; side by side they would form a valid pair and no
    // longer be lone ones.
    all += QStringLiteral("x");
    all += QChar(0xDC00);
    // Percent forms that would read as escapes, and some that would not.
    const QString percents = QStringLiteral("%01 %2501 %252501 %u0000 %uD800 %uFFFF %zz 100% %25 %");

    // The literal is split because C is a hex digit: in one piece, \x01C would be read as the
    // single character 0x1C.
    AppInstance* a = rig->add(rig->root(), QStringLiteral("Ctl\x01" "Class/Id"));
    a->setObjectName(QStringLiteral("inst") + all + percents);
    AppInstance* b = rig->add(a, QStringLiteral("Plain/Class"));
    b->setObjectName(QStringLiteral("Gauge [1]"));
    rig->root()->setObjectName(QStringLiteral("Device\x02") + percents);
    AppSetupItem* item = addItem(a, QStringLiteral("item") + all + percents, VX_SETUP_TEXT, QStringLiteral("v"));
    // Paths are written as element text, where an XML reader turns a bare carriage return into a
    // line feed. It survives only if it is escaped.
    item->setSubscribePath(QStringLiteral("sub") + all + QStringLiteral("\r") + percents + QStringLiteral("end"));
    item->setPublishPath(QStringLiteral("pub\x03\r\x04") + percents + QStringLiteral("end"));
    item->extraStr = QStringLiteral("extra") + all + percents;
    item->extraInt = 3;
    // Copies, taken after the setters have run, because the load further down replaces these
    // objects.
    const QString itemName = item->objectName();
    const QString subscribe = item->subscribePath;
    const QString publish = item->publishPath;
    const QString instName = a->objectName();

    // Saved through the window: the save succeeds and writes a file.
    MainWindow* w = rig->window.get();
    const QString target = dataDir() + QStringLiteral("names/names.xml");
    QDir().mkpath(QFileInfo(target).path());
    AppFileDialog::setHandler([&target](const AppFileDialog::Request&) { return target; });
    const bool saved = w->saveLayout();
    // The handler refers to a local variable, so it is removed before the first check: a failing
    // QVERIFY returns at once and would leave it set.
    AppFileDialog::setHandler(nullptr);
    QVERIFY(saved);
    QVERIFY(boxes.isEmpty());
    QFile file(w->layoutPath() + QStringLiteral("/names.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // A name that saves as it is keeps its form.
    QVERIFY(written.contains("name=\"Gauge [1]\""));
    QVERIFY(written.contains("class=\"Plain/Class\""));
    // The percent signs at the end of the names do not read as escapes, so they stand in the file
    // as they are.
    QVERIFY(written.contains(" 100% %25 %"));

    // Loads the file just saved, so each comparison below covers escaping, writing, reading and
    // unescaping together.
    QVERIFY(rig->window->loadLayout());
    QCOMPARE(names(), (QStringList{instName, QStringLiteral("Gauge [1]")}));
    const AppInstance* back = rig->tree()->allInstances().first();
    QCOMPARE(back->classId, QStringLiteral("Ctl\x01" "Class/Id"));
    QCOMPARE(rig->root()->objectName(), QStringLiteral("Device\x02") + percents);
    const AppSetupItem* backItem = itemOf(back, itemName);
    QVERIFY(backItem);
    QCOMPARE(backItem->subscribePath, subscribe);
    QCOMPARE(backItem->publishPath, publish);
    QCOMPARE(backItem->extraStr, QStringLiteral("extra") + all + percents);
    QCOMPARE(backItem->extraInt, 3);
}

void tst_hostilelayouts::escapeForm_data()
{
    QTest::addColumn<QString>("name");
    // True when the string goes into element text, false for an attribute; the carriage return is
    // the character that the rows treat differently in the two.
    QTest::addColumn<bool>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << QStringLiteral("Gauge [1]") << false << QStringLiteral("Gauge [1]");
    QTest::newRow("tab and line feed stay") << QStringLiteral("a\tb\nc") << false << QStringLiteral("a\tb\nc");
    QTest::newRow("carriage return in an attribute") << QStringLiteral("a\rb") << false << QStringLiteral("a\rb");
    QTest::newRow("carriage return in text") << QStringLiteral("a\rb") << true << QStringLiteral("a%0Db");
    QTest::newRow("control") << QStringLiteral("a\x01" "b") << false << QStringLiteral("a%01b");
    QTest::newRow("NUL") << QString(QChar(0)) << false << QStringLiteral("%00");
    // Characters beyond two hex digits take the form with u and four digits.
    QTest::newRow("FFFE") << QString(QChar(0xFFFE)) << false << QStringLiteral("%uFFFE");
    QTest::newRow("lone surrogate") << QString(QChar(0xDBFF)) << false << QStringLiteral("%uDBFF");
    // A proper surrogate pair is one valid character and stays, unlike the half pair in the row
    // above.
    QTest::newRow("pair above the BMP") << QString::fromUtf8("\xf0\x9f\x93\xa6") << false
                                        << QString::fromUtf8("\xf0\x9f\x93\xa6");
    QTest::newRow("percent alone") << QStringLiteral("100%") << false << QStringLiteral("100%");
    // This is not URL decoding: %41 stays three characters, because A is never written as an
    // escape.
    QTest::newRow("percent before other codes") << QStringLiteral("%41%20%25") << false << QStringLiteral("%41%20%25");
    // Left alone, %1F would come back as the control character 0x1F, so its percent sign is
    // written as %25.
    QTest::newRow("percent that reads as an escape") << QStringLiteral("%1F") << false << QStringLiteral("%251F");
    // Unescaped as it stands, %2501 would become %01. One more %25 in front gives %252501, and
    // reading takes off just that one layer.
    QTest::newRow("percent before a protected one") << QStringLiteral("%2501") << false << QStringLiteral("%252501");
    // The first percent sign is followed by another one and so reads as no escape; it stays, and
    // only the control character is written as a code.
    QTest::newRow("percent before an escape") << QStringLiteral("%\x01") << false << QStringLiteral("%%01");
}

void tst_hostilelayouts::escapeForm()
{
    QFETCH(QString, name);
    QFETCH(bool, text);
    QFETCH(QString, written);
    QCOMPARE(AppLayoutFile::escapeName(name, text), written);
    // Both directions need the same flag, and the way back must give the name exactly, or a layout
    // would change with each save.
    QCOMPARE(AppLayoutFile::unescapeName(written, text), name);
}

void tst_hostilelayouts::numberForms_data()
{
    QTest::addColumn<QString>("text");
    // Several forms sit at an edge: 2147483648 is one past the largest int, twelve z are 36^12 - 1
    // and still fit 64 bits, and thirteen do not, which Qt reads as 0.
    const char* const forms[] = {
        "0", "-0", "1", "-1", "250", "007", "+5", " 5", "5 ", "1e3", "0.5", "-2.5", "", "-", "abc", "Z9", "z9",
        "999999999", "9999999999", "2147483648", "-2147483649", "123456789012345", "1234567890123456",
        "zzzzzzzzzzzz", "zzzzzzzzzzzzz", "0x1f", "inf", "nan", "1,5",
    };
    for (const char* f : forms)
        QTest::newRow(qPrintable(QStringLiteral("[%1]").arg(QLatin1String(f)))) << QString::fromLatin1(f);
    // Added apart from the list, whose entries are read as Latin-1 and cannot hold this digit.
    QTest::newRow("arabic digit") << QStringLiteral("\u0661");
}

void tst_hostilelayouts::numberForms()
{
    // Whatever form a number has in the file, it reads as Qt's own parsers
    // read it: reals, decimal integers and base-36 ids.
    QFETCH(QString, text);
    // One text goes through three parsers: 1e3 is 1000 as a real, 0 as an integer because that
    // parse fails, and 1803 in base 36 (1296 + 14 * 36 + 3).
    const double real = text.toDouble();
    // Qt parses inf and nan, but a size cannot use them, so 0 is expected for both.
    const double expectedReal = std::isfinite(real) ? real : 0.0;
    const int expectedInt = text.toInt();
    // Only the low 32 bits of the 64-bit result count. A result of 0, as for "-" or an empty text,
    // leads B to the root instead of to A.
    const qint32 expectedId = qint32(text.toLongLong(nullptr, 36));

    const QByteArray t = text.toHtmlEscaped().toUtf8();
    // B refers to A by the id as an unsigned number in base 36: -1 is written as 1z141z3, which is
    // 4294967295 and becomes -1 again in 32 bits. In the row for 1, A has the same id as the root,
    // and B must still find A.
    QByteArray layout = QByteArray(head) + "<instance><identity name=\"Screen\" id=\"1\"/>\n"
                        "<instance class=\"Some/Thing\"><identity name=\"A\" id=\"" + t + "\"/>"
                        "<plugin_size w=\"" + t + "\" h=\"3\"/>"
                        "<x_ref id=\"0\" align=\"" + t + "\" ref_align=\"0\"/></instance>\n"
                        "<instance class=\"Some/Thing\"><identity name=\"B\" id=\"zzzzzz\"/>"
                        "<x_ref id=\"" + QString::number(quint32(expectedId), 36).toLatin1() + "\"/></instance>\n"
                        "</instance>\n";
    QVERIFY(open(layout));
    const AppInstance* a = childNamed(rig->root(), QStringLiteral("A"));
    const AppInstance* b = childNamed(rig->root(), QStringLiteral("B"));
    QVERIFY(a && b);
    const double w = a->pluginSize.width();
    // The sign is compared separately because -0.0 == 0.0 holds, and the form -0 must keep its
    // minus.
    QVERIFY2(w == expectedReal && std::signbit(w) == std::signbit(expectedReal), qPrintable(QString::number(w)));
    QCOMPARE(a->xAlign, expectedInt);
    // B names A's id as Qt reads it; an id of 0 names nobody.
    QVERIFY2(b->xRef == (expectedId != 0 ? a : rig->root()), qPrintable(b->xRef ? b->xRef->objectName() : QStringLiteral("none")));
}

void tst_hostilelayouts::largeLayoutLoadsAndClears()
{
    // 5000 instances: 78 chains as deep as a layout may be, and the rest
    // side by side under the root.
    const int total = 5000;
    const int depth = AppLayoutFile::maxDepth; // levels below and with the root
    QByteArray out(head);
    out += "<instance><identity name=\"Screen\" id=\"1\"/>\n";
    int made = 0;
    int id = 2;
    // A chain has depth - 1 instances, since the root takes up one level. Chains are added while a
    // whole one still fits into the total; what is left over is always less than one chain.
    while (total - made >= depth - 1) {
        for (int level = 1; level < depth; ++level, ++made)
            out += "<instance class=\"Some/Thing\"><identity name=\"N" + QByteArray::number(made) + "\" id=\""
                   + QByteArray::number(id++, 36) + "\"/><pos x=\"1\" y=\"1\" z=\"0\"/>"
                   "<x_ref id=\"0\" align=\"0\" ref_align=\"2\"/>"
                   "<setupitem><identity name=\"T\" type=\"8\"/><value type=\"QString\">t</value></setupitem>";
        // Closes the instances of this chain only; the root stays open for the next one.
        for (int level = 1; level < depth; ++level)
            out += "</instance>";
        out += "\n";
    }
    // Carries on with the running number and id, so names stay unique and the last one is N4999.
    for (int z = 0; made < total; ++made, ++z)
        out += "<instance class=\"Some/Thing\"><identity name=\"N" + QByteArray::number(made) + "\" id=\""
               + QByteArray::number(id++, 36) + "\"/><pos x=\"2\" y=\"3\" z=\"" + QByteArray::number(z) + "\"/></instance>\n";
    out += "</instance>\n";

    // Twice: the cleared layout leaves nothing behind for the next. What
    // the load and the clear cost is bench_layout's to measure.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(open(out, QStringLiteral("large.xml")));
        const QList<AppInstance*> all = rig->tree()->allInstances();
        QCOMPARE(all.size(), total);
        // The count alone would miss a changed order; the last instance of the file must also be
        // the last in the tree.
        QCOMPARE(all.last()->objectName(), QStringLiteral("N%1").arg(total - 1));
        // Quitting clears the layout and ends every instance.
        rig->window->clearLayout();
        QVERIFY(rig->tree()->isEmpty());
        QCOMPARE(rig->root()->childCount(), 0);
    }
}

namespace {

// A value as the settings store writes it: "@Variant(" and the Qt 4.0
// data stream (no null flag), bytes outside printable ASCII escaped.
QByteArray iniVariant(const QByteArray& stream)
{
    // After an escape a following hex digit has to be escaped as well, or the reader would take it
    // into the escape. The byte 1 followed by the letter a becomes \x1\x61, whereas \x1a would be
    // the single byte 0x1A.
    QByteArray out = "@Variant(";
    bool escapeNextDigit = false;
    for (const char c : stream) {
        const uchar u = uchar(c);
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // NUL has a short form of its own, but it too sets the flag for the next digit.
        if (u == 0) {
            out += "\\0";
            escapeNextDigit = true;
        } else if (u < 0x20 || u >= 0x7f || (escapeNextDigit && hex)) {
            out += "\\x" + QByteArray::number(u, 16);
            escapeNextDigit = true;
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
            escapeNextDigit = false;
        } else {
            out += c;
            escapeNextDigit = false;
        }
    }
    return out + ")";
}

// Lets Qt write a genuine value in the old version, for the rows that must be kept. The helper
// streamed() does not serve here, as its head has the null flag that this version lacks.
QByteArray qt4Stream(const QVariant& v)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_4_0);
    s << v;
    return out;
}

} // namespace

void tst_hostilelayouts::damagedSettingsFile_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("kept");
    QTest::newRow("list claiming 2^29 entries") << iniVariant(be32(QMetaType::QVariantList) + be32(1u << 29)) << false;
    QTest::newRow("polygon") << iniVariant(be32(QMetaType::QPolygon) + be32(0x10000001) + "\x01\x02") << false;
    // The bad variant is the second entry of a list, so looking only at how the value begins would
    // not find it.
    QTest::newRow("quoted in a list") << "\"x\", " + iniVariant(be32(QMetaType::QPolygon) + be32(0x20000000)) << false;
    // The settings store has a form of its own for date-times, apart from @Variant, and this one
    // breaks off early.
    QTest::newRow("date-time") << QByteArray("@DateTime(\\0\\0\\0\\x10\\0\\0)") << false;
    QTest::newRow("PNG claiming 100000 x 100000")
        << iniVariant(be32(QMetaType::QImage) + be32(1) + pngClaiming(100000, 100000)) << false;
    QTest::newRow("image the program stores") << iniVariant(qt4Stream(smallImage())) << true;
    QTest::newRow("text") << iniVariant(qt4Stream(QStringLiteral("a\x01z"))) << true;
    QTest::newRow("plain number") << QByteArray("42") << true;
}

void tst_hostilelayouts::damagedSettingsFile()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, kept);
    const QString file = dataDir() + QStringLiteral("damaged.conf");
    // The entry under test lies between good ones in the same section, so the keys before and
    // after it show whether only that one entry was taken out. The backslashes are how an INI file
    // writes the levels of a key.
    QVERIFY(writeFile(file, "[General]\nlayoutName=mine.xml\n\n[plugins]\nVX_Logic\\enabled=true\n"
                            "VX_Logic\\setupitems\\Pic\\type=14\nVX_Logic\\setupitems\\Pic\\value="
                            + value + "\nVX_Logic\\crashes=2\n"));
    // Must come before the QSettings below is made on this file, since that would decode the
    // damaged value. The result names the removed keys and is empty when the file was left as it
    // was.
    const QStringList removed = SettingsFileCheck::clean(file);
    QCOMPARE(removed.isEmpty(), kept);
    if (!kept)
        QCOMPARE(removed, QStringList{QStringLiteral("plugins/VX_Logic\\setupitems\\Pic\\value")});
    // Reading any key of the section decodes all of its typed values.
    QSettings settings(file, QSettings::IniFormat);
    // This key stands behind the damaged entry in the file and is read first.
    QCOMPARE(settings.value(QStringLiteral("plugins/VX_Logic/crashes")).toInt(), 2);
    QCOMPARE(settings.value(QStringLiteral("plugins/VX_Logic/enabled")).toBool(), true);
    QCOMPARE(settings.value(QStringLiteral("layoutName")).toString(), QStringLiteral("mine.xml"));
    settings.beginGroup(QStringLiteral("plugins/VX_Logic/setupitems"));
    QObject owner;
    owner.setObjectName(QStringLiteral("VX_Logic"));
    AppSetupItem* item = AppSetupItem::fromSettings(&owner, settings, QStringLiteral("Pic"));
    QVERIFY(item);
    // The type has an entry of its own and survives, so the item is still made when its value has
    // been removed.
    QCOMPARE(item->type, int(VX_SETUP_PNG));
    if (!kept)
        QVERIFY(!item->value.isValid());
    else if (value.startsWith("@Variant(") && item->value.userType() == QMetaType::QImage)
        QCOMPARE(item->value.value<QImage>(), smallImage());
    else
        QVERIFY(item->value.isValid());
}

QTEST_MAIN(tst_hostilelayouts)
#include "tst_hostilelayouts.moc"
