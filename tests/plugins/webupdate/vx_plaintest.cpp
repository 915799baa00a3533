/*
 * The least plug-in: plain functions and data, no template of the C++
 * library, so that glibc unmaps it at its unload (an update then starts
 * the new file). Built as a revision that starts, ones whose library
 * object refuses to be made, and ones whose vx_create ends the program.
 */
#include "vx_plugin_frame.h"

#include <pthread.h>
#include <signal.h>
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
