#ifndef VX_TESTPLUGIN_H
#define VX_TESTPLUGIN_H

#include "VX_QtPlugin.h"

class VX_Qt_int;
class VX_Qt_QString;

// Library object of the test plug-in: two setup items and one layout class.
class VX_TestPlugin : public VX_QtPlugin
{
    Q_OBJECT

public:
    VX_TestPlugin();
    ~VX_TestPlugin() override;

public slots:
    const char* userInit() override;
    int notify(int note, void* param) override;

private:
    VX_Qt_int* counter = nullptr;
    VX_Qt_QString* message = nullptr;
};

#endif // VX_TESTPLUGIN_H
