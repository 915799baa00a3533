#include "VX_LoggerEvent.h"

#include "VX_Logger.h"

VX_LoggerEvent::VX_LoggerEvent(int msgtime_, int msgtype_, const QString& msgtext_, bool markup_)
    : QEvent(type())
    , msgtime(msgtime_)
    , msgtype(msgtype_)
    , msgtext(msgtext_)
    , markup(markup_)
{
}

VX_LoggerEvent::VX_LoggerEvent(const VX_LoggerEvent& other)
    : QEvent(other)
    , msgtime(other.msgtime)
    , msgtype(other.msgtype)
    , msgtext(other.msgtext)
    , markup(other.markup)
{
}

VX_LoggerEvent::~VX_LoggerEvent()
{
    // Dropped before it was read (its receiver went away): the next line
    // posts a message of its own again.
    if (queued_)
        VX_Logger::paneMessageGone();
}

VX_LoggerEvent::Lines VX_LoggerEvent::takeLines()
{
    if (!queued_)
        return {Line{msgtime, msgtype, msgtext, markup}};
    queued_ = false;
    return VX_Logger::takePaneLines();
}

QEvent::Type VX_LoggerEvent::type()
{
    // Registered without a readable name: log lines name it by number.
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType(-1));
    return t;
}
