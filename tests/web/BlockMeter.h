#ifndef BLOCKMETER_H
#define BLOCKMETER_H

#include <QElapsedTimer>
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

    // The most the window may wait, in ms: 100 ms, and four times that in
    // a sanitized build, whose every step is that much slower.
    static qint64 limit()
    {
#if defined(__SANITIZE_ADDRESS__)
        return 400;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        return 400;
#else
        return 100;
#endif
#else
        return 100;
#endif
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

#endif // BLOCKMETER_H
