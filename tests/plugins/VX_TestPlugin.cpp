/*
 * Creates two setup items at init and raises the integer one by 1 for each notification whose note
 * contains the VX_NOTE_SECOND bit.
 */
#include "VX_TestPlugin.h"

#include "VX_Qt_QString.h"
#include "VX_Qt_int.h"

VX_TestPlugin::VX_TestPlugin() = default;

VX_TestPlugin::~VX_TestPlugin() = default;

const char* VX_TestPlugin::userInit()
{
    counter = new VX_Qt_int(this, QStringLiteral("Counter"), 0, 0, 1000);
    counter->setHelp(QStringLiteral("<p>Counts the seconds the plug-in was notified of.</p>"));
    message = new VX_Qt_QString(this, QStringLiteral("Message"), QStringLiteral("hello"));
    return nullptr;
}

int VX_TestPlugin::notify(int note, void* param)
{
    Q_UNUSED(param)
    if ((note & VX_NOTE_SECOND) && counter)
        counter->setValue(counter->value() + 1);
    // Returned for every note, also when nothing was counted.
    return VX_NOTE_SECOND;
}
