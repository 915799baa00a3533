// The built VX_Logic.so driven through its C interface as the host does:
// description and signature, class list, setup items, the Ticker's
// counting and rate, rules, and the invisible render.
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QtTest>

#include <climits>
#include <cstring>

#include "PluginInfo.h"
#include "vx_api5plugin.h"

namespace {

// One callback from the plug-in. obj and param are kept as addresses to compare with; what param
// points to is copied during the call into hidden or text. hidden stays -1 for other codes, so it
// cannot be taken for a real 0 or 1.
struct Call {
    const void* obj;
    int code;
    const void* param;
    int hidden;   // vx_cb_sethidden
    QString text; // vx_cb_log
};
// Shared by the plug-in and all its objects. init() empties it, and tests empty it again just
// before the step whose callbacks they count.
QVector<Call> g_calls;

void hostCallback(int id, const void* obj, vx_callbackcode_t code, void* param)
{
    Q_UNUSED(id)
    Call c{ obj, int(code), param, -1, QString() };
    if (code == vx_cb_sethidden && param)
        c.hidden = *static_cast<int*>(param);
    if (code == vx_cb_log && param)
        c.text = QString::fromUtf8(static_cast<const char*>(param));
    g_calls.append(c);
}

// Counts the recorded callbacks of one object and code. A null param matches any parameter;
// otherwise the address must be the same, which ties a refresh to one particular setup item.
int countCalls(const void* obj, int code, const void* param = nullptr)
{
    int n = 0;
    for (const Call& c : qAsConst(g_calls))
        n += (c.obj == obj && c.code == code && (!param || c.param == param)) ? 1 : 0;
    return n;
}

QString pluginPath()
{
    return QStringLiteral(VX_BIN_DIR "/VX_Logic.so");
}

// One layout object of the plug-in, with its class's tables.
struct Object {
    const vx_class* cls = nullptr;
    // A plain handle: copies of Object share it and none of them frees it. Null means that
    // creation failed, which tests check before they use the tables.
    void* obj = nullptr;

    const vx_object_calltable& ot() const { return cls->object_table; }
    const vx_instance_calltable& it() const { return cls->instance_table; }

    // Searches the null-terminated list for an exact name, asking the object for the list anew
    // each time. Returns null if there is no list or no such item.
    vx_setup_item_t* item(const char* name) const
    {
        vx_setup_item_t** items = ot().obj_setup_data(obj);
        for (int i = 0; items && items[i]; ++i) {
            if (qstrcmp(items[i]->name, name) == 0)
                return items[i];
        }
        return nullptr;
    }
    QStringList itemNames() const
    {
        QStringList names;
        vx_setup_item_t** items = ot().obj_setup_data(obj);
        for (int i = 0; items && items[i]; ++i)
            names << QString::fromUtf8(items[i]->name);
        return names;
    }
    // What the host does when the user, a link or a layout sets a value.
    void setInt(const char* name, int value) const
    {
        vx_setup_item_t* rec = item(name);
        QVERIFY(rec);
        // The value is written straight into the plug-in's record, and obj_setup_change then tells
        // the object. The object may correct the value in that call, so tests read the record
        // afterwards instead of trusting what they wrote.
        rec->data.integer = value;
        ot().obj_setup_change(obj, rec);
    }
    void setText(const char* name, const QByteArray& text) const
    {
        vx_setup_item_t* rec = item(name);
        QVERIFY(rec);
        // The buffer must hold the text and its closing zero: "seven" needs 6 bytes. It is only
        // ever asked to grow, and the size is checked again before copying, in case the resize was
        // refused.
        if (unsigned(text.size()) + 1 > rec->param.size)
            ot().obj_setup_resize(obj, rec, unsigned(text.size()) + 1);
        QVERIFY(rec->param.size >= unsigned(text.size()) + 1);
        // data.text is read only now, after a possible resize, as the buffer may have moved.
        // Copying one byte more than size() is allowed because a QByteArray's data ends in a zero.
        std::memcpy(rec->data.text, text.constData(), size_t(text.size()) + 1);
        ot().obj_setup_change(obj, rec);
    }
    // Like text(), needs an existing item, since the result of item() is used unchecked.
    int intValue(const char* name) const { return item(name)->data.integer; }
    QByteArray text(const char* name) const { return QByteArray(item(name)->data.text); }
};

} // namespace

// init() and cleanup() run around every test function and every data row, so each row starts with
// a freshly created plug-in and an empty call record. Within one test, objects made by create()
// live on until cleanup(), even when the test stops early at a failed check.
class tst_vx_logic : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void descriptionAndSignature();
    void entryFrameAndClassList();
    void setupItems_data();
    void setupItems();
    void hiddenInLayout();
    void renderIsOneTransparentPixel_data();
    void renderIsOneTransparentPixel();
    void tickerCountsAndSaturates_data();
    void tickerCountsAndSaturates();
    void tickerRateClamped_data();
    void tickerRateClamped();
    void logicBoxRules_data();
    void logicBoxRules();
    void logicBoxStartsWithEmptyOutput();
    void ruleErrorsAreLoggedOnce();
    void tickerRules();

private:
    Object create(const char* classId);

    QLibrary lib_;
    vx_create_t create_ = nullptr;
    vx_get_object_calltable_t table_ = nullptr;
    vx_destroy_t destroy_ = nullptr;
    void* plugin_ = nullptr;
    vx_object_calltable* pt_ = nullptr;
    // Every object that obj_new delivered; cleanup() ends and deletes them from here.
    QVector<Object> objects_;
    // Handed to the plug-in and its objects by address, so it is a member and outlives them all.
    vx_systemstate_t state_{};
};

// The steps build on each other: load, resolve, create, fetch the table, then obj_init. The
// table's size is compared before any of its functions is called, since a different layout would
// make those pointers meaningless.
void tst_vx_logic::init()
{
    g_calls.clear();
    lib_.setFileName(pluginPath());
    QVERIFY2(lib_.load(), qPrintable(lib_.errorString()));
    create_ = reinterpret_cast<vx_create_t>(lib_.resolve("vx_create"));
    table_ = reinterpret_cast<vx_get_object_calltable_t>(lib_.resolve("vx_get_object_calltable"));
    destroy_ = reinterpret_cast<vx_destroy_t>(lib_.resolve("vx_destroy"));
    QVERIFY(create_ && table_ && destroy_);
    plugin_ = create_(hostCallback, this);
    QVERIFY(plugin_);
    pt_ = table_(plugin_);
    QVERIFY(pt_);
    QCOMPARE(pt_->size, int(sizeof(vx_object_calltable)));
    state_.size = sizeof(state_);
    QCOMPARE(pt_->obj_init(plugin_, hostCallback, 1, "Logic", &state_), static_cast<const char*>(nullptr));
}

// Takes things down in reverse: objects first, then the plug-in that made them, then the library
// holding the code of both. Unloading earlier would leave obj_term and obj_delete pointing into
// unmapped memory.
void tst_vx_logic::cleanup()
{
    for (const Object& o : qAsConst(objects_)) {
        o.ot().obj_term(o.obj);
        o.it().obj_delete(o.obj);
    }
    objects_.clear();
    if (plugin_) {
        pt_->obj_term(plugin_);
        destroy_(plugin_);
        // Keeps a later cleanup() from ending the same plug-in twice if the next init() stops
        // before it creates one.
        plugin_ = nullptr;
    }
    if (lib_.isLoaded())
        QVERIFY(lib_.unload());
}

// Finds the class by its id, makes an instance and initialises it. On failure the returned obj is
// null, and cls is null too if the id is unknown.
Object tst_vx_logic::create(const char* classId)
{
    Object o;
    const vx_class* const* list = pt_->obj_class_list(plugin_);
    for (int i = 0; list && list[i]; ++i) {
        if (qstrcmp(list[i]->id, classId) == 0)
            o.cls = list[i];
    }
    if (!o.cls)
        return o;
    o.obj = o.it().obj_new(o.cls);
    if (!o.obj)
        return o;
    // Recorded before obj_init, so that an object whose initialisation fails is still deleted:
    // only the returned copy loses its handle, the one in the list keeps it. The append also makes
    // the ids distinct, 101 for the first object and 102 for the second.
    objects_.append(o);
    if (o.ot().obj_init(o.obj, hostCallback, 100 + objects_.size(), classId, &state_))
        o.obj = nullptr;
    return o;
}

void tst_vx_logic::descriptionAndSignature()
{
    QFile file(pluginPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The tags must occur once in the whole binary, so that a search for the block has a single
    // possible result.
    QCOMPARE(bytes.count("<vistrumplugin>"), 1);
    QCOMPARE(bytes.count("</vistrumplugin>"), 1);

    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(pluginPath())), QString());
    QCOMPARE(info.id(), QStringLiteral("Logic"));
    QCOMPARE(info.revision(), 856);
    QCOMPARE(info.apiMajor(), 5);
    QCOMPARE(info.apiMinor(), 0);
    QCOMPARE(info.version(), QStringLiteral("1.10\nr856"));
    QVERIFY(info.versionUrl().startsWith(QLatin1String("http://")));
    QVERIFY(info.versionUrl().endsWith(QLatin1String("/vistrum/version.php?arch=$ARCH")));
    QVERIFY(!info.author().isEmpty());
    QVERIFY(info.homepageUrl().startsWith(QLatin1String("<a href=")));
    QCOMPARE(info.logoUrl(), QString());
    QCOMPARE(info.shortDesc(), QStringLiteral("Advanced Logic Objects."));
    QVERIFY(info.longDesc().contains(QLatin1String("<ol>")));

    // Block and area on 32-byte boundaries, only zeros between them.
    QCOMPARE(info.xmlOffset() % 32, 0);
    // The index just past the closing tag, where the padding starts.
    const int end = bytes.indexOf("</vistrumplugin>") + int(qstrlen("</vistrumplugin>"));
    // Rounds up to a multiple of 32 after leaving room for at least one zero byte. An end of 95
    // gives 127 / 32 * 32 = 96, with one zero between; an end of 96 gives 128 / 32 * 32 = 128,
    // with 32 zeros.
    QCOMPARE(info.signatureOffset(), (end + 1 + 31) / 32 * 32);
    for (int i = end; i < info.signatureOffset(); ++i)
        QCOMPARE(bytes.at(i), '\0');

    QCOMPARE(info.verify(), QString());
    QCOMPARE(info.signatureState(), int(PluginInfo::Verified));
}

void tst_vx_logic::entryFrameAndClassList()
{
    QCOMPARE(table_(nullptr), static_cast<vx_object_calltable*>(nullptr));
    // The plug-in object itself has no setup items and asks for no polling; both belong to the
    // instances of its classes.
    QCOMPARE(pt_->obj_setup_data(plugin_), static_cast<vx_setup_item_t**>(nullptr));
    QCOMPARE(pt_->obj_polling(plugin_), 0);

    const vx_class* const* list = pt_->obj_class_list(plugin_);
    QVERIFY(list && list[0] && list[1]);
    // The null right after the second entry fixes the number of classes, and the arrays below fix
    // their order.
    QCOMPARE(list[2], static_cast<const vx_class*>(nullptr));
    const char* ids[] = { "LogicBox", "Ticker" };
    const char* names[] = { "Logic Box", "Ticker" };
    for (int i = 0; i < 2; ++i) {
        const vx_class* cls = list[i];
        QCOMPARE(cls->size, int(sizeof(vx_class)));
        QCOMPARE(QByteArray(cls->path), QByteArray("Miscellaneous/Logic"));
        QCOMPARE(QByteArray(cls->id), QByteArray(ids[i]));
        QCOMPARE(QByteArray(cls->name), QByteArray(names[i]));
        QCOMPARE(cls->width, -1);
        QCOMPARE(cls->height, -1);
        QCOMPARE(cls->object_table.size, int(sizeof(vx_object_calltable)));
        QCOMPARE(cls->instance_table.size, int(sizeof(vx_instance_calltable)));
        QVERIFY(cls->instance_table.obj_new && cls->instance_table.obj_render_qimage
                && cls->instance_table.obj_delete);
    }
    // Each factory makes its own class.
    Object box = create("LogicBox");
    Object ticker = create("Ticker");
    QVERIFY(box.obj && ticker.obj && box.obj != ticker.obj);
    // The items tell the classes apart: a factory that made the wrong kind of object would show
    // the other's items.
    QVERIFY(box.item("Output") && !box.item("Ticks"));
    QVERIFY(ticker.item("Ticks") && !ticker.item("Output"));
    QCOMPARE(box.it().obj_width(box.obj, 10), -1);
    QCOMPARE(box.it().obj_height(box.obj, 10), -1);
}

void tst_vx_logic::setupItems_data()
{
    QTest::addColumn<QByteArray>("classId");
    QTest::addColumn<QStringList>("names");

    // Both classes start with these two items. The lists are compared whole, so order matters as
    // well as presence.
    const QStringList base{ "Rules", "Evaluate on change" };
    QTest::newRow("Logic Box") << QByteArray("LogicBox") << base + QStringList{ "Input 1", "Input 2", "Output" };
    QTest::newRow("Ticker") << QByteArray("Ticker") << base + QStringList{ "Ticks", "Rate (ms)", "Increment" };
}

void tst_vx_logic::setupItems()
{
    QFETCH(QByteArray, classId);
    QFETCH(QStringList, names);
    Object o = create(classId.constData());
    QVERIFY(o.obj);
    QCOMPARE(o.itemNames(), names);

    // value counts for integer and boolean items, min and max for integer items only; the zeros in
    // the other rows are not compared.
    struct Expect {
        const char* name;
        int type;
        int flags;
        int value; // integer items
        int min;
        int max;
    };
    const bool box = classId == "LogicBox";
    const int baseFlags = VX_FLAG_NOPUBLISH | VX_FLAG_NOSUBSCRIBE;
    QVector<Expect> expected{
        { "Rules", VX_SETUP_SCRIPT, baseFlags, 0, 0, 0 },
        // The Logic Box always follows its inputs at once: set and hidden.
        { "Evaluate on change", VX_SETUP_BOOLEAN, baseFlags | (box ? VX_FLAG_HIDDEN : 0), box ? 1 : 0, 0, 0 },
    };
    if (box) {
        expected += { "Input 1", VX_SETUP_TEXT, 0x2100, 0, 0, 0 };
        expected += { "Input 2", VX_SETUP_TEXT, 0x2100, 0, 0, 0 };
        expected += { "Output", VX_SETUP_TEXT, 0x2200, 0, 0, 0 };
    } else {
        expected += { "Ticks", VX_SETUP_INTEGER, 0x2000, 0, INT_MIN, INT_MAX };
        expected += { "Rate (ms)", VX_SETUP_INTEGER, 0, 1000, 50, 60000 };
        expected += { "Increment", VX_SETUP_INTEGER, 0, 1, INT_MIN, INT_MAX };
    }
    for (const Expect& e : expected) {
        const vx_setup_item_t* rec = o.item(e.name);
        QVERIFY2(rec, e.name);
        QCOMPARE(rec->type, e.type);
        // Compared as a whole, so an additional flag fails just as a missing one does.
        QCOMPARE(rec->flags, e.flags);
        if (e.type == VX_SETUP_INTEGER) {
            QCOMPARE(rec->data.integer, e.value);
            QCOMPARE(rec->param.integer.min, e.min);
            QCOMPARE(rec->param.integer.max, e.max);
            QCOMPARE(rec->help, static_cast<const char*>(nullptr));
        } else if (e.type == VX_SETUP_BOOLEAN) {
            QCOMPARE(rec->data.integer, e.value);
        } else {
            // Text and script items start with an empty string, not with a null pointer, so they
            // can be read before anything has been set.
            QVERIFY(rec->data.text);
            QCOMPARE(QByteArray(rec->data.text), QByteArray());
        }
    }
    if (box) {
        const QByteArray in = o.item("Input 1")->help;
        QVERIFY(in.startsWith("<p>This field is one of the inputs to the Logic Box.</p> <p>Link this item"));
        // Both inputs carry the same help text, so checking the wording of the first covers the
        // second.
        QCOMPARE(QByteArray(o.item("Input 2")->help), in);
        QVERIFY(QByteArray(o.item("Output")->help).startsWith("<p>This field is the output the Logic Box.</p>"));
    }
}

void tst_vx_logic::hiddenInLayout()
{
    for (const char* id : { "LogicBox", "Ticker" }) {
        // Emptied before create(), so that a callback made as early as obj_new would be seen too.
        g_calls.clear();
        Object o = create(id);
        QVERIFY(o.obj);
        QVector<int> hidden;
        for (const Call& c : qAsConst(g_calls)) {
            if (c.code == vx_cb_sethidden && c.obj == o.obj)
                hidden << c.hidden;
        }
        // The Ticker's constructor call comes before obj_init and is dropped.
        QCOMPARE(hidden, QVector<int>{ 1 });
    }
}

// The size asked for must not matter: a full display, a single pixel, nothing and a negative size
// all give the same image.
void tst_vx_logic::renderIsOneTransparentPixel_data()
{
    QTest::addColumn<QByteArray>("classId");
    QTest::addColumn<QSize>("size");
    for (const char* id : { "LogicBox", "Ticker" }) {
        QTest::addRow("%s 160x43", id) << QByteArray(id) << QSize(160, 43);
        QTest::addRow("%s 1x1", id) << QByteArray(id) << QSize(1, 1);
        QTest::addRow("%s 0x0", id) << QByteArray(id) << QSize(0, 0);
        QTest::addRow("%s -1x-1", id) << QByteArray(id) << QSize(-1, -1);
    }
}

void tst_vx_logic::renderIsOneTransparentPixel()
{
    QFETCH(QByteArray, classId);
    QFETCH(QSize, size);
    Object o = create(classId.constData());
    QVERIFY(o.obj);
    o.it().obj_prerender(o.obj);
    // The second round shows that rendering again gives a valid image and does not depend on
    // another obj_prerender.
    for (int round = 0; round < 2; ++round) {
        QImage* image = o.it().obj_render_qimage(o.obj, size.width(), size.height());
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(1, 1));
        QVERIFY(image->hasAlphaChannel());
        QCOMPARE(qAlpha(image->pixel(0, 0)), 0);
    }
}

// The rows sit around the ends of the int range, where a plain addition would overflow. The
// counter has to stop at the limit, not wrap round, and stay there on later polls.
void tst_vx_logic::tickerCountsAndSaturates_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("increment");
    QTest::addColumn<QVector<int>>("expected"); // after each of three polls

    QTest::newRow("defaults") << 0 << 1 << QVector<int>{ 1, 2, 3 };
    QTest::newRow("step 5") << -7 << 5 << QVector<int>{ -2, 3, 8 };
    QTest::newRow("7 below max, +10") << INT_MAX - 7 << 10 << QVector<int>{ INT_MAX, INT_MAX, INT_MAX };
    // Reaches INT_MAX exactly on the first poll without overflowing; only the second poll needs
    // the limit.
    QTest::newRow("10 below max, +10") << INT_MAX - 10 << 10 << QVector<int>{ INT_MAX, INT_MAX, INT_MAX };
    // The first sum is INT_MAX - 1, still in range; the second would be 9 too large and is held at
    // INT_MAX.
    QTest::newRow("11 below max, +10") << INT_MAX - 11 << 10 << QVector<int>{ INT_MAX - 1, INT_MAX, INT_MAX };
    QTest::newRow("7 above min, -10") << INT_MIN + 7 << -10 << QVector<int>{ INT_MIN, INT_MIN, INT_MIN };
    QTest::newRow("min, -1") << INT_MIN << -1 << QVector<int>{ INT_MIN, INT_MIN, INT_MIN };
    QTest::newRow("max increment") << 0 << INT_MAX << QVector<int>{ INT_MAX, INT_MAX, INT_MAX };
    // Even the first sum, -1 + INT_MIN, is one below the range.
    QTest::newRow("min increment") << -1 << INT_MIN << QVector<int>{ INT_MIN, INT_MIN, INT_MIN };
    QTest::newRow("increment 0") << 42 << 0 << QVector<int>{ 42, 42, 42 };
}

void tst_vx_logic::tickerCountsAndSaturates()
{
    QFETCH(int, ticks);
    QFETCH(int, increment);
    QFETCH(QVector<int>, expected);
    Object o = create("Ticker");
    QVERIFY(o.obj);
    o.setInt("Ticks", ticks);
    o.setInt("Increment", increment);
    vx_setup_item_t* rec = o.item("Ticks");

    int previous = ticks;
    for (int step : expected) {
        // Emptied for each poll, so the count below belongs to this poll alone.
        g_calls.clear();
        // Polling counts one step and returns the delay until the next, here the default rate.
        QCOMPARE(o.ot().obj_polling(o.obj), 1000);
        QCOMPARE(rec->data.integer, step);
        // The host re-reads the item only when it changed.
        QCOMPARE(countCalls(o.obj, vx_cb_setup_refresh, rec), step != previous ? 1 : 0);
        // Lets the unchanged polls be recognised. For "7 below max, +10" the refresh counts are 1,
        // 0, 0: the first poll moves to INT_MAX, the others stay there.
        previous = step;
    }
}

// Both limits are valid values themselves, and their outer neighbours 49 and 60001 are pulled back
// to them.
void tst_vx_logic::tickerRateClamped_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("minimum") << 50 << 50;
    QTest::newRow("in range") << 250 << 250;
    QTest::newRow("maximum") << 60000 << 60000;
    QTest::newRow("below minimum") << 49 << 50;
    QTest::newRow("zero") << 0 << 50;
    QTest::newRow("negative") << -5 << 50;
    QTest::newRow("int min") << INT_MIN << 50;
    QTest::newRow("above maximum") << 60001 << 60000;
    QTest::newRow("int max") << INT_MAX << 60000;
}

void tst_vx_logic::tickerRateClamped()
{
    QFETCH(int, value);
    QFETCH(int, expected);

    // Set by the host (editor, link or stored layout).
    Object o = create("Ticker");
    QVERIFY(o.obj);
    vx_setup_item_t* rate = o.item("Rate (ms)");
    // Drops the callbacks made during creation, so that only those caused by setting the rate are
    // counted.
    g_calls.clear();
    o.setInt("Rate (ms)", value);
    QCOMPARE(rate->data.integer, expected);
    // The host already knows the value it set, so it is told to re-read only if that was
    // corrected: 49 becomes 50 with one refresh, 250 stays with none.
    QCOMPARE(countCalls(o.obj, vx_cb_setup_refresh, rate), value != expected ? 1 : 0);
    QVERIFY(countCalls(o.obj, vx_cb_polling) >= 1); // the new delay applies at once
    QCOMPARE(o.ot().obj_polling(o.obj), expected);

    // Set by a rule.
    Object r = create("Ticker");
    QVERIFY(r.obj);
    r.setText("Rules", "[Rate (ms)] = " + QByteArray::number(value));
    // The first notification runs the rules. The rule's value passes the same limits as the
    // host's: "[Rate (ms)] = -5" leaves 50.
    r.ot().obj_notify(r.obj, 0, nullptr);
    QCOMPARE(r.intValue("Rate (ms)"), expected);
    QCOMPARE(r.ot().obj_polling(r.obj), expected);
}

void tst_vx_logic::logicBoxRules_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QByteArray>("input1");
    QTest::addColumn<QByteArray>("input2");
    QTest::addColumn<QByteArray>("output");

    const QByteArray bigger = "if [Input 1] > [Input 2] then [Output] = \"bigger\" else [Output] = \"not bigger\"";
    // Compared as texts, "10" would come before "9" and give "not bigger"; both sides are numbers,
    // so 10 > 9 holds.
    QTest::newRow("numbers compare as numbers") << bigger << QByteArray("10") << QByteArray("9") << QByteArray("bigger");
    QTest::newRow("negative numbers") << bigger << QByteArray("-3") << QByteArray("-20") << QByteArray("bigger");
    QTest::newRow("texts compare as texts") << bigger << QByteArray("abc") << QByteArray("abd")
                                            << QByteArray("not bigger");
    // "9a" is no number, so both sides are compared as texts, and "1" comes before "9".
    QTest::newRow("number against text") << bigger << QByteArray("10") << QByteArray("9a") << QByteArray("not bigger");
    const QByteArray both = "if [Input 1] = \"on\" and [Input 2] == \"on\" then [Output] = \"both\"";
    // With a false condition and no else the rule does nothing, so the output stays empty. The
    // rule also uses = and == alike.
    QTest::newRow("and, one") << both << QByteArray("on") << QByteArray("off") << QByteArray();
    QTest::newRow("and, both") << both << QByteArray("on") << QByteArray("on") << QByteArray("both");
    // Keywords work in capitals, <> means not equal, and the unquoted 1 reaches the output as the
    // text "1".
    const QByteArray either = "IF [Input 1] = \"x\" OR [Input 2] = \"x\" AND [Input 1] <> \"y\" THEN [Output] = 1";
    QTest::newRow("or before and, left") << either << QByteArray("x") << QByteArray("") << QByteArray("1");
    QTest::newRow("or before and, right") << either << QByteArray("z") << QByteArray("x") << QByteArray("1");
    QTest::newRow("or before and, none") << either << QByteArray("y") << QByteArray("x") << QByteArray();
    // Comment lines in both styles and blank lines are skipped. Input 2 is empty, so the second
    // rule does not apply and the copy remains, with its UTF-8 bytes unchanged. The literal is
    // split before the "e" because that letter would otherwise be read as part of the hexadecimal
    // escape.
    QTest::newRow("copy, later rules win")
        << QByteArray("# copy\n[Output] = [Input 1]\n\n// then maybe\nif [Input 2] != \"\" then [Output] = [Input 2]")
        << QByteArray("Gr\xc3\xbc\xc3\x9f" "e") << QByteArray() << QByteArray("Gr\xc3\xbc\xc3\x9f" "e");
    // Rules run from top to bottom, so the second assignment replaces the "a" of the first with
    // "b".
    QTest::newRow("copy, second applies") << QByteArray("[Output] = [Input 1]\nif [Input 2] != \"\" then [Output] = [Input 2]")
                                          << QByteArray("a") << QByteArray("b") << QByteArray("b");
    QTest::newRow("escaped quotes") << QByteArray("[Output] = \"say \\\"hi\\\" \\\\\"") << QByteArray()
                                    << QByteArray() << QByteArray("say \"hi\" \\");
    QTest::newRow("less or equal") << QByteArray("if [Input 1] <= 5 then [Output] = \"low\"") << QByteArray("5")
                                   << QByteArray() << QByteArray("low");
}

void tst_vx_logic::logicBoxRules()
{
    QFETCH(QByteArray, rules);
    QFETCH(QByteArray, input1);
    QFETCH(QByteArray, input2);
    QFETCH(QByteArray, output);

    Object o = create("LogicBox");
    QVERIFY(o.obj);
    o.setText("Rules", rules);
    // The first notification starts the evaluation; without it, the inputs set below would change
    // nothing. The returned mask asks for further notifications once a second.
    QCOMPARE(o.ot().obj_notify(o.obj, 0, nullptr), VX_NOTE_SECOND);
    // Inputs arrive later through their links; the output follows at once.
    o.setText("Input 1", input1);
    // Each change evaluates the rules again. With "abc" and "abd" the first change gives "bigger",
    // as Input 2 is still empty, and only the second brings "not bigger".
    o.setText("Input 2", input2);
    QCOMPARE(o.text("Output"), output);
    // A valid rule logs nothing; if one does, its message appears in the failure text.
    for (const Call& c : qAsConst(g_calls))
        QVERIFY2(c.code != vx_cb_log, qPrintable(c.text));
}

void tst_vx_logic::logicBoxStartsWithEmptyOutput()
{
    Object o = create("LogicBox");
    QVERIFY(o.obj);
    o.setText("Output", "stale");
    o.setText("Input 1", "7");
    o.setText("Rules", "if [Input 1] = 7 then [Output] = \"seven\"");
    // Nothing runs before the host has finished setting the object up.
    QCOMPARE(o.text("Output"), QByteArray("stale"));
    // The first notification empties the output and then runs the rules, so "stale" gives way to
    // "seven" although no input changes any more.
    o.ot().obj_notify(o.obj, 0, nullptr);
    QCOMPARE(o.text("Output"), QByteArray("seven"));

    o.setText("Rules", "");
    o.ot().obj_notify(o.obj, 0, nullptr); // only the first one starts afresh
    QCOMPARE(o.text("Output"), QByteArray("seven"));

    // Without rules nothing else writes the output, so the empty result can only come from the
    // first notification itself.
    Object e = create("LogicBox");
    QVERIFY(e.obj);
    e.setText("Output", "stale");
    e.ot().obj_notify(e.obj, 0, nullptr);
    QCOMPARE(e.text("Output"), QByteArray());
}

void tst_vx_logic::ruleErrorsAreLoggedOnce()
{
    struct Case {
        QByteArray rules;
        QString message;
    };
    const QVector<Case> cases{
        { "[Input 1] = \"x\"", "line 1: \"Input 1\" is not an item the rules can set" },
        { "[Output] = [Output]", "line 1: \"Output\" is not an item the rules can read" },
        { "# fine\nif [Input 1] then [Output] = 1", "line 2: a comparison was expected" },
        { "[Output] = \"open", "line 1: missing closing quote" },
        { "[Output = 1", "line 1: missing \"]\"" },
        { "if [Input 1] = 1 [Output] = 2", "line 1: \"then\" was expected" },
        { "[Output] = 1 2", "line 1: unexpected \"2\" at the end" },
        { "[Output] 1", "line 1: \"=\" was expected after [Output]" },
        { "[Output] =", "line 1: a value is missing at the end" },
        { "[Output] = 99999999999999999999", "line 1: number 99999999999999999999 is too large" },
        { "[Output] = 1 ; 2", "line 1: unexpected \";\"" },
    };
    for (const Case& c : cases) {
        g_calls.clear();
        Object o = create("LogicBox");
        QVERIFY(o.obj);
        o.setText("Rules", c.rules);
        o.ot().obj_notify(o.obj, 0, nullptr);
        // The changed input and the following second are two more occasions to evaluate the rules;
        // a message repeated at either would lengthen the list compared below.
        o.setText("Input 1", "1");
        o.ot().obj_notify(o.obj, VX_NOTE_SECOND, nullptr);
        QStringList logged;
        for (const Call& call : qAsConst(g_calls)) {
            // Objects of earlier cases live until cleanup(), so the messages are filtered by
            // object.
            if (call.code == vx_cb_log && call.obj == o.obj)
                logged << call.text;
        }
        QCOMPARE(logged, QStringList{ QStringLiteral("rules: ") + c.message });
        QCOMPARE(o.text("Output"), QByteArray());
    }

    // A rule that cannot set its target says so once, not every second.
    g_calls.clear();
    Object t = create("Ticker");
    QVERIFY(t.obj);
    // This rule is well formed; it fails only when it runs, because the text cannot become the
    // whole number that the item holds.
    t.setText("Rules", "[Increment] = \"fast\"");
    for (int i = 0; i < 3; ++i)
        t.ot().obj_notify(t.obj, i ? VX_NOTE_SECOND : 0, nullptr);
    QCOMPARE(countCalls(t.obj, vx_cb_log), 1);
    // Expects the message to be the last callback of all, so the two later notifications caused
    // none of any kind.
    QCOMPARE(g_calls.last().text, QStringLiteral("rules: line 1: \"fast\" is not a whole number for \"Increment\""));
    QCOMPARE(t.intValue("Increment"), 1);
}

void tst_vx_logic::tickerRules()
{
    const QByteArray wrap = "if [Ticks] >= 3 then [Ticks] = 0";

    // On every change: the rule catches each tick.
    Object o = create("Ticker");
    QVERIFY(o.obj);
    o.setText("Rules", wrap);
    o.setInt("Evaluate on change", 1);
    o.ot().obj_notify(o.obj, 0, nullptr);
    QVector<int> seen;
    for (int i = 0; i < 6; ++i) {
        // The rules run within the poll: the third one counts to 3, the rule sets 0 at once, and 3
        // is never seen from outside.
        o.ot().obj_polling(o.obj);
        seen << o.intValue("Ticks");
    }
    QCOMPARE(seen, (QVector<int>{ 1, 2, 0, 1, 2, 0 }));

    // Otherwise once a second.
    Object s = create("Ticker");
    QVERIFY(s.obj);
    s.setText("Rules", wrap);
    QCOMPARE(s.ot().obj_notify(s.obj, 0, nullptr), VX_NOTE_SECOND);
    // The counter passes 3 and reaches 4, because without "Evaluate on change" a tick does not run
    // the rules.
    for (int i = 0; i < 4; ++i)
        s.ot().obj_polling(s.obj);
    QCOMPARE(s.intValue("Ticks"), 4);
    // Only the second's note runs the rules; another kind of notification leaves the 4 alone, and
    // the next second then turns it into 0.
    s.ot().obj_notify(s.obj, VX_NOTE_CPU, nullptr);
    QCOMPARE(s.intValue("Ticks"), 4);
    s.ot().obj_notify(s.obj, VX_NOTE_SECOND, nullptr);
    QCOMPARE(s.intValue("Ticks"), 0);

    // Rules may steer the counter by its other items.
    Object d = create("Ticker");
    QVERIFY(d.obj);
    d.setInt("Evaluate on change", 1);
    // Makes the counter swing between 0 and 2. At 2 the increment becomes -1, which takes effect
    // with the next poll, giving 1 and then 0; there it becomes 1 again, and the count goes back
    // up to 1 and 2.
    d.setText("Rules", "if [Ticks] >= 2 then [Increment] = -1\nif [Ticks] <= 0 then [Increment] = 1");
    d.ot().obj_notify(d.obj, 0, nullptr);
    seen.clear();
    for (int i = 0; i < 6; ++i) {
        d.ot().obj_polling(d.obj);
        seen << d.intValue("Ticks");
    }
    QCOMPARE(seen, (QVector<int>{ 1, 2, 1, 0, 1, 2 }));
}

QTEST_MAIN(tst_vx_logic)
#include "tst_vx_logic.moc"
