/*
 * Connects one display of the plug-in with the host in both directions. Frames given to
 * render_qimage go on to the worker thread that the plug-in holds, and are dropped while there is
 * none. Button masks come in through setButtons, which compares them with the last one and reports
 * each changed bit.
 */
#include "LogitechDevice.h"

#include "VX_LgLcdMan.h"
#include "VX_LgLcdThread.h"

#include <QImage>

LogitechDevice::LogitechDevice(VX_LgLcdMan* plugin, bool bw)
    : VX_QtDevice(plugin)
    , isBW(bw)
    , plugin(plugin)
{
    if (bw) {
        setDevid(QStringLiteral("BW"));
        setObjectName(QObject::tr("Logitech B/W device"));
        width = LcdBWWidth;
        height = LcdBWHeight;
        depth = 1;
    } else {
        setDevid(QStringLiteral("QVGA"));
        setObjectName(QObject::tr("Logitech QVGA device"));
        width = LcdQVGAWidth;
        height = LcdQVGAHeight;
        depth = 32;
    }
    // Comes last, since the id, name and size have to be in place when the device is announced.
    arrive();
}

LogitechDevice::~LogitechDevice()
{
    // Withdrawal comes before closing, and close() is skipped for a device that is not open.
    leave();
    if (opened)
        close();
}

const char* LogitechDevice::buttonName(int bit)
{
    switch (bit) {
    case 0: return "Softbutton 0";
    case 1: return "Softbutton 1";
    case 2: return "Softbutton 2";
    case 3: return "Softbutton 3";
    case 8: return "Left";
    case 9: return "Right";
    case 10: return "Ok";
    case 11: return "Cancel";
    case 12: return "Up";
    case 13: return "Down";
    case 14: return "Menu";
    default: return "Unknown";
    }
}

void LogitechDevice::setButtons(unsigned mask)
{
    if (mask == buttons)
        return;
    // Kept in a local because input.devid points into it for the whole loop.
    const QByteArray id = devid().toLatin1();
    // Before the host has set this device up, its input goes out under the
    // plug-in's id.
    VX_QtObject* sender = hostCallback() ? static_cast<VX_QtObject*>(this) : plugin;
    for (int i = 0; i < 32; ++i) {
        // With buttons 0x001 and mask 0x101 only bit 8 differs, so one input goes out: Left, down,
        // value 0xFFFF.
        const unsigned bit = 1u << i;
        if (!((mask ^ buttons) & bit))
            continue;
        const bool down = mask & bit;
        vx_input input;
        input.devid = id.constData();
        input.control = buttonName(i);
        input.item = i;
        input.flags = VX_RAWINPUT_BUTTON | (down ? VX_RAWINPUT_DOWN : VX_RAWINPUT_UP);
        input.value = down ? 0xFFFF : 0;
        if (sender)
            sender->callback(vx_cb_input, &input);
    }
    // Stored after the loop, which still needs the old mask to find the changes.
    buttons = mask;
}

const char* LogitechDevice::open()
{
    opened = true;
    return nullptr;
}

const char* LogitechDevice::render_qimage(QImage* frame)
{
    if (!frame)
        return nullptr;
    if (plugin && plugin->lcdThread) {
        if (isBW)
            plugin->lcdThread->setBW(*frame);
        else
            plugin->lcdThread->setQVGA(*frame);
    }
    return nullptr;
}

const char* LogitechDevice::render_argb32(int, int, const void*)
{
    return nullptr;
}

const char* LogitechDevice::render_mono(int, int, const void*)
{
    return nullptr;
}

const char* LogitechDevice::get_backlight(void*)
{
    return "get_backlight not implemented";
}

const char* LogitechDevice::set_backlight(void*)
{
    return "set_backlight not implemented";
}

const char* LogitechDevice::close()
{
    // The null image takes the place of the last frame.
    if (plugin && plugin->lcdThread) {
        if (isBW)
            plugin->lcdThread->setBW(QImage());
        else
            plugin->lcdThread->setQVGA(QImage());
    }
    opened = false;
    return nullptr;
}
