#ifndef RAWINPUTRECORD_H
#define RAWINPUTRECORD_H

#include <QByteArray>
#include <QtGlobal>

// One raw input as the device processing reads it, whichever backend filled
// it: a key (set-1 make code, break/E0/E1 flags, virtual key), a mouse frame
// (flags, button flags, wheel data, relative or absolute x/y) or HID reports
// (reportCount reports of reportSize bytes each, report id first).
class RawInputRecord
{
public:
    enum Type { Mouse = 0, Keyboard = 1, Hid = 2 };

    // Keyboard flags.
    enum { KeyBreak = 0x01, KeyE0 = 0x02, KeyE1 = 0x04 };
    // Mouse flags and button flags.
    enum { MoveAbsolute = 0x01 };
    enum {
        LeftDown = 0x0001, LeftUp = 0x0002, RightDown = 0x0004, RightUp = 0x0008,
        MiddleDown = 0x0010, MiddleUp = 0x0020, Button4Down = 0x0040, Button4Up = 0x0080,
        Button5Down = 0x0100, Button5Up = 0x0200, Wheel = 0x0400
    };

    static RawInputRecord key(quint16 makeCode, quint16 keyFlags, quint16 virtualKey);
    static RawInputRecord mouse(quint16 mouseFlags, quint16 buttonFlags, quint16 buttonData, qint32 x, qint32 y);
    static RawInputRecord hid(const QByteArray& report);

    int type = Hid;

    quint16 makeCode = 0;
    quint16 keyFlags = 0;
    quint16 virtualKey = 0;

    quint16 mouseFlags = 0;
    quint16 buttonFlags = 0;
    quint16 buttonData = 0;
    qint32 lastX = 0;
    qint32 lastY = 0;

    int reportSize = 0;
    int reportCount = 0;
    QByteArray reports;
};

#endif // RAWINPUTRECORD_H
