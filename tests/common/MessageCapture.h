#ifndef MESSAGECAPTURE_H
#define MESSAGECAPTURE_H

// Ways for a test to record the Qt messages it causes (from any thread).
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A handler a test installs itself; takeCaptured() hands over what came in.
struct Captured
{
    QtMsgType type;
    QString text;
};

inline QMutex capturedLock;
inline QList<Captured> captured;

inline void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker locker(&capturedLock);
    captured.append({type, text});
}

inline QList<Captured> takeCaptured()
{
    QMutexLocker locker(&capturedLock);
    QList<Captured> list = captured;
    captured.clear();
    return list;
}

// Collects every Qt message of the test while it lives.
class MessageLog
{
public:
    MessageLog()
    {
        {
            QMutexLocker locker(&currentLock());
            current() = this;
        }
        previous_ = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous_);
        // A plug-in thread may be inside handle() right now.
        QMutexLocker locker(&currentLock());
        current() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&lock_);
        return lines_;
    }
    // The lines logged in that category.
    QStringList linesOf(const QString& category) const
    {
        QMutexLocker locker(&lock_);
        QStringList of;
        for (int i = 0; i < lines_.size(); ++i) {
            if (categories_.at(i) == category)
                of << lines_.at(i);
        }
        return of;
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
        categories_.clear();
    }

private:
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static QMutex& currentLock()
    {
        static QMutex lock;
        return lock;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QMutexLocker hold(&currentLock());
        if (MessageLog* log = current()) {
            QMutexLocker locker(&log->lock_);
            log->lines_ << text;
            log->categories_ << QString::fromLatin1(context.category);
        }
        Q_UNUSED(type)
    }

    mutable QMutex lock_;
    QStringList lines_;
    QStringList categories_;
    QtMessageHandler previous_ = nullptr;
};

// Log lines while it lives, kept in one list that the next capture starts afresh.
class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker locker(&lock());
        lines().clear();
        previous = qInstallMessageHandler(&handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    // Read by the test's thread once the threads that log are done.
    static QStringList& lines() { static QStringList l; return l; }

private:
    static QMutex& lock()
    {
        static QMutex m;
        return m;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        QMutexLocker locker(&lock());
        lines().append(msg);
    }
    QtMessageHandler previous;
};

#endif // MESSAGECAPTURE_H
