// What the frame test plug-in saw, and its knobs; reached through the
// plug-in's extra export vxframe_probe. C++ only: the plug-in's threads
// write, the test's thread reads.
#ifndef VX_FRAMETEST_PROBE_H
#define VX_FRAMETEST_PROBE_H

#include <QImage>

#include <atomic>
#include <mutex>

#define VXFRAME_COLOR 0xff2040c0u   // the fill of the "Known" class
#define VXFRAME_WIDTH 40            // its size
#define VXFRAME_HEIGHT 20

enum {
    VXFRAME_COLOUR = 0, // "Colour", 320x240x32
    VXFRAME_MONO,       // "Mono", 160x43x1
    VXFRAME_SLOTS
};

enum { VXFRAME_TIMES = 1024 };

struct vxframe_slot_t {
    std::atomic<int> announce{0};     // knob: announced at the library's start
    std::atomic<int> frames{0};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // Arrival times of the frames (ms since the epoch), a ring of VXFRAME_TIMES.
    std::atomic<qint64> times[VXFRAME_TIMES];
    std::mutex lock;
    QImage last; // under lock
};

struct vxframe_probe_t {
    vxframe_slot_t dev[VXFRAME_SLOTS];
    // The output size the library's state record holds at its latest notification.
    std::atomic<int> dev_width{0};
    std::atomic<int> dev_height{0};
    std::atomic<int> dev_depth{0};
    std::atomic<int> notifies{0};
    std::atomic<int> renders{0};
    // Knob: the next notification keeps the library's thread this long (ms).
    std::atomic<int> hang_ms{0};
    // Announce a device from the calling thread.
    void (*arrive)(int slot);
    // Knobs of the "Known" objects: the polling interval their polling
    // answers (ms, 0: not polled), read when the host asks for it, and
    // whether each poll asks the host for a render.
    std::atomic<int> poll_ms{0};
    std::atomic<int> animate{0};
    std::atomic<int> polls{0};
};

typedef vxframe_probe_t* (*vxframe_probe_fn)();

#endif // VX_FRAMETEST_PROBE_H
