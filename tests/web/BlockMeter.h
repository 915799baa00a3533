#ifndef BLOCKMETER_H
#define BLOCKMETER_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <time.h>

// The longest gap between the runs of a fast timer on the window's thread,
// as the thread's own processor time (what the window did meanwhile, not
// how long a busy machine kept it from a core) and as wall time (which
// also sees a window waiting on something).
class BlockMeter : public QObject
{
public:
    BlockMeter()
    {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] { sample(); });
    }
    void start()
    {
        longestUs_ = 0;
        longestWaitUs_ = 0;
        clock_.start();
        cpuAt_ = cpuUs();
        timer_.start();
    }
    // The longest gap's processor time, in ms.
    qint64 stop()
    {
        timer_.stop();
        sample();
        return longestUs_ / 1000;
    }
    // The longest gap's wall time, in ms.
    qint64 longestWait() const { return longestWaitUs_ / 1000; }
    // The same two in microseconds (after stop()), for figures of a few ms.
    qint64 longestUs() const { return longestUs_; }
    qint64 longestWaitUs() const { return longestWaitUs_; }

    // The most processor time the window may spend at a stretch, in ms.
    static qint64 limit() { return 100; }
    // The most wall time between two runs: room for a loaded machine.
    static qint64 waitLimit() { return 4 * limit(); }

    // Timing in a sanitized build measures the sanitizer (and the test's
    // loopback server on this same thread) more than the program: there
    // the figures are only logged.
    static constexpr bool sanitized()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        return true;
#else
        return false;
#endif
#else
        return false;
#endif
    }

private:
    static qint64 cpuUs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    void sample()
    {
        const qint64 cpu = cpuUs();
        longestUs_ = qMax(longestUs_, cpu - cpuAt_);
        const qint64 wall = clock_.nsecsElapsed() / 1000;
        clock_.start();
        longestWaitUs_ = qMax(longestWaitUs_, wall);
        cpuAt_ = cpu;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 cpuAt_ = 0;
    qint64 longestUs_ = 0;
    qint64 longestWaitUs_ = 0;
};

// Records, for the lines that contain a text, whether any was logged on the
// window's thread and whether any elsewhere: the update's heavy steps say
// where they ran. Made after a test's MessageLog, it passes lines on to it.
class ThreadOfMessage
{
public:
    explicit ThreadOfMessage(const QString& text)
        : text_(text)
    {
        QMutexLocker lock(&mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&ThreadOfMessage::handle);
    }
    ~ThreadOfMessage()
    {
        qInstallMessageHandler(previous_);
        // A worker may still be logging through handle().
        QMutexLocker lock(&mutex());
        current() = nullptr;
    }
    bool onWindowThread() const { return onWindow_; }
    bool elsewhere() const { return elsewhere_; }

private:
    static ThreadOfMessage*& current()
    {
        static ThreadOfMessage* instance = nullptr;
        return instance;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QMutexLocker lock(&mutex());
        ThreadOfMessage* self = current();
        if (!self)
            return;
        if (text.contains(self->text_)) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                self->onWindow_ = true;
            else
                self->elsewhere_ = true;
        }
        if (self->previous_)
            self->previous_(type, context, text);
    }

    QString text_;
    QtMessageHandler previous_ = nullptr;
    std::atomic_bool onWindow_{false};
    std::atomic_bool elsewhere_{false};
};

// The process's resident peak in MiB since the last resetPeak().
inline void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

inline qint64 statusMiB(const QByteArray& key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

// Room for the peak over the resident size: a sanitized build holds up
// to 256 MiB of freed memory back before reuse.
inline qint64 peakSlackMiB()
{
    return BlockMeter::sanitized() ? 400 : 100;
}

inline qint64 peakMiB()
{
    return statusMiB("VmHWM");
}

inline qint64 residentMiB()
{
    return statusMiB("VmRSS");
}

// Fails the test when the window's thread was held past the limits.
#define VERIFY_WINDOW_ANSWERED(meter, longest)                                          \
    do {                                                                                 \
        if (!BlockMeter::sanitized()) {                                                  \
            const qint64 held = (longest), waited = (meter).longestWait();              \
            QVERIFY2(held < BlockMeter::limit(), qPrintable(QString::number(held)));     \
            QVERIFY2(waited < BlockMeter::waitLimit(), qPrintable(QString::number(waited))); \
        }                                                                                \
    } while (false)

#endif // BLOCKMETER_H
