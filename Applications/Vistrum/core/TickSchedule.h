#ifndef TICKSCHEDULE_H
#define TICKSCHEDULE_H

#include <QDateTime>
#include <QList>

// The running tick's timing: the samples, the once-a-second step and the
// frame come due on a grid of whole periods of the clock's seconds, and the
// tick wakes for the earliest of them. Times in UTC.
class TickSchedule
{
public:
    // Whether an item of the given rate per second is due now; moves its
    // due time on the grid.
    static bool isDue(int rate, const QDateTime& now, QDateTime& due);
    // Milliseconds to the earliest due time, clamped to 10..2000.
    static int nextInterval(const QDateTime& now, const QList<QDateTime>& dues);

    // The VX_NOTE_CPU, VX_NOTE_MEM and VX_NOTE_NET bits of the samples due
    // now at the given rates per second.
    int samplesDue(const QDateTime& now, int cpuRate, int memRate, int netRate);
    bool secondDue(const QDateTime& now) { return isDue(1, now, second_); }
    // The frame's due time moves on at every tick, whether or not one is sent.
    bool frameDue(const QDateTime& now, int framesPerSecond) { return isDue(framesPerSecond, now, frame_); }
    // Milliseconds from after to the next tick: the earliest due time,
    // the frame's only with withFrame. That tick is planned.
    int plan(const QDateTime& after, bool withFrame);
    // The frame's slot, when it comes before the tick planned (which it
    // then is), else 0.
    int bringForward(const QDateTime& now);

private:
    QDateTime cpu_;
    QDateTime mem_;
    QDateTime net_;
    QDateTime second_;
    QDateTime frame_;
    // When the planned tick comes (ms since 1970, UTC).
    qint64 nextAt_ = 0;
};

#endif // TICKSCHEDULE_H
