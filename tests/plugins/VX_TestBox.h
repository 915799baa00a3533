#ifndef VX_TESTBOX_H
#define VX_TESTBOX_H

#include "VX_QtInstance.h"
#include "vx_plugin_frame.h"

class VX_Qt_int;

// A layout class that renders its size filled with one colour.
class VX_TestBox : public VX_QtInstance
{
    Q_OBJECT
    VX_CLASS_DECL

public:
    explicit VX_TestBox(QObject* parent = nullptr);
    ~VX_TestBox() override;

public slots:
    const char* userInit() override;
    int width(int height) override;
    QImage* render_qimage(int width, int height) override;

private:
    VX_Qt_int* color = nullptr;
};

#endif // VX_TESTBOX_H
