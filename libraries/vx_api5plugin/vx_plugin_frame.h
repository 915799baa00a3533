/*
 * The entry frame every plug-in library instantiates once:
 *
 *   VX_PLUGIN(MyPlugin)                      // the three exports
 *   VX_PLUGIN_DESCRIPTION("<?xml ...?><vistrumplugin>...</vistrumplugin>")
 *   VX_PLUGIN_CLASS(MyBox)                   // once per layout class
 *
 * A layout class declares VX_CLASS_DECL in its body and defines its record:
 *   vx_class MyBox::vx_class_record = VX_CLASS_RECORD("Folder", "MyBox", "My Box", 32, 16);
 */
#ifndef VX_PLUGIN_FRAME_H
#define VX_PLUGIN_FRAME_H

#include <cstddef>

#include "VX_QtInstance.h"
#include "VX_QtPlugin.h"
#include "vx_api5plugin.h"

#define VX_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(__has_attribute)
#if __has_attribute(retain)
#define VX_RETAIN_ATTR retain,
#endif
#endif
#ifndef VX_RETAIN_ATTR
#define VX_RETAIN_ATTR
#endif

// Head of the library's chain of layout classes; null without classes.
extern vx_class_node* vx_class_list_head;

// The description block and the blank signature area right behind it, at
// the next 32-byte boundary. One writable struct, kept by the linker though
// no code refers to it, so that the marker occurs exactly once in the file.
template<std::size_t N>
struct vx_plugin_embedded_t {
    char vx_plugin_description[N];
    alignas(32) unsigned char vx_plugin_signature_area[VX_SIGNATURE_AREA_SIZE];
};

#define VX_PLUGIN_DESCRIPTION(text)                                                                         \
    __attribute__((used, VX_RETAIN_ATTR aligned(32))) static vx_plugin_embedded_t<sizeof(text)>          \
        vx_plugin_embedded = { text, VX_SIGNATURE_BLANK_AREA };

#define VX_PLUGIN(PluginClass)                                                                              \
    vx_class_node* vx_class_list_head = nullptr;                                                           \
    static PluginClass* vx_plugin_instance = nullptr;                                                      \
    [[maybe_unused]] static PluginClass* vx_plugin() { return vx_plugin_instance; }                        \
    VX_EXPORT void* vx_create(vx_callback_t cb, void* host)                                                \
    {                                                                                                       \
        (void)cb;                                                                                           \
        (void)host;                                                                                         \
        PluginClass* plugin = new PluginClass();                                                           \
        plugin->setClassListHead(&vx_class_list_head);                                                     \
        vx_plugin_instance = plugin;                                                                        \
        return static_cast<VX_QtObject*>(plugin)->handle();                                                \
    }                                                                                                       \
    VX_EXPORT vx_object_calltable* vx_get_object_calltable(void* obj)                                      \
    {                                                                                                       \
        return obj ? VX_QtObject::fromHandle(obj)->objectCalltable() : nullptr;                            \
    }                                                                                                       \
    VX_EXPORT void vx_destroy(void* obj)                                                                   \
    {                                                                                                       \
        vx_plugin_instance = nullptr;                                                                       \
        delete VX_QtObject::fromHandle(obj);                                                               \
    }

// Inside a layout class: its static record, classInfo() and factory().
#define VX_CLASS_DECL                                                                                       \
public:                                                                                                     \
    static vx_class vx_class_record;                                                                        \
    static const vx_class* classInfo();                                                                     \
    static VX_QtInstance* factory();

// A class record with the sizes set; the SDK fills the table entries.
#define VX_CLASS_RECORD(path, id, name, width, height)                                                      \
    {                                                                                                       \
        sizeof(vx_class), path, id, name, width, height,                                                   \
            { sizeof(vx_object_calltable), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   \
              nullptr, nullptr },                                                                           \
            { sizeof(vx_instance_calltable), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr } \
    }

#define VX_PLUGIN_CLASS(LayoutClass)                                                                        \
    const vx_class* LayoutClass::classInfo() { return &LayoutClass::vx_class_record; }                     \
    VX_QtInstance* LayoutClass::factory() { return new LayoutClass(); }                                    \
    static vx_class_node vx_class_node_##LayoutClass = { nullptr, &LayoutClass::classInfo,                 \
                                                         &LayoutClass::factory };                           \
    [[maybe_unused]] static const bool vx_class_node_pushed_##LayoutClass =                                \
        (vx_class_node_##LayoutClass.next = vx_class_list_head,                                            \
         vx_class_list_head = &vx_class_node_##LayoutClass, true);

#endif // VX_PLUGIN_FRAME_H
