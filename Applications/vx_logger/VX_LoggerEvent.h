#ifndef VX_LOGGEREVENT_H
#define VX_LOGGEREVENT_H

#include <QEvent>
#include <QString>

// One log message on its way to the logger's parent (the main window's log pane).
class VX_LoggerEvent : public QEvent
{
public:
    VX_LoggerEvent(int msgtime, int msgtype, const QString& msgtext);
    ~VX_LoggerEvent() override;

    static QEvent::Type type();
    static constexpr int priority() { return -1; }

    int msgtime;     // seconds since 1970
    int msgtype;     // QtMsgType
    QString msgtext;
};

#endif // VX_LOGGEREVENT_H
