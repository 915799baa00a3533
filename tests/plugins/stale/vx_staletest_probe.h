/*
 * Knobs and counters of the stale-thread test plug-in, reached through the
 * extra export vxstale_probe while its image is mapped. A knob holding 0
 * (or null) is off.
 */
#ifndef VX_STALETEST_PROBE_H
#define VX_STALETEST_PROBE_H

#include <atomic>

struct vx_class;
struct vx_device;

struct vxstale_probe_t {
    // The next obj_notify with a note starts a detached reader thread that
    // waits for go, then calls the host with the id its run was given:
    // announces this image's device, logs "VX_StaleTest: reader calls",
    // asks to be unloaded, and sets reader_done.
    std::atomic<int> start_reader;
    std::atomic<int> go;
    std::atomic<int> reader_waiting;
    std::atomic<int> reader_done;
    // The next obj_notify with a note crashes (after the knob above).
    std::atomic<int> crash_in_notify;
    // The next obj_notify with a note announces this device record, from
    // the library thread, under the id of this run.
    std::atomic<vx_device*> announce;
    // This image's own device record.
    vx_device* device;
    // Calls the host made into this image's device (any entry).
    std::atomic<int> device_calls;
    // The class list obj_class_list hands out (none while null), and this
    // image's own list of one class, "StaleTest/Box".
    std::atomic<const vx_class* const*> class_list;
    const vx_class* const* own_classes;
    // The next obj_notify with a note asks the host to read the class list
    // again (callback code 6).
    std::atomic<int> refresh_classes;
    // Calls the host made into this image's class entries.
    std::atomic<int> class_calls;
    std::atomic<int> init_calls;
    std::atomic<int> notify_calls;
};

typedef vxstale_probe_t* (*vxstale_probe_fn)(void);

#endif /* VX_STALETEST_PROBE_H */
