/*
 * A message without fields: it signals a change but not which device was affected.
 */
#ifndef EVENTRAWINPUTREFRESH_H
#define EVENTRAWINPUTREFRESH_H

#include "EventBase.h"

// The input devices changed.
class EventRawInputRefresh : public EventBase
{
    VX_MESSAGE(EventRawInputRefresh, 0)
public:
    EventRawInputRefresh() : EventBase(type()) {}
};

#endif // EVENTRAWINPUTREFRESH_H
