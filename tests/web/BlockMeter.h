#ifndef BLOCKMETER_H
#define BLOCKMETER_H

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

// The longest time the window's thread went without running its timers,
// sampled by a fast timer of its own.
class BlockMeter : public QObject
{
public:
    BlockMeter()
    {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] { longest_ = qMax(longest_, clock_.restart()); });
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    qint64 stop()
    {
        timer_.stop();
        return qMax(longest_, clock_.elapsed());
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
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

inline qint64 peakMiB()
{
    return statusMiB("VmHWM");
}

inline qint64 residentMiB()
{
    return statusMiB("VmRSS");
}

#endif // BLOCKMETER_H
