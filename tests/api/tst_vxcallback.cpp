// The host callback: the sender check, the dispatch of every code and the
// rate limiter, with a real plug-in-side object and GUI twin registered.
#include <QTextCodec>
#include <QtTest>

#include <cstring>

#include "AppObject.h"
#include "EventBase.h"
#include "Events.h"
#include "LibObject.h"
#include "MessageCapture.h"
#include "VxCallback.h"

// Defined in vx_rawcode.c, hence the C linkage. The code travels as an int and is cast to the
// enumeration on the C side.
extern "C" void vx_call_with_raw_code(vx_callback_t callback, int id, const void* obj, int code, void* param);

namespace {

// A plug-in object whose obj_init succeeds, so that init() registers it.
const char* acceptInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    // Null stands for no error. LibObject::init() then returns an empty string, which the test's
    // init() insists on.
    return nullptr;
}

// The plug-in side of the pair. It records what is posted to it instead of acting on it, and
// lock() hands out its own table, so no real plug-in library is needed.
class LibRecorder : public LibObject
{
public:
    LibRecorder(AppId id, void* handle)
        : LibObject(id, QStringLiteral("lib"), handle)
    {
        table.size = sizeof(table);
        table.obj_init = acceptInit;
    }
    // Zeroed before the constructor body runs, so entries other than size and obj_init stay null.
    vx_object_calltable table{};
    vx_object_calltable* lock() override { return &table; }
    QList<int> types;
    QString unloadReason;
    // Starts at -1 so that a notify carrying 0 can be told from no notify at all.
    int note = -1;
    bool event(QEvent* e) override
    {
        // Qt's own events keep their normal handling. Types from QEvent::User upwards are
        // recorded, and returning true ends them here, so an unload request is noted but not
        // carried out.
        if (e->type() < QEvent::User)
            return LibObject::event(e);
        types << int(e->type());
        if (e->type() == EventRequestUnload::type())
            unloadReason = static_cast<EventRequestUnload*>(e)->reason;
        if (e->type() == EventNotify::type())
            note = static_cast<EventNotify*>(e)->note;
        return true;
    }
};

// The GUI twin of LibRecorder. It copies the contents out of each event it knows, because Qt
// deletes a posted event once it has been delivered. Events without a field here leave just their
// type.
class AppRecorder : public AppObject
{
public:
    QList<int> types;
    QList<bool> visible;
    QString layoutPath;
    QString itemName;
    QVariant itemValue;
    QString itemHelp;
    int itemFlags = 0;
    QStringList itemList;
    QByteArray devid;
    QString devName;
    int devWidth = 0, devHeight = 0, devDepth = 0;
    bool devAuto = false;
    bool event(QEvent* e) override
    {
        if (e->type() < QEvent::User)
            return AppObject::event(e);
        types << int(e->type());
        if (e->type() == EventRequestVisibility::type())
            visible << static_cast<EventRequestVisibility*>(e)->visible;
        if (e->type() == EventLayoutLoad::type())
            layoutPath = static_cast<EventLayoutLoad*>(e)->path;
        if (e->type() == EventSetupItemRefresh::type()) {
            const LibSetupItem& it = static_cast<EventSetupItemRefresh*>(e)->item;
            itemName = it.name;
            itemValue = it.value;
            itemHelp = it.help;
            itemFlags = it.flags;
            itemList = it.list;
        }
        if (e->type() == EventCreateAppDevice::type()) {
            auto* d = static_cast<EventCreateAppDevice*>(e);
            devid = d->devid;
            devName = d->name;
            devWidth = d->width;
            devHeight = d->height;
            devDepth = d->depth;
            devAuto = d->autoSelect;
        }
        // Shares devid with the create event above, so a test has to look at the type list to know
        // which of the two set it.
        if (e->type() == EventDestroyAppDevice::type())
            devid = static_cast<EventDestroyAppDevice*>(e)->devid;
        return true;
    }
};

// Takes the place of the input model. It handles EventRawInput alone and needs no id, as it is
// registered as the receiver and not looked up.
class InputRecorder : public QObject
{
public:
    int count = 0;
    int lastId = 0;
    QByteArray devid;
    QString control;
    int item = 0, val = 0, flags = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != EventRawInput::type())
            return QObject::event(e);
        auto* r = static_cast<EventRawInput*>(e);
        ++count;
        lastId = r->id;
        devid = r->devid;
        control = r->control;
        item = r->item;
        val = r->val;
        flags = r->flags;
        return true;
    }
};

} // namespace

class tst_vxcallback : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dispatchedById();
    void postsToThePluginSide_data();
    void postsToThePluginSide();
    void postsToTheTwin();
    void setupRefresh();
    void devices();
    void deviceGeometryRefused_data();
    void deviceGeometryRefused();
    void input();
    void logLine();
    void local8bit();
    void unknownCodes();
    void rateLimiter();

private:
    // The callback posts its events and does not deliver them, so the recorders see nothing until
    // this runs. Call it before comparing anything they hold.
    void drain() { QCoreApplication::sendPostedEvents(); }
    int handle = 0; // its address is the plug-in's handle
    qint64 now = 0;  // the rate limiter's clock, in ms
    // The length of each sleep the limiter asked for, in ms and in order.
    QList<int> sleeps;
    AppRecorder* app = nullptr;
    LibRecorder* lib = nullptr;
};

void tst_vxcallback::init()
{
    now = 1000;
    sleeps.clear();
    // The fake sleep moves the fake clock forward. The limiter therefore sees the time pass as
    // after a real sleep, while the test does not wait.
    LibObject::setRateClockForTests([this] { return now; }, [this](int ms) {
        sleeps << ms;
        now += ms;
    });
    app = new AppRecorder;
    app->setObjectName(QStringLiteral("box"));
    // Has to come before the LibRecorder is built, which takes its id from the twin. The shared id
    // is what ties the two objects together.
    app->init();
    lib = new LibRecorder(app->id, &handle);
    // init() returns an error text, and empty means the object is registered.
    QVERIFY(lib->init().isEmpty());
    QVERIFY(app->id.hasLibObject());
    drain(); // the twin's EventObjectCreated is not the callback's doing
    app->types.clear();
}

void tst_vxcallback::cleanup()
{
    // Delivers what a test left in the queue while both recorders and the receiver still exist.
    drain();
    lib->term();
    app->term();
    delete lib;
    delete app;
    // The receiver and the clock functions are static and would outlast the test. This also covers
    // input() when a failed comparison returns before its own reset.
    VxCallback::setRawInputReceiver(nullptr);
    LibObject::setRateClockForTests(nullptr, nullptr);
}

void tst_vxcallback::dispatchedById()
{
    // The handle is not looked at: another object's, or none at all, still
    // reaches the object registered under the id, and nothing is warned.
    int other = 0;
    MessageLog log;
    vx_callback(app->id, &other, vx_cb_render, nullptr);
    vx_callback(app->id, nullptr, vx_cb_render, nullptr);
    drain();
    // Two requests give two events: equal render requests are not merged.
    QCOMPARE(app->types, (QList<int>{int(EventRequestRender::type()), int(EventRequestRender::type())}));
    vx_callback(app->id, nullptr, vx_cb_notify, nullptr);
    drain();
    QCOMPARE(lib->types, QList<int>{int(EventNotify::type())});

    // An id without an object: nothing to post to, but a log line is written.
    char text[] = "from nowhere";
    vx_callback(999999, nullptr, vx_cb_notify, nullptr);
    vx_callback(0, nullptr, vx_cb_unload, nullptr);
    vx_callback(999999, nullptr, vx_cb_log, text);
    drain();
    QCOMPARE(app->types.size(), 2);
    QCOMPARE(lib->types.size(), 1);
    QVERIFY2(log.count(QStringLiteral("dropped")) == 0, qPrintable(log.lines().join(QLatin1Char('\n'))));
    // With no object under the id, the line shows "(bounds)" where an object's name would stand;
    // logLine() shows the form with a name.
    QCOMPARE(log.count(QStringLiteral("999999:(bounds) \"from nowhere\"")), 1);
}

void tst_vxcallback::postsToThePluginSide_data()
{
    // Both columns are plain int, so the row values need the casts, and the test turns the code
    // back into the enumeration.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("type");
    QTest::newRow("unload") << int(vx_cb_unload) << int(EventRequestUnload::type());
    QTest::newRow("setup rebuild") << int(vx_cb_setup_rebuild) << int(EventSetupItemEnum::type());
    QTest::newRow("polling") << int(vx_cb_polling) << int(EventRequestPolling::type());
    QTest::newRow("notify") << int(vx_cb_notify) << int(EventNotify::type());
    QTest::newRow("class refresh") << int(vx_cb_class_refresh) << int(EventLoadClassList::type());
}

void tst_vxcallback::postsToThePluginSide()
{
    QFETCH(int, code);
    QFETCH(int, type);
    // The first pass sends a null parameter for each code. That is valid: an unload then has an
    // empty reason and a notify has the note 0, which differs from the recorder's starting -1.
    vx_callback(app->id, &handle, vx_callbackcode_t(code), nullptr);
    drain();
    QCOMPARE(lib->types, QList<int>{ type });
    // None of these codes may reach the twin.
    QVERIFY(app->types.isEmpty());
    if (code == vx_cb_unload)
        QCOMPARE(lib->unloadReason, QString());
    if (code == vx_cb_notify)
        QCOMPARE(lib->note, 0);

    // The second pass is for unload alone and checks that a reason is read as UTF-8.
    if (code == vx_cb_unload) {
        // The literal is split because e is a hex digit: written in one piece, it would become
        // part of the escape before it.
        char reason[] = "Gr\xc3\xbc\xc3\x9f" "e";
        vx_callback(app->id, &handle, vx_cb_unload, reason);
        drain();
        QCOMPARE(lib->unloadReason, QStringLiteral("Gr\u00fc\u00dfe"));
    }
}

void tst_vxcallback::postsToTheTwin()
{
    // The code speaks of hidden, the event of visible, so 1 arrives as false and 0 as true. The
    // same variable is changed right after the first call, which works only because the value is
    // read during the call and not on delivery.
    int hidden = 1;
    vx_callback(app->id, &handle, vx_cb_sethidden, &hidden);
    hidden = 0;
    vx_callback(app->id, &handle, vx_cb_sethidden, &hidden);
    vx_callback(app->id, &handle, vx_cb_sethidden, nullptr); // ignored
    char path[] = "/tmp/layouts/\xc3\xa9t\xc3\xa9.xml";
    vx_callback(app->id, &handle, vx_cb_load_layout, path);
    vx_callback(app->id, &handle, vx_cb_load_layout, nullptr); // ignored
    vx_callback(app->id, &handle, vx_cb_render, nullptr);
    drain();
    // Six calls, four events: the two with a null parameter leave no trace, and the others keep
    // their order.
    QCOMPARE(app->types, (QList<int>{ int(EventRequestVisibility::type()), int(EventRequestVisibility::type()),
                                      int(EventLayoutLoad::type()), int(EventRequestRender::type()) }));
    QCOMPARE(app->visible, (QList<bool>{ false, true }));
    QCOMPARE(app->layoutPath, QStringLiteral("/tmp/layouts/\u00e9t\u00e9.xml"));
    QVERIFY(lib->types.isEmpty());
}

void tst_vxcallback::setupRefresh()
{
    vx_setup_item_t rec{};
    rec.name = "Rate (ms)";
    rec.help = "<p>help</p>";
    rec.type = VX_SETUP_INTEGER;
    rec.flags = VX_FLAG_NOSAVE_DATA | VX_FLAG_REFRESH_PENDING;
    rec.param.integer.min = 50;
    rec.param.integer.max = 60000;
    rec.data.integer = 250;
    // The event has to hold a copy made before the pending flag is cleared. The plug-in's record
    // loses the flag before this call returns, while the copy checked below still has it.
    vx_callback(app->id, &handle, vx_cb_setup_refresh, &rec);
    QCOMPARE(rec.flags, VX_FLAG_NOSAVE_DATA); // cleared in the plug-in's record
    vx_callback(app->id, &handle, vx_cb_setup_refresh, nullptr);
    drain();
    // One event for two calls, as the null record is ignored.
    QCOMPARE(app->types, QList<int>{ int(EventSetupItemRefresh::type()) });
    QCOMPARE(app->itemName, QStringLiteral("Rate (ms)"));
    QCOMPARE(app->itemValue, QVariant(250));
    // The help text reaches the twin wrapped in html tags, while the record itself holds the bare
    // fragment.
    QCOMPARE(app->itemHelp, QStringLiteral("<html><p>help</p></html>"));
    QCOMPARE(app->itemFlags, VX_FLAG_NOSAVE_DATA | VX_FLAG_REFRESH_PENDING);

    // A text and a list: copied, nothing points into plug-in memory.
    char buffer[16] = "abc";
    vx_setup_item_t text{};
    text.name = "Output";
    text.type = VX_SETUP_TEXT;
    // The size is that of the whole 16-byte buffer, but the text ends at its zero: the twin must
    // get three characters without padding.
    text.param.size = sizeof(buffer);
    text.data.text = buffer;
    vx_callback(app->id, &handle, vx_cb_setup_refresh, &text);
    drain();
    std::strcpy(buffer, "changed");
    QCOMPARE(app->itemValue, QVariant(QStringLiteral("abc")));

    vx_setup_item_t list{};
    list.name = "Mode";
    list.type = VX_SETUP_LIST;
    // Entries are separated by tabs. The double tab makes an empty fourth entry, which is left
    // out, so three names arrive. The value is passed on as the 2 it was.
    list.param.list = "one\ttwo\t\tthree";
    list.data.integer = 2;
    vx_callback(app->id, &handle, vx_cb_setup_refresh, &list);
    drain();
    QCOMPARE(app->itemList, (QStringList{ "one", "two", "three" }));
    QCOMPARE(app->itemValue, QVariant(2));
    QVERIFY(list.param.list); // the plug-in's own record keeps its list
}

void tst_vxcallback::devices()
{
    vx_device dev{};
    dev.size = sizeof(dev);
    dev.obj = &dev;
    dev.devid = "BW";
    // Split for the same reason as above: c is a hex digit and would extend the escape.
    dev.name = "G15 \xc3\xa9" "cran";
    dev.width = 160;
    dev.height = 43;
    dev.depth = 1;
    // The record says noauto, the event says autoSelect, so 1 here must arrive as false.
    dev.noauto = 1;
    vx_callback(app->id, &handle, vx_cb_arrive, &dev);
    drain();
    QCOMPARE(app->types, QList<int>{ int(EventCreateAppDevice::type()) });
    QCOMPARE(app->devid, QByteArray("BW"));
    QCOMPARE(app->devName, QStringLiteral("G15 \u00e9cran"));
    QCOMPARE(app->devWidth, 160);
    QCOMPARE(app->devHeight, 43);
    QCOMPARE(app->devDepth, 1);
    QCOMPARE(app->devAuto, false);

    // The leave names the device by its devid, the one field of the record that the recorder takes
    // from this event.
    vx_callback(app->id, &handle, vx_cb_leave, &dev);
    drain();
    QCOMPARE(app->types.last(), int(EventDestroyAppDevice::type()));
    QCOMPARE(app->devid, QByteArray("BW"));

    // A null record or a null devid does nothing.
    vx_device noId = dev;
    // Everything else in the copy is valid, so the missing devid is the sole reason to ignore it.
    noId.devid = nullptr;
    vx_callback(app->id, &handle, vx_cb_arrive, &noId);
    vx_callback(app->id, &handle, vx_cb_arrive, nullptr);
    vx_callback(app->id, &handle, vx_cb_leave, &noId);
    drain();
    QCOMPARE(app->types.size(), 2);
}

void tst_vxcallback::deviceGeometryRefused_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("accepted");
    // The accepted rows mark the edges: sizes from 1 to 4096, and a depth of 0 is let through. One
    // pixel more, as in the row with 4097, is refused.
    QTest::newRow("1x1x1") << 1 << 1 << 1 << true;
    QTest::newRow("4096x4096x32") << 4096 << 4096 << 32 << true;
    QTest::newRow("depth 0, never selectable") << 320 << 240 << 0 << true;
    QTest::newRow("depth 24") << 320 << 240 << 24 << true;
    QTest::newRow("width 0") << 0 << 43 << 1 << false;
    QTest::newRow("negative height") << 160 << -43 << 1 << false;
    QTest::newRow("width 4097") << 4097 << 43 << 1 << false;
    // Both sides are the largest int. Their product does not fit an int, so each side has to be
    // checked before anything is multiplied.
    QTest::newRow("huge") << 0x7fffffff << 0x7fffffff << 32 << false;
    QTest::newRow("depth 7") << 160 << 43 << 7 << false;
    QTest::newRow("depth -1") << 160 << 43 << -1 << false;
}

void tst_vxcallback::deviceGeometryRefused()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, depth);
    QFETCH(bool, accepted);
    vx_device dev{};
    dev.obj = &dev;
    dev.devid = "Odd";
    dev.name = "Odd";
    dev.width = width;
    dev.height = height;
    dev.depth = depth;
    // Must be set up before the call. QTest also fails the test if the expected message never
    // comes, so a silent refusal is caught too. The row "depth 7" expects "refused: 160x43 pixels,
    // depth 7".
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("LibDevice::arrive(Odd): refused: %1x%2 pixels, depth %3")
                                                          .arg(width).arg(height).arg(depth)));
    vx_callback(app->id, &handle, vx_cb_arrive, &dev);
    drain();
    QCOMPARE(app->types.contains(int(EventCreateAppDevice::type())), accepted);
    vx_callback(app->id, &handle, vx_cb_leave, &dev);
    drain();
}

void tst_vxcallback::input()
{
    // The members go in declaration order, with flags before the value; InputRecorder lists the
    // two the other way round.
    vx_input in{ "BW", "Soft1", 0, VX_RAWINPUT_BUTTON | VX_RAWINPUT_DOWN, 0xFFFF };
    vx_callback(app->id, &handle, vx_cb_input, &in); // no model yet: dropped
    InputRecorder model;
    VxCallback::setRawInputReceiver(&model);
    QCOMPARE(VxCallback::rawInputReceiver(), &model);
    vx_callback(app->id, &handle, vx_cb_input, &in);
    vx_callback(app->id, &handle, vx_cb_input, nullptr);
    drain();
    // One event from three calls. The input sent before a receiver was set is lost, not kept for
    // later, and the null one is ignored.
    QCOMPARE(model.count, 1);
    QCOMPARE(model.lastId, int(app->id));
    QCOMPARE(model.devid, QByteArray("BW"));
    QCOMPARE(model.control, QStringLiteral("Soft1"));
    QCOMPARE(model.item, 0);
    QCOMPARE(model.val, 0xFFFF);
    QCOMPARE(model.flags, 5);
    // Input goes to the receiver alone, past both objects registered under the id.
    QVERIFY(app->types.isEmpty() && lib->types.isEmpty());
    // model is a local and dies before cleanup() runs, so the receiver must be taken back here.
    VxCallback::setRawInputReceiver(nullptr);
}

void tst_vxcallback::logLine()
{
    char text[] = "hello \"there\"";
    // Quotes inside the text are logged with a backslash in front. Four backslashes in the source
    // are two in the expression and match one in the line.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^%1:box \"hello \\\\\"there\\\\\"\"$").arg(int(app->id))));
    vx_callback(app->id, &handle, vx_cb_log, text);
    vx_callback(app->id, &handle, vx_cb_log, nullptr); // nothing
}

void tst_vxcallback::local8bit()
{
    // The locale codec is global to the process, so the old one is kept and put back at the end.
    QTextCodec* saved = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    char shorter[] = "Gr\xc3\xbc\xc3\x9f" "e";
    // The conversion writes into the caller's own buffer. Here the text shrinks from 7 bytes to 5,
    // as two letters go from two bytes to one.
    vx_callback(app->id, &handle, vx_cb_local8bit, shorter);
    QCOMPARE(QByteArray(shorter), QByteArray("Gr\xfc\xdf" "e"));

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-16"));
    // Three bytes with the zero. In UTF-16 the two letters alone need four, so the result cannot
    // fit and the buffer must stay as it was.
    char longer[] = "ab";
    vx_callback(app->id, &handle, vx_cb_local8bit, longer);
    QCOMPARE(QByteArray(longer), QByteArray("ab"));
    vx_callback(app->id, &handle, vx_cb_local8bit, nullptr);
    QTextCodec::setCodecForLocale(saved);
}

void tst_vxcallback::unknownCodes()
{
    // Codes outside the enumeration, passed from C as a plug-in's int would
    // arrive; reading them as the enumeration would be undefined.
    char text[] = "x";
    // A number just past the known codes, a negative one, an arbitrary one and the largest int.
    for (int raw : {14, -1, 99, 0x7fffffff})
        vx_call_with_raw_code(&vx_callback, app->id, &handle, raw, text);
    drain();
    QVERIFY(app->types.isEmpty());
    QVERIFY(lib->types.isEmpty());
    // The parameter is writable, and vx_cb_local8bit does write into it, so an unknown code must
    // be shown to leave it alone.
    QCOMPARE(QByteArray(text), QByteArray("x"));
}

void tst_vxcallback::rateLimiter()
{
    // Every code passes the limiter: the 1001st callback within 400 ms
    // sleeps out the rest of the second.
    int hidden = 1;
    // Even rounds go to the plug-in side and odd ones to the twin. The limiter must count both
    // codes together; separate counts would reach just half the limit.
    for (int i = 0; i < LibObject::rateLimitCount; ++i)
        vx_callback(app->id, &handle, i % 2 ? vx_cb_sethidden : vx_cb_polling, &hidden);
    QVERIFY(sleeps.isEmpty());
    // The clock goes from 1000 to 1400. The next call is over the limit with 600 ms of the second
    // left, and the fake sleep then takes the clock to 2000.
    now += 400;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is out of control, rate limiting it$")));
    vx_callback(app->id, &handle, vx_cb_sethidden, &hidden);
    QCOMPARE(sleeps, QList<int>{ 600 });
    // A fresh window: the next callback runs at once.
    vx_callback(app->id, &handle, vx_cb_sethidden, &hidden);
    QCOMPARE(sleeps.size(), 1);
    drain();
    // Limiting delays callbacks but drops none: the full count and the two extra calls have all
    // been delivered.
    QCOMPARE(app->types.size() + lib->types.size(), LibObject::rateLimitCount + 2);
}

QTEST_MAIN(tst_vxcallback)
#include "tst_vxcallback.moc"
