// Knobs and records of the render test plug-in, through its extra export
// vxrender_probe. C++ only (atomics): the library thread writes, the test reads.
#ifndef VX_RENDERTEST_PROBE_H
#define VX_RENDERTEST_PROBE_H

#include <atomic>

#define VXRENDER_COLOR 0xff20a040u   // the fill of the "Known" class
#define VXRENDER_MARK 0xffff0000u    // its top-left pixel
#define VXRENDER_BLOB_COLOR 0xff2040c0u

#define VXRENDER_ENDED 64         // how many ended instances ended_ids keeps

enum { VXRENDER_BLOB_PNG = 0, VXRENDER_BLOB_GARBAGE, VXRENDER_BLOB_WRONG_SIGN, VXRENDER_BLOB_NONE };

struct vxrender_probe_t {
    std::atomic<int> natural_width{-1};  // knob: what obj_width answers
    std::atomic<int> natural_height{-1}; // knob: what obj_height answers
    std::atomic<int> image_width{0};     // knob: > 0 draws that wide whatever was asked
    std::atomic<int> image_height{0};
    std::atomic<int> blob_mode{VXRENDER_BLOB_PNG};
    std::atomic<int> blob_width{10};     // knob: the blob image's size when nothing was asked
    std::atomic<int> blob_height{6};
    std::atomic<int> render_calls{0};
    std::atomic<int> prerender_calls{0};
    std::atomic<int> width_calls{0};
    std::atomic<int> height_calls{0};
    std::atomic<int> asked_width{0};     // the size the last render was asked for
    std::atomic<int> asked_height{0};
    std::atomic<int> width_for_height{0}; // what obj_width was given
    std::atomic<int> height_for_width{0};
    std::atomic<const void*> render_thread{nullptr};
    std::atomic<int> ended_count{0};     // instances of either class deleted so far
    std::atomic<int> ended_ids[VXRENDER_ENDED]{}; // the ids obj_init gave them, in that order
    std::atomic<const void*> end_thread{nullptr}; // where the last one was deleted
};

typedef vxrender_probe_t* (*vxrender_probe_fn)();

#endif // VX_RENDERTEST_PROBE_H
