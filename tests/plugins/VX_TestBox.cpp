/*
 * Fills an image of the requested size with one ARGB colour, taken from an integer parameter that
 * userInit creates.
 */
#include "VX_TestBox.h"

#include <QColor>

#include "VX_Qt_int.h"

vx_class VX_TestBox::vx_class_record = VX_CLASS_RECORD("Test/Boxes", "TestBox", "Test Box", 32, 16);

VX_TestBox::VX_TestBox(QObject* parent)
    : VX_QtInstance(parent)
{
}

VX_TestBox::~VX_TestBox() = default;

const char* VX_TestBox::userInit()
{
    // 0xff336699 exceeds INT_MAX, so as an int it is negative; the full int range admits every
    // ARGB value.
    color = new VX_Qt_int(this, QStringLiteral("Color"), int(0xff336699u), INT_MIN, INT_MAX);
    return nullptr;
}

int VX_TestBox::width(int height)
{
    // Twice as wide as high when the layout leaves the width open.
    return height > 0 ? 2 * height : -1;
}

QImage* VX_TestBox::render_qimage(int width, int height)
{
    QImage* image = initImage(width, height);
    // fromRgba keeps the alpha byte, which QColor(QRgb) would ignore.
    if (image)
        image->fill(QColor::fromRgba(QRgb(color ? color->value() : 0)));
    return image;
}
