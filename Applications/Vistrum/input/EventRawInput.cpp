/*
 * Copies one input's ids, control, item, value and flags into a message.
 */
#include "EventRawInput.h"

EventRawInput::EventRawInput(int id_, const QByteArray& devid_, const QString& control_, int item_, int val_, int flags_)
    : EventBase(type())
    , id(id_)
    , devid(devid_)
    , control(control_)
    , item(item_)
    , val(val_)
    , flags(flags_)
{
}
