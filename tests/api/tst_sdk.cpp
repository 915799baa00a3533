// The SDK layer's classes as plug-ins use them: items, devices, callbacks.
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

#include "VX_QtDevice.h"
#include "VX_QtObject.h"
#include "VX_Qt_QString.h"
#include "VX_Qt_int.h"

namespace {

// One callback as it arrived. obj and param are kept as bare addresses, so param may be
// dereferenced only while the item or device whose record it points to is alive.
struct Call {
    int id;
    const void* obj;
    int code;
    void* param;
};
// Global because the callback is a plain function with no context argument of its own. init()
// empties it, so the counts in a test start from zero.
QVector<Call> g_calls;

void recordCallback(int id, const void* obj, vx_callbackcode_t code, void* param)
{
    g_calls.append({ id, obj, int(code), param });
}

} // namespace

class tst_sdk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void intItemSetValue();
    void intItemOtherSettersOnlySignal();
    void intItemHostChange();
    void textItemBuffer();
    void itemListFollowsItems();
    void uninitialisedObjectDropsCallbacks();
    void deviceArriveAndLeave();
    void deviceLeavesOnDestruction();

private:
    // Created in init() for each test. Items and devices built on it are left for it to delete,
    // which is why the tests create them with new and mostly never delete them.
    VX_QtObject* owner = nullptr;
    // A member, so it outlives owner, which keeps the address: init() compares systemState() with
    // &state, not with a copy.
    vx_systemstate_t state{};
};

void tst_sdk::init()
{
    g_calls.clear();
    owner = new VX_QtObject;
    // A null return means success, hence the negation. From here on, callbacks from owner reach
    // recordCallback with id 11, the number the later tests compare.
    QVERIFY(!owner->objectCalltable()->obj_init(owner->handle(), recordCallback, 11, "owner", &state));
    QCOMPARE(owner->id(), 11);
    QCOMPARE(owner->systemState(), &state);
    QCOMPARE(owner->hostName(), QByteArray("owner"));
}

void tst_sdk::cleanup()
{
    // owner is already null after deviceLeavesOnDestruction(), and deleting null does nothing.
    delete owner;
    owner = nullptr;
}

void tst_sdk::intItemSetValue()
{
    VX_Qt_int* ticks = new VX_Qt_int(owner, QStringLiteral("Ticks"), 0, INT_MIN, INT_MAX, VX_FLAG_NOSAVE_DATA);
    QCOMPARE(ticks->record()->type, int(VX_SETUP_INTEGER));
    QCOMPARE(ticks->record()->flags, VX_FLAG_NOSAVE_DATA);
    QCOMPARE(ticks->minimum(), INT_MIN);
    QCOMPARE(ticks->maximum(), INT_MAX);
    QSignalSpy set(ticks, &VX_QtSetupItem::set);

    ticks->setValue(0); // unchanged: no refresh, no signal
    QCOMPARE(set.count(), 0);
    QVERIFY(g_calls.isEmpty());

    ticks->setValue(42);
    QCOMPARE(ticks->value(), 42);
    QCOMPARE(ticks->record()->data.integer, 42);
    QCOMPARE(set.count(), 1);
    // One refresh for one changed value. It carries the id given to obj_init, the owner's handle
    // and the address of the item's live record, not of a copy.
    QCOMPARE(g_calls.size(), 1);
    QCOMPARE(g_calls[0].code, int(vx_cb_setup_refresh));
    QCOMPARE(g_calls[0].id, 11);
    QCOMPARE(g_calls[0].obj, static_cast<const void*>(owner->handle()));
    QCOMPARE(g_calls[0].param, static_cast<void*>(ticks->record()));
}

void tst_sdk::intItemOtherSettersOnlySignal()
{
    VX_Qt_int* item = new VX_Qt_int(owner, QStringLiteral("Rate (ms)"), 1000, 50, 60000);
    QSignalSpy set(item, &VX_QtSetupItem::set);
    // None of these four arguments is an int. Each call still emits set, but the value stays 1000
    // and the host hears nothing.
    item->setValue(true);
    item->setValue(2.5);
    item->setValue(QStringLiteral("7"));
    item->setValue("8");
    QCOMPARE(set.count(), 4);
    QCOMPARE(item->value(), 1000);
    QVERIFY(g_calls.isEmpty());

    item->setup_resize(100); // an integer has no buffer
    // The range must come through the resize request unchanged. Text items keep their buffer size
    // in param too, so this is the place where a stray size would show.
    QCOMPARE(item->record()->param.integer.min, 50);
    QCOMPARE(item->record()->param.integer.max, 60000);
}

void tst_sdk::intItemHostChange()
{
    VX_Qt_int* item = new VX_Qt_int(owner, QStringLiteral("Increment"), 1);
    QStringList order;
    QList<int> values;
    // Both lambdas write into one list, which is what makes the relative order of the two signals
    // visible. They hold references to locals, so the signals have to fire inside
    // obj_setup_change() below, while the lists exist.
    connect(item, &VX_QtSetupItem::change, this, [&](int v) {
        order << QStringLiteral("change");
        values << v;
    });
    connect(item, &VX_QtSetupItem::changed, this, [&] { order << QStringLiteral("changed"); });

    item->record()->data.integer = -5; // the host writes the record
    owner->objectCalltable()->obj_setup_change(owner->handle(), item->record());
    QCOMPARE(order, QStringList({ QStringLiteral("change"), QStringLiteral("changed") }));
    QCOMPARE(values, QList<int>({ -5 }));
    QCOMPARE(item->value(), -5);
    // A change that came from the host is not reported back to it as a refresh.
    QVERIFY(g_calls.isEmpty());
}

void tst_sdk::textItemBuffer()
{
    VX_Qt_QString* text = new VX_Qt_QString(owner, QStringLiteral("Output"), QString(), VX_FLAG_NOSAVE_DATA | VX_FLAG_NOSUBSCRIBE);
    vx_setup_item_t* rec = text->record();
    QCOMPARE(rec->type, int(VX_SETUP_TEXT));
    QVERIFY(rec->data.text);
    // The size counts the terminating zero, so an empty text has a buffer of 1 byte, not a null
    // pointer and size 0.
    QCOMPARE(rec->param.size, 1u);
    QCOMPARE(rec->data.text[0], '\0');

    QSignalSpy set(text, &VX_QtSetupItem::set);
    // Ten characters but 14 bytes in UTF-8: the two umlaut letters take 2 bytes each and the dash
    // 3. With the terminator, param.size has to become 15.
    const QString value = QStringLiteral("Gr\u00fc\u00dfe \u2013 ok");
    text->setValue(value);
    QCOMPARE(set.count(), 1);
    QCOMPARE(g_calls.size(), 1);
    QCOMPARE(QByteArray(rec->data.text), value.toUtf8());
    QCOMPARE(rec->param.size, unsigned(value.toUtf8().size() + 1));
    // Setting the same text again is no change, so the signal count stays at 1.
    text->setValue(value);
    QCOMPARE(set.count(), 1);

    // The host asks for room, writes a longer text and reports the change.
    owner->objectCalltable()->obj_setup_resize(owner->handle(), rec, 40);
    QCOMPARE(rec->param.size, 40u);
    // Growing the buffer may move it, but the text in it must survive.
    QCOMPARE(QByteArray(rec->data.text), value.toUtf8());
    // 32 characters, 34 bytes in UTF-8. With its zero that is 35 bytes, too long for the earlier
    // 15-byte buffer but within the 40 just asked for.
    const QByteArray written = QStringLiteral("\u00e9t\u00e9 und Winter, dreissig Zeichen").toUtf8();
    QVERIFY(written.size() < 40);
    // The extra byte is the terminating zero, which QByteArray keeps behind its data. Without it
    // the item would read on into the old text.
    std::memcpy(rec->data.text, written.constData(), size_t(written.size()) + 1);
    QSignalSpy changed(text, &VX_QtSetupItem::changed);
    owner->objectCalltable()->obj_setup_change(owner->handle(), rec);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(text->value(), QString::fromUtf8(written));

    // A smaller request never shrinks the buffer the host may be using.
    owner->objectCalltable()->obj_setup_resize(owner->handle(), rec, 4);
    QCOMPARE(rec->param.size, 40u);
}

void tst_sdk::itemListFollowsItems()
{
    vx_object_calltable* t = owner->objectCalltable();
    // Without items the table returns null, not a list that holds just the end marker.
    QCOMPARE(t->obj_setup_data(owner->handle()), static_cast<vx_setup_item_t**>(nullptr));
    VX_Qt_int* a = new VX_Qt_int(owner, QStringLiteral("A"));
    VX_Qt_QString* b = new VX_Qt_QString(owner, QStringLiteral("B"));
    b->setHelp(QStringLiteral("<p>help</p>"));
    b->setFlag(VX_FLAG_HIDDEN, true);
    b->setPublish(QStringLiteral("/x/y"));
    // The list follows the order of creation and ends with a null pointer, the host's sign to
    // stop. The setters above show up here because they write into the item's record.
    vx_setup_item_t** list = t->obj_setup_data(owner->handle());
    QVERIFY(list);
    QCOMPARE(list[0], a->record());
    QCOMPARE(list[1], b->record());
    QCOMPARE(list[2], static_cast<vx_setup_item_t*>(nullptr));
    QCOMPARE(QByteArray(list[1]->help), QByteArray("<p>help</p>"));
    QCOMPARE(QByteArray(list[1]->publish), QByteArray("/x/y"));
    QCOMPARE(list[1]->flags, VX_FLAG_HIDDEN);
    b->setFlag(VX_FLAG_HIDDEN, false);
    QCOMPARE(b->flags(), 0);

    delete a;
    // Fetched again because the deleted item's record must not be reached through a list taken
    // earlier.
    list = t->obj_setup_data(owner->handle());
    QCOMPARE(list[0], b->record());
    QCOMPARE(list[1], static_cast<vx_setup_item_t*>(nullptr));

    // Input reaches the matching item only.
    VX_QtSetupItem* input = new VX_QtSetupItem(owner, QStringLiteral("Key"), VX_SETUP_INPUTSTATE);
    QSignalSpy change(input, &VX_QtSetupItem::change);
    t->obj_setup_input(owner->handle(), input->record(), VX_RAWINPUT_BUTTON | VX_RAWINPUT_DOWN, 0xFFFF);
    QCOMPARE(change.count(), 1);
    QCOMPARE(change.at(0).at(0).toInt(), 0xFFFF);
    QCOMPARE(input->record()->data.integer, 0xFFFF);
    // A record that belongs to no item of this owner. The input sent for it must be ignored, so
    // the count stays at 1.
    vx_setup_item_t stranger{};
    t->obj_setup_input(owner->handle(), &stranger, 0, 1);
    QCOMPARE(change.count(), 1);
}

void tst_sdk::uninitialisedObjectDropsCallbacks()
{
    // obj_init is never called on this object, so it has no host function to call.
    VX_QtObject fresh;
    VX_Qt_int* item = new VX_Qt_int(&fresh, QStringLiteral("N"));
    item->setValue(3); // a refresh before obj_init has nowhere to go
    fresh.callback(vx_cb_render);
    QVERIFY(g_calls.isEmpty());
    // The value is stored although nobody could be told about it.
    QCOMPARE(item->value(), 3);
}

void tst_sdk::deviceArriveAndLeave()
{
    VX_QtDevice* dev = new VX_QtDevice(owner);
    dev->setDevid(QStringLiteral("BW"));
    dev->setObjectName(QStringLiteral("G15 \u00e9cran"));
    dev->width = 160;
    dev->height = 43;
    dev->depth = 1;
    dev->setButtonName(0, QStringLiteral("Soft1"));
    dev->arrive();
    // The device is announced through its owner: id 11 and the owner's handle, with the device's
    // record as the parameter.
    QCOMPARE(g_calls.size(), 1);
    QCOMPARE(g_calls[0].code, int(vx_cb_arrive));
    QCOMPARE(g_calls[0].id, 11);
    QCOMPARE(g_calls[0].obj, static_cast<const void*>(owner->handle()));
    vx_device* rec = static_cast<vx_device*>(g_calls[0].param);
    QCOMPARE(rec, dev->deviceRecord());
    QCOMPARE(rec->size, int(sizeof(vx_device)));
    QCOMPARE(rec->obj, dev->handle());
    QCOMPARE(QByteArray(rec->devid), QByteArray("BW"));
    QCOMPARE(QString::fromUtf8(rec->name), QStringLiteral("G15 \u00e9cran"));
    QCOMPARE(rec->width, 160);
    QCOMPARE(rec->height, 43);
    QCOMPARE(rec->depth, 1);
    QCOMPARE(rec->noauto, 0);
    QCOMPARE(QByteArray(rec->buttons[0]), QByteArray("Soft1"));
    // Buttons without a name stay null in the record.
    QCOMPARE(rec->buttons[1], static_cast<const char*>(nullptr));
    QVERIFY(rec->device_table.obj_open && rec->device_table.obj_render_qimage && rec->device_table.obj_close);
    QCOMPARE(rec->device_table.obj_open(rec->obj), static_cast<const char*>(nullptr));

    // The device object is initialised through the record's own table.
    QVERIFY(!rec->object_table.obj_init(rec->obj, recordCallback, 12, "dev", &state));
    // The device now has id 12 of its own beside the owner's 11, and its own callbacks go out
    // under 12 with its own handle.
    QCOMPARE(dev->id(), 12);
    dev->callback(vx_cb_render);
    QCOMPARE(g_calls.last().id, 12);
    QCOMPARE(g_calls.last().obj, static_cast<const void*>(dev->handle()));

    dev->arrive(); // already announced
    QCOMPARE(g_calls.size(), 2);
    dev->leave();
    QCOMPARE(g_calls.size(), 3);
    QCOMPARE(g_calls.last().code, int(vx_cb_leave));
    // Leaving is reported as arriving was, under the owner's id 11 and not the device's 12, with
    // the same record address, so the host can match the two.
    QCOMPARE(g_calls.last().id, 11);
    QCOMPARE(g_calls.last().param, static_cast<void*>(rec));
    delete dev; // already gone: no second leave
    QCOMPARE(g_calls.size(), 3);
}

void tst_sdk::deviceLeavesOnDestruction()
{
    VX_QtDevice* dev = new VX_QtDevice(owner);
    dev->setDevid(QStringLiteral("QVGA"));
    dev->arrive();
    QCOMPARE(g_calls.size(), 1);
    delete owner; // children go with their plug-in object, and say so
    // cleanup() deletes owner as well, so the pointer has to be null by then.
    owner = nullptr;
    QCOMPARE(g_calls.size(), 2);
    QCOMPARE(g_calls[1].code, int(vx_cb_leave));
    // The leave still carries id 11, so the owner's id and callback must remain usable while its
    // children are being destroyed.
    QCOMPARE(g_calls[1].id, 11);
}

QTEST_MAIN(tst_sdk)
#include "tst_sdk.moc"
