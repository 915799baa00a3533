// The layout file: a rich layout of the test plug-in's instances on its real
// library thread saved and read back, the exact element and attribute
// names, pretty and minified files, and a table of broken files.
#include <QRegularExpression>
#include <QSemaphore>
#include <QtTest>

#include <limits>

#include "AppId.h"
#include "Events.h"
#include "LibInstance.h"
#include "AppLayoutFile.h"
#include "LayoutRig.h"
#include "VX_Logger.h"

using namespace layoutrig;

// Drives one shared Rig through saving and reading layouts: most tests build instances on it, turn
// them into text with saveText(), put that text or an altered copy back with loadText(), and
// compare what then stands in the tree. The rig and its plug-in live from initTestCase() to
// cleanupTestCase(), so cleanup() empties the canvas between tests. Plug-in objects come and go on
// the library thread; tests therefore call settle() or drainLibrary() before they compare
// snapshots or count objects. Loading replaces the instances, so pointers taken before a
// loadText() must be fetched again from the tree.
class tst_layoutfile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void roundTrip();
    void prettyAndMinifiedLoadTheSame();
    void exactElementsAndAttributes();
    void brokenFiles_data();
    void brokenFiles();
    void failedLoadLeavesNothingRegistered();
    void quickRemovalsLeaveNoPluginObjects_data();
    void quickRemovalsLeaveNoPluginObjects();
    void secondCreateWhileTheFirstIsQueued();
    void unknownClassSavedBackUnchanged();
    void defaultNamesCountOn();
    void loadLoggingIsEscaped();
    void rootItemsReadOnce();
    void rootStaysInTheCorner();
    void loadedClassInstancesBelongToTheLibrary();

private:
    // Kept out of the private slots, because Qt Test would run it as a test of its own.
    void buildRichLayout();

    // Declared before the rig, so that it is destroyed after it: the rig is given this directory's
    // path.
    QTemporaryDir data;
    std::unique_ptr<Rig> rig;
};

void tst_layoutfile::initTestCase()
{
    QVERIFY(data.isValid());
    rig.reset(new Rig(data.path()));
    // A failure in initTestCase() makes Qt Test skip the test functions, so these can rely on a
    // started plug-in and its box class.
    QVERIFY(rig->startPlugin());
    QVERIFY(rig->boxClassObject());
}

void tst_layoutfile::cleanupTestCase()
{
    rig.reset();
}

void tst_layoutfile::init()
{
    // The flag isn't a member of this class and would carry over from test to test.
    verboseLoadLogging = false;
}

void tst_layoutfile::cleanup()
{
    // Needed here as well: a failing QVERIFY returns at once, so loadLoggingIsEscaped() can end
    // before it switches the flag off again.
    verboseLoadLogging = false;
    rig->window->clearLayout();
}

// Three test boxes and an orphan, nested; references across siblings and
// to the parent; every value type; a link from one instance to another.
void tst_layoutfile::buildRichLayout()
{
    // The tree is root with a, b and e, then c inside a and d inside b. After e has been lowered
    // twice it stands before a and b, so allInstances() gives e, a, c, b, d. roundTrip() relies on
    // that order for its indexes.
    AppInstance* root = rig->root();
    AppInstance* a = rig->add(root, boxClass(), QPointF(30, 40));
    AppInstance* b = rig->add(root, boxClass(), QPointF(100, 50));
    AppInstance* e = rig->add(root, boxClass(), QPointF(5, 200));
    AppInstance* c = rig->add(a, boxClass(), QPointF(40, 45));
    // No such class is loaded, so d is an orphan. It is also the last instance in the saved text,
    // where failedLoadLeavesNothingRegistered() makes its cut.
    AppInstance* d = rig->add(b, QStringLiteral("Gone/Thing"), QPointF(110, 60));
    // The name holds characters that XML must escape, both in the identity attribute and in
    // publish paths made from it.
    a->setObjectName(QStringLiteral("Alpha <&> \"one\""));
    b->setObjectName(QStringLiteral("Beta"));

    a->alerts = false;
    a->modifiable = false; // read back in place all the same
    b->selectable = false;

    // c refers to its parent a, while b below refers to its siblings a and e. Both kinds have to
    // be found again by id when the file is read.
    c->xAlign = 1;
    c->xRefAlign = 1;
    c->setXRef(a);
    c->setWRef(a);
    c->setWUnits(1);
    c->setWMod(500);
    b->xRefAlign = 2;
    b->setXRef(a);
    b->setHRef(a);
    b->setHMod(5);
    b->yAlign = 2;
    b->setYRef(e);

    // Two steps down, past b and then a. The sibling order in the file now differs from the order
    // of creation.
    QVERIFY(rig->tree()->lower(e));
    QVERIFY(rig->tree()->lower(e));
    // Reading gives every instance without a position reference its parent
    // (the same place): so does this layout from the start.
    for (AppInstance* inst : rig->tree()->allInstances()) {
        if (!inst->xRef)
            inst->setXRef(inst->parentInstance());
        if (!inst->yRef)
            inst->setYRef(inst->parentInstance());
    }

    QImage png(4, 3, QImage::Format_ARGB32);
    png.fill(QColor(10, 20, 30));
    QImage argb(2, 2, QImage::Format_ARGB32);
    // Half transparent (alpha 128 of 255), unlike the opaque image above, so that this one has an
    // alpha channel to lose.
    argb.fill(QColor(200, 100, 50, 128));
    // The order matters, because items are picked by index below and in roundTrip(): 0 is the
    // integer, 7 the text, 11 the input state. The colour is negative as an int (0xff112233
    // becomes -15654349). The script has a carriage return, which XML parsers normalise, and a
    // \x01, which XML 1.0 doesn't allow as a plain character; the writer must get both across.
    const QList<QPair<int, QVariant>> values = {
        {VX_SETUP_INTEGER, 5},
        {VX_SETUP_BOOLEAN, true},
        {VX_SETUP_COLOR, int(0xff112233u)},
        {VX_SETUP_SLIDER, 70},
        {VX_SETUP_PROGRESS, 33},
        {VX_SETUP_LIST, 2},
        {VX_SETUP_FRACTION, 0.25},
        {VX_SETUP_TEXT, QString()},
        {VX_SETUP_SCRIPT, QStringLiteral("line 1\r\nline 2\x01 end")},
        {VX_SETUP_FILENAME, QStringLiteral("/tmp/a b/c.png")},
        {VX_SETUP_FONT, QStringLiteral("Sans,9,-1,5,50,0,0,0,0,0")},
        {VX_SETUP_INPUTSTATE, QStringLiteral("Key A")},
        {VX_SETUP_INPUTVALUE, QStringLiteral("Wheel")},
        {VX_SETUP_PNG, png},
        {VX_SETUP_ARGB32, argb},
        {VX_SETUP_LISTBOX, 1},
        {VX_SETUP_BUTTON, QStringLiteral("Press")},
        {VX_SETUP_HTML, QStringLiteral("<b>bold</b> & \xc3\xa9")},
    };
    // The type number makes the name, so the eighteen items have different names, such as "t1" for
    // type 1.
    for (const auto& v : values)
        addItem(a, QStringLiteral("t%1").arg(v.first), v.first, v.second);
    AppSetupItem* input = a->setupItems.at(11);
    input->extraStr = QStringLiteral("kbd:65");
    input->extraInt = 3;
    // Subscribed before anything publishes "feed". The empty text gets its value once the source
    // item in b is given that path, which the QCOMPARE below checks.
    a->setupItems.at(7)->setSubscribePath(QStringLiteral("feed"));
    a->setupItems.at(0)->setPublishPath(QStringLiteral("/alpha/count"));

    AppSetupItem* src = addItem(b, QStringLiteral("source"), VX_SETUP_TEXT, QStringLiteral("fed text"));
    src->setPublishPath(QStringLiteral("feed"));
    addItem(d, QStringLiteral("kept"), VX_SETUP_INTEGER, 42);
    QCOMPARE(a->setupItems.at(7)->value.toString(), QStringLiteral("fed text"));
    // Items read from a file get their default publish paths; these get theirs now.
    for (AppInstance* inst : rig->tree()->allInstances()) {
        for (AppSetupItem* item : inst->setupItems)
            item->setDefaultPublishPath();
    }
}

void tst_layoutfile::roundTrip()
{
    buildRichLayout();
    QVERIFY(settle(rig->tree()));
    // Handles events for a while longer, so that late messages from the plug-in don't change the
    // layout after the reference snapshot.
    QTest::qWait(100);
    const QStringList before = snapshot(rig->tree());
    // 5 instances; 19 items in a (18 values and "Color"); 2 in b ("source" and "Color"); 1 "Color"
    // each in c and e; 1 in d, which has no plug-in to add a colour. That makes 29 lines.
    QCOMPARE(before.size(), 5 + 19 + 2 + 1 + 1 + 1); // instances, items (test boxes add "Color")

    const QByteArray text = saveText(rig->tree());
    QVERIFY(loadText(rig->window.get(), text));
    QVERIFY(settle(rig->tree()));
    // Retried for a while, since values that pass through the library thread may arrive after
    // settle() has returned.
    QTRY_COMPARE(snapshot(rig->tree()), before);

    // The link works again after reading, and values keep flowing.
    AppInstance* b = rig->tree()->allInstances().at(3);
    QCOMPARE(b->objectName(), QStringLiteral("Beta"));
    AppSetupItem* src = b->setupItems.first();
    // Acts as an edit of the source's text; the subscribed item 7 of a must follow through the
    // "feed" link that was read from the file.
    src->textEdited(QStringLiteral("again"));
    AppInstance* a = rig->tree()->allInstances().at(1);
    QCOMPARE(a->setupItems.at(7)->value.toString(), QStringLiteral("again"));

    // Saved again, the file is the same but for the values the edit changed.
    QByteArray again = saveText(rig->tree());
    // Undoes the edit in the text, for the source and its subscriber alike, so that the two files
    // can be compared as a whole.
    again.replace("again", "fed text");
    // Values read back are text and are written as such from then on.
    const QRegularExpression valueType(QStringLiteral("<value type=\"[^\"]*\">"));
    // Dropping the type makes, for example, <value type="int">5</value> and <value
    // type="QString">5</value> equal; the contents still have to match.
    QCOMPARE(QString::fromUtf8(again).replace(valueType, QStringLiteral("<value>")),
             QString::fromUtf8(text).replace(valueType, QStringLiteral("<value>")));
}

void tst_layoutfile::prettyAndMinifiedLoadTheSame()
{
    buildRichLayout();
    QVERIFY(settle(rig->tree()));
    const QByteArray pretty = saveText(rig->tree(), true);
    const QByteArray minified = saveText(rig->tree(), false);
    // Looks just for line breaks between two tags, since values may have breaks of their own. The
    // pretty file needs the shorter pattern below, because its indentation stands between the
    // break and the next tag.
    QVERIFY(!minified.contains(">\n<"));
    QVERIFY(pretty.contains(">\n"));

    QVERIFY(loadText(rig->window.get(), pretty));
    QVERIFY(settle(rig->tree()));
    QTest::qWait(100);
    const QStringList fromPretty = snapshot(rig->tree());
    // Read straight over the layout from the pretty file, so this also shows that a load replaces
    // what was there.
    QVERIFY(loadText(rig->window.get(), minified));
    QVERIFY(settle(rig->tree()));
    QTRY_COMPARE(snapshot(rig->tree()), fromPretty);
    // Equal snapshots alone would also be met by two empty or two doubled layouts.
    QCOMPARE(rig->tree()->allInstances().size(), 5);
}

void tst_layoutfile::exactElementsAndAttributes()
{
    AppInstance* root = rig->root();
    AppInstance* gauge = rig->add(root, QStringLiteral("Test/Gauge"), QPointF(12.5, 7));
    gauge->setObjectName(QStringLiteral("Gauge"));
    gauge->setSize(37.6, 20);
    // 2000000 and the third below have more to them than the six significant digits the file
    // keeps: they come out as 2e+06 and 0.333333.
    gauge->origin = QPointF(0.5, 2000000);
    gauge->pluginSize = QSizeF(-1, 1.0 / 3);
    gauge->xAlign = 1;
    gauge->xRefAlign = 2;
    gauge->setXRef(root);
    gauge->setSize(37.6, 20); // the layout pass took the width from the plug-in size
    AppSetupItem* item = addItem(gauge, QStringLiteral("Time"), VX_SETUP_INTEGER, 5);
    item->setSubscribePath(QStringLiteral("clock/time"));
    item->setPublishPath(QStringLiteral("Gauge/Time"));
    item->extraInt = 2;
    // Without its data the item is still written, but as a bare identity with no value element.
    // With the link flag added, as on the next item, nothing of it is written.
    addItem(gauge, QStringLiteral("Data only"), VX_SETUP_TEXT, QStringLiteral("x"))->flags = VX_FLAG_NOSAVE_DATA;
    addItem(gauge, QStringLiteral("Nothing"), VX_SETUP_TEXT, QStringLiteral("x"))->flags =
        VX_FLAG_NOSAVE_DATA | VX_FLAG_NOSAVE_LINK;
    // An item of this type must not show up in the file at all, whatever its value and with no
    // flag set.
    addItem(gauge, QStringLiteral("None"), VX_SETUP_NONE, 1);
    rig->root()->setObjectName(QStringLiteral("Screen"));

    // The root has no class attribute and gets id 1, the gauge id 2; a reference id of 0 means
    // none. The width 37.6 is written as 37, cut and not rounded. The extra element is there for
    // the item's extraInt of 2. %1 and %2 are taken from the live gauge, because the layout works
    // out its horizontal place from the reference and alignment.
    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<instance>\n"
        "    <identity name=\"Screen\" id=\"1\"/>\n"
        "    <state modifiable=\"0\" selectable=\"0\" alerts=\"1\"/>\n"
        "    <origin x=\"0\" y=\"0\"/>\n"
        "    <size w=\"320\" h=\"240\"/>\n"
        "    <plugin_size w=\"-1\" h=\"-1\"/>\n"
        "    <pos x=\"0\" y=\"0\" z=\"0\"/>\n"
        "    <x_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
        "    <y_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
        "    <w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
        "    <h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
        "    <instance class=\"Test/Gauge\">\n"
        "        <identity name=\"Gauge\" id=\"2\"/>\n"
        "        <state modifiable=\"1\" selectable=\"1\" alerts=\"1\"/>\n"
        "        <origin x=\"%1\" y=\"2e+06\"/>\n"
        "        <size w=\"37\" h=\"20\"/>\n"
        "        <plugin_size w=\"-1\" h=\"0.333333\"/>\n"
        "        <pos x=\"%2\" y=\"7\" z=\"0\"/>\n"
        "        <x_ref id=\"1\" align=\"1\" ref_align=\"2\"/>\n"
        "        <y_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
        "        <w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
        "        <h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
        "        <setupitem>\n"
        "            <identity name=\"Time\" type=\"1\"/>\n"
        "            <subscribe>clock/time</subscribe>\n"
        "            <publish>Gauge/Time</publish>\n"
        "            <value type=\"int\">5</value>\n"
        "            <extra str=\"\" int=\"2\"/>\n"
        "        </setupitem>\n"
        "        <setupitem>\n"
        "            <identity name=\"Data only\" type=\"8\"/>\n"
        "        </setupitem>\n"
        "    </instance>\n"
        "</instance>\n")
                                 .arg(AppLayoutFile::real(gauge->origin.x()), AppLayoutFile::real(gauge->pos().x()));
    QCOMPARE(QString::fromUtf8(saveText(rig->tree())), expected);

    // Number forms.
    QCOMPARE(AppLayoutFile::real(12.5), QStringLiteral("12.5"));
    QCOMPARE(AppLayoutFile::real(2000000), QStringLiteral("2e+06"));
    QCOMPARE(AppLayoutFile::real(1.0 / 3), QStringLiteral("0.333333"));
}

// Each row: a file, whether it reads, a message it must log, and the
// instances that stand afterwards ("name z xRef wRef", depth first).
void tst_layoutfile::brokenFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("stands");

    // Leaves the root element open: a row that should read must add the closing tag itself, and
    // the truncated rows simply don't.
    const QByteArray head = "<?xml version=\"1.0\"?><instance><identity name=\"Screen\" id=\"1\"/>";
    // Builds one complete child. What is passed as "more" goes in before the closing tag, so it
    // can be references or a whole nested child. The ids are text in base 36.
    auto child = [](const char* name, const char* id, const char* z, const char* more = "") {
        return QByteArray("<instance class=\"Test/Box\"><identity name=\"") + name + "\" id=\"" + id
               + "\"/><state modifiable=\"1\" selectable=\"1\" alerts=\"1\"/><pos x=\"1\" y=\"2\" z=\"" + z + "\"/>"
               + more + "</instance>";
    };

    // Stops in the middle of a tag, which the XML parser reports as an error. The next row stops
    // between two elements, where the instance reader itself notices the early end.
    QTest::newRow("truncated in a child")
        << head + child("A", "2", "0") + "<instance class=\"Test/Box\"><identity name=\"B\" id=\"3\"/><pos x"
        << false << "failed to load layout completely - blanking it" << QStringList();
    QTest::newRow("ends inside a child")
        << head + "<instance class=\"Test/Box\"><identity name=\"B\" id=\"3\"/>" << false
        << "AppInstance::load(): xml stream ended prematurely" << QStringList();
    QTest::newRow("not an instance") << QByteArray("<?xml version=\"1.0\"?><layout/>") << false
                                     << "expected an instance, got \"layout\"" << QStringList();
    QTest::newRow("no element at all") << QByteArray("<?xml version=\"1.0\"?>") << false << QString()
                                       << QStringList();
    // Unreadable numbers don't fail the load: "abc", the overflowing 1e999 and "nan" all give 0.
    // "zz" is a proper base 36 number (35 * 36 + 35 = 1295), but no instance has that id. A
    // position reference that can't be found falls back to the parent, a width reference to none.
    QTest::newRow("wrong numbers")
        << head + "<instance class=\"Test/Box\"><identity name=\"A\" id=\"@@\"/><pos x=\"abc\" y=\"1e999\" z=\"nan\"/>"
                  "<x_ref id=\"!\" align=\"x\" ref_align=\"\"/><w_ref id=\"zz\" mod=\"q\" units=\"-\"/></instance>"
                  "</instance>"
        << true << QString() << QStringList{"A z0 x=Screen w=- pos 0,0 mod 0 units 0"};
    // The z values give the order among siblings and are then numbered from 0 without gaps: 3, 7,
    // 10 become 0, 1, 2, so B comes before A and C.
    QTest::newRow("z gaps")
        << head + child("A", "2", "7") + child("B", "3", "3") + child("C", "4", "10") + "</instance>" << true
        << QString() << QStringList{"B z0 x=Screen w=- pos 1,2 mod 0 units 0", "A z1 x=Screen w=- pos 1,2 mod 0 units 0",
                                    "C z2 x=Screen w=- pos 1,2 mod 0 units 0"};
    // Equal z values keep the order of the file: A and B both have 1 and end up as 1 and 2, after
    // C with its 0.
    QTest::newRow("z duplicates")
        << head + child("A", "2", "1") + child("B", "3", "1") + child("C", "4", "0") + "</instance>" << true
        << QString() << QStringList{"C z0 x=Screen w=- pos 1,2 mod 0 units 0", "A z1 x=Screen w=- pos 1,2 mod 0 units 0",
                                    "B z2 x=Screen w=- pos 1,2 mod 0 units 0"};
    // The width reference is lost, but its mod 12 and units 4 stay. The next row differs in this.
    QTest::newRow("references to missing ids")
        << head
               + child("A", "2", "0",
                       "<x_ref id=\"99\" align=\"0\" ref_align=\"1\"/><w_ref id=\"98\" mod=\"12\" units=\"4\"/>")
               + "</instance>"
        << true << QString() << QStringList{"A z0 x=Screen w=- pos 1,2 mod 12 units 4"};
    // Id 4 exists, but C is neither B's parent nor its sibling, so B may not refer to it. The x
    // reference falls back to A, the parent, and here mod 3 and units 1 are reset to 0 along with
    // the width reference.
    QTest::newRow("reference outside the parent")
        << head
               + child("A", "2", "0",
                       child("B", "3", "0",
                             "<x_ref id=\"4\" align=\"2\" ref_align=\"1\"/><w_ref id=\"4\" mod=\"3\" units=\"1\"/>")
                           .constData())
               + child("C", "4", "1") + "</instance>"
        << true << QString()
        << QStringList{"A z0 x=Screen w=- pos 1,2 mod 0 units 0", "B z0 x=A w=- pos 1,2 mod 0 units 0",
                       "C z1 x=Screen w=- pos 1,2 mod 0 units 0"};
    // A and B both claim id 2. References are resolved to the one read last, so C gets B for both
    // x and width.
    QTest::newRow("sibling reference, later duplicate id wins")
        << head + child("A", "2", "0") + child("B", "2", "1")
               + child("C", "4", "2", "<x_ref id=\"2\" align=\"0\" ref_align=\"2\"/><w_ref id=\"2\" mod=\"0\" units=\"0\"/>")
               + "</instance>"
        << true << QString()
        << QStringList{"A z0 x=Screen w=- pos 1,2 mod 0 units 0", "B z1 x=Screen w=- pos 1,2 mod 0 units 0",
                       "C z2 x=B w=B pos 1,2 mod 0 units 0"};
    // "zzzz" is 1679615 in base 36, far more than the number of instances, and must still be found
    // by the references.
    QTest::newRow("reference to a large id")
        << head + child("A", "zzzz", "0")
               + child("C", "4", "1", "<x_ref id=\"zzzz\" align=\"0\" ref_align=\"2\"/><w_ref id=\"zzzz\" mod=\"0\" units=\"0\"/>")
               + "</instance>"
        << true << QString()
        << QStringList{"A z0 x=Screen w=- pos 1,2 mod 0 units 0", "C z1 x=A w=A pos 1,2 mod 0 units 0"};
    // 70 ("1y") is a large id when A comes and a small one when B does.
    QTest::newRow("later duplicate id wins, the first one large")
        << head + child("A", "1y", "0") + child("B", "1y", "1")
               + child("C", "4", "2", "<x_ref id=\"1y\" align=\"0\" ref_align=\"2\"/><w_ref id=\"1y\" mod=\"0\" units=\"0\"/>")
               + "</instance>"
        << true << QString()
        << QStringList{"A z0 x=Screen w=- pos 1,2 mod 0 units 0", "B z1 x=Screen w=- pos 1,2 mod 0 units 0",
                       "C z2 x=B w=B pos 1,2 mod 0 units 0"};
    QTest::newRow("attributes in another order")
        << head + "<instance class=\"Test/Box\"><identity id=\"2\" name=\"R\"/><pos z=\"0\" y=\"4\" x=\"3\"/>"
                  "<w_ref units=\"4\" mod=\"12\" id=\"1\"/></instance></instance>"
        << true << QString() << QStringList{"R z0 x=Screen w=Screen pos 3,4 mod 12 units 4"};
    // An unknown element is no barrier: the identity and pos inside the wrapper are taken as the
    // instance's own.
    QTest::newRow("elements inside unknown ones count")
        << head + "<instance class=\"Test/Box\"><wrapper><identity name=\"W\" id=\"2\"/><pos x=\"3\" y=\"4\" z=\"0\"/>"
                  "</wrapper></instance></instance>"
        << true << QString() << QStringList{"W z0 x=Screen w=- pos 3,4 mod 0 units 0"};
}

void tst_layoutfile::brokenFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, reads);
    QFETCH(QString, message);
    QFETCH(QStringList, stands);

    // Something on the canvas before; the reader is handed an emptied tree.
    rig->add(rig->root(), QStringLiteral("Test/Before"));
    Messages log;
    const int registered = AppId::appObjectCount();
    QCOMPARE(loadText(rig->window.get(), file), reads);
    if (!message.isEmpty())
        QVERIFY2(log.count(message) > 0, qPrintable(log.lines().join(QLatin1Char('\n'))));
    // Files without an instance element are left out, as the blanking message isn't asked of them.
    // For the others it must come once, not again for each level that gives up.
    if (!reads && !file.isEmpty() && file.contains("<instance"))
        QCOMPARE(log.count(QStringLiteral("failed to load layout completely - blanking it")), 1);

    QStringList got;
    for (const AppInstance* inst : rig->tree()->allInstances()) {
        got << QStringLiteral("%1 z%2 x=%3 w=%4 pos %5,%6 mod %7 units %8")
                   .arg(inst->objectName())
                   .arg(inst->zValue())
                   .arg(refText(inst->xRef), refText(inst->wRef))
                   .arg(inst->pos().x())
                   .arg(inst->pos().y())
                   .arg(inst->wMod)
                   .arg(inst->wUnits);
        // The load record is for the time of loading only. allInstances() doesn't contain the
        // root, which is why the root gets its own check below.
        QVERIFY(!inst->loadRecord);
    }
    QCOMPARE(got, stands);
    QVERIFY(!rig->root()->loadRecord);
    // Nothing read stays registered unless it is in the tree.
    QCOMPARE(AppId::appObjectCount(), registered - 1 + stands.size());
}

void tst_layoutfile::failedLoadLeavesNothingRegistered()
{
    buildRichLayout();
    QVERIFY(settle(rig->tree()));
    QByteArray text = saveText(rig->tree());
    rig->window->clearLayout();
    // The library thread must have dealt with the removals first, or objects about to go would be
    // part of the counts taken here.
    QVERIFY(rig->drainLibrary());
    const int registered = AppId::appObjectCount();
    const int pluginSide = AppId::libObjectCount();
    // Cut inside the orphan, the last instance: everything else was read by then.
    text.truncate(text.indexOf("name=\"kept\""));
    Messages log;
    QVERIFY(!loadText(rig->window.get(), text));
    QCOMPARE(log.count(QStringLiteral("failed to load layout completely - blanking it")), 1);
    QVERIFY(rig->tree()->isEmpty());
    QCOMPARE(AppId::appObjectCount(), registered);
    // The total could also match by chance, with one object lost and one left over; this makes
    // sure the root is the one instance still registered.
    for (AppObject* obj : AppId::appObjects())
        QVERIFY(!qobject_cast<AppInstance*>(obj) || obj == rig->root());
    // Counted on the plug-in side too, once its thread has caught up.
    QVERIFY(rig->drainLibrary());
    QCOMPARE(AppId::libObjectCount(), pluginSide);
}

void tst_layoutfile::secondCreateWhileTheFirstIsQueued()
{
    // The class arrives again (as after a restart) while an instance's first
    // create is still on its way: one plug-in object, not two under one id.
    rig->window->clearLayout();
    QVERIFY(rig->drainLibrary());
    AppClass* cls = rig->boxClassObject();
    const QString classId = cls->objectName();
    // The library thread waits while the instance's create is queued behind.
    LibLibrary* lib = rig->library->libThread()->libLibrary();
    // "started" tells this thread that the library thread is inside the lambda, and "release"
    // keeps it there. Whatever is queued for the library from then on has to wait behind it.
    QSemaphore started, release;
    QMetaObject::invokeMethod(lib, [&] {
        started.release();
        release.acquire();
    }, Qt::QueuedConnection);
    started.acquire();
    AppInstance* inst = rig->add(rig->root());
    // The create is queued but can't have run, which is the state this test is about.
    QVERIFY(!inst->id.hasLibObject());
    // The event takes the folders and the class name separately, so the last part of the path is
    // dropped before joining.
    QStringList folders = cls->path();
    folders.removeLast();
    EventClassLoaded again(classId, folders.join(QLatin1Char('/')), cls->name(), cls->size().width(),
                           cls->size().height());
    // sendEvent() returns after the event has been handled, so the library has dealt with the
    // class's second arrival while its thread is still held.
    QCoreApplication::sendEvent(rig->library, &again);
    QVERIFY(rig->boxClassObject());
    release.release();
    QVERIFY(rig->drainLibrary());
    // Looks through the plug-in's own objects rather than the app's, since a second object under
    // the same id would show up there. It must wait for drainLibrary(), as the thread is then done
    // with the queued creates.
    int twins = 0;
    for (LibInstance* li : lib->findChildren<LibInstance*>()) {
        if (li->id == inst->id)
            ++twins;
    }
    QCOMPARE(twins, 1);
    QVERIFY(inst->id.hasLibObject());
    rig->window->clearLayout();
    QVERIFY(rig->drainLibrary());
}

void tst_layoutfile::quickRemovalsLeaveNoPluginObjects_data()
{
    QTest::addColumn<bool>("viaLoad");
    QTest::newRow("placed and deleted at once") << false;
    QTest::newRow("loaded and cleared at once") << true;
}

void tst_layoutfile::quickRemovalsLeaveNoPluginObjects()
{
    QFETCH(bool, viaLoad);
    QByteArray text;
    if (viaLoad) {
        buildRichLayout();
        QVERIFY(settle(rig->tree()));
        text = saveText(rig->tree());
    }
    rig->window->clearLayout();
    QVERIFY(rig->drainLibrary());
    // The level to which the plug-in side must return after every round; three rounds show whether
    // leftovers add up.
    const int pluginSide = AppId::libObjectCount();
    for (int round = 0; round < 3; ++round) {
        if (viaLoad) {
            QVERIFY(loadText(rig->window.get(), text));
            // No settle() in between: the instances go while their creates may still be queued on
            // the library thread.
            rig->window->clearLayout();
        } else {
            QList<AppInstance*> placed;
            // All ten are placed before the first one goes, so that several creates can be under
            // way when the removals begin.
            for (int i = 0; i < 10; ++i)
                placed << rig->add(rig->root());
            for (AppInstance* inst : qAsConst(placed)) {
                // remove() takes the instance out of the tree but leaves it alive; ending and
                // deleting it is up to the caller, in this order.
                QVERIFY(rig->tree()->remove(inst));
                inst->term();
                delete inst;
            }
        }
        QVERIFY(rig->drainLibrary());
        QCOMPARE(AppId::libObjectCount(), pluginSide);
    }
}

void tst_layoutfile::unknownClassSavedBackUnchanged()
{
    // Written just as the saver would write it, down to the indentation, since the check at the
    // end looks for these very bytes. Ids are given out anew on saving: 1 for the root, 2 for
    // "First" and 3 for the clock, so another id here wouldn't come back. Likewise z is 1, after
    // "First" with 0, and the references to id 1 are the parent, which the reader would fill in
    // anyway.
    const QByteArray orphan = "    <instance class=\"Elsewhere/Clock\">\n"
                              "        <identity name=\"Clock [3]\" id=\"3\"/>\n"
                              "        <state modifiable=\"1\" selectable=\"1\" alerts=\"0\"/>\n"
                              "        <origin x=\"0\" y=\"0\"/>\n"
                              "        <size w=\"50\" h=\"10\"/>\n"
                              "        <plugin_size w=\"50\" h=\"10\"/>\n"
                              "        <pos x=\"4\" y=\"6\" z=\"1\"/>\n"
                              "        <x_ref id=\"1\" align=\"0\" ref_align=\"0\"/>\n"
                              "        <y_ref id=\"1\" align=\"0\" ref_align=\"0\"/>\n"
                              "        <w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
                              "        <h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
                              "        <setupitem>\n"
                              "            <identity name=\"Format\" type=\"8\"/>\n"
                              "            <publish>Clock [3]/Format</publish>\n"
                              "            <value type=\"QString\">hh:mm</value>\n"
                              "        </setupitem>\n"
                              "    </instance>\n";
    AppInstance* first = rig->add(rig->root(), boxClass());
    QVERIFY(settle(rig->tree()));
    first->setObjectName(QStringLiteral("First"));
    QByteArray text = saveText(rig->tree());
    // The last closing tag is the root's, so the orphan becomes the second child of the root.
    text.insert(text.lastIndexOf("</instance>"), orphan);
    QVERIFY(loadText(rig->window.get(), text));

    const QList<AppInstance*> all = rig->tree()->allInstances();
    QCOMPARE(all.size(), 2);
    AppInstance* clock = all.at(1);
    QCOMPARE(clock->classId, QStringLiteral("Elsewhere/Clock"));
    // With no class to own it, the instance is kept by the orphanage, and its items and values are
    // held for the next save.
    QCOMPARE(clock->parent(), AppLibrary::orphanage());
    const QByteArray again = saveText(rig->tree());
    QVERIFY2(again.contains(orphan), again.constData());
}

void tst_layoutfile::defaultNamesCountOn()
{
    // Names of their own, so that a default name appearing after the load would be noticed.
    for (int i = 0; i < 3; ++i)
        rig->add(rig->root(), boxClass())->setObjectName(QStringLiteral("named %1").arg(i));
    const QByteArray text = saveText(rig->tree());
    rig->window->clearLayout();
    AppClass* cls = rig->boxClassObject();
    const int before = cls->counter();
    QVERIFY(loadText(rig->window.get(), text));
    QCOMPARE(rig->tree()->allInstances().at(2)->objectName(), QStringLiteral("named 2"));
    // Each instance read first took the class's next default name.
    QCOMPARE(cls->counter(), before + 3);
    // An empty name asks for the default one. With a counter of 7 before the load, the three
    // instances read take it to 10, and this one is called "Test Box [11]".
    AppInstance fresh(cls, QString());
    QCOMPARE(fresh.objectName(), QStringLiteral("Test Box [%1]").arg(before + 4));
}

void tst_layoutfile::loadLoggingIsEscaped()
{
    // Markup is put in the four places where outside text reaches the log: class id, instance
    // name, item name and value.
    AppInstance* inst = rig->add(rig->root(), QStringLiteral("Odd/<Class>"));
    inst->setObjectName(QStringLiteral("<img src=x>"));
    addItem(inst, QStringLiteral("<b>item</b>"), VX_SETUP_TEXT, QStringLiteral("<i>v</i>"));
    const QByteArray text = saveText(rig->tree());

    // Lets messages still on their way from the set-up arrive before logging is turned on and
    // collected.
    QTest::qWait(50);
    verboseLoadLogging = true;
    Messages log;
    QVERIFY(loadText(rig->window.get(), text));
    verboseLoadLogging = false;

    const QStringList lines = log.lines();
    // The lines logged in the markup category alone. Comparing with them shows that the program's
    // markup went there, and not to the plain log.
    const QStringList markup = log.linesOf(QLatin1String(VX_Logger::markup().categoryName()));
    const QString span = QStringLiteral("<span style=\"background-color: #f0f0f0;\">");
    QVERIFY(lines.contains(span + QStringLiteral("Loading</span> Starting")));
    QVERIFY(lines.contains(span + QStringLiteral("Loading</span> ID map")));
    QVERIFY(lines.contains(span + QStringLiteral("Loading</span> Tree")));
    QVERIFY(lines.contains(span + QStringLiteral("Loading</span> References")));
    QVERIFY(lines.contains(span + QStringLiteral("Loading</span> Complete")));

    int composed = 0;
    for (const QString& line : lines) {
        if (!line.contains(span))
            continue;
        ++composed;
        // Logged as the program's own markup; outside text only escaped.
        QVERIFY2(markup.contains(line), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("<img")) && !line.contains(QLatin1String("<b>"))
                     && !line.contains(QLatin1String("<i>")) && !line.contains(QLatin1String("<Class>")),
                 qPrintable(line));
    }
    // Guards the loop above, which would pass without checking anything if no line had the span.
    QVERIFY(composed >= 9);
    // The escaped forms must be there too, once each: the text has to be shown, not dropped.
    QVERIFY(lines.filter(QStringLiteral("Loading <tt>&lt;img src=x&gt;</tt>")).size() == 1);
    QVERIFY(lines.filter(QStringLiteral("New instance of type <tt>Odd/&lt;Class&gt;</tt>")).size() == 1);
    QVERIFY(lines.filter(QStringLiteral("&lt;b&gt;item&lt;/b&gt; = &lt;i&gt;v&lt;/i&gt;")).size() == 1);
    // The pattern is tied to both ends, quotes included, so nothing else may stand in the line
    // besides the five digits and the text.
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^\"<span[^>]*>\\d{5}</span> XML parsing complete\"$")))
                .size()
            == 1);
}

void tst_layoutfile::rootItemsReadOnce()
{
    addItem(rig->root(), QStringLiteral("Root item"), VX_SETUP_TEXT, QStringLiteral("r"));
    const QByteArray text = saveText(rig->tree());
    // The root stays while its items are read anew. If they were added to the old ones instead,
    // there would be 2 after this load, and the second, from a file with 2, would leave 4.
    QVERIFY(loadText(rig->window.get(), text));
    const QByteArray once = saveText(rig->tree());
    QVERIFY(loadText(rig->window.get(), once));
    QCOMPARE(rig->root()->setupItems.size(), 1);
    QCOMPARE(rig->root()->setupItems.first()->value.toString(), QStringLiteral("r"));
    QCOMPARE(saveText(rig->tree()), once);
    // The root is shared with the other tests, so its item is removed by hand. qDeleteAll() leaves
    // the pointers in the list, hence the clear() after it.
    qDeleteAll(rig->root()->setupItems);
    rig->root()->setupItems.clear();
}

void tst_layoutfile::rootStaysInTheCorner()
{
    AppInstance* box = rig->add(rig->root(), boxClass(), QPointF(10, 20));
    QVERIFY(settle(rig->tree()));
    QCOMPARE(box->pos(), QPointF(10, 20));
    QByteArray text = saveText(rig->tree());
    // A hand-edited (or foreign) file moves the root; the first pos is the root's.
    const QByteArray rootPos = "<pos x=\"0\" y=\"0\" z=\"0\"/>";
    // The root has no class attribute, so "<instance class=" finds the first child. A pos before
    // that point can only be the root's.
    const int at = text.indexOf(rootPos);
    QVERIFY2(at >= 0 && at < text.indexOf("<instance class="), text.constData());
    text.replace(at, rootPos.size(), "<pos x=\"50\" y=\"30\" z=\"0\"/>");
    QVERIFY(loadText(rig->window.get(), text));
    QCOMPARE(rig->root()->pos(), QPointF(0, 0));
    const QList<AppInstance*> all = rig->tree()->allInstances();
    QCOMPARE(all.size(), 1);
    // The child keeps its own stored place, on the canvas too.
    QCOMPARE(all.first()->pos(), QPointF(10, 20));
    // Had the root kept the 50,30 from the file, the box would be at 60,50 on the canvas, although
    // its own pos would still look right.
    QCOMPARE(all.first()->scenePos(), QPointF(10, 20));
    // The box is saved with 10,20, so this match can only come from the root.
    QVERIFY(saveText(rig->tree()).contains(rootPos));
}

void tst_layoutfile::loadedClassInstancesBelongToTheLibrary()
{
    // Instances of a loaded class are owned by its library, at every size
    // and from layout to layout; bench_layout measures the load's cost.
    const auto flat = [](int n) {
        QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance><identity name=\"Screen\" id=\"1\"/>\n";
        for (int i = 0; i < n; ++i)
            out += "<instance class=\"" + boxClass().toUtf8() + "\"><identity name=\"B" + QByteArray::number(i)
                   + "\" id=\"" + QByteArray::number(i + 2, 36) + "\"/><pos x=\"1\" y=\"1\" z=\"" + QByteArray::number(i)
                   + "\"/></instance>\n";
        return out + "</instance>\n";
    };
    const QByteArray small = flat(2000);
    const QByteArray large = flat(4000);
    // Goes 2000, 4000, 2000, 4000, so that a layout follows both a smaller and a larger one.
    for (int run = 0; run < 2; ++run) {
        for (const bool big : {false, true}) {
            rig->window->clearLayout();
            QVERIFY(loadText(rig->window.get(), big ? large : small));
            const QList<AppInstance*> all = rig->tree()->allInstances();
            QCOMPARE(all.size(), big ? 4000 : 2000);
            // First and last stand for the rest. The cast gives both sides the same type, as
            // QCOMPARE needs.
            QCOMPARE(all.first()->parent(), static_cast<QObject*>(rig->library));
            QCOMPARE(all.last()->parent(), static_cast<QObject*>(rig->library));
            // With numbering from 0, the last name is one below the size; it shows that the order
            // held to the end of the file.
            QCOMPARE(all.last()->objectName(), QStringLiteral("B%1").arg(big ? 3999 : 1999));
        }
    }
}

QTEST_MAIN(tst_layoutfile)
#include "tst_layoutfile.moc"
