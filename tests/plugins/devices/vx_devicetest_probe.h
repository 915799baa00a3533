// What the device test plug-in saw, and the knobs a test turns; reached
// through the plug-in's extra export vxdev_probe. C++ only (atomics): the
// plug-in's threads write, the test's thread reads.
#ifndef VX_DEVICETEST_PROBE_H
#define VX_DEVICETEST_PROBE_H

#include <atomic>

enum {
    VXDEV_G19 = 0,  // "G19", 320x240x32, announced on the library thread
    VXDEV_AB,       // "a/b", 160x43x1, announced twice with the same record
    VXDEV_AB2,      // "a-b": the same device to the host, ignored
    VXDEV_FLAT,     // "Flat", depth 0
    VXDEV_FLAKY,    // "Flaky": its opens fail while open_failures > 0
    VXDEV_SELFISH,  // "Selfish": withdraws itself from inside obj_open
    VXDEV_FAR,      // "Far", 640x480x32, announced from a thread of the plug-in's own
    VXDEV_SLOTS
};

struct vxdev_slot_t {
    std::atomic<int> init_calls{0};
    std::atomic<int> open_calls{0};
    std::atomic<int> close_calls{0};
    std::atomic<int> render_calls{0};
    std::atomic<int> term_calls{0};
    std::atomic<int> frame_width{0};
    std::atomic<int> frame_height{0};
    std::atomic<int> open_failures{0};   // knob
    std::atomic<int> render_error{0};    // knob: 0 null, 1 empty text, 2 a text
    std::atomic<const void*> announce_thread{nullptr};
    std::atomic<const void*> open_thread{nullptr};
};

struct vxdev_probe_t {
    vxdev_slot_t dev[VXDEV_SLOTS];
    std::atomic<const void*> library_thread{nullptr};
    std::atomic<int> foreign_done{0};
    // Withdraw or announce a device from the calling thread.
    void (*leave)(int slot);
    void (*arrive)(int slot);
};

typedef vxdev_probe_t* (*vxdev_probe_fn)();

#endif // VX_DEVICETEST_PROBE_H
