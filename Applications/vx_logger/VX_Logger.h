#ifndef VX_LOGGER_H
#define VX_LOGGER_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>

// Takes over Qt's message handler: every message of every thread goes to the
// previous handler, to one line of this run's log file, and, once the logger
// has a parent, to that parent as a VX_LoggerEvent.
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

    // Turns a line into what the log file and the terminal get (the pane gets
    // the line as it is); null: the line unchanged. Safe on any thread.
    using PlainText = QString (*)(const QString& text);
    static void setPlainText(PlainText convert);

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    void writeLine(qint64 when, int type, const QString& text) const;

    QString appName_;
    QString logFolder_;
    QByteArray logFilePath_;
};

#endif // VX_LOGGER_H
