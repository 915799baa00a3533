#include "VX_LoggerEvent.h"

VX_LoggerEvent::VX_LoggerEvent(int msgtime_, int msgtype_, const QString& msgtext_, bool markup_)
    : QEvent(type())
    , msgtime(msgtime_)
    , msgtype(msgtype_)
    , msgtext(msgtext_)
    , markup(markup_)
{
}

VX_LoggerEvent::~VX_LoggerEvent() = default;

QEvent::Type VX_LoggerEvent::type()
{
    // Registered without a readable name: log lines name it by number.
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType(-1));
    return t;
}
