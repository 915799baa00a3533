/*
 * The least plug-in: plain functions and data, no template of the C++
 * library, so that glibc unmaps it at its unload (an update then starts
 * the new file). Built as a revision that starts, ones whose library
 * object refuses to be made, ones whose vx_create ends the program, and
 * one whose own thread crashes once it runs.
 */
#include "vx_plugin_frame.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifndef VXP_REV
#define VXP_REV "1"
#endif

namespace {

int libraryObject;

const char* objInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    return nullptr;
}

vx_setup_item_t** objSetupData(void*)
{
    return nullptr;
}

int objNotify(void*, int, void*)
{
    return VX_NOTE_SECOND;
}

const vx_class* const classList[] = { nullptr };

const vx_class* const* objClassList(void*)
{
    return classList;
}

void objTerm(void*)
{
}

vx_object_calltable table = {
    int(sizeof(vx_object_calltable)), objInit, objSetupData, nullptr, nullptr, nullptr, nullptr,
    objNotify, objClassList, objTerm,
};

} // namespace

#ifdef VXP_SEGV_CREATE
namespace {

void* crashThread(void*)
{
    raise(SIGSEGV);
    return nullptr;
}

} // namespace
#endif

#ifdef VXP_LATER_CREATE
namespace {

void waitMs(long ms)
{
    timespec step = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&step, nullptr);
}

// The file VXP_WAIT_FOR names no longer says the start is under way: the
// library runs.
bool started(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char text[512] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n <= 0 || !strstr(text, "stage=starting");
}

void* crashLater(void*)
{
    const char* path = getenv("VXP_WAIT_FOR");
    for (int i = 0; path && i < 6000 && !started(path); ++i)
        waitMs(10);
    waitMs(300);
    raise(SIGSEGV);
    return nullptr;
}

} // namespace
#endif

VX_EXPORT void* vx_create(vx_callback_t, void*)
{
#if defined(VXP_EXIT_CREATE)
    _exit(1);
#elif defined(VXP_SEGV_CREATE)
    // The crash is on a thread of the plug-in's own, not the library's.
    pthread_t thread;
    if (pthread_create(&thread, nullptr, crashThread, nullptr) == 0)
        pthread_join(thread, nullptr);
    return nullptr;
#elif defined(VXP_REFUSE_CREATE)
    return nullptr;
#elif defined(VXP_LATER_CREATE)
    // Running first, then the crash on a thread of its own.
    pthread_t thread;
    if (pthread_create(&thread, nullptr, crashLater, nullptr) == 0)
        pthread_detach(thread);
    return &libraryObject;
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
}

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>PlainTest</id>"
                      "<rev>" VXP_REV "</rev>"
                      "<api>5.0</api>"
                      "<ver>r" VXP_REV "</ver>"
                      "<author>Vistrum tests</author>"
                      "<shortdesc>Plain test plug-in</shortdesc>"
                      "</vistrumplugin>")
