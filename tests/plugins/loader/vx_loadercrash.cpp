// A plug-in whose static object crashes as it is built (inside the loader's
// load of the file) or destroyed (inside its unload), a common plug-in bug:
// a static object built before, or destroyed after, what it uses. Plain C
// entries and nothing that would keep the file mapped after its unload.
#include "vx_plugin_frame.h"

#ifndef VXL_ID
#define VXL_ID "VX_CtorCrash"
#endif
// 1: the constructor crashes, 2: the destructor.
#ifndef VXL_CRASH
#define VXL_CRASH 1
#endif

namespace {

[[gnu::noinline]] void crashNow()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

struct StaticCrash
{
    StaticCrash()
    {
        if (VXL_CRASH == 1)
            crashNow();
    }
    ~StaticCrash()
    {
        if (VXL_CRASH == 2)
            crashNow();
    }
};
StaticCrash staticCrash;

int libraryObject = 0; // its address is the plug-in's handle

const char* objInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    return nullptr;
}

int objNotify(void*, int, void*)
{
    return VX_NOTE_SECOND;
}

vx_object_calltable table = {
    int(sizeof(vx_object_calltable)), objInit, nullptr, nullptr, nullptr, nullptr, nullptr, objNotify, nullptr, nullptr,
};

} // namespace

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

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>" VXL_ID "</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Loader crash test plug-in</shortdesc>"
                      "<longdesc><p>Crashes in a static constructor or destructor.</p></longdesc>"
                      "</vistrumplugin>")
