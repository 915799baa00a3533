/*
 * Tests LibObject against a call table written by hand, whose functions note their calls in the
 * global fake. Before each test a new fake with four setup items and an AppRecorder called Gui are
 * made, and both are removed afterwards. A test usually posts an event with deliver(), then looks
 * at fake for what the plug-in was told and at gui for what was sent back. Polling is tested with
 * real timers, rate limiting with a clock and a sleep function supplied by the test. One test
 * gives the object a thread of its own; the others stay on the test thread.
 */
#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <climits>
#include <cstring>

#include "AppState.h"
#include "LibClass.h"
#include "MessageLog.h"
#include "SystemSampler.h"
#include "TestTwins.h"

namespace {

// ---- a plug-in object table in plain view ---------------------------------

struct Fake
{
    // Null means that obj_init() succeeded; anything else is the error text.
    const char* initResult = nullptr;
    int pollResult = 0;
    int pollCalls = 0;
    QList<int> notes;
    // Stays at -1 until fNotify() has looked at a state record, which keeps "not called" apart
    // from "saw 0".
    int64_t seenMem = -1;
    int termCalls = 0;
    int changeCalls = 0;
    int resizeCalls = 0;
    unsigned lastResize = 0;
    QList<QPair<int, int>> inputs;
    const vx_class* const* classes = nullptr;
    // These arrays have no initial values. The init() slot fills the items and the list, whose
    // fifth place is for the null that ends it.
    vx_setup_item_t items[4];
    vx_setup_item_t* list[5];
    char textBuffer[256];
    const vx_systemstate_t* state = nullptr;
};
// The table holds plain functions without captured data, so they reach the current test's record
// through this pointer. It is valid only between init() and cleanup().
Fake* fake = nullptr;

// Keeps the pointer to the record and not its contents, so that fNotify() can read what is in it
// at the moment of the call.
const char* fInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t* state)
{
    fake->state = state;
    return fake->initResult;
}
vx_setup_item_t** fSetupData(void*) { return fake->list; }
// The buffer has a fixed 256 bytes. A size that fits is accepted by writing it to param.size; a
// larger one leaves param.size as it was.
void fResize(void*, vx_setup_item_t* item, unsigned size)
{
    ++fake->resizeCalls;
    fake->lastResize = size;
    if (size <= sizeof(fake->textBuffer))
        item->param.size = size;
}
void fChange(void*, vx_setup_item_t*) { ++fake->changeCalls; }
void fInput(void*, vx_setup_item_t*, int flags, int value) { fake->inputs.append(qMakePair(flags, value)); }
int fPolling(void*)
{
    ++fake->pollCalls;
    return fake->pollResult;
}
int fNotify(void*, int note, void*)
{
    fake->notes << note;
    if (fake->state)
        fake->seenMem = int64_t(fake->state->mem_data.tot_phys);
    return 0;
}
const vx_class* const* fClassList(void*) { return fake->classes; }
void fTerm(void*) { ++fake->termCalls; }

// The first entry is the table's own size, and the functions follow in the order of the struct's
// fields.
vx_object_calltable fakeTable = {int(sizeof(vx_object_calltable)), fInit, fSetupData, fResize, fChange, fInput,
                                 fPolling, fNotify, fClassList, fTerm};

// Zeroing first leaves flags, limits, links and data at 0 or null. The name is stored as a
// pointer, so callers pass literals that outlive the item.
void makeItem(vx_setup_item_t& it, const char* name, int type)
{
    std::memset(&it, 0, sizeof it);
    it.name = name;
    it.type = type;
}

// The plug-in side under test, with the fake table behind lock().
class TestObject : public LibObject
{
public:
    // The base class gets the complete table, while lock() hands out t. Passing null for t
    // therefore makes locking fail without building the object differently.
    TestObject(AppId id_, vx_object_calltable* t, QObject* parent = nullptr)
        : LibObject(id_, QStringLiteral("Obj/One"), &fakeTable, parent)
        , table(t)
    {
    }
    vx_object_calltable* lock() override
    {
        // Counted even if the table is null, so failed attempts show up as locks without a
        // matching unlock.
        ++locks;
        return table;
    }
    void unlock() override { ++unlocks; }
    // Lets tests post and deliver to this object.
    void deliver(QEvent* e)
    {
        // The queue takes ownership of the event, so it must come from new. Pumping also delivers
        // what the object posts to gui in reply.
        QCoreApplication::postEvent(this, e);
        pumpEvents();
    }

    vx_object_calltable* table;
    int locks = 0;
    int unlocks = 0;
};

// Which object was polled in which pass of the thread's event loop.
struct PollLog
{
    int pass = 0;
    QList<QPair<intptr_t, int>> polls;
    int count(intptr_t obj) const
    {
        int n = 0;
        for (const auto& p : polls)
            n += p.first == obj ? 1 : 0;
        return n;
    }
};
PollLog* pollLog = nullptr;

// The object pointer is only a small number used as a tag and is never followed, which lets four
// objects share one function.
int fPollingLogged(void* obj)
{
    if (pollLog)
        pollLog->polls.append(qMakePair(reinterpret_cast<intptr_t>(obj), pollLog->pass));
    return fake->pollResult;
}

// Runs the event loop as a thread's own loop does: waiting between passes.
void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct FakeSampler : SystemSampler
{
    int processorCount() override { return 2; }
    int sampleCpu(int count, vx_cpudata* out) override
    {
        // The first processor gets 1000 and the second 1001, so their readings can be told apart.
        for (int i = 0; i < count; ++i)
            out[i] = vx_cpudata{1000 + i, 10, 20};
        return count;
    }
    double selfUsage() override { return 0.0; }
    void sampleMemory(vx_memdata* out) override { out->tot_phys = 4096; }
    void sampleNetwork(vx_netdata* out, const QString&) override { out->bytes_in = 77; }
    QStringList adapters() override { return {}; }
};

} // namespace

class tst_LibObject : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pollingTable_data();
    void pollingTable();
    void pollingTimer();
    void pollingByInterval();
    void wrappersWithoutTable();
    void initRegistersAndAnnounces();
    void notifyRefreshesRecord_data();
    void notifyRefreshesRecord();
    void enumerationStopsAtInvalidType();
    void refreshWritesPluginItem();
    void inputOnlyAfterSetup();
    void classListChanges();
    void deadEventsAfterTerm();
    void deletedWithoutTerm();
    void termKeepsNewerTwin();
    void deviceChangedReachesChildren();
    void unloadEndsTheThreadLoop();
    void objectDestroyDeletesLater();
    void rateLimiter_data();
    void rateLimiter();
    void rateLimiterLosesObject();

private:
    AppRecorder* gui = nullptr;
};

// Qt Test calls this before every test function and every data row, so changes made to the items
// by one test do not reach the next.
void tst_LibObject::init()
{
    fake = new Fake;
    makeItem(fake->items[0], "A", VX_SETUP_INTEGER);
    // The value 15 lies above the maximum of 10 on purpose; enumeration has to report 10.
    fake->items[0].param.integer.max = 10;
    fake->items[0].data.integer = 15;
    makeItem(fake->items[1], "B", VX_SETUP_TEXT);
    std::strcpy(fake->textBuffer, "abc");
    fake->items[1].data.text = fake->textBuffer;
    // Smaller than the real buffer, so a text of 8 characters or more asks for a resize.
    fake->items[1].param.size = 8;
    makeItem(fake->items[2], "K", VX_SETUP_INPUTSTATE);
    fake->items[2].data.text = nullptr;
    makeItem(fake->items[3], "D", VX_SETUP_INTEGER);
    for (int i = 0; i < 4; ++i)
        fake->list[i] = &fake->items[i];
    fake->list[4] = nullptr;
    gui = new AppRecorder;
    gui->setObjectName(QStringLiteral("Gui"));
    gui->init();
}

void tst_LibObject::cleanup()
{
    gui->term();
    delete gui;
    gui = nullptr;
    delete fake;
    fake = nullptr;
    // The hooks are static and hold references to local variables of the test that set them, so
    // they must be gone before the next one runs.
    LibObject::setRateClockForTests(nullptr, nullptr);
}

// A result of 0 means no polling. Anything else is at least 16, so 15 gives 16 and 17 stays 17;
// negative results, down to INT_MIN, also give 16.
void tst_LibObject::pollingTable_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("interval");
    QTest::newRow("0 stays 0") << 0 << 0;
    QTest::newRow("1") << 1 << 16;
    QTest::newRow("5") << 5 << 16;
    QTest::newRow("15") << 15 << 16;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("17") << 17 << 17;
    QTest::newRow("250") << 250 << 250;
    QTest::newRow("-1") << -1 << 16;
    QTest::newRow("INT_MIN") << INT_MIN << 16;
}

void tst_LibObject::pollingTable()
{
    QFETCH(int, result);
    QFETCH(int, interval);
    TestObject o(gui->id, &fakeTable);
    fake->pollResult = result;
    // The wrapper already returns the corrected interval, and the event then stores it and starts
    // the timer.
    QCOMPARE(o.obj_polling(), interval);
    o.deliver(new EventRequestPolling());
    QCOMPARE(o.pollingInterval(), interval);
    o.term();
}

void tst_LibObject::pollingTimer()
{
    TestObject o(gui->id, &fakeTable);
    fake->pollResult = 20;
    o.deliver(new EventRequestPolling());
    QCOMPARE(o.pollingInterval(), 20);
    // Timer-driven polls do not change the interval, even when they give 0.
    fake->pollResult = 0;
    const int before = fake->pollCalls;
    // Two more polls prove that the timer kept running after the first one returned 0.
    QTRY_VERIFY(fake->pollCalls >= before + 2);
    QCOMPARE(o.pollingInterval(), 20);
    // A polling request that gives 0 stops the timer.
    o.deliver(new EventRequestPolling());
    QCOMPARE(o.pollingInterval(), 0);
    const int stopped = fake->pollCalls;
    // Four times the old interval, long enough for a timer that was still running to show itself.
    QTest::qWait(80);
    QCOMPARE(fake->pollCalls, stopped);
    o.term();
}

// Objects that share an interval and objects with their own are polled side by side, then change,
// stop, rejoin and end. The lower limits are far below the ideal numbers, about 13 polls at 30 ms
// and 8 at 45 ms within 400 ms, so a busy machine does not fail the test.
void tst_LibObject::pollingByInterval()
{
    PollLog log;
    pollLog = &log;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const QMetaObject::Connection counting =
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [&log] { ++log.pass; });
    // A copy, so replacing the polling function does not affect the table the other tests use.
    vx_object_calltable table = fakeTable;
    table.obj_polling = fPollingLogged;
    TestObject a(gui->id, &table), b(gui->id, &table), c(gui->id, &table), d(gui->id, &table);
    // These numbers are the tags that fPollingLogged() writes to the log.
    a.obj = reinterpret_cast<void*>(intptr_t(1));
    b.obj = reinterpret_cast<void*>(intptr_t(2));
    c.obj = reinterpret_cast<void*>(intptr_t(3));
    d.obj = reinterpret_cast<void*>(intptr_t(4));

    // Three ask for one interval at one moment, one for another.
    fake->pollResult = 30;
    a.deliver(new EventRequestPolling());
    b.deliver(new EventRequestPolling());
    c.deliver(new EventRequestPolling());
    fake->pollResult = 45;
    d.deliver(new EventRequestPolling());
    // Lets the timers settle, and the polls from this phase are thrown away before counting.
    runLoopFor(100);
    log.polls.clear();
    runLoopFor(400);
    QCOMPARE(a.pollingInterval(), 30);
    QCOMPARE(d.pollingInterval(), 45);
    // Each at its own interval.
    QVERIFY2(log.count(1) >= 3, qPrintable(QString::number(log.count(1))));
    // Objects with the same interval may differ by one poll, depending on where the measured span
    // begins and ends.
    QVERIFY(qAbs(log.count(2) - log.count(1)) <= 1);
    QVERIFY(qAbs(log.count(3) - log.count(1)) <= 1);
    QVERIFY(log.count(4) >= 2);
    QVERIFY(log.count(4) < log.count(1));

    // One changes its interval and one stops: the others go on as before.
    fake->pollResult = 60;
    // The plug-in result is shared, so it has to be set before each request and read by that
    // request alone.
    b.deliver(new EventRequestPolling());
    fake->pollResult = 0;
    c.deliver(new EventRequestPolling());
    log.polls.clear();
    runLoopFor(400);
    QCOMPARE(a.pollingInterval(), 30);
    QCOMPARE(b.pollingInterval(), 60);
    QCOMPARE(c.pollingInterval(), 0);
    QCOMPARE(d.pollingInterval(), 45);
    QCOMPARE(log.count(3), 0);
    QVERIFY(log.count(1) >= 3);
    QVERIFY(log.count(2) >= 1);
    QVERIFY(log.count(4) >= 2);

    // Back at the first interval a third of an interval out of step with
    // the others: its first poll comes one interval after it asked. One
    // that ends leaves the rest polled.
    log.polls.clear();
    // Waiting for a poll of the first object gives a known starting point; 10 ms later the request
    // falls a third of the way into its 30 ms.
    while (log.count(1) == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    runLoopFor(10);
    fake->pollResult = 30;
    QElapsedTimer asked;
    asked.start();
    b.deliver(new EventRequestPolling());
    d.term();
    log.polls.clear();
    QTRY_VERIFY(log.count(2) >= 1);
    // Two milliseconds of slack for timer rounding. Simply joining the others' next tick would
    // come after about 20 ms and fail here.
    QVERIFY2(asked.elapsed() >= 28, qPrintable(QString::number(asked.elapsed())));
    log.polls.clear();
    runLoopFor(300);
    QVERIFY(log.count(1) >= 3);
    QVERIFY(log.count(2) >= 3);
    QCOMPARE(log.count(4), 0);

    // The connected function and pollLog both refer to the local log, so they are cut off before
    // it goes away.
    disconnect(counting);
    pollLog = nullptr;
    a.term();
    b.term();
    c.term();
}

// With no table to lock, each wrapper returns a neutral result: an error text, null or 0. Of the
// calls made here, notify and term also leave a message.
void tst_LibObject::wrappersWithoutTable()
{
    MessageLog log;
    TestObject o(gui->id, nullptr);
    QCOMPARE(o.obj_init(), QStringLiteral("obj_init() can't lock object"));
    QVERIFY(!o.obj_setup_data());
    QCOMPARE(o.obj_polling(), 0);
    QVERIFY(!o.obj_class_list());
    QCOMPARE(o.obj_notify(1, nullptr), 0);
    QCOMPARE(log.count(QStringLiteral("LibObject \"Obj-One\" LibObject::obj_notify( 1 ,")), 1);
    QCOMPARE(log.count(QStringLiteral("): failed to lock()")), 1);
    o.obj_term();
    QCOMPARE(log.count(QStringLiteral("LibObject::obj_term(): lock() failed for Obj-One")), 1);
    QCOMPARE(o.unlocks, 0); // nothing taken, nothing released

    // A table with empty entries: the calls are skipped, the lock released.
    vx_object_calltable empty;
    // Only the size is valid and the function entries are null, so locking works but there is
    // nothing to call.
    std::memset(&empty, 0, sizeof empty);
    empty.size = sizeof empty;
    o.table = &empty;
    QCOMPARE(o.obj_init(), QStringLiteral("missing obj_init()"));
    QCOMPARE(o.obj_polling(), 0);
    QCOMPARE(o.obj_notify(1, nullptr), 0);
    o.obj_term();
    // Six calls above failed to lock and had nothing to release. Each later lock must have its
    // unlock, so the difference stays at six.
    QCOMPARE(o.unlocks, o.locks - 6);
    o.term();
}

// Success registers the object for the id and announces it to the application side. Failure does
// neither and returns the plug-in's text.
void tst_LibObject::initRegistersAndAnnounces()
{
    {
        TestObject o(gui->id, &fakeTable);
        QCOMPARE(o.objectName(), QStringLiteral("Obj-One"));
        QCOMPARE(o.nameUtf8, QByteArray("Obj-One"));
        QCOMPARE(o.init(), QString());
        QVERIFY(gui->id.hasLibObject());
        QCOMPARE(fake->state, &o.state);
        pumpEvents();
        QCOMPARE(gui->names, QStringList{"EventObjectCreated"});
        o.term();
        QVERIFY(!gui->id.hasLibObject());
        QCOMPARE(fake->termCalls, 1);
    }
    gui->forget();
    // The two bytes are one letter in UTF-8, which shows that the text is decoded as such and not
    // byte by byte.
    fake->initResult = "bad \xc3\xa4";
    TestObject o(gui->id, &fakeTable);
    QCOMPARE(o.init(), QString::fromUtf8("bad \xc3\xa4"));
    QVERIFY(!gui->id.hasLibObject());
    pumpEvents();
    QVERIFY(gui->names.isEmpty());
    // Needed even though init() failed, because the object would otherwise count as not
    // terminated.
    o.term();
}

// Each note bit refreshes its own part of the record and leaves the others at their old values.
// The value 15 sets all four bits.
void tst_LibObject::notifyRefreshesRecord_data()
{
    QTest::addColumn<int>("note");
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<bool>("cpu");
    QTest::addColumn<bool>("memory");
    QTest::addColumn<bool>("network");
    QTest::newRow("0") << 0 << false << false << false << false;
    QTest::newRow("second") << int(VX_NOTE_SECOND) << true << false << false << false;
    QTest::newRow("cpu") << int(VX_NOTE_CPU) << false << true << false << false;
    QTest::newRow("memory") << int(VX_NOTE_MEM) << false << false << true << false;
    QTest::newRow("network") << int(VX_NOTE_NET) << false << false << false << true;
    QTest::newRow("all") << 15 << true << true << true << true;
}

void tst_LibObject::notifyRefreshesRecord()
{
    QFETCH(int, note);
    QFETCH(bool, seconds);
    QFETCH(bool, cpu);
    QFETCH(bool, memory);
    QFETCH(bool, network);

    // The factory has to be in place before AppState is constructed.
    AppState::setSamplerFactory([] { return new FakeSampler; });
    AppState state;
    TestObject o(gui->id, &fakeTable);
    o.init();
    // The record was filled at construction; now the system state moves on.
    state.sampleCpu();
    state.sampleMemory();
    state.setNetMaxIn(999);
    state.refresh();

    o.notify(note, nullptr);
    QCOMPARE(fake->notes, QList<int>{note});
    QCOMPARE(o.state.run_time, seconds ? 1 : 0);
    QCOMPARE(o.state.cpu_count, cpu ? 2 : 0);
    QCOMPARE(o.state.mem_data.tot_phys, memory ? quint64(4096) : quint64(0));
    // 13107200 is what the record held since construction, so seeing it means this part was not
    // copied.
    QCOMPARE(o.state.net_max_in, network ? 999 : 13107200);
    // Refreshed before the plug-in is called.
    QCOMPARE(fake->seenMem, memory ? int64_t(4096) : int64_t(0));

    // The same through the message the main window broadcasts.
    fake->notes.clear();
    o.deliver(new EventNotify(note, 0));
    QCOMPARE(fake->notes, QList<int>{note});
    o.term();
    AppState::setSamplerFactory(nullptr);
}

// An item with type 0 ends the list: the valid item D behind it is not sent. The closing
// EventSetupItemEnum still goes out, so the application side is not left waiting.
void tst_LibObject::enumerationStopsAtInvalidType()
{
    MessageLog log;
    fake->items[2].type = 0;
    fake->items[2].flags = 0x2a;
    TestObject o(gui->id, &fakeTable);
    o.init();
    pumpEvents();
    gui->forget();
    o.deliver(new EventSetupItemEnum());
    QCOMPARE(o.setupItemCount(), 2);
    QCOMPARE(gui->names, QStringList({"EventSetupItem", "EventSetupItem", "EventSetupItemEnum"}));
    QCOMPARE(gui->items.at(0).name, QStringLiteral("A"));
    QCOMPARE(gui->items.at(0).value, QVariant(10)); // brought into range
    QCOMPARE(gui->items.at(1).value, QVariant(QStringLiteral("abc")));
    // The message names the index, the item's address in hex and its raw type and flags, enough to
    // find the entry in a plug-in.
    const QString line = log.find(QStringLiteral("invalid setup_item_list"));
    QVERIFY2(line.contains(QStringLiteral(": invalid setup_item_list[2] (0x%1) type=0 flags=0x2a")
                               .arg(quintptr(&fake->items[2]), 0, 16)),
             qPrintable(line));
    QVERIFY(line.startsWith(QStringLiteral("\"%1:").arg(int(gui->id))));

    // No list at all: just the end of the enumeration.
    gui->forget();
    vx_object_calltable noList = fakeTable;
    // Without this function there are no items, and the list is closed straight away.
    noList.obj_setup_data = nullptr;
    o.table = &noList;
    o.deliver(new EventSetupItemEnum());
    QCOMPARE(gui->names, QStringList{"EventSetupItemEnum"});
    o.term();
}

void tst_LibObject::refreshWritesPluginItem()
{
    TestObject o(gui->id, &fakeTable);
    o.init();
    o.deliver(new EventSetupItemEnum());

    LibSetupItem r;
    r.name = QStringLiteral("B");
    r.type = VX_SETUP_TEXT;
    r.value = QStringLiteral("a longer text");
    o.deliver(new EventSetupItemRefresh(r));
    QCOMPARE(fake->resizeCalls, 1);
    // The text has 13 characters plus the closing zero, so 14 bytes are asked for. B declares 8,
    // and fResize() accepts because 14 fits into 256.
    QCOMPARE(fake->lastResize, 14u);
    QCOMPARE(QByteArray(fake->textBuffer), QByteArray("a longer text"));
    QCOMPARE(fake->changeCalls, 1);

    // Same value, no binding: the plug-in is not told.
    o.deliver(new EventSetupItemRefresh(r));
    QCOMPARE(fake->changeCalls, 1);
    // A name the plug-in does not have.
    r.name = QStringLiteral("Nope");
    o.deliver(new EventSetupItemRefresh(r));
    QCOMPARE(fake->changeCalls, 1);
    // An integer: written, and only the first item of that name counts.
    LibSetupItem n;
    n.name = QStringLiteral("A");
    n.type = VX_SETUP_INTEGER;
    n.value = 4;
    o.deliver(new EventSetupItemRefresh(n));
    QCOMPARE(fake->items[0].data.integer, 4);
    // The counter goes from 1 to 2: the integer caused a call, the repeated text and the unknown
    // name did not.
    QCOMPARE(fake->changeCalls, 2);
    o.term();
}

// Input is passed to the plug-in only between a setup completion and the next enumeration.
void tst_LibObject::inputOnlyAfterSetup()
{
    MessageLog log;
    TestObject o(gui->id, &fakeTable);
    o.init();
    o.deliver(new EventSetupItemEnum());
    LibSetupItem bind;
    bind.name = QStringLiteral("K");
    bind.type = VX_SETUP_INPUTSTATE;
    bind.extraStr = QStringLiteral("G1");
    bind.extraInt = VX_RAWINPUT_DOWN; // a filter makes the binding reach the plug-in
    o.deliver(new EventSetupItemRefresh(bind));
    QCOMPARE(fake->changeCalls, 1);

    o.deliver(new EventRawInput(gui->id, "kbd", QStringLiteral("G1"), 1, 9, VX_RAWINPUT_DOWN));
    // This input is dropped and not saved up: the list further down holds a single entry, from the
    // event sent after completion.
    QVERIFY(fake->inputs.isEmpty()); // setup not complete yet

    gui->forget();
    fake->pollResult = 40;
    // Completion does several things at once: it sets setupDone, answers the application side,
    // asks for the polling interval and sends note 0.
    o.deliver(new EventSetupComplete(gui->id));
    QVERIFY(o.setupDone);
    QCOMPARE(gui->names, QStringList{"EventSetupComplete"});
    QCOMPARE(fake->pollCalls, 1);
    QCOMPARE(o.pollingInterval(), 40);
    QCOMPARE(fake->notes, QList<int>{0});

    o.deliver(new EventRawInput(gui->id, "kbd", QStringLiteral("G1"), 1, 9, VX_RAWINPUT_DOWN));
    o.deliver(new EventRawInput(gui->id, "kbd", QStringLiteral("g1"), 1, 9, VX_RAWINPUT_DOWN));
    // Only "G1" got through, since control names are compared with regard to case. The plug-in
    // receives the flags and the value 9.
    QCOMPARE(fake->inputs, (QList<QPair<int, int>>{qMakePair(int(VX_RAWINPUT_DOWN), 9)}));

    // A second completion is logged and goes no further: no new answer and no further poll.
    o.deliver(new EventSetupComplete(gui->id));
    QCOMPARE(log.count(QStringLiteral("Duplicate EventSetupComplete")), 1);
    QCOMPARE(gui->names, QStringList{"EventSetupComplete"});
    QCOMPARE(fake->pollCalls, 1);

    // Enumerating again opens the setup.
    o.deliver(new EventSetupItemEnum());
    QVERIFY(!o.setupDone);
    o.term();
}

// Loads three lists in turn and checks that only the differences are announced. Entries are kept
// by pointer to the plug-in's record, so the records are declared before the object and outlive
// it.
void tst_LibObject::classListChanges()
{
    MessageLog log;
    // A width of 0 and a height of -5 are unusable, and both are replaced by 24.
    vx_class alpha = {sizeof(vx_class), "Tests", "Alpha", "Alpha box", 0, -5, {}, {}};
    vx_class beta = {sizeof(vx_class), nullptr, "Beta", "Beta box", 40, 20, {}, {}};
    vx_class gamma = {sizeof(vx_class), "Tests", "Gamma", "Gamma box", 1, 1, {}, {}};
    // One byte too short, which makes the entry illegal.
    vx_class broken = {sizeof(vx_class) - 1, "Tests", "Broken", "Broken", 1, 1, {}, {}};
    const vx_class* first[] = {&alpha, &beta, nullptr};
    const vx_class* second[] = {&beta, &gamma, nullptr};
    const vx_class* bad[] = {&gamma, &broken, &alpha, nullptr};

    TestObject o(gui->id, &fakeTable);
    o.init();
    pumpEvents();
    gui->forget();
    fake->classes = first;
    o.loadClassList();
    pumpEvents();
    QCOMPARE(gui->classesLoaded, QStringList({"Obj-One/Alpha", "Obj-One/Beta"}));
    const LibClass* a = o.findClass(QStringLiteral("Obj-One/Alpha"));
    QVERIFY(a);
    QCOMPARE(a->record, &alpha);
    QCOMPARE(a->width, 24);
    QCOMPARE(a->height, 24);
    QCOMPARE(a->path, QStringLiteral("Tests"));
    QCOMPARE(o.findClass(QStringLiteral("Obj-One/Beta"))->path, QString());
    // A class is found by object name and class name together, not by its own name alone.
    QVERIFY(!o.findClass(QStringLiteral("Alpha")));

    gui->forget();
    fake->classes = second;
    o.deliver(new EventLoadClassList());
    pumpEvents();
    // The first list had Alpha and Beta, the second has Beta and Gamma. Alpha is removed and Gamma
    // added, while Beta is in both and causes no message.
    QCOMPARE(gui->classesRemoved, QStringList{"Obj-One/Alpha"});
    QCOMPARE(gui->classesLoaded, QStringList{"Obj-One/Gamma"});
    QCOMPARE(o.classList().size(), 2);

    gui->forget();
    // Reading stops at the second entry: Gamma was already taken, Beta was not seen and is
    // removed, and Alpha behind the broken entry is not added.
    fake->classes = bad;
    o.loadClassList();
    pumpEvents();
    QCOMPARE(log.count(QStringLiteral(": illegal class list entry")), 1);
    QCOMPARE(o.classList().size(), 1); // the entries before the broken one stay
    QCOMPARE(gui->classesRemoved, QStringList{"Obj-One/Beta"});
    QVERIFY(gui->classesLoaded.isEmpty());

    gui->forget();
    o.term();
    pumpEvents();
    // Terminating announces the removal of whatever classes are left.
    QCOMPARE(gui->classesRemoved, QStringList{"Obj-One/Gamma"});
    QVERIFY(o.classList().isEmpty());
}

// After term() the id is 0 and the object may still receive events from the queue. It names them
// in the log and does not call the plug-in.
void tst_LibObject::deadEventsAfterTerm()
{
    MessageLog log;
    TestObject o(gui->id, &fakeTable);
    o.init();
    o.term();
    QCOMPARE(int(o.id), 0);
    QCOMPARE(fake->termCalls, 1);
    const int polls = fake->pollCalls;
    o.deliver(new EventNotify(1, 0));
    o.deliver(new EventSetupItemEnum());
    o.deliver(new EventRequestPolling());
    QCOMPARE(log.count(QStringLiteral("LibObject::event() : dead event \"EventNotify\" for \"Obj-One\"")), 1);
    QCOMPARE(log.count(QStringLiteral("LibObject::event() : dead event \"EventSetupItemEnum\" for \"Obj-One\"")), 1);
    QCOMPARE(log.count(QStringLiteral("LibObject::event() : dead event \"EventRequestPolling\" for \"Obj-One\"")), 1);
    QCOMPARE(fake->pollCalls, polls);
    QVERIFY(fake->notes.isEmpty());

    o.term();
    QCOMPARE(log.count(QStringLiteral("LibObject::term() LibObject \"Obj-One\" has no id")), 1);
    QCOMPARE(fake->termCalls, 1);
}

// Deleting an object that was not terminated leaves a message but still clears its registration,
// so the id does not lead to a dead object.
void tst_LibObject::deletedWithoutTerm()
{
    MessageLog log;
    {
        TestObject o(gui->id, &fakeTable);
        o.init();
    }
    QCOMPARE(log.count(QStringLiteral("\"Obj-One\" has not been terminated")), 1);
    QVERIFY(!gui->id.hasLibObject());
    {
        TestObject o(gui->id, &fakeTable);
        o.init();
        o.term();
    }
    // Still the one message from the first block, as the second object was terminated properly.
    QCOMPARE(log.count(QStringLiteral("has not been terminated")), 1);
}

// Two objects use one id and the later one holds the registration. When the older one ends, it may
// remove the entry only if it is its own.
void tst_LibObject::termKeepsNewerTwin()
{
    TestObject older(gui->id, &fakeTable);
    older.init();
    TestObject newer(gui->id, &fakeTable);
    newer.init();
    older.term();
    QVERIFY(gui->id.hasLibObject());
    LibObject* registered = gui->id.lockLibObject();
    QVERIFY(registered);
    // Released at once; from here on the pointer is only compared and not followed.
    AppId::unlock();
    QCOMPARE(registered, static_cast<LibObject*>(&newer));
    newer.term();
    QVERIFY(!gui->id.hasLibObject());
}

// Only the parent gets the event, and the child's record must change as well. The frame rate
// starts at 30 to show that a new device resets it to 0.
void tst_LibObject::deviceChangedReachesChildren()
{
    TestObject parent(gui->id, &fakeTable);
    AppObject other;
    TestObject* child = new TestObject(other.id, &fakeTable, &parent);
    parent.state.dev_fps = 30;
    child->state.dev_fps = 30;
    parent.deliver(new EventDeviceChanged(320, 240, 32));
    for (const LibObject* o : {static_cast<LibObject*>(&parent), static_cast<LibObject*>(child)}) {
        QCOMPARE(o->state.dev_width, 320);
        QCOMPARE(o->state.dev_height, 240);
        QCOMPARE(o->state.dev_depth, 32);
        QCOMPARE(o->state.dev_fps, 0);
    }
    // The child goes first, while its parent still exists; the parent's destructor later deletes
    // it.
    child->term();
    parent.term();
}

void tst_LibObject::unloadEndsTheThreadLoop()
{
    MessageLog log;
    QThread thread;
    TestObject* o = new TestObject(gui->id, &fakeTable);
    // An object can only be moved from its current thread and without a parent, so this comes
    // before the thread starts.
    o->moveToThread(&thread);
    thread.start();
    QCoreApplication::postEvent(o, new EventRequestUnload(QStringLiteral("done here")));
    // The wait returns in time only if the unload request ended the thread's event loop.
    // Afterwards the object can be terminated and deleted from here.
    QVERIFY(thread.wait(5000));
    QCOMPARE(log.count(QStringLiteral("\"Obj-One\" requested unload \"done here\"")), 1);
    o->term();
    delete o;
}

void tst_LibObject::objectDestroyDeletesLater()
{
    // The QPointer turns null when the object is deleted, so it can be asked without touching
    // freed memory.
    QPointer<TestObject> o = new TestObject(gui->id, &fakeTable);
    o->init();
    o->deliver(new EventObjectDestroy());
    QCOMPARE(fake->termCalls, 1);
    QVERIFY(!gui->id.hasLibObject());
    // The deletion is a deferred one. Sending it by hand makes it happen here, without returning
    // to an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(o.isNull());
}

// The sleep is what remains of one second: 400 ms leave 600, 999 leave 1, and from 1000 on there
// is nothing to wait for.
void tst_LibObject::rateLimiter_data()
{
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("sleep");
    QTest::newRow("within 400 ms") << 400 << 600;
    QTest::newRow("within 999 ms") << 999 << 1;
    QTest::newRow("after 1000 ms") << 1000 << 0;
    QTest::newRow("after 1500 ms") << 1500 << 0;
}

// Up to rateLimitCount calls may pass within a second; the next one has to wait for the rest of
// it.
void tst_LibObject::rateLimiter()
{
    QFETCH(int, elapsed);
    QFETCH(int, sleep);

    qint64 now = 5000;
    QList<int> sleeps;
    // The test supplies the time, and sleeping only moves it forward. Nothing really waits, and
    // the results are exact.
    LibObject::setRateClockForTests([&] { return now; }, [&](int ms) {
        sleeps << ms;
        now += ms;
    });
    MessageLog log;
    TestObject o(gui->id, &fakeTable);
    o.init();
    for (int i = 0; i < LibObject::rateLimitCount; ++i) {
        // Spreads the calls evenly over the span: with 400 ms, call number 500 falls at 5200. The
        // last one still lies before the end.
        now = 5000 + qint64(i) * elapsed / LibObject::rateLimitCount;
        LibObject::rateLimit(gui->id);
    }
    QVERIFY(sleeps.isEmpty());
    QCOMPARE(log.count(QStringLiteral("is out of control")), 0);

    now = 5000 + elapsed;
    LibObject::rateLimit(gui->id); // the 1001st
    QCOMPARE(log.count(QStringLiteral("\"%1:Gui\" is out of control, rate limiting it").arg(int(gui->id))),
             sleep ? 1 : 0);
    QCOMPARE(sleeps, sleep ? QList<int>{sleep} : QList<int>());

    // A new window starts: the next thousand pass untouched.
    for (int i = 0; i < LibObject::rateLimitCount; ++i)
        LibObject::rateLimit(gui->id);
    QCOMPARE(sleeps.size(), sleep ? 1 : 0);
    // The clock has stood still since the window began, so this call is limited in every row,
    // including those whose first window ended in time.
    LibObject::rateLimit(gui->id);
    QCOMPARE(sleeps.size(), sleep ? 2 : 1);

    // Ids without an object pass at once.
    LibObject::rateLimit(0);
    o.term();
    // One call more than the limit, but after term() the id has no library object, so nothing is
    // counted and no sleep is added.
    for (int i = 0; i <= LibObject::rateLimitCount; ++i)
        LibObject::rateLimit(gui->id);
    QCOMPARE(sleeps.size(), sleep ? 2 : 1);
}

// The object ends while the caller is sleeping. It must be looked up again afterwards, and its
// absence is logged instead of using the old pointer.
void tst_LibObject::rateLimiterLosesObject()
{
    qint64 now = 0;
    TestObject o(gui->id, &fakeTable);
    o.init();
    // The sleep function stands in for another thread by terminating the object at that very
    // moment.
    LibObject::setRateClockForTests([&] { return now; }, [&](int) { o.term(); });
    MessageLog log;
    // The loop includes its upper limit, so it makes one call more than is allowed and sets off
    // the sleep exactly once.
    for (int i = 0; i <= LibObject::rateLimitCount; ++i)
        LibObject::rateLimit(gui->id);
    QCOMPARE(log.count(QStringLiteral("is out of control, rate limiting it")), 1);
    QCOMPARE(log.count(QStringLiteral("failed to reset rate limiter")), 1);
}

QTEST_MAIN(tst_LibObject)
#include "tst_libobject.moc"
