// A plug-in that does at its end what plug-ins from elsewhere do: a timer
// still pending on its library thread, a deferred delete whose destroyed()
// runs its code, and a plain thread of its own that is never joined. Plain
// C entries, no SDK classes. Built with VXU_GNU_UNIQUE (and g++'s defaults)
// its lock and a count are GNU unique symbols, as an inline static and a
// Q_DECLARE_METATYPE make them.
#include "vx_unloadtest_probe.h"
#include "vx_plugin_frame.h"

#include <QDebug>
#include <QMetaType>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifdef VXU_GNU_UNIQUE
// Named outside any unnamed namespace: each becomes a GNU unique symbol,
// which every later image of the file binds to.
struct VxuShared
{
    static inline std::mutex lock;
    static inline std::atomic<int> starts{0};
};
struct VxuPayload
{
    int value = 0;
};
Q_DECLARE_METATYPE(VxuPayload)
#endif

namespace {

vxunload_probe_t probe;
int libraryObject = 0; // its address is the plug-in's handle
#ifdef VXU_GNU_UNIQUE
std::mutex& globalLock = VxuShared::lock;
#else
std::mutex globalLock;
#endif

// With VXU_SLOW_STATIC_DTOR set, the image's static destructors take 30 s
// (a join of a thread blocked in a read would).
struct SlowAtExit
{
    ~SlowAtExit()
    {
        if (std::getenv("VXU_SLOW_STATIC_DTOR"))
            std::this_thread::sleep_for(std::chrono::seconds(30));
    }
} slowAtExit;

[[gnu::noinline]] void crash()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

[[gnu::noinline]] void ownLoop()
{
    probe.own_running = 1;
    while (!probe.stop_own.load()) {
        ++probe.laps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    probe.own_running = 0;
}

vx_class classQuiet = { sizeof(vx_class), "Tests", "Quiet", "Quiet box", 20, 10, {}, {} };
const vx_class* const classList[] = { &classQuiet, nullptr };

const char* objInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    std::lock_guard<std::mutex> hold(globalLock);
    ++probe.init_calls;
#ifdef VXU_GNU_UNIQUE
    probe.unique_starts = ++VxuShared::starts;
    probe.unique_starts += 0 * qMetaTypeId<VxuPayload>();
#endif
    if (std::getenv("VXU_OWN_THREAD"))
        std::thread(ownLoop).detach();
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
    if (const int ms = probe.timer_ms.exchange(0))
        QTimer::singleShot(ms, [] { qDebug("VX_UnloadTest: timer fired"); });
    if (probe.own_thread.exchange(0))
        std::thread(ownLoop).detach();
    if (probe.crash_in_notify.exchange(0))
        crash();
    if (probe.crash_holding_lock.exchange(0)) {
        globalLock.lock();
        crash();
    }
    return VX_NOTE_SECOND;
}

const vx_class* const* objClassList(void*)
{
    return classList;
}

void objTerm(void*)
{
    ++probe.term_calls;
    if (probe.delete_later_in_term.load()) {
        auto* helper = new QObject;
        QObject::connect(helper, &QObject::destroyed, [] { qDebug("VX_UnloadTest: helper destroyed"); });
        helper->deleteLater();
    }
}

vx_object_calltable table = {
    int(sizeof(vx_object_calltable)), objInit, objSetupData, nullptr, nullptr, nullptr, nullptr,
    objNotify, objClassList, objTerm,
};

} // namespace

VX_EXPORT vxunload_probe_t* vxunload_probe(void)
{
    return &probe;
}

VX_EXPORT void* vx_create(vx_callback_t, void*)
{
    return &libraryObject;
}

VX_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)
{
    return obj == &libraryObject ? &table : nullptr;
}

VX_EXPORT void vx_destroy(void*)
{
}

#ifdef VXU_GNU_UNIQUE
#define VXU_ID "UniqueTest"
#else
#define VXU_ID "UnloadTest"
#endif

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>" VXU_ID "</id>"
                      // Room for three digits: the tests write revisions into copies.
                      "<rev>001</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Unload test plug-in</shortdesc>"
                      "<longdesc><p>Leaves work behind at its end.</p></longdesc>"
                      "</vistrumplugin>")
