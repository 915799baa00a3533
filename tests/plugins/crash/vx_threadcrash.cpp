/*
 * A plug-in as someone else builds it: the C API header only, plain g++
 * defaults. Its init starts a std::thread of its own that crashes about
 * 300 ms later: by a null write in its own code, or (VXT_IN_LIBC) inside
 * the C library.
 */
#include "vx_api5plugin.h"

#include <chrono>
#include <cstring>
#include <thread>

#define VXT_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef VXT_IN_LIBC
#define VXT_ID "ThreadCrashLibc"
#else
#define VXT_ID "ThreadCrash"
#endif
#define VXT_DESCRIPTION                                                                                     \
    "<?xml version=\"1.0\"?><vistrumplugin><id>" VXT_ID "</id><rev>1</rev><api>5.0</api><ver>r1</ver>"     \
    "<author>Vistrum tests</author><shortdesc>Thread crash test plug-in</shortdesc></vistrumplugin>"

namespace {

int libraryObject;

void crashLater()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
#ifdef VXT_IN_LIBC
    volatile const char* nowhere = nullptr;
    volatile size_t n = std::strlen(const_cast<const char*>(nowhere));
    (void)n;
#else
    *static_cast<volatile int*>(nullptr) = 1;
#endif
}

const char* objInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    std::thread(crashLater).detach();
    return nullptr;
}

vx_setup_item_t** objSetupData(void*)
{
    return nullptr;
}

int objNotify(void*, int, void*)
{
    return 0;
}

const vx_class* const classList[] = {nullptr};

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

struct Embedded
{
    char description[sizeof(VXT_DESCRIPTION)];
    alignas(32) unsigned char signature[VX_SIGNATURE_AREA_SIZE];
};

__attribute__((used, aligned(32))) Embedded embedded = {VXT_DESCRIPTION, VX_SIGNATURE_BLANK_AREA};

} // namespace

VXT_EXPORT void* vx_create(vx_callback_t, void*)
{
    return &libraryObject;
}

VXT_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)
{
    return obj == &libraryObject ? &table : nullptr;
}

VXT_EXPORT void vx_destroy(void*)
{
}
