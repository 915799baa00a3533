#ifndef LOGITECHDEVICE_H
#define LOGITECHDEVICE_H

#include "VX_QtDevice.h"

class VX_LgLcdMan;

// One display of the LCD Manager as an output device: "BW" (160x43, depth 1)
// or "QVGA" (320x240, depth 32). Announced on construction, withdrawn on
// destruction.
class LogitechDevice : public VX_QtDevice
{
    Q_OBJECT

public:
    LogitechDevice(VX_LgLcdMan* plugin, bool bw);
    ~LogitechDevice() override;

    // Sends one raw input per soft button whose state changed.
    void setButtons(unsigned mask);
    // The control name of a soft-button bit number.
    static const char* buttonName(int bit);

    bool opened = false;
    bool isBW;
    unsigned buttons = 0;
    VX_LgLcdMan* plugin;

public slots:
    const char* open() override;
    const char* render_qimage(QImage* frame) override;
    const char* render_argb32(int width, int height, const void* bits) override;
    const char* render_mono(int width, int height, const void* bits) override;
    const char* get_backlight(void* value) override;
    const char* set_backlight(void* value) override;
    const char* close() override;
};

#endif // LOGITECHDEVICE_H
