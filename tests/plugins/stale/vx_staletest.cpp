// A plug-in with a reader thread of its own, as drivers have, that outlives
// the run it was started in and then calls the host under the id that run
// was given. Plain C entries, no SDK classes, nothing of Qt.
#include "vx_staletest_probe.h"
#include "vx_api5plugin.h"

#include <chrono>
#include <cstring>
#include <thread>

// Lets a detached thread call the host under the id of the run that started it. objInit() stores
// the callback and id, objNotify() starts the thread and serves the other one-shot knobs, and the
// thread waits for go before its calls. vx_create() fills a device and a class record and
// publishes them in the probe; the class list reaches the host only once class_list is set. The
// device and class entries do little but count the calls they get.
#define VXS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

vxstale_probe_t probe;
int libraryObject = 0; // its address is the plug-in's handle
int deviceObject = 0;
vx_callback_t host = nullptr;
// Atomic because the reader thread loads it while a new run may store its own id.
std::atomic<int> runId{0};
vx_device device;

[[gnu::noinline]] void crash()
{
    // Both volatiles matter: the pointer must be read and the write carried out at run time, so
    // the compiler cannot drop the null store.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// The box class uses this entry as well, so initialising a box counts under device_calls, not
// class_calls.
const char* deviceInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    ++probe.device_calls;
    return nullptr;
}

int deviceNotify(void*, int, void*)
{
    ++probe.device_calls;
    return 0;
}

// Also serves as the close entry: one open and one close add 2 to the count.
const char* deviceOpen(void*)
{
    ++probe.device_calls;
    return nullptr;
}

const char* deviceRender(void*, QImage*)
{
    ++probe.device_calls;
    return nullptr;
}

// Returns null, so no box object ever exists; the count still shows that one was asked for.
void* boxNew(const vx_class*)
{
    ++probe.class_calls;
    return nullptr;
}

vx_class box;
const vx_class* ownClasses[] = { &box, nullptr };

void fillClass()
{
    std::memset(&box, 0, sizeof box);
    box.size = int(sizeof box);
    box.path = "Tests";
    box.id = "Box";
    box.name = "Stale box";
    box.width = 20;
    box.height = 10;
    box.object_table.size = int(sizeof(vx_object_calltable));
    box.object_table.obj_init = deviceInit;
    box.instance_table.size = int(sizeof(vx_instance_calltable));
    box.instance_table.obj_new = boxNew;
    probe.own_classes = ownClasses;
}

void fillDevice()
{
    std::memset(&device, 0, sizeof device);
    device.size = int(sizeof device);
    device.obj = &deviceObject;
    device.devid = "stale";
    device.name = "Stale display";
    device.width = 160;
    device.height = 43;
    device.depth = 1;
    device.object_table.size = int(sizeof(vx_object_calltable));
    device.object_table.obj_init = deviceInit;
    device.object_table.obj_notify = deviceNotify;
    device.device_table.size = int(sizeof(vx_device_calltable));
    device.device_table.obj_open = deviceOpen;
    device.device_table.obj_render_qimage = deviceRender;
    device.device_table.obj_close = deviceOpen;
    // Points into this library's own static storage, so it holds only while the library stays
    // mapped.
    probe.device = &device;
}

void reader()
{
    // Copied once, before the wait: if this run had id 7 and a later objInit() stores 8, the calls
    // below still use 7. reader_waiting is set after the copy, so whoever sees it knows the id is
    // fixed.
    const int id = runId.load();
    probe.reader_waiting = 1;
    while (!probe.go.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The callback, unlike the id, is read at the time of the call, so it is the one stored by the
    // latest objInit().
    host(id, &libraryObject, vx_cb_arrive, &device);
    host(id, &libraryObject, vx_cb_log, const_cast<char*>("VX_StaleTest: reader calls"));
    host(id, &libraryObject, vx_cb_unload, const_cast<char*>("the reader asks"));
    // Tells that the three calls have returned, not that the thread has left this library's code.
    probe.reader_done = 1;
}

const char* objInit(void*, vx_callback_t cb, int id, const char*, const vx_systemstate_t*)
{
    host = cb;
    runId = id;
    ++probe.init_calls;
    return nullptr;
}

vx_setup_item_t** objSetupData(void*)
{
    return nullptr;
}

int objNotify(void*, int note, void*)
{
    ++probe.notify_calls;
    if (note == 0)
        return VX_NOTE_SECOND;
    // Nothing joins the thread, and neither objTerm() nor vx_destroy() waits for it, which is how
    // it can outlast the run. The exchange starts one thread per setting of the knob.
    if (probe.start_reader.exchange(0))
        std::thread(reader).detach();
    // Announces whatever record the knob holds, which need not be this library's own.
    if (vx_device* record = probe.announce.exchange(nullptr))
        host(runId.load(), &libraryObject, vx_cb_arrive, record);
    if (probe.refresh_classes.exchange(0))
        host(runId.load(), &libraryObject, vx_cb_class_refresh, nullptr);
    // Comes last, so other knobs set at the same time are served before the crash.
    if (probe.crash_in_notify.exchange(0))
        crash();
    return VX_NOTE_SECOND;
}

const vx_class* const* objClassList(void*)
{
    // Static because the caller gets a pointer to it. With no list set, the host receives an empty
    // list rather than null.
    static const vx_class* const none[] = { nullptr };
    const vx_class* const* list = probe.class_list.load();
    return list ? list : none;
}

// Leaves host and runId as they are, so a reader still waiting can make its calls after the run
// has ended.
void objTerm(void*)
{
}

vx_object_calltable table = {
    int(sizeof(vx_object_calltable)), objInit, objSetupData, nullptr, nullptr, nullptr, nullptr,
    objNotify, objClassList, objTerm,
};

} // namespace

VXS_EXPORT vxstale_probe_t* vxstale_probe(void)
{
    return &probe;
}

VXS_EXPORT void* vx_create(vx_callback_t, void*)
{
    // Until this has run, the probe's device and own_classes are null.
    fillDevice();
    fillClass();
    return &libraryObject;
}

VXS_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)
{
    return obj == &libraryObject ? &table : nullptr;
}

VXS_EXPORT void vx_destroy(void*)
{
}

#include "vx_plugin_frame.h"

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>StaleTest</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Stale thread test plug-in</shortdesc>"
                      "<longdesc><p>A reader thread outlives its run.</p></longdesc>"
                      "</vistrumplugin>")
