#ifndef VX_QTPLUGIN_LOGIC_H
#define VX_QTPLUGIN_LOGIC_H

#include "VX_QtPlugin.h"

// Library object of the Logic plug-in; its classes come from the chain.
class VX_QtPlugin_Logic : public VX_QtPlugin
{
    Q_OBJECT

public:
    VX_QtPlugin_Logic();
    ~VX_QtPlugin_Logic() override;

public slots:
    const char* userInit() override;
    void userTerm() override;
};

#endif // VX_QTPLUGIN_LOGIC_H
