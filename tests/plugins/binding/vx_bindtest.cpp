// A plug-in for the host's binding and object tests, built in several
// variants from this one source: each VXB_ define breaks one step of the
// binding. Plain C entries, no SDK classes, so every record is in plain view.
#include "vx_bindtest_probe.h"
#include "vx_plugin_frame.h"

#include <QThread>

#include <cstdlib>
#include <cstring>

#ifndef VXB_ID
#define VXB_ID "VX_BindGood"
#endif
#ifndef VXB_TABLE_SIZE_DELTA
// Added to the size field of the call table; 0 leaves the true sizeof.
#define VXB_TABLE_SIZE_DELTA 0
#endif

namespace {

vxbind_probe_t probe = {};
int libraryObject = 0; // its address is the plug-in's handle
vx_setup_item_t items[VXBIND_ITEMS + 1];
vx_setup_item_t* itemList[VXBIND_ITEMS + 1];

// Called first in each entry the host uses. vxbind_probe leaves it out, so a test fetching the
// record does not overwrite the host's thread.
void touch()
{
    probe.entry_thread = QThread::currentThread();
}

char* textBuffer(const char* text, unsigned size)
{
    // Zeroed memory and a copy of at most size - 1 bytes keep the last byte 0, so the text is
    // terminated even when cut. size must be at least 1, because the unsigned size - 1 would wrap.
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    std::strncpy(buffer, text, size - 1);
    return buffer;
}

// Tells whether an item's data is a heap buffer in data.text, and so whether it may be freed or
// grown. The range test depends on the numeric order of the VX_SETUP_ constants.
bool isText(int type)
{
    return (type >= VX_SETUP_TEXT && type <= VX_SETUP_INPUTVALUE) || type == VX_SETUP_BUTTON
           || type == VX_SETUP_HTML;
}

void makeItem(int i, const char* name, int type, int flags)
{
    vx_setup_item_t& it = items[i];
    std::memset(&it, 0, sizeof it);
    it.name = name;
    it.type = type;
    it.flags = flags;
}

void makeItems()
{
    // Must come before makeItem, whose memset would lose the old buffers. On the first run the
    // static items are all zero, so free can only get null.
    for (int i = 0; i < VXBIND_ITEMS; ++i) {
        if (isText(items[i].type))
            std::free(items[i].data.text);
    }
    makeItem(0, "Count", VX_SETUP_INTEGER, 0);
    items[0].help = "<p>How many</p>";
    items[0].param.integer.min = 0;
    items[0].param.integer.max = 10;
    // 15 lies above the maximum of 10, so the host is handed an out-of-range start value.
    items[0].data.integer = 15;

    makeItem(1, "Title", VX_SETUP_TEXT, 0);
    items[1].param.size = 16;
    // The buffer length has to match param.size, which objSetupResize takes as the present
    // capacity.
    items[1].data.text = textBuffer("hello", 16);
    items[1].mime = "text/plain;  ui=title ";

    makeItem(2, "Mode", VX_SETUP_LIST, 0);
    items[2].param.list = "one\ttwo\tthree";
    items[2].data.integer = 3;

    makeItem(3, "Font", VX_SETUP_FONT, 0);
    items[3].param.size = 128;
    items[3].data.text = textBuffer("", 128);

    makeItem(4, "Key", VX_SETUP_INPUTSTATE, 0);
    items[4].param.size = 64;
    items[4].data.text = textBuffer("", 64);

    makeItem(5, "Hidden", VX_SETUP_TEXT, VX_FLAG_NOSAVE_DATA);
    items[5].param.size = 32;
    items[5].data.text = textBuffer("plugin value", 32);

    makeItem(6, "Linked", VX_SETUP_INTEGER, VX_FLAG_NOSAVE_LINK);
    items[6].param.integer.min = -5;
    items[6].param.integer.max = 5;
    items[6].data.integer = 2;
    items[6].publish = "plug/pub";
    // link is storage inside the record and is copied into, while publish just points at a
    // literal.
    std::strcpy(items[6].link, "plug/link");

    for (int i = 0; i < VXBIND_ITEMS; ++i)
        itemList[i] = &items[i];
    // The null entry ends the list for a reader that is given no count.
    itemList[VXBIND_ITEMS] = nullptr;
    // Also marks the items as built: vxbind_probe builds them only while this is null.
    probe.items = items;
}

// ---- classes ---------------------------------------------------------------

vx_class classAlpha = { sizeof(vx_class), "Tests", "Alpha", "Alpha box", 0, -5, {}, {} };
vx_class classBeta = { sizeof(vx_class), nullptr, "Beta", "Beta box", 40, 20, {}, {} };
vx_class classGamma = { sizeof(vx_class), "Tests/More", "Gamma", "Gamma box", 10, 10, {}, {} };
// One byte short of a whole record; classSet2 lists it between two records of full size.
vx_class classBroken = { sizeof(vx_class) - 1, "Tests", "Broken", "Broken box", 10, 10, {}, {} };

const vx_class* const classSet0[] = { &classAlpha, &classBeta, nullptr };
// Shares the Beta record with classSet0, so a change of class_set from 0 to 1 drops Alpha, keeps
// Beta at the same address and adds Gamma.
const vx_class* const classSet1[] = { &classBeta, &classGamma, nullptr };
const vx_class* const classSet2[] = { &classAlpha, &classBroken, &classGamma, nullptr };

// ---- the library object's table ------------------------------------------------

[[maybe_unused]] const char* objInit(void* obj, vx_callback_t cb, int id, const char* name, const vx_systemstate_t* state)
{
    (void)obj;
    touch();
    ++probe.init_calls;
    probe.init_id = id;
    // Copies at most 63 characters; the last byte is never written and stays 0. strncpy pads with
    // zeros, so a shorter name leaves nothing of a longer one before it.
    std::strncpy(probe.init_name, name ? name : "", sizeof(probe.init_name) - 1);
    // Only the pointer is kept. objNotify reads through it later, so the host's record has to
    // outlive the notifications.
    probe.init_state = state;
    probe.callback = cb;
#ifdef VXB_INIT_FAIL
    return "init refused by plug-in";
#else
    return "";
#endif
}

vx_setup_item_t** objSetupData(void*)
{
    touch();
    return itemList;
}

void objSetupResize(void*, vx_setup_item_t* item, unsigned size)
{
    touch();
    ++probe.resize_calls;
    // Numbers and lists have no buffer, and buffers never shrink: a Title of 16 bytes ignores a
    // request for 16 but grows for 64.
    if (!isText(item->type) || size <= item->param.size)
        return;
    // Filled before the old buffer is freed, since the copy reads from it.
    char* bigger = textBuffer(item->data.text ? item->data.text : "", size);
    std::free(item->data.text);
    item->data.text = bigger;
    item->param.size = size;
}

void objSetupChange(void*, vx_setup_item_t*)
{
    touch();
    ++probe.change_calls;
}

void objSetupInput(void*, vx_setup_item_t*, int flags, int value)
{
    touch();
    ++probe.input_calls;
    probe.input_flags = flags;
    probe.input_value = value;
}

int objPolling(void*)
{
    touch();
    ++probe.poll_calls;
    return probe.poll_result;
}

int objNotify(void*, int note, void*)
{
    touch();
    // Only the first 32 notes are stored, but the count goes on: call 33 finds notify_calls at 32,
    // stores nothing and makes it 33.
    if (probe.notify_calls < VXBIND_NOTES)
        probe.notes[probe.notify_calls] = note;
    ++probe.notify_calls;
    // Null until objInit has run. The fields are copied at each call, so a test can compare what
    // the plug-in saw then with the state now.
    if (const vx_systemstate_t* s = probe.init_state) {
        probe.seen_run_time = s->run_time;
        probe.seen_tot_phys = s->mem_data.tot_phys;
        probe.seen_net_max_in = s->net_max_in;
        probe.seen_cpu_count = s->cpu_count;
    }
    return probe.notify_result;
}

const vx_class* const* objClassList(void*)
{
    touch();
    ++probe.class_list_calls;
    // The knob is read at each call, so a test can change the classes between two calls. 3 gives
    // no list at all, and values other than 1 to 3 give classSet0.
    switch (probe.class_set) {
    case 1:
        return classSet1;
    case 2:
        return classSet2;
    case 3:
        return nullptr;
    default:
        return classSet0;
    }
}

void objTerm(void*)
{
    touch();
    ++probe.term_calls;
}

// Unused in the variants without a table or without a create entry.
[[maybe_unused]] vx_object_calltable table = {
    int(sizeof(vx_object_calltable)) + VXB_TABLE_SIZE_DELTA,
#ifdef VXB_NO_INIT
    nullptr,
#else
    objInit,
#endif
    objSetupData, objSetupResize, objSetupChange, objSetupInput, objPolling, objNotify, objClassList, objTerm,
};

} // namespace

VX_EXPORT vxbind_probe_t* vxbind_probe(void)
{
    // Lets a test look at the items before vx_create. vx_create builds them again in the same
    // array: probe.items stays valid, but earlier edits and text pointers do not.
    if (!probe.items)
        makeItems();
    return &probe;
}

#ifndef VXB_NO_CREATE
VX_EXPORT void* vx_create(vx_callback_t cb, void* host)
{
    (void)cb;
    touch();
    ++probe.create_calls;
    probe.host = host;
    // Each create puts the items back to their start values, while the probe's counters run on.
    makeItems();
#ifdef VXB_CREATE_NULL
    probe.created = nullptr;
#else
    probe.created = &libraryObject;
#endif
    return probe.created;
}
#endif

#ifndef VXB_NO_TABLE
VX_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)
{
    touch();
#ifdef VXB_TABLE_NULL
    (void)obj;
    return nullptr;
#else
    // The handle is compared by address, so a pointer other than the one from vx_create gets null.
    return obj == &libraryObject ? &table : nullptr;
#endif
}
#endif

#ifndef VXB_NO_DESTROY
VX_EXPORT void vx_destroy(void* obj)
{
    touch();
    ++probe.destroy_calls;
    // Kept for comparison with probe.created. The handle is a static variable, so there is nothing
    // to free.
    probe.destroyed = obj;
}
#endif

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>" VXB_ID "</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Binding test plug-in</shortdesc>"
                      "<longdesc><p>Breaks one binding step per variant.</p></longdesc>"
                      "</vistrumplugin>")
