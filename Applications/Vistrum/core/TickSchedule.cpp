/*
 * Decides which samples and steps a tick owes and how long to wait for the next. isDue both
 * answers and moves the due time on, so ask once per tick, before plan reads the due times. plan
 * keeps its result in nextAt_, which bringForward may only make earlier.
 */
#include "TickSchedule.h"

#include "AppGlobals.h"
#include "vx_api5plugin.h"

bool TickSchedule::isDue(int rate, const QDateTime& now, QDateTime& due)
{
    if (rate <= 0) {
        due = now.addMSecs(1000);
        return false;
    }
    // At least 1 ms, so rates above 1000 per second cannot divide by zero.
    const int period = qMax(1, 1000 / rate);
    // Distance to the next multiple of the period: rate 4 gives 250, so at .130 the delay is 120
    // and the slot .250.
    int delay = period - now.time().msec() % period;
    bool answer;
    if (!due.isValid()) {
        answer = false;
    } else if (now >= due) {
        answer = true;
    } else if (msecsBetween(now, due) <= 10) {
        // Up to 10 ms early counts as due; the extra period skips the slot just served: at .245
        // for .250, due moves to .500.
        answer = true;
        delay += period;
    } else {
        answer = false;
    }
    due = now.addMSecs(delay);
    return answer;
}

int TickSchedule::nextInterval(const QDateTime& now, const QList<QDateTime>& dues)
{
    int next = 2000;
    for (const QDateTime& due : dues)
        next = qMin(next, msecsBetween(now, due));
    return qBound(10, next, 2000);
}

int TickSchedule::samplesDue(const QDateTime& now, int cpuRate, int memRate, int netRate)
{
    int due = 0;
    if (isDue(cpuRate, now, cpu_))
        due |= VX_NOTE_CPU;
    if (isDue(memRate, now, mem_))
        due |= VX_NOTE_MEM;
    if (isDue(netRate, now, net_))
        due |= VX_NOTE_NET;
    return due;
}

int TickSchedule::plan(const QDateTime& after, bool withFrame)
{
    QList<QDateTime> dues{cpu_, mem_, net_, second_};
    if (withFrame)
        dues.append(frame_);
    const int interval = nextInterval(after, dues);
    nextAt_ = after.toMSecsSinceEpoch() + interval;
    return interval;
}

int TickSchedule::bringForward(const QDateTime& now)
{
    const int interval = nextInterval(now, {frame_});
    if (now.toMSecsSinceEpoch() + interval >= nextAt_)
        return 0;
    nextAt_ = now.toMSecsSinceEpoch() + interval;
    return interval;
}
