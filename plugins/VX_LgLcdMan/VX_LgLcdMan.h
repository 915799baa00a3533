#ifndef VX_LGLCDMAN_H
#define VX_LGLCDMAN_H

#include "VX_QtPlugin.h"

class LogitechDevice;
class VX_LgLcdThread;

// Display driver through the LCD Manager: a B/W and a QVGA output device,
// each present while the LCD Manager reports such a display.
class VX_LgLcdMan : public VX_QtPlugin
{
    Q_OBJECT

public:
    VX_LgLcdMan();
    ~VX_LgLcdMan() override;

    bool event(QEvent* e) override;

    // Null for 0, else a text for the code; unknown codes are logged.
    static const char* lglcd_Err(int code, const char* file, unsigned line);
    static int isWow64();

    VX_LgLcdThread* lcdThread = nullptr;
    LogitechDevice* bwDevice = nullptr;
    LogitechDevice* qvgaDevice = nullptr;

public slots:
    int notify(int note, void* param) override;
    const char* userInit() override;
    void userTerm() override;

private:
    void logVersions();
};

#endif // VX_LGLCDMAN_H
