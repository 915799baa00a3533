#ifndef MESSAGELOG_H
#define MESSAGELOG_H

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt message of the test (from any thread) while it lives.
class MessageLog
{
public:
    MessageLog()
    {
        current() = this;
        previous_ = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&lock_);
        return lines_;
    }
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    QString find(const QString& part) const
    {
        for (const QString& line : lines()) {
            if (line.contains(part))
                return line;
        }
        return QString();
    }
    void clear()
    {
        QMutexLocker locker(&lock_);
        lines_.clear();
    }

private:
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (MessageLog* log = current()) {
            QMutexLocker locker(&log->lock_);
            log->lines_ << text;
        }
        Q_UNUSED(type)
        Q_UNUSED(context)
    }

    mutable QMutex lock_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

#endif // MESSAGELOG_H
