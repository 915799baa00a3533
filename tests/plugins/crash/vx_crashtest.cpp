// A plug-in that crashes or stops answering on demand, for the host's crash
// containment and watchdog tests. Plain C entries, no SDK classes; a QThread
// or a plain thread of its own when asked for one. Built in several variants
// (ids, API versions) from this one source.
#include "vx_crashtest_probe.h"
#include "vx_plugin_frame.h"

#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <csignal>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#ifndef VXC_ID
#define VXC_ID "VX_CrashA"
#endif
#ifndef VXC_API
#define VXC_API "5.0"
#endif
#ifndef VXC_REV
#define VXC_REV "1"
#endif

namespace {

vxcrash_probe_t probe;
int libraryObject = 0; // its address is the plug-in's handle

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int recurse(int depth)
{
    volatile char pad[4096];
    pad[0] = char(depth);
    return recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

[[gnu::noinline]] void crashWith(int kind)
{
    switch (kind) {
    case SIGSEGV: {
        // Volatile all the way, so the compiler keeps the faulting store.
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case SIGFPE: {
        volatile int numerator = 7;
        volatile int zero = 0;
        volatile int result = numerator / zero;
        (void)result;
        break;
    }
    case SIGILL:
        __builtin_trap();
    case VXCRASH_STACK_OVERFLOW:
        recurse(0);
        break;
    default:
        break;
    }
}

void crashOnOwnThread(int kind)
{
    probe.own_thread_tid = long(syscall(SYS_gettid));
    if (void (*before)() = probe.before_own_crash.load())
        before();
    crashWith(kind);
}

// Left to the plug-in, as a plug-in's own threads are: never joined.
void startOwnThreads()
{
    if (const int kind = probe.crash_on_qthread.exchange(0)) {
        QThread* worker = QThread::create([kind] { crashOnOwnThread(kind); });
        worker->setObjectName(QStringLiteral("VX_CrashWorker"));
        worker->start();
    }
    if (const int kind = probe.crash_on_thread.exchange(0))
        std::thread([kind] { crashOnOwnThread(kind); }).detach();
}

void waitAtGate()
{
    std::atomic<int>* gate = probe.gate.load();
    if (!gate)
        return;
    probe.in_notify = 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gate->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Threads of the plug-in's own that idle until the process ends, asked for
// through the environment by tests of the real program: a QThread named
// "VX_CrashWorker", a task in Qt's global pool.
void idleForEver()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void startIdleThreads()
{
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return;
    if (std::getenv("VXC_IDLE_QTHREAD")) {
        QThread* worker = QThread::create(idleForEver);
        worker->setObjectName(QStringLiteral("VX_CrashWorker"));
        worker->start();
    }
    if (std::getenv("VXC_IDLE_POOL_TASK"))
        QThreadPool::globalInstance()->start(idleForEver);
}

vx_class classCrashy = { sizeof(vx_class), "Tests", "Crashy", "Crashy box", 20, 10, {}, {} };
const vx_class* const classList[] = { &classCrashy, nullptr };

const char* objInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    ++probe.init_calls;
    crashWith(probe.crash_in_init.exchange(0));
    // A fresh image has no knob set yet: a build of this revision crashes
    // as it starts when asked through the environment.
    if (const char* rev = std::getenv("VXC_CRASH_IN_INIT_REV"); rev && std::strcmp(rev, VXC_REV) == 0)
        crashWith(SIGSEGV);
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
    startOwnThreads();
    const int kind = probe.crash_in_notify.exchange(0);
    if (kind != 0) {
        waitAtGate();
        crashWith(kind);
    }
    const int hang = probe.hang_ms.exchange(0);
    if (hang > 0) {
        probe.in_notify = 1;
        // A child's test waits for this, not for a time.
        std::fputs("vx_create hangs\n", stderr);
        std::fflush(stderr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hang);
        while (!probe.end_hang.exchange(0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    probe.in_notify = 0;
    return VX_NOTE_SECOND;
}

const vx_class* const* objClassList(void*)
{
    return classList;
}

void objTerm(void*)
{
    ++probe.term_calls;
    const int hang = probe.hang_in_term_ms.exchange(0);
    if (hang > 0) {
        probe.in_notify = 1;
        // A child's test waits for this, not for a time.
        std::fputs("vx_create hangs\n", stderr);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(hang));
        probe.in_notify = 0;
    }
}

vx_object_calltable table = {
    int(sizeof(vx_object_calltable)), objInit, objSetupData, nullptr, nullptr, nullptr, nullptr,
    objNotify, objClassList, objTerm,
};

} // namespace

VX_EXPORT vxcrash_probe_t* vxcrash_probe(void)
{
    return &probe;
}

VX_EXPORT void* vx_create(vx_callback_t, void*)
{
    ++probe.create_calls;
    startIdleThreads();
    int hang = probe.hang_in_create_ms.exchange(0);
    // The real program has no probe to set: it hangs through the environment.
    if (const char* env = std::getenv("VXC_HANG_IN_CREATE_MS"))
        hang = std::max(hang, std::atoi(env));
    if (hang > 0) {
        probe.in_notify = 1;
        // A child's test waits for this, not for a time.
        std::fputs("vx_create hangs\n", stderr);
        std::fflush(stderr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hang);
        while (!probe.end_hang.exchange(0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        probe.in_notify = 0;
    }
#ifdef VXC_REFUSE_CREATE
    return nullptr;
#else
    return &libraryObject;
#endif
}

VX_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)
{
    return obj == &libraryObject ? &table : nullptr;
}

VX_EXPORT void vx_destroy(void*)
{
    ++probe.destroy_calls;
}

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>" VXC_ID "</id>"
                      "<rev>" VXC_REV "</rev>"
                      "<api>" VXC_API "</api>"
                      "<ver>r" VXC_REV "</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Crash test plug-in</shortdesc>"
                      "<longdesc><p>Crashes or hangs on demand.</p></longdesc>"
                      "</vistrumplugin>")
