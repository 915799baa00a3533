#ifndef RAWINPUTDEVICE_H
#define RAWINPUTDEVICE_H

#include <QByteArray>
#include <QString>

class RawInputEngine;

// One input device as the rest of the program sees it. Copyable as a plain
// record (the input model hands out copies); the engine owns the originals.
class RawInputDevice
{
public:
    enum Type { Keyboard = 0, Mouse = 1, Joystick = 2, Device = 3 };

    RawInputDevice() = default;
    RawInputDevice(const RawInputDevice&) = default;
    RawInputDevice& operator=(const RawInputDevice&) = default;
    virtual ~RawInputDevice();

    // The base names a control by its item in decimal.
    virtual QString controlName(int item, int val, int flags) const;
    // The base changes nothing.
    virtual bool setMonitored(bool on);

    // "Virtual " for a virtual device, then the kind.
    QString typeName() const;
    QString devidText() const { return devidText(devid); }

    // The bytes up to the first zero byte, as Latin-1.
    static QString devidText(const QByteArray& devid);
    // The device id text, "." for a button or "/" for a value, the item in hex.
    static QString controlId(const QByteArray& devid, int item, int flags);
    // "%1:%2:%3:%4:%5", each field lower-case hex of at least four digits.
    static QByteArray makeDevid(quint32 vendor, quint32 product, quint32 version, quint32 usagePage, quint32 usage);

    // Hands one input to the input model: at once on the model's thread,
    // posted (priority 2) from any other; dropped while there is no model.
    void postInput(int item, int val, int flags) const;

    RawInputEngine* engine = nullptr;
    QByteArray devid;
    QString name;
    QString error;
    int type = Device;
    bool monitored = false;
    bool isVirtual = true;
    int buttons = 0;
    int values = 0;
};

#endif // RAWINPUTDEVICE_H
