/*
 * Pairs a display flag with a button mask under an event type registered once.
 */
#include "EventLgLcdButton.h"

EventLgLcdButton::EventLgLcdButton(bool isBW, unsigned buttons)
    : QEvent(eventType())
    , isBW(isBW)
    , buttons(buttons)
{
}

QEvent::Type EventLgLcdButton::eventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType(-1));
    return type;
}
