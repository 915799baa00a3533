#ifndef RAWINPUTBACKEND_H
#define RAWINPUTBACKEND_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// What the system tells about one input device node before it is opened.
struct RawInputDeviceInfo
{
    enum Node { Evdev, Hidraw };

    Node node = Evdev;
    QByteArray path;       // the device node
    int type = 3;          // evdev: 0 keyboard, 1 mouse; hidraw nodes take theirs from each collection
    int vendorId = 0;
    int productId = 0;
    int version = 0;       // HID version number (hidraw only)
    QString name;          // the udev database's vendor and model, else the kernel's name
    QByteArray descriptor; // hidraw: the report descriptor
    int keys = 0;          // evdev: number of keys (keyboard) or buttons (mouse)
    bool hiResWheel = false;
};

// Where the engine's devices come from: the system's (udev, evdev, hidraw)
// or, in tests, injected ones. enumerate and openNode run on the GUI thread,
// the hot-plug pair on the engine's thread.
class RawInputBackend
{
public:
    virtual ~RawInputBackend();

    virtual QList<RawInputDeviceInfo> enumerate() = 0;
    // A non-blocking, close-on-exec descriptor the caller owns, or -1 with
    // the reason in error. Nothing is grabbed.
    virtual int openNode(const QByteArray& path, QString* error) = 0;
    // The descriptor that becomes readable when device nodes come or go; -1 without.
    virtual int hotplugFd() const = 0;
    // Drains that descriptor; true when an input device node came or went.
    virtual bool readHotplug() = 0;
    // For the user: why the last enumerate listed nothing.
    virtual QString emptyReason() const;

    // The system's backend, or what the test seam gives.
    static RawInputBackend* create();
    // Test seam: an empty function restores the system's backend.
    static void setFactory(std::function<RawInputBackend*()> factory);
};

#endif // RAWINPUTBACKEND_H
