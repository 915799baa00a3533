// A plug-in that does on demand what plug-ins from elsewhere do in their
// handlers: a nested event loop, a callback from a thread of its own, a
// handler that blocks, slow creates and a notification that never returns.
// Plain C entries, no SDK classes.
#include "vx_ordertest_probe.h"
#include "vx_plugin_frame.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <functional>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Turns a change of the "Level" item or a notification into the behaviour its knob selects, and
// logs what arrived. libInit() must come first, as it stores the callback and id that send() uses.
// libSetupChange() logs a value before comparing it with the knobs, and its thread and block
// branches answer the host through send(). libNotify() does the same for notes; its nested loop
// ends on what earNotify() has logged. The nested loops and the wait for release give up after
// limitMs. Static storage starts the probe at zero, so the knobs begin off.
vxorder_probe_t probe;
int libraryObject = 0; // its address is the plug-in's handle
vx_callback_t host = nullptr;
int libraryId = 0;
// One pointer for all Ear objects: with two of them, both log the run time from the record of the
// one initialised last.
const vx_systemstate_t* earState = nullptr; // the latest Ear's record
vx_setup_item_t level;
vx_setup_item_t* itemList[] = { &level, nullptr };

constexpr int limitMs = 10000;

// The count is also the next index to write, so the newest value sits one before it: a count of 65
// reads entry 0. An empty log gives 0.
int lastSeen()
{
    const int n = probe.seen_count.load();
    return n > 0 ? probe.seen[(n - 1) % VXORDER_SEEN].load() : 0;
}

// The value travels in the shared item, so two sends must not overlap; the callers finish the
// first send before they start a thread, then wait for that thread. Without a host only the item
// changes.
void send(int value)
{
    level.data.integer = value;
    if (host)
        host(libraryId, &libraryObject, vx_cb_setup_refresh, &level);
}

int lastHeard()
{
    const int n = probe.heard_count.load();
    return n > 0 ? probe.heard[(n - 1) % VXORDER_SEEN].load() : 0;
}

// Runs an event loop until done() holds (at most limitMs), as a plug-in
// waiting for a network answer would.
void nestedLoop(const std::function<bool()>& done)
{
    probe.in_nested = 1;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    // done() is polled each millisecond because what it reads is changed by handlers that run
    // while the loop spins. The captured locals outlive the connection's use, as exec() returns
    // before they go.
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop, &clock, &done] {
        if (done() || clock.elapsed() > limitMs)
            loop.quit();
    });
    check.start(1);
    loop.exec();
    probe.in_nested = 0;
}

// Unlike nestedLoop(), this dispatches no events, so the calling thread handles nothing meanwhile.
// It does not reset release: while that stays set, later blocks end at once.
void blockUntilReleased()
{
    probe.in_block = 1;
    QElapsedTimer clock;
    clock.start();
    while (!probe.release.load() && clock.elapsed() < limitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    probe.in_block = 0;
}

const char* libInit(void*, vx_callback_t cb, int id, const char*, const vx_systemstate_t*)
{
    host = cb;
    libraryId = id;
    return nullptr;
}

vx_setup_item_t** libSetupData(void*)
{
    return itemList;
}

void libSetupChange(void*, vx_setup_item_t* item)
{
    const int value = item->data.integer;
    const int n = probe.seen_count.load();
    // The value is stored before the count is raised, so a reader that sees the new count finds
    // the entry filled.
    probe.seen[n % VXORDER_SEEN] = value;
    probe.seen_count = n + 1;
    // 0 means "off" in the knobs, so without this return a change to 0 would match the first knob
    // that is off.
    if (value == 0)
        return;
    if (value == probe.nest_on.load()) {
        // With nest_on 5 and nest_until 7, a change to 5 waits here; the change to 7 re-enters
        // this function, is logged, and the next tick ends the loop. Only the newest value counts,
        // so a 7 followed by an 8 before that tick does not end it.
        nestedLoop([] { return lastSeen() == probe.nest_until.load(); });
    } else if (value == probe.thread_on.load()) {
        send(value + 1);
        std::thread own([value] { send(value + 2); });
        // With thread_on 10 the host gets 11 from this thread, then 12 from the other. The join
        // holds this handler until the second callback returns, so a callback that waited for this
        // thread would never finish.
        own.join();
    } else if (value == probe.qthread_on.load()) {
        send(value + 1);
        QThread* own = QThread::create([value] { send(value + 2); });
        own->start();
        // A QThread must have finished before it is deleted.
        own->wait();
        delete own;
    } else if (value == probe.block_on.load()) {
        // Sent before the block, so the host has value + 1 while this thread is stuck.
        send(value + 1);
        blockUntilReleased();
    }
}

int libNotify(void*, int note, void* param)
{
    ++probe.notify_calls;
    // Leaves before the one-shot knobs are read, so note 0 does not use them up.
    if (note == 0)
        return VX_NOTE_SECOND;
    const int nestOn = probe.nest_notify_on.load();
    // The pointer carries a plain number. The test for 0 keeps a null param from matching a knob
    // that is off.
    if (nestOn != 0 && int(reinterpret_cast<intptr_t>(param)) == nestOn)
        nestedLoop([] { return lastHeard() == probe.nest_notify_until.load(); });
    // Cleared as it is read, so one notification is held, whereas nest_notify_on stays on.
    // in_block is set as well during this wait.
    if (probe.hold_notify.exchange(0)) {
        probe.in_notify = 1;
        blockUntilReleased();
        probe.in_notify = 0;
    }
    const int hang = probe.hang_notify_ms.exchange(0);
    if (hang > 0) {
        probe.in_notify = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(hang));
        probe.in_notify = 0;
    }
    return VX_NOTE_SECOND;
}

const char* slowInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    return nullptr;
}

// Both classes use this, so create_ms delays Ear objects too. The count rises after the sleep and
// thus shows finished creates. The int only gives each object an address of its own, which
// slowDelete() frees.
void* slowNew(const vx_class*)
{
    const int ms = probe.create_ms.load();
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++probe.creates;
    return new int(0);
}

void slowDelete(void* obj)
{
    delete static_cast<int*>(obj);
}

const char* earInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t* state)
{
    earState = state;
    return nullptr;
}

int earNotify(void*, int note, void* param)
{
    if (note != 0) {
        const int n = probe.heard_count.load();
        probe.heard[n % VXORDER_SEEN] = int(reinterpret_cast<intptr_t>(param));
        probe.heard_note[n % VXORDER_SEEN] = note;
        // The record is read at each note, not copied at init; -1 means that no Ear has been given
        // one. The count below is raised last, once all three entries at this index are filled.
        probe.heard_time[n % VXORDER_SEEN] = earState ? earState->run_time : -1;
        probe.heard_count = n + 1;
    }
    return 0;
}

vx_class classSlow = {
    sizeof(vx_class), "Tests", "Slow", "Slow box", 20, 10,
    { int(sizeof(vx_object_calltable)), slowInit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr },
    { int(sizeof(vx_instance_calltable)), slowNew, nullptr, nullptr, nullptr, nullptr, nullptr, slowDelete },
};
// Records what it is told.
vx_class classEar = {
    sizeof(vx_class), "Tests", "Ear", "Listening box", 20, 10,
    { int(sizeof(vx_object_calltable)), earInit, nullptr, nullptr, nullptr, nullptr, nullptr, earNotify, nullptr,
      nullptr },
    { int(sizeof(vx_instance_calltable)), slowNew, nullptr, nullptr, nullptr, nullptr, nullptr, slowDelete },
};
const vx_class* const classList[] = { &classSlow, &classEar, nullptr };

const vx_class* const* libClassList(void*)
{
    return classList;
}

void libTerm(void*)
{
    host = nullptr;
}

vx_object_calltable table = {
    int(sizeof(vx_object_calltable)), libInit, libSetupData, nullptr, libSetupChange, nullptr, nullptr,
    libNotify, libClassList, libTerm,
};

} // namespace

VX_EXPORT vxorder_probe_t* vxorder_probe(void)
{
    return &probe;
}

VX_EXPORT void* vx_create(vx_callback_t, void*)
{
    // Also resets a value left by an earlier send() to 0.
    std::memset(&level, 0, sizeof level);
    level.name = "Level";
    level.type = VX_SETUP_INTEGER;
    level.param.integer.min = -1000000;
    level.param.integer.max = 1000000;
    return &libraryObject;
}

VX_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)
{
    return obj == &libraryObject ? &table : nullptr;
}

VX_EXPORT void vx_destroy(void*)
{
}

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>VX_OrderTest</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Message order test plug-in</shortdesc>"
                      "<longdesc><p>Nests loops, calls back from its own thread and blocks on demand.</p></longdesc>"
                      "</vistrumplugin>")
