#include "VX_QtPlugin.h"

#include "VX_QtInstance.h"

namespace {
// One library, one chain: obj_new only gets the class record, so the SDK
// keeps the chain's address (per library, the SDK is linked into each).
vx_class_node** g_classListHead = nullptr;
}

VX_QtPlugin::VX_QtPlugin(QObject* parent)
    : VX_QtObject(parent)
{
}

VX_QtPlugin::~VX_QtPlugin()
{
    if (g_classListHead == classListHead_)
        g_classListHead = nullptr;
}

void VX_QtPlugin::setClassListHead(vx_class_node** head)
{
    classListHead_ = head;
    g_classListHead = head;
}

VX_QtInstance* (*VX_QtPlugin::findFactory(const vx_class* cls))()
{
    if (!g_classListHead || !cls)
        return nullptr;
    for (vx_class_node* node = *g_classListHead; node; node = node->next) {
        if (node->classInfo && node->classInfo() == cls)
            return node->factory;
    }
    return nullptr;
}

const vx_class* const* VX_QtPlugin::class_list()
{
    classList_.clear();
    if (classListHead_) {
        for (vx_class_node* node = *classListHead_; node; node = node->next) {
            if (!node->classInfo)
                continue;
            // The records are the plug-in's static data; the SDK supplies
            // the table entries the plug-in left empty.
            vx_class* cls = const_cast<vx_class*>(node->classInfo());
            if (!cls)
                continue;
            VX_QtInstance::completeClassRecord(cls);
            classList_.append(cls);
        }
    }
    classList_.append(nullptr);
    return classList_.constData();
}
