// The program's own pthread_create: the loader binds every library's calls
// to it, since the program defines the symbol.

#include "ThreadCreate.h"

#include "CrashCharge.h"
#include "CrashGuard.h"

#include <cerrno>
#include <new>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

namespace {

// Every thread the process starts gets a stack for the handler before its
// own code runs: a plain thread of a plug-in's that overflows its stack is
// reported as any crash on such a thread is, not ended by the kernel with no
// word. Threads are started through this one (the program defines the
// symbol, so the loader binds every library's calls to it).
struct ThreadStart
{
    void* (*routine)(void*);
    void* arg;
    // The plug-in that made it: its crashes are that plug-in's.
    int maker;
};

void* startWithAltStack(void* data)
{
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    CrashGuard::ensureAltStack();
    CrashCharge::setThreadSlot(start.maker);
    return start.routine(start.arg);
}

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

} // namespace

// A sanitizer linked into the program defines pthread_create as a weak alias
// of its interceptor, which this definition replaces: its threads must still
// start through the interceptor (the name differs between its versions), and
// past it the next definition is the C library's.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));
extern "C" int ___interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

namespace {

PthreadCreate realPthreadCreate()
{
    static const PthreadCreate real = [] {
        if (___interceptor_pthread_create)
            return PthreadCreate(___interceptor_pthread_create);
        if (__interceptor_pthread_create)
            return PthreadCreate(__interceptor_pthread_create);
        return reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    }();
    return real;
}

} // namespace

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*routine)(void*), void* __restrict arg) noexcept
{
    const PthreadCreate real = realPthreadCreate();
    if (!real)
        return EAGAIN;
    auto* start = new (std::nothrow) ThreadStart{routine, arg, CrashCharge::slotOfCaller()};
    if (!start)
        return real(thread, attr, routine, arg);
    const int result = real(thread, attr, startWithAltStack, start);
    if (result != 0)
        delete start;
    return result;
}

void ThreadCreate::prepare()
{
    realPthreadCreate();
    // The first walk of a stack loads the unwinder: not while a thread is
    // being made, perhaps inside the loader.
    void* frame[1];
    backtrace(frame, 1);
}
