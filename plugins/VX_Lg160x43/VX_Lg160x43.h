#ifndef VX_LG160X43_H
#define VX_LG160X43_H

#include "VX_QtPlugin.h"

class VX_HidDevice;

// Display driver that writes frames straight to 160x43 panels over HID:
// one output device per supported HID device online.
class VX_Lg160x43 : public VX_QtPlugin
{
    Q_OBJECT

public:
    VX_Lg160x43();
    ~VX_Lg160x43() override;

    static bool isSupported(quint16 vendorId, quint16 productId);

public slots:
    const char* userInit() override;
    void userTerm() override;
    void onlineChanged(VX_HidDevice* hd, bool online);
};

#endif // VX_LG160X43_H
