/*
 * Drives AppObject from both ends on one thread: events are posted to its id as the plug-in side
 * would send them, and a TwinRecorder on the same id lists what comes back. Delivery goes through
 * the event queue, so results are checked after pumpEvents(). The handshake tested here runs in a
 * fixed order: a request, EventObjectCreated, one EventSetupItem per declared item,
 * EventSetupItemEnum to close the list, and EventSetupComplete to confirm it. Items added
 * beforehand with restored() stand for stored settings, and setupItems shows how the two sources
 * merge.
 */
#include <QSignalSpy>
#include <QtTest>

#include "AppSetupItem.h"
#include "MessageLog.h"
#include "TestTwins.h"

namespace {

// Builds the record a plug-in would send. The link, publish and mime fields stay unset, so a test
// that needs them fills them in after the call.
LibSetupItem record(const QString& name, int type, const QVariant& value, int flags = 0)
{
    LibSetupItem r;
    r.name = name;
    r.type = type;
    r.value = value;
    r.flags = flags;
    return r;
}

} // namespace

class tst_AppObject : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can only record an argument whose type is registered by name, so this runs before
    // the tests that build a spy.
    void initTestCase() { qRegisterMetaType<const AppSetupItem*>("const AppSetupItem*"); }
    void nameAndPath();
    void requestBeforeTwinExists();
    void requestAfterTwinExists();
    void handshakeMergesInPluginOrder();
    void refreshBeforeAndAfterSetup();
    void reEnumerationKeepsStoredItems();
    void rawInputForwarding();
    void termTellsTwinAndUnregisters();
};

// A slash in a name becomes a dash, so "a/b" is stored as "a-b". An object without a parent and
// one below a plain QObject both report "/" as their path.
void tst_AppObject::nameAndPath()
{
    AppObject root;
    root.setObjectName(QStringLiteral("a/b"));
    QCOMPARE(root.objectName(), QStringLiteral("a-b"));
    QCOMPARE(root.path(), QStringLiteral("/"));
    QObject plain;
    AppObject child(&plain);
    QCOMPARE(child.path(), QStringLiteral("/"));
    // Ids are positive and rise in order of construction, here root before child.
    QVERIFY(root.id > 0);
    QVERIFY(child.id > root.id);
}

// A request that comes too early must not get lost: setupWanted remembers it until
// EventObjectCreated arrives, and only then is EventSetupItemEnum sent.
void tst_AppObject::requestBeforeTwinExists()
{
    AppObject app;
    app.setObjectName(QStringLiteral("Early"));
    app.init();
    TwinRecorder twin(app.id);

    // The recorder is already listening, but the object has not been told so. An empty list after
    // pumping shows that it waits for the event and not for the registration.
    app.requestSetupItems();
    QVERIFY(app.setupWanted);
    pumpEvents();
    QVERIFY(twin.names.isEmpty());

    app.id.postAppEvent(new EventObjectCreated(app.id));
    pumpEvents();
    QVERIFY(app.twinCreated);
    QCOMPARE(twin.names, QStringList{"EventSetupItemEnum"});
    app.term();
}

// The opposite order: EventObjectCreated by itself sends nothing, and the later request goes out
// without waiting for another event.
void tst_AppObject::requestAfterTwinExists()
{
    AppObject app;
    app.init();
    TwinRecorder twin(app.id);
    app.id.postAppEvent(new EventObjectCreated(app.id));
    pumpEvents();
    QVERIFY(app.twinCreated);
    QVERIFY(twin.names.isEmpty()); // nobody asked yet

    app.requestSetupItems();
    QCOMPARE(twin.names, QStringList()); // posted, not yet delivered
    pumpEvents();
    QCOMPARE(twin.names, QStringList{"EventSetupItemEnum"});
    app.term();
}

// Follows a whole handshake with four stored items, A to D, and a plug-in that declares C, X and
// A. The stored ones cover the cases of a kept value, an unused item and an invalid type.
void tst_AppObject::handshakeMergesInPluginOrder()
{
    MessageLog log;
    AppObject app;
    app.setObjectName(QStringLiteral("Obj"));
    app.init();
    TwinRecorder twin(app.id);

    // Stored before the plug-in declared anything.
    restored(&app, QStringLiteral("A"), VX_SETUP_INTEGER, 11);
    restored(&app, QStringLiteral("B"), VX_SETUP_TEXT, QStringLiteral("kept"));
    // The pointer is kept to show that merging updates this same object and does not replace it.
    AppSetupItem* c = restored(&app, QStringLiteral("C"), VX_SETUP_TEXT, QStringLiteral("stored C"));
    restored(&app, QStringLiteral("D"), VX_SETUP_NONE, QVariant());

    app.requestSetupItems();
    app.id.postAppEvent(new EventObjectCreated(app.id));
    pumpEvents();
    QCOMPARE(twin.names, QStringList{"EventSetupItemEnum"});
    // Clears the recording, so the next comparison covers only what the declared items cause.
    twin.forget();

    // The plug-in enumerates C, X, A.
    app.id.postAppEvent(new EventSetupItem(record("C", VX_SETUP_TEXT, QStringLiteral("plugin C"))));
    LibSetupItem x = record("X", VX_SETUP_TEXT, QStringLiteral("plugin X"), VX_FLAG_NOSAVE_DATA);
    app.id.postAppEvent(new EventSetupItem(x));
    // Differs from the stored A in value, 3 against 11, and brings its own link and publish path.
    // The value should come from storage and the links from the plug-in.
    LibSetupItem a = record("A", VX_SETUP_INTEGER, 3, VX_FLAG_NOSAVE_LINK);
    a.link = QStringLiteral("Cpu/Load");
    a.publish = QStringLiteral("Obj/Exported");
    app.id.postAppEvent(new EventSetupItem(a));
    pumpEvents();
    // The order is as if each declared item were moved or added to the end: A B C D becomes A B D
    // C, then A B D C X, then B D C X A. Undeclared items collect at the front.
    QCOMPARE(namesOf(app.setupItems), QStringList({"B", "D", "C", "X", "A"}));
    QVERIFY(twin.names.isEmpty());

    // Closing the list triggers the replies: one refresh per declared item in declared order, then
    // EventSetupComplete. B and D get no refresh, only the log lines checked below.
    app.id.postAppEvent(new EventSetupItemEnum());
    pumpEvents();
    QCOMPARE(twin.names, QStringList({"EventSetupItemRefresh", "EventSetupItemRefresh", "EventSetupItemRefresh",
                                      "EventSetupComplete"}));
    QCOMPARE(twin.refreshes.size(), 3);
    // C: the stored value goes back to the plug-in.
    QCOMPARE(twin.refreshes.at(0).name, QStringLiteral("C"));
    QCOMPARE(twin.refreshes.at(0).value, QVariant(QStringLiteral("stored C")));
    QCOMPARE(c->value, QVariant(QStringLiteral("stored C")));
    // X: no value is sent for an item whose value is not saved.
    QCOMPARE(twin.refreshes.at(1).name, QStringLiteral("X"));
    QVERIFY(!twin.refreshes.at(1).value.isValid());
    // A: its links are the plug-in's; the record leaves them alone.
    QCOMPARE(twin.refreshes.at(2).name, QStringLiteral("A"));
    QCOMPARE(twin.refreshes.at(2).value, QVariant(11));
    QVERIFY(twin.refreshes.at(2).link.isNull());
    QVERIFY(twin.refreshes.at(2).publish.isNull());
    QCOMPARE(app.setupItems.last()->subscribePath, QStringLiteral("Cpu/Load"));

    QCOMPARE(log.count(QStringLiteral("\"Obj\" has unused setup item \"B\"")), 1);
    QCOMPARE(log.count(QStringLiteral("AppObject \"Obj\": setup item \"D\" (application/x-type-none) is invalid")), 1);
    // The object has sent its completion but has not had the twin's answer yet, and only that
    // answer sets setupDone.
    QVERIFY(!app.setupDone);

    // Before the twin confirms, stored items the plug-in has not declared stay.
    QCOMPARE(namesOf(app.panelSetupItems()), QStringList({"C", "X", "A"}));
    QCOMPARE(app.setupItems.size(), 5);

    // Placed before the confirmation, because C publishes its value while that event is handled
    // and a later spy would miss it.
    QSignalSpy published(c, &AppSetupItem::publishing);
    app.id.postAppEvent(new EventSetupComplete(app.id));
    pumpEvents();
    QVERIFY(app.setupDone);
    QCOMPARE(published.count(), 1);

    // Now the unused ones leave the list; they stay children.
    QCOMPARE(namesOf(app.panelSetupItems()), QStringList({"C", "X", "A"}));
    QCOMPARE(namesOf(app.setupItems), QStringList({"C", "X", "A"}));
    // All five are still owned by the object as QObject children, so leaving the list does not
    // delete them.
    QCOMPARE(app.findChildren<AppSetupItem*>().size(), 5);
    app.term();
}

// The same record is sent twice and means two things: before setup it declares the item,
// afterwards it is a real change made by the plug-in.
void tst_AppObject::refreshBeforeAndAfterSetup()
{
    AppObject app;
    app.setObjectName(QStringLiteral("Obj"));
    app.init();
    TwinRecorder twin(app.id);
    AppSetupItem* item = restored(&app, QStringLiteral("T"), VX_SETUP_TEXT, QStringLiteral("stored"));

    LibSetupItem r = record("T", VX_SETUP_TEXT, QStringLiteral("from plug-in"));
    r.mime = QStringLiteral("text/plain; ui=own");
    app.id.postAppEvent(new EventSetupItemRefresh(r));
    pumpEvents();
    // Before setup: merged, so the stored value stays.
    QVERIFY(item->enumerated);
    QCOMPARE(item->value, QVariant(QStringLiteral("stored")));
    QCOMPARE(item->mimeType, QStringLiteral("text/*"));

    // The queue keeps this order, so the completion is handled first and both refreshes behind it
    // count as coming after setup.
    app.id.postAppEvent(new EventSetupComplete(app.id));
    app.id.postAppEvent(new EventSetupItemRefresh(r));
    app.id.postAppEvent(new EventSetupItemRefresh(record("Unknown", VX_SETUP_TEXT, QStringLiteral("x"))));
    pumpEvents();
    QCOMPARE(item->value, QVariant(QStringLiteral("from plug-in")));
    QCOMPARE(item->mimeType, QStringLiteral("text/plain; ui=own"));
    // A refresh for an unknown name creates no item once setup is done.
    QCOMPARE(app.setupItems.size(), 1);
    QVERIFY(twin.names.isEmpty()); // a plug-in refresh is not echoed
    app.term();
}

// An item declared after completion clears setupDone, and the list must be closed and confirmed
// again. A stored item that was added in between survives until then.
void tst_AppObject::reEnumerationKeepsStoredItems()
{
    AppObject app;
    app.setObjectName(QStringLiteral("Obj"));
    app.init();
    TwinRecorder twin(app.id);
    app.id.postAppEvent(new EventObjectCreated(app.id));
    app.requestSetupItems();
    app.id.postAppEvent(new EventSetupItem(record("One", VX_SETUP_INTEGER, 1)));
    app.id.postAppEvent(new EventSetupItemEnum());
    app.id.postAppEvent(new EventSetupComplete(app.id));
    pumpEvents();
    QVERIFY(app.setupDone);

    // The plug-in rebuilds its list: setup is open again until confirmed.
    restored(&app, QStringLiteral("Later"), VX_SETUP_TEXT, QStringLiteral("stored"));
    app.id.postAppEvent(new EventSetupItem(record("Two", VX_SETUP_INTEGER, 2)));
    pumpEvents();
    QVERIFY(!app.setupDone);
    // "Later" is hidden from the panel because it was not declared, but it still counts among the
    // three entries of setupItems.
    QCOMPARE(namesOf(app.panelSetupItems()), QStringList({"One", "Two"}));
    QCOMPARE(app.setupItems.size(), 3);
    app.id.postAppEvent(new EventSetupItemEnum());
    app.id.postAppEvent(new EventSetupComplete(app.id));
    pumpEvents();
    QVERIFY(app.setupDone);
    QCOMPARE(namesOf(app.panelSetupItems()), QStringList({"One", "Two"}));
    QCOMPARE(namesOf(app.setupItems), QStringList({"One", "Two"}));
    app.term();
}

// Six items meet one key-down input from G1. State, Value and Matching accept it; Filtered waits
// for the up flag, Other is bound to G2, and Text is not an input type. A filter of 0 lets the
// input through.
void tst_AppObject::rawInputForwarding()
{
    AppObject app;
    app.init();
    TwinRecorder twin(app.id);
    auto input = [&](const QString& name, int type, const QString& control, int filter) {
        AppSetupItem* item = restored(&app, name, type, QString());
        item->extraStr = control;
        item->extraInt = filter;
    };
    input(QStringLiteral("State"), VX_SETUP_INPUTSTATE, QStringLiteral("G1"), 0);
    input(QStringLiteral("Value"), VX_SETUP_INPUTVALUE, QStringLiteral("G1"), 0);
    input(QStringLiteral("Filtered"), VX_SETUP_INPUTSTATE, QStringLiteral("G1"), VX_RAWINPUT_UP);
    input(QStringLiteral("Matching"), VX_SETUP_INPUTSTATE, QStringLiteral("G1"), VX_RAWINPUT_DOWN);
    input(QStringLiteral("Other"), VX_SETUP_INPUTSTATE, QStringLiteral("G2"), 0);
    input(QStringLiteral("Text"), VX_SETUP_TEXT, QStringLiteral("G1"), 0);

    // The id is 0 here, while the forwarded copies must carry the id of the receiving object. The
    // other fields are passed on unchanged.
    EventRawInput in(0, QByteArray("kbd"), QStringLiteral("G1"), 7, 1, VX_RAWINPUT_DOWN);
    app.forwardRawInput(&in);
    pumpEvents();
    QCOMPARE(twin.inputs.size(), 3);
    for (const EventRawInput* copy : qAsConst(twin.inputs)) {
        QCOMPARE(copy->id, int(app.id));
        QCOMPARE(copy->devid, QByteArray("kbd"));
        QCOMPARE(copy->control, QStringLiteral("G1"));
        QCOMPARE(copy->item, 7);
        QCOMPARE(copy->val, 1);
        QCOMPARE(copy->flags, int(VX_RAWINPUT_DOWN));
    }
    twin.forget();
    app.term();
}

void tst_AppObject::termTellsTwinAndUnregisters()
{
    MessageLog log;
    {
        AppObject app;
        app.setObjectName(QStringLiteral("Never"));
        TwinRecorder twin(app.id);
        // Without init() this logs a message, yet the twin must still be told to go away.
        app.term();
        pumpEvents();
        QCOMPARE(twin.names, QStringList{"EventObjectDestroy"});
        QCOMPARE(log.count(QStringLiteral("AppObject::term() AppObject \"Never\" not initialized")), 1);
    }
    {
        AppObject app;
        app.init();
        // Leaves a request pending, so that term() has something to clear in setupWanted.
        app.requestSetupItems();
        QVERIFY(app.id.hasAppObject());
        app.term();
        QVERIFY(!app.id.hasAppObject());
        QVERIFY(!app.setupWanted);
        QVERIFY(!app.setupDone);
        // The log spans the blocks, so a count that is still 1 means this regular term() added no
        // message.
        QCOMPARE(log.count(QStringLiteral("not initialized")), 1);
        // Messages for the id now find nobody and are dropped.
        app.id.postAppEvent(new EventSetupItem(record("Late", VX_SETUP_INTEGER, 1)));
        pumpEvents();
        QVERIFY(app.setupItems.isEmpty());
    }
    {
        // Deleted without term(): the registry entry goes with it.
        AppId id;
        {
            AppObject app;
            app.init();
            id = app.id;
        }
        QVERIFY(!id.hasAppObject());
    }
}

QTEST_MAIN(tst_AppObject)
#include "tst_appobject.moc"
