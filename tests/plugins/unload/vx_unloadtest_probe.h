/*
 * Knobs and counters of the unload test plug-in, reached through the extra
 * export vxunload_probe while its image is mapped. A knob holding 0 is off.
 */
#ifndef VX_UNLOADTEST_PROBE_H
#define VX_UNLOADTEST_PROBE_H

#include <atomic>

struct vxunload_probe_t {
    // The next obj_notify with a note other than 0 starts a single-shot
    // timer of this many ms on the library thread, whose lambda logs
    // "VX_UnloadTest: timer fired".
    std::atomic<int> timer_ms;
    // obj_term calls deleteLater() on an object of its own whose destroyed()
    // runs a lambda that logs "VX_UnloadTest: helper destroyed".
    std::atomic<int> delete_later_in_term;
    // The next obj_notify with a note starts a plain thread of the plug-in's
    // own that loops in its code, counting laps, until stop_own is set.
    std::atomic<int> own_thread;
    std::atomic<int> stop_own;
    std::atomic<int> own_running;
    std::atomic<long> laps;
    // The next obj_notify with a note crashes with a segmentation violation
    // (after the knobs above).
    std::atomic<int> crash_in_notify;
    // The next obj_notify with a note takes a lock of the plug-in's own and
    // crashes holding it; obj_init takes that lock too.
    std::atomic<int> crash_holding_lock;
    // obj_init calls of this image.
    std::atomic<int> init_calls;
    std::atomic<int> notify_calls;
    std::atomic<int> term_calls;
    // Built with GNU unique symbols: the starts counted in the shared
    // count at this image's last obj_init (every image of the file adds
    // to the one count).
    std::atomic<int> unique_starts;
};

typedef vxunload_probe_t* (*vxunload_probe_fn)(void);

#endif /* VX_UNLOADTEST_PROBE_H */
