#ifndef VX_LOGGER_H
#define VX_LOGGER_H

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "VX_LoggerEvent.h"

// Takes over Qt's message handler: every message of every thread goes to the
// previous handler, to one line of this run's log file, and, once the logger
// has a parent, to that parent through a VX_LoggerEvent: one message at a
// time, which carries every line logged until the parent reads it. Lines of
// the markup category are the program's own HTML: the parent gets them as
// markup, the file and the previous handler their plain text.
class VX_Logger : public QObject
{
    Q_OBJECT

public:
    VX_Logger(const QString& appName, QObject* parent = nullptr);
    ~VX_Logger() override;

    // The current logger with the logger lock held, or null (lock not held).
    static VX_Logger* lock();
    static void unlock();

    QString fileName() const;

    static QString dataPath();
    static QString logPath();
    static QString systemErrorText(int code);

    // The category of the program's own HTML lines for the pane.
    static const QLoggingCategory& markup();

private:
    friend class VX_LoggerEvent;
    // The lines queued for the parent, in logging order; the next line posts
    // a new message.
    static VX_LoggerEvent::Lines takePaneLines();
    // The posted message was deleted unread.
    static void paneMessageGone();

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    void writeLine(qint64 when, int type, const QString& text);

    QString appName_;
    QString logFolder_;
    QByteArray logFilePath_;
    // Held open from the first line on; every line is one unbuffered write,
    // so whatever was logged is in the file even if the process is killed.
    QFile file_;
    // The time part of the last line, for the lines of the same second.
    qint64 stampTime_ = 0;
    QByteArray stamp_;
    // The line being written, its buffer kept from line to line.
    QByteArray line_;
};

#endif // VX_LOGGER_H
