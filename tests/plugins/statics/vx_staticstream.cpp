// A plug-in that keeps a journal in a static std::ofstream, as plug-ins
// often keep a log or a cache: its lines stay in the stream's buffer until
// the stream is destroyed. The file is named by VXS_JOURNAL; with
// VXS_HANG_IN_DTOR set, the destructor never returns once it has written;
// with VXS_LEAK set, the plug-in leaks a block as it is created.
#include "vx_plugin_frame.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

struct Journal
{
    Journal()
    {
        if (const char* path = std::getenv("VXS_JOURNAL"))
            out.open(path);
        add("loaded");
    }
    ~Journal()
    {
        add("static destructor");
        if (!std::getenv("VXS_HANG_IN_DTOR"))
            return;
        out.flush();
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // No flush: what a plug-in writes reaches the file as the stream ends.
    void add(const char* line) { out << line << '\n'; }

    std::ofstream out;
};
Journal journal;

int libraryObject = 0; // its address is the plug-in's handle

// A block nothing points at any more, whatever the optimiser keeps.
void* volatile lastLeaked = nullptr;
[[gnu::noinline]] void leak()
{
    lastLeaked = std::malloc(4096);
    lastLeaked = nullptr;
}

const char* objInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    return nullptr;
}

int objNotify(void*, int, void*)
{
    return VX_NOTE_SECOND;
}

void objTerm(void*)
{
    journal.add("obj_term");
}

vx_object_calltable table = {
    int(sizeof(vx_object_calltable)), objInit, nullptr, nullptr, nullptr, nullptr, nullptr, objNotify, nullptr, objTerm,
};

} // namespace

VX_EXPORT void* vx_create(vx_callback_t, void*)
{
    journal.add("vx_create");
    if (std::getenv("VXS_LEAK"))
        leak();
    return &libraryObject;
}

VX_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)
{
    return obj == &libraryObject ? &table : nullptr;
}

VX_EXPORT void vx_destroy(void*)
{
    journal.add("vx_destroy");
}

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>VX_StaticStream</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Static stream test plug-in</shortdesc>"
                      "<longdesc><p>Keeps a journal in a static stream.</p></longdesc>"
                      "</vistrumplugin>")
