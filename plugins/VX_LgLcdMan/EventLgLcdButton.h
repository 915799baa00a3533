#ifndef EVENTLGLCDBUTTON_H
#define EVENTLGLCDBUTTON_H

#include <QEvent>

// A soft-button change on one display, posted from the LCD Manager's
// thread to the plug-in object.
class EventLgLcdButton : public QEvent
{
public:
    EventLgLcdButton(bool isBW, unsigned buttons);

    static QEvent::Type eventType();

    bool isBW;
    unsigned buttons;
};

#endif // EVENTLGLCDBUTTON_H
