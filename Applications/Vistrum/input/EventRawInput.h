#ifndef EVENTRAWINPUT_H
#define EVENTRAWINPUT_H

#include "EventBase.h"

#include <QByteArray>
#include <QString>

// One input from a device or a plug-in.
class EventRawInput : public EventBase
{
    VX_MESSAGE(EventRawInput, 2)
public:
    EventRawInput(int id_, const QByteArray& devid_, const QString& control_, int item_, int val_, int flags_);

    int id;
    QByteArray devid;
    QString control;
    int item;
    int val;
    int flags;
};

#endif // EVENTRAWINPUT_H
