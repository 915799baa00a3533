#include "VX_Lg160x43.h"

#include "Lg160x43Device.h"
#include "VX_HidDevice.h"
#include "VX_LgWindowLookup.h"

VX_Lg160x43::VX_Lg160x43() = default;

VX_Lg160x43::~VX_Lg160x43() = default;

bool VX_Lg160x43::isSupported(quint16 vendorId, quint16 productId)
{
    if (vendorId != 0x046D)
        return false;
    switch (productId) {
    case 0x0A07:
    case 0xC21C:
    case 0xC222:
    case 0xC227:
    case 0xC22D:
    case 0xC22E:
        return true;
    default:
        return false;
    }
}

const char* VX_Lg160x43::userInit()
{
    // Both would drive the same displays.
    if (VX_LgWindowLookup::exists("Logitech LCD Monitor Window", "LCDMon")
        || VX_LgWindowLookup::exists("QWidget", "LCore"))
        return "Logitech drivers are loaded";
    VX_HidDevice::subscribe(this, SLOT(onlineChanged(VX_HidDevice*, bool)));
    return nullptr;
}

void VX_Lg160x43::userTerm()
{
}

void VX_Lg160x43::onlineChanged(VX_HidDevice* hd, bool online)
{
    if (!online || !hd || !isSupported(hd->vendorId(), hd->productId()))
        return;
    // A keyboard offers several interfaces; the panel is on the one whose
    // application collection has the vendor usage page.
    if (hd->usagePage() != 0xFF00)
        return;
    // Notices can pile up (online, offline, online) before this thread sees
    // them: one device object per HID device that is present.
    for (Lg160x43Device* device : findChildren<Lg160x43Device*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (device->hd == hd)
            return;
    }
    new Lg160x43Device(hd, 3, this);
}
