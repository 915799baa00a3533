#ifndef VX_LOGICBOX_H
#define VX_LOGICBOX_H

#include "VX_QtCFInstance.h"
#include "vx_plugin_frame.h"

class VX_Qt_QString;

// Invisible layout object: rules compute "Output" from "Input 1" and
// "Input 2", which are linked to other objects' items.
class VX_LogicBox : public VX_QtCFInstance
{
    Q_OBJECT
    VX_CLASS_DECL

public:
    VX_LogicBox();
    ~VX_LogicBox() override;

public slots:
    const char* userInit() override;
    QImage* render_qimage(int width, int height) override;
    void refreshOutput();

private:
    VX_Qt_QString* input1 = nullptr;
    VX_Qt_QString* input2 = nullptr;
    VX_Qt_QString* output = nullptr;
};

#endif // VX_LOGICBOX_H
