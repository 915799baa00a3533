#ifndef VX_LOGGEREVENT_H
#define VX_LOGGEREVENT_H

#include <QEvent>
#include <QString>

// One log message on its way to the logger's parent (the main window's log pane).
class VX_LoggerEvent : public QEvent
{
public:
    VX_LoggerEvent(int msgtime, int msgtype, const QString& msgtext, bool markup = false);
    ~VX_LoggerEvent() override;

    static QEvent::Type type();
    static constexpr int priority() { return -1; }

    int msgtime;     // seconds since 1970
    int msgtype;     // QtMsgType
    QString msgtext;
    bool markup;     // the program's own HTML for the pane, else plain text
};

#endif // VX_LOGGEREVENT_H
