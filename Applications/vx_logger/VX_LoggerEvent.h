#ifndef VX_LOGGEREVENT_H
#define VX_LOGGEREVENT_H

#include <QEvent>
#include <QString>

#include <deque>

// Log messages on their way to the logger's parent (the main window's log
// pane). One made by hand carries its one line; the logger's own carries the
// first line it was posted for, and takeLines() gives that line together with
// every line the logger queued while the message waited, so a burst of lines
// costs one message and one wake-up of the receiving thread.
class VX_LoggerEvent : public QEvent
{
public:
    struct Line
    {
        int msgtime;     // seconds since 1970
        int msgtype;     // QtMsgType
        QString msgtext;
        bool markup;     // the program's own HTML for the pane, else plain text
    };
    // Grown in small blocks: a long burst is never copied to grow.
    using Lines = std::deque<Line>;

    VX_LoggerEvent(int msgtime, int msgtype, const QString& msgtext, bool markup = false);
    // A copy is a message of its own: the queued lines stay with the original.
    VX_LoggerEvent(const VX_LoggerEvent& other);
    VX_LoggerEvent& operator=(const VX_LoggerEvent&) = delete;
    ~VX_LoggerEvent() override;

    static QEvent::Type type();
    static constexpr int priority() { return -1; }

    // The lines of this message in logging order; the logger's queued lines
    // are handed out once, to the first caller.
    Lines takeLines();

    int msgtime;     // of the first line
    int msgtype;
    QString msgtext;
    bool markup;

private:
    friend class VX_Logger;
    // Posted by the logger: the queued lines belong to it until taken.
    bool queued_ = false;
};

#endif // VX_LOGGEREVENT_H
