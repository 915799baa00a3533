#include "RawInputRecord.h"

RawInputRecord RawInputRecord::key(quint16 makeCode, quint16 keyFlags, quint16 virtualKey)
{
    RawInputRecord r;
    r.type = Keyboard;
    r.makeCode = makeCode;
    r.keyFlags = keyFlags;
    r.virtualKey = virtualKey;
    return r;
}

RawInputRecord RawInputRecord::mouse(quint16 mouseFlags, quint16 buttonFlags, quint16 buttonData, qint32 x, qint32 y)
{
    RawInputRecord r;
    r.type = Mouse;
    r.mouseFlags = mouseFlags;
    r.buttonFlags = buttonFlags;
    r.buttonData = buttonData;
    r.lastX = x;
    r.lastY = y;
    return r;
}

RawInputRecord RawInputRecord::hid(const QByteArray& report)
{
    RawInputRecord r;
    r.type = Hid;
    r.reportSize = report.size();
    r.reportCount = 1;
    r.reports = report;
    return r;
}
