/*
 * Knobs and counters of the crash test plug-in, one record per plug-in file,
 * reached through the extra export vxcrash_probe.
 */
#ifndef VX_CRASHTEST_PROBE_H
#define VX_CRASHTEST_PROBE_H

#include <atomic>

// Crash kinds besides the signal numbers SIGSEGV, SIGFPE and SIGILL.
enum { VXCRASH_STACK_OVERFLOW = -1 };

struct vxcrash_probe_t {
    // knobs, each used once: the next call with a note other than 0 to
    // obj_notify crashes this way, or obj_init does
    std::atomic<int> crash_in_notify;
    std::atomic<int> crash_in_init;
    // the next obj_notify with a note stops answering for this long (ms)
    std::atomic<int> hang_ms;
    // the next vx_create does not return for this long (ms)
    std::atomic<int> hang_in_create_ms;
    // the next obj_term does not return for this long (ms)
    std::atomic<int> hang_in_term_ms;
    // when set, a crashing obj_notify waits until *gate is not 0 (at most 10 s)
    std::atomic<std::atomic<int>*> gate;
    // obj_notify is waiting at the gate or hanging, or vx_create or obj_term hangs
    std::atomic<int> in_notify;
    // the next obj_notify with a note starts a thread of the plug-in's own
    // that crashes this way: a QThread named "VX_CrashWorker", or a plain
    // std::thread
    std::atomic<int> crash_on_qthread;
    std::atomic<int> crash_on_thread;
    // called on that thread right before it crashes
    std::atomic<void (*)()> before_own_crash;
    // the kernel's id of the last such thread
    std::atomic<long> own_thread_tid;
    // calls seen
    std::atomic<int> create_calls;
    std::atomic<int> init_calls;
    std::atomic<int> notify_calls;
    std::atomic<int> term_calls;
    std::atomic<int> destroy_calls;
    // when set, a hanging obj_notify or vx_create returns at once (and clears it)
    std::atomic<int> end_hang;
};

typedef vxcrash_probe_t* (*vxcrash_probe_fn)(void);

#endif /* VX_CRASHTEST_PROBE_H */
