/*
 * Runs the worker thread and turns what it learns into output devices. userInit() starts the
 * worker; from then on notify() compares its display flags with the existing devices and creates
 * or deletes them, while event() passes posted button masks to the matching device. userTerm()
 * only asks the worker to stop, and the destructor waits for its end before it deletes the
 * devices. lglcd_Err() gives the workers null for success and a text otherwise.
 */
#include "VX_LgLcdMan.h"

#include "EventLgLcdButton.h"
#include "LogitechDevice.h"
#include "VX_LgLcdCallbackThread.h"
#include "VX_LgLcdRegistry.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdio>

VX_LgLcdMan::VX_LgLcdMan() = default;

VX_LgLcdMan::~VX_LgLcdMan()
{
    // Each wait lasts up to 100 ms: the first warning comes in the 52nd pass, after about 5
    // seconds, and setting 41 brings the next one 11 passes later. The loop has no other way out
    // than the end of the thread.
    int counter = 0;
    if (lcdThread) {
        lcdThread->requestQuit();
        // The worker's own atomic named quit hides QThread::quit(), hence the qualified call.
        lcdThread->QThread::quit();
    }
    while (lcdThread) {
        if (!lcdThread->isRunning()) {
            delete lcdThread;
            break;
        }
        // Keeps this thread's events flowing while the worker winds down.
        QCoreApplication::processEvents();
        const bool ended = lcdThread->wait(100);
        if (ended || counter <= 50) {
            ++counter;
        } else {
            qWarning("VX_LgLcdMan: Logitech drivers not responding");
            counter = 41;
        }
    }
    lcdThread = nullptr;
    // Withdrawn while this object is whole; their close() finds no worker.
    delete bwDevice;
    bwDevice = nullptr;
    delete qvgaDevice;
    qvgaDevice = nullptr;
}

const char* VX_LgLcdMan::userInit()
{
    // As its parent, this object is what the button callback checks for before it posts.
    lcdThread = new VX_LgLcdCallbackThread(this);
    logVersions();
    lcdThread->start(QThread::InheritPriority);
    return nullptr;
}

void VX_LgLcdMan::logVersions()
{
    // The registry hands back at most 31 bytes.
    const auto read = [](VX_LgLcdRegistry::Hive hive, const char* key, const char* value) {
        const QString text = VX_LgLcdRegistry::read(hive, QString::fromLatin1(key), QString::fromLatin1(value));
        // A null result makes both uses below log nothing.
        return text.isNull() ? QByteArray() : text.toLatin1().left(31);
    };
    const QByteArray gaming = read(VX_LgLcdRegistry::CurrentUser,
                                   "SOFTWARE\\Logitech\\Logitech Gaming Software\\ConfigMgr", "RepositoryVersion");
    if (!gaming.isNull())
        qDebug() << "Logitech Gaming Software version" << gaming.constData();

    const QByteArray lcd = read(VX_LgLcdRegistry::LocalMachine,
                                "SOFTWARE\\Logitech\\LCD Software\\LCD Manager\\CurrentVersion", "Version");
    if (!lcd.isNull()) {
        if (!lcd.isEmpty() && lcd.at(0) > '2')
            qDebug() << "Logitech software version" << lcd.constData();
        else
            qWarning() << "Required version of Logitech software is 3.00 or above, you have" << lcd.constData();
    }
}

void VX_LgLcdMan::userTerm()
{
    if (lcdThread)
        lcdThread->requestQuit();
}

int VX_LgLcdMan::notify(int note, void* param)
{
    Q_UNUSED(param)
    if (note != 0 && !(note & VX_NOTE_SECOND))
        return VX_NOTE_SECOND;
    if (!lcdThread)
        return VX_NOTE_SECOND;
    // Runs on every notice that passes the checks above, so a display appears or goes when the
    // next one comes, not at the moment the worker learns of it.
    if (lcdThread->hasBW() && !bwDevice) {
        bwDevice = new LogitechDevice(this, true);
    } else if (!lcdThread->hasBW() && bwDevice) {
        delete bwDevice;
        bwDevice = nullptr;
    }
    if (lcdThread->hasQVGA() && !qvgaDevice) {
        qvgaDevice = new LogitechDevice(this, false);
    } else if (!lcdThread->hasQVGA() && qvgaDevice) {
        delete qvgaDevice;
        qvgaDevice = nullptr;
    }
    return VX_NOTE_SECOND;
}

bool VX_LgLcdMan::event(QEvent* e)
{
    if (e->type() == EventLgLcdButton::eventType()) {
        EventLgLcdButton* button = static_cast<EventLgLcdButton*>(e);
        // A mask may arrive after its device was deleted; it is then dropped, yet the event counts
        // as handled.
        if (LogitechDevice* device = button->isBW ? bwDevice : qvgaDevice)
            device->setButtons(button->buttons);
        return true;
    }
    return VX_QtPlugin::event(e);
}

const char* VX_LgLcdMan::lglcd_Err(int code, const char* file, unsigned line)
{
    // The workers take a null result as success; a listed code yields its text without a log line.
    switch (code) {
    case 0: return nullptr;
    case 2: return "LCDMon is not running on the system.";
    case 5: return "Access denied. Vistrum is likely disabled in the Logitech LCD Manager.";
    case 87: return "Invalid parameter.";
    case 120: return "Call not implemented.";
    case 167: return "Lock failed.";
    case 183: return "Already exists: Can't connect or open twice.";
    case 259: return "There are no more devices to be enumerated.";
    case 1062: return "lgLcdInit() has not been called yet.";
    case 1150: return "Attempted to initialize for Windows 9x.";
    case 1167: return "Device not connected.";
    case 1247: return "lgLcdInit() has been called before.";
    case 1359: return "Logitech driver internal error.";
    case 1450: return "Not enough system resources.";
    case 1460: return "Timeout.";
    case 1722: return "Logitech LCD subsystem is not available.";
    case 1728: return "Protocol error.";
    case 1832: return "LCDMon does not understand the protocol.";
    default: break;
    }
    // This system has no message texts for these codes.
    static const char16_t systemText[] = u"";
    qWarning("VX_LgLcdMan: %s(%d) Unknown LCD error '%s' (%x)\n", file ? file : "", int(line),
             qUtf8Printable(QString::fromUtf16(systemText)), unsigned(code));
    // Static, because the caller gets a pointer to it; the next unknown code overwrites the text.
    static char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "Error %d", code);
    return buffer;
}

int VX_LgLcdMan::isWow64()
{
    // Only a 32-bit process on 64-bit Windows is under WOW64.
    static int wow64 = -1;
    if (wow64 < 0)
        wow64 = 0;
    return wow64;
}
