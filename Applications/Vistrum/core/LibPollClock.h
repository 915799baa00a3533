#ifndef LIBPOLLCLOCK_H
#define LIBPOLLCLOCK_H

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <vector>

class LibObject;

// The polling timers of one thread: repeating timers shared by the objects
// polled at the same interval and in step with each other. Each timer's own would fire out
// of step with the others, a pass of the event loop each, and every pass
// sends its own batch of render requests across and wakes both threads; on
// one timer the polls of a frame come in one pass and travel together.
// Members are polled in the order they started; each tick reaches an object
// through its own event handler, as its own timer's would.
class LibPollClock : public QObject
{
public:
    // The calling thread's clock, made on first use; it ends with the thread.
    static LibPollClock* current();
    ~LibPollClock() override;

    // Polls obj every interval ms in place of what it had. Like a timer
    // started now, its first poll comes one interval from now: on a shared
    // timer that ticks then, within a coarse timer's 5 %, or on one of its own.
    void start(LibObject* obj, int interval);
    // No more polls for obj.
    void stop(LibObject* obj);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    LibPollClock() = default;
    struct Member
    {
        LibObject* obj;
        bool skipNext; // joined too close to the coming tick
    };
    struct Group
    {
        int interval = 0;
        QBasicTimer timer;
        qint64 lastTick = 0;
        std::vector<Member> members;
        int holes = 0; // slots left by members gone
    };
    Group* groupOf(int timerId) const;
    void compact(Group& group);
    void dropEmpty();

    QElapsedTimer clock_;
    std::vector<std::unique_ptr<Group>> groups_;
    int ticking_ = 0;
};

#endif // LIBPOLLCLOCK_H
