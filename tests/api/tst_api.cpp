// The plug-in interface records and the entry frame of a real built plug-in.
#include <QImage>
#include <QLibrary>
#include <QtTest>

#include <cstddef>
#include <cstring>

#include "vx_api5plugin.h"

// Field order with the natural x86-64 layout; every size word is sizeof.
static_assert(offsetof(vx_object_calltable, size) == 0, "");
// These checks run at compile time, so a moved field stops the build before any test starts. The
// size word is followed by padding up to 8, then come nine 8-byte pointers: the last starts at 72
// and ends at 80, the size of the table.
static_assert(offsetof(vx_object_calltable, obj_init) == 8, "");
static_assert(offsetof(vx_object_calltable, obj_setup_data) == 16, "");
static_assert(offsetof(vx_object_calltable, obj_setup_resize) == 24, "");
static_assert(offsetof(vx_object_calltable, obj_setup_change) == 32, "");
static_assert(offsetof(vx_object_calltable, obj_setup_input) == 40, "");
static_assert(offsetof(vx_object_calltable, obj_polling) == 48, "");
static_assert(offsetof(vx_object_calltable, obj_notify) == 56, "");
static_assert(offsetof(vx_object_calltable, obj_class_list) == 64, "");
static_assert(offsetof(vx_object_calltable, obj_term) == 72, "");
static_assert(sizeof(vx_object_calltable) == 80, "");

// Seven pointers follow the padded size word: 8 + 7 * 8 = 64.
static_assert(offsetof(vx_instance_calltable, obj_new) == 8, "");
static_assert(offsetof(vx_instance_calltable, obj_prerender) == 16, "");
static_assert(offsetof(vx_instance_calltable, obj_width) == 24, "");
static_assert(offsetof(vx_instance_calltable, obj_height) == 32, "");
static_assert(offsetof(vx_instance_calltable, obj_render_blob) == 40, "");
static_assert(offsetof(vx_instance_calltable, obj_render_qimage) == 48, "");
static_assert(offsetof(vx_instance_calltable, obj_delete) == 56, "");
static_assert(sizeof(vx_instance_calltable) == 64, "");

// Both tables are embedded by value, not pointed to: 40 + 80 = 120 and 120 + 64 = 184. A function
// added to either table therefore changes the size of vx_class too.
static_assert(offsetof(vx_class, path) == 8, "");
static_assert(offsetof(vx_class, id) == 16, "");
static_assert(offsetof(vx_class, name) == 24, "");
static_assert(offsetof(vx_class, width) == 32, "");
static_assert(offsetof(vx_class, height) == 36, "");
static_assert(offsetof(vx_class, object_table) == 40, "");
static_assert(offsetof(vx_class, instance_table) == 120, "");
static_assert(sizeof(vx_class) == 184, "");

static_assert(offsetof(vx_blob, len) == 0, "");
static_assert(offsetof(vx_blob, sign) == 4, "");
static_assert(offsetof(vx_blob, data) == 8, "");

static_assert(offsetof(vx_device_calltable, obj_open) == 8, "");
static_assert(offsetof(vx_device_calltable, obj_render_qimage) == 16, "");
static_assert(offsetof(vx_device_calltable, obj_render_argb32) == 24, "");
static_assert(offsetof(vx_device_calltable, obj_render_mono) == 32, "");
static_assert(offsetof(vx_device_calltable, obj_get_backlight) == 40, "");
static_assert(offsetof(vx_device_calltable, obj_set_backlight) == 48, "");
static_assert(offsetof(vx_device_calltable, obj_close) == 56, "");
static_assert(sizeof(vx_device_calltable) == 64, "");

// The gap from 48 to 304 leaves 256 bytes for buttons. The two tables are embedded here as well:
// 312 + 80 = 392 and 392 + 64 = 456, so this record also grows with them.
static_assert(offsetof(vx_device, size) == 0, "");
static_assert(offsetof(vx_device, obj) == 8, "");
static_assert(offsetof(vx_device, devid) == 16, "");
static_assert(offsetof(vx_device, name) == 24, "");
static_assert(offsetof(vx_device, width) == 32, "");
static_assert(offsetof(vx_device, height) == 36, "");
static_assert(offsetof(vx_device, depth) == 40, "");
static_assert(offsetof(vx_device, noauto) == 44, "");
static_assert(offsetof(vx_device, buttons) == 48, "");
static_assert(offsetof(vx_device, reserved) == 304, "");
static_assert(offsetof(vx_device, object_table) == 312, "");
static_assert(offsetof(vx_device, device_table) == 392, "");
static_assert(sizeof(vx_device) == 456, "");

// param takes the 16 bytes from 24 to 40. link is a buffer inside the record, so its 256 bytes
// count in full: 64 + 256 = 320.
static_assert(offsetof(vx_setup_item_t, name) == 0, "");
static_assert(offsetof(vx_setup_item_t, help) == 8, "");
static_assert(offsetof(vx_setup_item_t, type) == 16, "");
static_assert(offsetof(vx_setup_item_t, flags) == 20, "");
static_assert(offsetof(vx_setup_item_t, param) == 24, "");
static_assert(offsetof(vx_setup_item_t, data) == 40, "");
static_assert(offsetof(vx_setup_item_t, mime) == 48, "");
static_assert(offsetof(vx_setup_item_t, publish) == 56, "");
static_assert(offsetof(vx_setup_item_t, link) == 64, "");
static_assert(sizeof(vx_setup_item_t::link) == 256, "");
static_assert(sizeof(vx_setup_item_t) == 320, "");

static_assert(offsetof(vx_input, devid) == 0, "");
static_assert(offsetof(vx_input, control) == 8, "");
static_assert(offsetof(vx_input, item) == 16, "");
static_assert(offsetof(vx_input, flags) == 20, "");
static_assert(offsetof(vx_input, value) == 24, "");
static_assert(sizeof(vx_input) == 32, "");

static_assert(offsetof(vx_cpudata, when) == 0 && offsetof(vx_cpudata, idle) == 8 && offsetof(vx_cpudata, work) == 16, "");
static_assert(sizeof(vx_cpudata) == 24, "");
static_assert(offsetof(vx_memdata, tot_phys) == 0 && offsetof(vx_memdata, tot_page) == 8, "");
static_assert(offsetof(vx_memdata, free_phys) == 16 && offsetof(vx_memdata, free_page) == 24, "");
static_assert(sizeof(vx_memdata) == 32, "");
static_assert(offsetof(vx_netdata, source) == 0 && offsetof(vx_netdata, when) == 8, "");
static_assert(offsetof(vx_netdata, bytes_in) == 16 && offsetof(vx_netdata, bytes_out) == 24, "");
static_assert(sizeof(vx_netdata) == 32, "");

// The data records sit inside this one: net_data at 0x30 plus 32 bytes gives 0x50, and mem_data
// plus 32 gives 0x70. The last int starts at 0xB4 and ends at 184, so there is no padding at the
// tail.
static_assert(offsetof(vx_systemstate_t, size) == 0x00, "");
static_assert(offsetof(vx_systemstate_t, dev_width) == 0x04, "");
static_assert(offsetof(vx_systemstate_t, dev_height) == 0x08, "");
static_assert(offsetof(vx_systemstate_t, dev_depth) == 0x0C, "");
static_assert(offsetof(vx_systemstate_t, dev_fps) == 0x10, "");
static_assert(offsetof(vx_systemstate_t, run_time) == 0x14, "");
static_assert(offsetof(vx_systemstate_t, reserved1) == 0x18, "");
static_assert(offsetof(vx_systemstate_t, net_max_in) == 0x1C, "");
static_assert(offsetof(vx_systemstate_t, net_max_out) == 0x20, "");
static_assert(offsetof(vx_systemstate_t, net_cur_in) == 0x24, "");
static_assert(offsetof(vx_systemstate_t, net_cur_out) == 0x28, "");
static_assert(offsetof(vx_systemstate_t, reserved2) == 0x2C, "");
static_assert(offsetof(vx_systemstate_t, net_data) == 0x30, "");
static_assert(offsetof(vx_systemstate_t, mem_data) == 0x50, "");
static_assert(offsetof(vx_systemstate_t, cpu_count) == 0x70, "");
static_assert(offsetof(vx_systemstate_t, cpu_load) == 0x74, "");
static_assert(offsetof(vx_systemstate_t, cpu_self_now) == 0x78, "");
static_assert(offsetof(vx_systemstate_t, cpu_self_avg) == 0x7C, "");
static_assert(offsetof(vx_systemstate_t, cpu_cores) == 0x80, "");
static_assert(offsetof(vx_systemstate_t, dir_binaries) == 0x88, "");
static_assert(offsetof(vx_systemstate_t, dir_plugins) == 0x90, "");
static_assert(offsetof(vx_systemstate_t, dir_data) == 0x98, "");
static_assert(offsetof(vx_systemstate_t, dir_layout) == 0xA0, "");
static_assert(offsetof(vx_systemstate_t, layout_file) == 0xA8, "");
static_assert(offsetof(vx_systemstate_t, render_rate) == 0xB0, "");
static_assert(offsetof(vx_systemstate_t, reserved3) == 0xB4, "");
static_assert(sizeof(vx_systemstate_t) == 184, "");

// Host and plug-in exchange these codes as plain numbers, so inserting one in the middle would
// shift the meaning of those after it.
static_assert(vx_cb_unload == 0 && vx_cb_setup_refresh == 1 && vx_cb_setup_rebuild == 2 && vx_cb_log == 3, "");
static_assert(vx_cb_polling == 4 && vx_cb_notify == 5 && vx_cb_class_refresh == 6 && vx_cb_render == 7, "");
static_assert(vx_cb_sethidden == 8 && vx_cb_arrive == 9 && vx_cb_leave == 10 && vx_cb_input == 11, "");
static_assert(vx_cb_load_layout == 12 && vx_cb_local8bit == 13, "");
static_assert(VX_SETUP_INTEGER == 1 && VX_SETUP_TEXT == 8 && VX_SETUP_HTML == 18 && VX_SETUP_LAST == 19, "");

namespace {

// One callback as the host would receive it, kept so that a test can compare every argument.
struct Call {
    int id;
    const void* obj;
    int code;
    void* param;
};
// Global because the callback is a plain function and has no test object to write to.
QVector<Call> g_calls;

void recordCallback(int id, const void* obj, vx_callbackcode_t code, void* param)
{
    g_calls.append({ id, obj, int(code), param });
}

// The directory is a string literal set by the build, joined to the file name at compile time.
QString pluginPath()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so");
}

} // namespace

// Plays the host's part against a built plug-in: each test loads the library, resolves its
// exports, drives the objects through their tables and unloads it again.
class tst_api : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function, so the call counts below start from zero.
    void init() { g_calls.clear(); }
    void entryFrameOfBuiltPlugin();
    void libraryObjectThroughTable();
    void classListAndInstance();

private:
    struct Exports {
        vx_create_t create = nullptr;
        vx_get_object_calltable_t table = nullptr;
        vx_destroy_t destroy = nullptr;
    };
    bool resolve(QLibrary& lib, Exports& e);
    vx_systemstate_t state_{};
};

bool tst_api::resolve(QLibrary& lib, Exports& e)
{
    lib.setFileName(pluginPath());
    // The loader's own message is printed because the caller only sees false, which would not tell
    // a missing file from an unresolved symbol.
    if (!lib.load()) {
        qWarning() << lib.errorString();
        return false;
    }
    e.create = reinterpret_cast<vx_create_t>(lib.resolve("vx_create"));
    e.table = reinterpret_cast<vx_get_object_calltable_t>(lib.resolve("vx_get_object_calltable"));
    e.destroy = reinterpret_cast<vx_destroy_t>(lib.resolve("vx_destroy"));
    // A missing export resolves to null, so one absent name is enough to fail here, before
    // anything is called through it.
    return e.create && e.table && e.destroy;
}

void tst_api::entryFrameOfBuiltPlugin()
{
    // Makes sure the plug-in under test does not come from the program's own output directory.
    QVERIFY(!pluginPath().contains(QLatin1String(VX_BIN_DIR "/")));
    QLibrary lib;
    Exports e;
    QVERIFY(resolve(lib, e));
    // A null object is answered with a null table.
    QCOMPARE(e.table(nullptr), static_cast<vx_object_calltable*>(nullptr));
    e.destroy(nullptr); // only clears the instance pointer

    void* obj = e.create(recordCallback, this);
    QVERIFY(obj);
    vx_object_calltable* t = e.table(obj);
    QVERIFY(t);
    // The size word lets a host tell which table layout it was given, so it has to match the full
    // struct.
    QCOMPARE(t->size, int(sizeof(vx_object_calltable)));
    QVERIFY(t->obj_init && t->obj_setup_data && t->obj_setup_resize && t->obj_setup_change);
    QVERIFY(t->obj_setup_input && t->obj_polling && t->obj_notify && t->obj_class_list && t->obj_term);
    QVERIFY(g_calls.isEmpty()); // vx_create ignores the callback
    e.destroy(obj);
    QVERIFY(lib.unload());
}

void tst_api::libraryObjectThroughTable()
{
    QLibrary lib;
    Exports e;
    QVERIFY(resolve(lib, e));
    // Creation works without a callback or context, as the real callback comes with obj_init.
    void* obj = e.create(nullptr, nullptr);
    vx_object_calltable* t = e.table(obj);

    // Nothing reaches the host before obj_init hands over the callback.
    QCOMPARE(t->obj_notify(obj, VX_NOTE_SECOND, nullptr), VX_NOTE_SECOND);
    QVERIFY(g_calls.isEmpty());

    state_.size = sizeof(state_);
    // A null return means success; otherwise it would be an error text. The 7 is the id that must
    // come back in each callback.
    QCOMPARE(t->obj_init(obj, recordCallback, 7, "TestPlugin", &state_), static_cast<const char*>(nullptr));

    vx_setup_item_t** items = t->obj_setup_data(obj);
    QVERIFY(items);
    QVERIFY(items[0] && items[1]);
    // The item list ends with a null pointer, so this also proves that there are exactly two
    // items.
    QCOMPARE(items[2], static_cast<vx_setup_item_t*>(nullptr));
    vx_setup_item_t* counter = items[0];
    vx_setup_item_t* message = items[1];
    QCOMPARE(QByteArray(counter->name), QByteArray("Counter"));
    QCOMPARE(counter->type, int(VX_SETUP_INTEGER));
    QCOMPARE(counter->param.integer.min, 0);
    QCOMPARE(counter->param.integer.max, 1000);
    QCOMPARE(counter->data.integer, 0);
    QVERIFY(QByteArray(counter->help).contains("<p>"));
    QCOMPARE(QByteArray(message->name), QByteArray("Message"));
    QCOMPARE(message->type, int(VX_SETUP_TEXT));
    QCOMPARE(QByteArray(message->data.text), QByteArray("hello"));
    // The size counts the closing zero: five letters of "hello" plus one.
    QCOMPARE(message->param.size, 6u);

    // A second's notification raises the counter, which asks the host to
    // read the item again with the object's own id and handle.
    QCOMPARE(t->obj_notify(obj, VX_NOTE_SECOND, nullptr), VX_NOTE_SECOND);
    QCOMPARE(counter->data.integer, 1);
    QCOMPARE(g_calls.size(), 1);
    QCOMPARE(g_calls[0].id, 7);
    QCOMPARE(g_calls[0].obj, static_cast<const void*>(obj));
    QCOMPARE(g_calls[0].code, int(vx_cb_setup_refresh));
    QCOMPARE(g_calls[0].param, static_cast<void*>(counter));
    // A note other than the second's must leave the counter alone, so no further callback is
    // recorded.
    t->obj_notify(obj, 0, nullptr);
    QCOMPARE(g_calls.size(), 1);

    // The host enlarges a text buffer and writes into it.
    t->obj_setup_resize(obj, message, 64);
    // Growing the buffer must keep its text; the host relies on the new size when it writes.
    QCOMPARE(message->param.size, 64u);
    QCOMPARE(QByteArray(message->data.text), QByteArray("hello"));
    // Written as UTF-8 bytes: seven plus the closing zero, well within 64. The final e is a
    // separate literal because the hex escape before it would otherwise swallow it as another
    // digit.
    std::strcpy(message->data.text, "Gr\xc3\xbc\xc3\x9f" "e");
    t->obj_setup_change(obj, message);
    QCOMPARE(g_calls.size(), 1); // a host change is not echoed

    // Zero is also what the Ticker returns while it has nothing to poll.
    QCOMPARE(t->obj_polling(obj), 0);
    // The order matters: obj_term and destroy run code inside the library, so it can be unloaded
    // only after both.
    t->obj_term(obj);
    e.destroy(obj);
    QVERIFY(lib.unload());
}

void tst_api::classListAndInstance()
{
    QLibrary lib;
    Exports e;
    QVERIFY(resolve(lib, e));
    void* obj = e.create(nullptr, nullptr);
    vx_object_calltable* t = e.table(obj);
    QVERIFY(!t->obj_init(obj, recordCallback, 3, "TestPlugin", &state_));

    const vx_class* const* list = t->obj_class_list(obj);
    QVERIFY(list);
    QVERIFY(list[0]);
    // The class list is closed by a null too, so the plug-in offers exactly one class.
    QCOMPARE(list[1], static_cast<const vx_class*>(nullptr));
    const vx_class* cls = list[0];
    QCOMPARE(cls->size, int(sizeof(vx_class)));
    QCOMPARE(QByteArray(cls->path), QByteArray("Test/Boxes"));
    QCOMPARE(QByteArray(cls->id), QByteArray("TestBox"));
    QCOMPARE(QByteArray(cls->name), QByteArray("Test Box"));
    QCOMPARE(cls->width, 32);
    QCOMPARE(cls->height, 16);
    QCOMPARE(cls->object_table.size, int(sizeof(vx_object_calltable)));
    QCOMPARE(cls->instance_table.size, int(sizeof(vx_instance_calltable)));
    const vx_instance_calltable& it = cls->instance_table;
    QVERIFY(it.obj_new && it.obj_prerender && it.obj_width && it.obj_height);
    QVERIFY(it.obj_render_blob && it.obj_render_qimage && it.obj_delete);

    // obj_new is given the class record itself and returns an object of its own, distinct from the
    // library object.
    void* inst = it.obj_new(cls);
    QVERIFY(inst);
    QVERIFY(inst != obj);
    const vx_object_calltable& ot = cls->object_table;
    // An instance is initialised through the class's object table, with its own id and name,
    // before its items are read or it is drawn.
    QVERIFY(!ot.obj_init(inst, recordCallback, 4, "Test Box [1]", &state_));
    vx_setup_item_t** items = ot.obj_setup_data(inst);
    QVERIFY(items && items[0] && !items[1]);
    QCOMPARE(QByteArray(items[0]->name), QByteArray("Color"));

    it.obj_prerender(inst);
    // For a height of 10 the width is 20, the same 2 to 1 proportion as the 32 by 16 of the class.
    // The height query answers -1 instead of a size.
    QCOMPARE(it.obj_width(inst, 10), 20);
    QCOMPARE(it.obj_height(inst, 10), -1);
    // No blob is offered, so the picture comes from obj_render_qimage.
    QCOMPARE(it.obj_render_blob(inst, 20, 10), static_cast<const vx_blob*>(nullptr));
    QImage* image = it.obj_render_qimage(inst, 20, 10);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(20, 10));
    // The top byte ff is full opacity; the rest is the fill colour, sampled at an inner pixel.
    QCOMPARE(image->pixel(5, 5), QRgb(0xff336699u));
    // An empty area gives null, not an empty image.
    QCOMPARE(it.obj_render_qimage(inst, 0, 10), static_cast<QImage*>(nullptr));

    // An unknown record is not this library's class: no instance.
    vx_class other = *cls;
    // The copy holds the same contents at another address, so the record must be recognised by its
    // pointer and not by its id text.
    QCOMPARE(it.obj_new(&other), static_cast<void*>(nullptr));

    // Taken down in reverse: the instance is terminated and deleted before the library object, and
    // the library is unloaded last.
    ot.obj_term(inst);
    it.obj_delete(inst);
    t->obj_term(obj);
    e.destroy(obj);
    QVERIFY(lib.unload());
}

// Supplies main(). The moc output is included below it because the Q_OBJECT class is declared in
// this source and not in a header.
QTEST_MAIN(tst_api)
#include "tst_api.moc"
