// Setup items stored and restored: the settings store form and the layout
// file's "setupitem" element.
#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "AppGlobals.h"
#include "AppObject.h"
#include "AppSetupItem.h"
#include "AppSetupItemStore.h"
#include "LayoutRig.h"
#include "VX_Logger.h"

#include "vx_api5plugin.h"

using namespace layoutrig;

namespace {

// The writer gets no document start, so the bytes hold just what save() wrote. An item that save()
// skips gives an empty array, and noSaveFlags() relies on that.
QByteArray itemXml(const AppSetupItem* item)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    AppSetupItemStore::save(item, writer);
    return bytes;
}

// Reads the first "setupitem" element of the text; the reader is handed
// over on its start tag, as the layout reader does.
AppSetupItem* readXml(QObject* owner, const QByteArray& text, QString* next = nullptr)
{
    QXmlStreamReader reader(text);
    // If the text has no such element the loop runs to the end and fromXml() gets a reader with no
    // start tag, so each text passed in has to contain one.
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("setupitem")))
        reader.readNext();
    AppSetupItem* item = AppSetupItemStore::fromXml(owner, reader);
    // Moves one token past the place where fromXml() stopped. The name of a start tag goes to the
    // caller; an end tag, text or the end of the input gives an empty string.
    if (next) {
        reader.readNext();
        *next = reader.isStartElement() ? reader.name().toString() : QString();
    }
    return item;
}

} // namespace

// The XML tests pass an item through itemXml() and readXml(), the settings tests through
// toSettings() and fromSettings(). Qt Test runs initTestCase() once and init() before each test
// function and each data row, so no test may count on items or settings left by another.
class tst_setupitemstore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void printableRule_data();
    void printableRule();
    void valueForms_data();
    void valueForms();
    void noSaveFlags();
    void readerStopsOnEndTag();
    void itemWithoutIdentityIsKept();
    void oldLinkElement();
    void verboseLineEscaped();

    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void settingsNamesWithSlashes();
    void settingsOldLinkKey();
    void settingsRefusedKeys();
    void settingsNoSaveFlags();

private:
    QTemporaryDir home;
    // Parent handed to the items in each test; init() empties it between runs.
    AppObject owner;
};

void tst_setupitemstore::initTestCase()
{
    // These two names select the store that a default-constructed QSettings opens, so they must be
    // set before init() first uses one.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // The object name is the first part of an item's default publish path, which
    // settingsOldLinkKey() expects to be "Owner/C".
    owner.setObjectName(QStringLiteral("Owner"));
}

void tst_setupitemstore::init()
{
    // findChildren() returns its own list, so deleting the children while walking it is fine.
    // settingsRefusedKeys() needs an owner that starts without items.
    qDeleteAll(owner.findChildren<AppSetupItem*>());
    owner.setupItems.clear();
    // settingsRoundTrip() and settingsNoSaveFlags() compare the complete list of child groups, so
    // a key left by an earlier row would make them fail.
    QSettings().clear();
}

void tst_setupitemstore::printableRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("printable");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("tab and line feed") << QStringLiteral("a\tb\nc") << true;
    // An XML parser turns a bare carriage return into a line feed, so as plain text this value
    // would come back changed.
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << false;
    // XML 1.0 does not allow U+0001 at all, not even as a character reference.
    QTest::newRow("control") << QStringLiteral("a\x01") << false;
    QTest::newRow("accents and symbols") << QStringLiteral("\xc3\xa9\xe2\x82\xac") << true;
    // The four bytes decode to U+1F4E6, which QString holds as the surrogates D83D and DCE6.
    // Surrogates count as printable only as such a pair, so the next two rows, with one half each,
    // expect false.
    QTest::newRow("pair above the BMP") << QString::fromUtf8("\xf0\x9f\x93\xa6") << true;
    QTest::newRow("lone high surrogate") << QString(QChar(0xd83d)) << false;
    QTest::newRow("lone low surrogate") << QString(QChar(0xdca6)) << false;
    QTest::newRow("FFFE") << QString(QChar(0xfffe)) << false;
}

void tst_setupitemstore::printableRule()
{
    QFETCH(QString, text);
    QFETCH(bool, printable);
    QCOMPARE(AppSetupItemStore::isPrintable(text), printable);
    // Whatever the rule says, the value comes back as it was.
    AppSetupItem* item = addItem(&owner, QStringLiteral("Text"), VX_SETUP_TEXT, text);
    const QByteArray xml = itemXml(item);
    // The base64 form must appear exactly when the rule says no: for "a\rb" the flag is false and
    // the element is required, for "a\tb\nc" it must be absent.
    QCOMPARE(xml.contains("<base64 type=\"QString\">"), !printable);
    AppSetupItem* back = readXml(&owner, xml);
    QVERIFY(back);
    QCOMPARE(back->value.toString(), text);
}

void tst_setupitemstore::valueForms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    // Text that the saved XML must contain. An empty entry means that neither a value nor a base64
    // element may be written.
    QTest::addColumn<QByteArray>("element");

    QImage image(3, 2, QImage::Format_ARGB32);
    // An alpha of 4 rather than 255 makes the comparison notice a lost alpha channel.
    image.fill(QColor(1, 2, 3, 4));
    QTest::newRow("int") << int(VX_SETUP_INTEGER) << QVariant(5) << QByteArray("<value type=\"int\">5</value>");
    QTest::newRow("bool") << int(VX_SETUP_BOOLEAN) << QVariant(true) << QByteArray("<value type=\"bool\">true</value>");
    // 0.125 is 1/8 and exact in binary, so its text form is short and has no rounding digits.
    QTest::newRow("double") << int(VX_SETUP_FRACTION) << QVariant(0.125)
                            << QByteArray("<value type=\"double\">0.125</value>");
    QTest::newRow("escaped text") << int(VX_SETUP_HTML) << QVariant(QStringLiteral("<b>&</b>"))
                                  << QByteArray("<value type=\"QString\">&lt;b&gt;&amp;&lt;/b&gt;</value>");
    // Only the start tag is listed here; valueForms() works out the payload itself.
    QTest::newRow("image") << int(VX_SETUP_PNG) << QVariant(image) << QByteArray("<base64 type=\"QImage\">");
    QTest::newRow("invalid value") << int(VX_SETUP_TEXT) << QVariant() << QByteArray();
}

void tst_setupitemstore::valueForms()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, element);

    AppSetupItem* item = addItem(&owner, QStringLiteral("Item"), type, value);
    const QByteArray xml = itemXml(item);
    if (element.isEmpty())
        QVERIFY(!xml.contains("<value") && !xml.contains("<base64"));
    else
        QVERIFY2(xml.contains(element), xml.constData());

    AppSetupItem* back = readXml(&owner, xml);
    QVERIFY(back);
    QCOMPARE(back->type, type);
    QCOMPARE(back->objectName(), QStringLiteral("Item"));
    QVERIFY(!back->enumerated);
    if (value.type() == QVariant::Image) {
        QCOMPARE(back->value.value<QImage>(), value.value<QImage>());
        // The bytes are the data-stream form of the variant.
        QByteArray bytes;
        // The payload matches only while the store writes the same data-stream format as this
        // stream with its default version.
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << value;
        // toBase64() inserts no line breaks, so the payload has to stand in the XML as one
        // unbroken run.
        QVERIFY(xml.contains(bytes.toBase64()));
    } else if (value.isValid()) {
        // Read back as text, which every consumer converts.
        QCOMPARE(back->value.type(), QVariant::String);
        QCOMPARE(back->value.toString(), value.toString());
    } else {
        // An item saved without a value must come back with an invalid variant, not with an empty
        // string.
        QVERIFY(!back->value.isValid());
    }
}

void tst_setupitemstore::noSaveFlags()
{
    AppSetupItem* both = addItem(&owner, QStringLiteral("Both"), VX_SETUP_TEXT, QStringLiteral("v"));
    both->flags = VX_FLAG_NOSAVE_DATA | VX_FLAG_NOSAVE_LINK;
    // With both flags set not even the identity is written.
    QVERIFY(itemXml(both).isEmpty());

    AppSetupItem* data = addItem(&owner, QStringLiteral("Data"), VX_SETUP_INPUTSTATE, QStringLiteral("v"));
    data->flags = VX_FLAG_NOSAVE_DATA;
    data->setSubscribePath(QStringLiteral("in"));
    data->setPublishPath(QStringLiteral("out"));
    data->extraStr = QStringLiteral("kbd:1");
    const QByteArray xml = itemXml(data);
    // Comparing the whole string also fixes the order of the elements and the absence of white
    // space. The value "v" is missing because of the data flag, while both paths and the extra
    // element stay.
    QCOMPARE(QString::fromUtf8(xml),
             QStringLiteral("<setupitem><identity name=\"Data\" type=\"12\"/><subscribe>in</subscribe>"
                            "<publish>out</publish><extra str=\"kbd:1\" int=\"0\"/></setupitem>"));

    AppSetupItem* links = addItem(&owner, QStringLiteral("Links"), VX_SETUP_INTEGER, 3);
    links->flags = VX_FLAG_NOSAVE_LINK;
    links->setPublishPath(QStringLiteral("out"));
    // Here the publish path is dropped and the value kept. There is no extra element, as neither
    // extra field was set.
    QCOMPARE(QString::fromUtf8(itemXml(links)),
             QStringLiteral("<setupitem><identity name=\"Links\" type=\"1\"/><value type=\"int\">3</value></setupitem>"));

    // An item of type VX_SETUP_NONE is not saved, even though it has a value and no flag was set
    // on it.
    QVERIFY(itemXml(addItem(&owner, QStringLiteral("None"), VX_SETUP_NONE, 1)).isEmpty());
}

void tst_setupitemstore::readerStopsOnEndTag()
{
    // Without white space the next sibling follows the end tag at once.
    QString next;
    AppSetupItem* item = readXml(&owner,
                                 "<i><setupitem><identity name=\"A\" type=\"8\"/><value type=\"QString\">x</value>"
                                 "<unknown><extra str=\"s\" int=\"7\"/></unknown></setupitem><setupitem/></i>",
                                 &next);
    QVERIFY(item);
    // Had fromXml() read one token too many, the step in readXml() would land on the end tag of
    // the empty sibling and the name would be empty.
    QCOMPARE(next, QStringLiteral("setupitem"));
    // The extra element sits inside an unknown one and is still picked up, so unknown elements are
    // entered and not skipped.
    QCOMPARE(item->extraStr, QStringLiteral("s"));
    QCOMPARE(item->extraInt, 7);

    Messages log;
    // The text ends before the closing tag: the half-read item is not returned, and one message
    // names it with its range of lines.
    QVERIFY(!readXml(&owner, "<setupitem><identity name=\"A\" type=\"8\"/>"));
    QCOMPARE(log.count(QStringLiteral("AppSetupItem::load(): xml stream ended prematurely: \"A\" lines 1 to 1")), 1);
}

void tst_setupitemstore::itemWithoutIdentityIsKept()
{
    Messages log;
    AppSetupItem* item = readXml(&owner, "<setupitem><value type=\"int\">4</value></setupitem>");
    QVERIFY(item);
    // Without an identity element the type stays 0. The item is still returned, and the only sign
    // of the problem is the one message.
    QCOMPARE(item->type, 0);
    QCOMPARE(log.count(QStringLiteral("AppSetupItem::load(): invalid item line")), 1);
}

void tst_setupitemstore::oldLinkElement()
{
    // A leading "@" in the old link element marks a publish path. The mark and the surrounding
    // blanks are removed, so "@ Clock/Time " becomes "Clock/Time"; without the mark the text
    // becomes the subscribe path.
    AppSetupItem* pub = readXml(&owner, "<setupitem><identity name=\"P\" type=\"8\"/><link>@ Clock/Time </link></setupitem>");
    QVERIFY(pub);
    QCOMPARE(pub->publishPath, QStringLiteral("Clock/Time"));
    QVERIFY(pub->subscribePath.isEmpty());
    AppSetupItem* sub = readXml(&owner, "<setupitem><identity name=\"S\" type=\"8\"/><link> Clock/Time</link></setupitem>");
    QVERIFY(sub);
    QCOMPARE(sub->subscribePath, QStringLiteral("Clock/Time"));
    // A stored path that was a default one comes back as an ordinary one.
    AppSetupItem* def = readXml(&owner, "<setupitem><identity name=\"D\" type=\"8\"/><publish>Owner/D</publish></setupitem>");
    QCOMPARE(def->publishPath, QStringLiteral("Owner/D"));
    QVERIFY(!def->defaultPublish);
}

void tst_setupitemstore::verboseLineEscaped()
{
    verboseLoadLogging = true;
    Messages log;
    AppSetupItem* item = readXml(&owner, "<x>\n\n<setupitem><identity name=\"&lt;b&gt;\" type=\"8\"/>"
                                         "<value type=\"QString\">&lt;script&gt;</value></setupitem></x>");
    // Switched off before the first check, because a failing QVERIFY leaves the function at once
    // and the global flag would stay on for later tests.
    verboseLoadLogging = false;
    QVERIFY(item);
    // The parser has already turned the name into <b> and the value into <script>, so both must be
    // escaped again before they go into a line that carries markup.
    const QString expected = QStringLiteral("\"<span style=\"background-color: #f0f0f0;\">00003</span> "
                                            "<tt>&nbsp;&nbsp;&lt;b&gt; = &lt;script&gt;</tt>\"");
    QVERIFY2(log.lines().contains(expected), qPrintable(log.lines().join(QLatin1Char('\n'))));
    // The line must also arrive under the markup category, not just somewhere in the log.
    QVERIFY(log.linesOf(QLatin1String(VX_Logger::markup().categoryName())).contains(expected));
}

void tst_setupitemstore::settingsRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(QColor(9, 8, 7));
    QTest::newRow("int") << int(VX_SETUP_INTEGER) << QVariant(-12);
    QTest::newRow("bool") << int(VX_SETUP_BOOLEAN) << QVariant(true);
    QTest::newRow("double") << int(VX_SETUP_FRACTION) << QVariant(0.5);
    // Carriage return, line feed and U+0001 must all survive the settings store unchanged.
    QTest::newRow("text with line breaks") << int(VX_SETUP_SCRIPT) << QVariant(QStringLiteral("a\r\nb\x01"));
    QTest::newRow("image") << int(VX_SETUP_ARGB32) << QVariant(image);
    QTest::newRow("no value") << int(VX_SETUP_BUTTON) << QVariant();
}

void tst_setupitemstore::settingsRoundTrip()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    AppSetupItem* item = addItem(&owner, QStringLiteral("Item"), type, value);
    item->setSubscribePath(QStringLiteral("a/b"));
    item->setPublishPath(QStringLiteral("c/d"));
    item->extraStr = QStringLiteral("kbd:9");
    item->extraInt = 4;
    {
        // The writing object goes away at the end of this block, which flushes it. Reading then
        // starts with a fresh object that needs its own beginGroup().
        QSettings settings;
        settings.beginGroup(QStringLiteral("setupitems"));
        item->toSettings(settings);
    }
    QSettings settings;
    settings.beginGroup(QStringLiteral("setupitems"));
    QCOMPARE(settings.childGroups(), QStringList{QStringLiteral("Item")});
    AppSetupItem* back = AppSetupItem::fromSettings(&owner, settings, QStringLiteral("Item"));
    QVERIFY(back);
    QCOMPARE(back->type, type);
    QCOMPARE(back->subscribePath, QStringLiteral("a/b"));
    QCOMPARE(back->publishPath, QStringLiteral("c/d"));
    QCOMPARE(back->extraStr, QStringLiteral("kbd:9"));
    QCOMPARE(back->extraInt, 4);
    // Checked for each row, since for the row without a value neither branch below runs.
    QCOMPARE(back->value.isValid(), value.isValid());
    // Other values are compared as text, because a settings backend may hand numbers and booleans
    // back as strings.
    if (value.type() == QVariant::Image)
        QCOMPARE(back->value.value<QImage>(), value.value<QImage>());
    else if (value.isValid())
        QCOMPARE(back->value.toString(), value.toString());
}

void tst_setupitemstore::settingsNamesWithSlashes()
{
    // QSettings treats a slash as a group separator, so "CPU/Load" stored as it is would become a
    // group CPU with a group Load inside. The third name already contains "%2F", which must come
    // back as those three characters and not as a slash.
    const QStringList names{QStringLiteral("CPU/Load"), QStringLiteral("C:\\path"), QStringLiteral("100% a%2Fb")};
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("setupitems"));
        for (const QString& name : names)
            addItem(&owner, name, VX_SETUP_INTEGER, 1)->toSettings(settings);
    }
    QSettings settings;
    settings.beginGroup(QStringLiteral("setupitems"));
    const QStringList groups = settings.childGroups();
    QCOMPARE(groups.size(), names.size());
    QStringList restored;
    for (const QString& group : groups) {
        // The group is passed on exactly as childGroups() lists it; fromSettings() has to turn it
        // back into the item's name.
        AppSetupItem* item = AppSetupItem::fromSettings(&owner, settings, group);
        QVERIFY(item);
        QCOMPARE(item->type, int(VX_SETUP_INTEGER));
        restored << item->objectName();
    }
    // childGroups() does not keep the order in which the items were written, so both lists are
    // sorted before they are compared.
    restored.sort();
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(restored, sorted);
}

void tst_setupitemstore::settingsOldLinkKey()
{
    QSettings settings;
    settings.setValue(QStringLiteral("g/A/type"), 8);
    settings.setValue(QStringLiteral("g/A/link"), QStringLiteral("@ Clock/Time "));
    settings.setValue(QStringLiteral("g/B/type"), 8);
    settings.setValue(QStringLiteral("g/B/link"), QStringLiteral("@old"));
    // B has both the old and the new key; the new one wins and "@old" is ignored.
    settings.setValue(QStringLiteral("g/B/publish"), QStringLiteral("new"));
    settings.setValue(QStringLiteral("g/C/type"), 8);
    settings.setValue(QStringLiteral("g/C/subscribe"), QString());
    // Opened only after the writes, whose keys already start with "g/"; opened earlier, they would
    // end up under "g/g/".
    settings.beginGroup(QStringLiteral("g"));
    AppSetupItem* a = AppSetupItem::fromSettings(&owner, settings, QStringLiteral("A"));
    AppSetupItem* b = AppSetupItem::fromSettings(&owner, settings, QStringLiteral("B"));
    AppSetupItem* c = AppSetupItem::fromSettings(&owner, settings, QStringLiteral("C"));
    QVERIFY(a && b && c);
    QCOMPARE(a->publishPath, QStringLiteral("Clock/Time"));
    QCOMPARE(b->publishPath, QStringLiteral("new"));
    QVERIFY(c->subscribePath.isEmpty());
    // Without a stored publish path an item takes its default one.
    QCOMPARE(c->publishPath, QStringLiteral("Owner/C"));
    QVERIFY(c->defaultPublish);
}

void tst_setupitemstore::settingsRefusedKeys()
{
    QSettings settings;
    Messages log;
    QVERIFY(!AppSetupItem::fromSettings(&owner, settings, QStringLiteral(" padded")));
    // Counted before the empty key is tried, so the one message belongs to the padded key.
    QCOMPARE(log.count(QStringLiteral("invalid key")), 1);
    QVERIFY(!AppSetupItem::fromSettings(&owner, settings, QString()));
    // A refused key must not leave a half-built item under the owner.
    QVERIFY(owner.findChildren<AppSetupItem*>().isEmpty());
}

void tst_setupitemstore::settingsNoSaveFlags()
{
    AppSetupItem* item = addItem(&owner, QStringLiteral("Item"), VX_SETUP_TEXT, QStringLiteral("v"));
    item->setPublishPath(QStringLiteral("p"));
    item->flags = VX_FLAG_NOSAVE_DATA | VX_FLAG_NOSAVE_LINK;
    AppSetupItem* none = addItem(&owner, QStringLiteral("None"), VX_SETUP_NONE, 1);
    QSettings settings;
    item->toSettings(settings);
    none->toSettings(settings);
    // Unlike the XML form, an item with both flags still gets its group here; only the item of
    // type VX_SETUP_NONE leaves nothing.
    QCOMPARE(settings.childGroups(), QStringList{QStringLiteral("Item")});
    settings.beginGroup(QStringLiteral("Item"));
    QStringList keys = settings.childKeys();
    keys.sort();
    // Neither the value nor the publish path is stored, while the extra keys are written even when
    // unset. The additional parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(keys, (QStringList{"extraint", "extrastr", "type"}));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(tst_setupitemstore)
#include "tst_setupitemstore.moc"
