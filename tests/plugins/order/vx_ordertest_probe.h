/*
 * Knobs and counters of the message order test plug-in, reached through
 * the extra export vxorder_probe. A knob holding 0 is off.
 */
#ifndef VX_ORDERTEST_PROBE_H
#define VX_ORDERTEST_PROBE_H

#include <atomic>

#define VXORDER_SEEN 64

struct vxorder_probe_t {
    // A change of the library's "Level" to nest_on runs a nested event loop
    // on the library thread until a change to nest_until arrives (at most 10 s).
    std::atomic<int> nest_on;
    std::atomic<int> nest_until;
    // A change to thread_on sends Level value + 1 from the library thread,
    // then value + 2 from a thread of the plug-in's own, and waits for it.
    std::atomic<int> thread_on;
    // A change to qthread_on sends value + 1 from the library thread, then
    // value + 2 from a QThread of the plug-in's own, and waits for it.
    std::atomic<int> qthread_on;
    // The library's obj_notify with a note other than 0 and the param
    // nest_notify_on runs a nested event loop until an "Ear" object has
    // been told nest_notify_until (at most 10 s).
    std::atomic<int> nest_notify_on;
    std::atomic<int> nest_notify_until;
    // A change to block_on sends value + 1, then blocks until release is not
    // 0 (at most 10 s).
    std::atomic<int> block_on;
    std::atomic<int> release;
    // Each obj_new of the class "Slow" takes this long (ms).
    std::atomic<int> create_ms;
    // The next obj_notify with a note other than 0 blocks this long (ms).
    std::atomic<int> hang_notify_ms;
    // The next obj_notify with a note other than 0 blocks until release is
    // not 0 (at most 10 s).
    std::atomic<int> hold_notify;

    std::atomic<int> in_nested;
    std::atomic<int> in_block;
    std::atomic<int> in_notify;
    std::atomic<int> creates;
    std::atomic<int> notify_calls;
    // The Level values obj_setup_change saw, in order.
    std::atomic<int> seen_count;
    std::atomic<int> seen[VXORDER_SEEN];
    // The params the "Ear" objects' obj_notify was given with a note other
    // than 0, in order.
    std::atomic<int> heard_count;
    std::atomic<int> heard[VXORDER_SEEN];
    // Beside each of those: the note, and the run time its state record held.
    std::atomic<int> heard_note[VXORDER_SEEN];
    std::atomic<int> heard_time[VXORDER_SEEN];
};

typedef vxorder_probe_t* (*vxorder_probe_fn)(void);

#endif /* VX_ORDERTEST_PROBE_H */
