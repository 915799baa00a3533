/*
 * Reads processor times as running totals, for the whole machine and for this process. The
 * constructor takes a first reading so that the processor count is known at once; sample then
 * re-reads the per-core times, copies them into the caller's records and renews the count that
 * selfUsage divides by. Both readings go through one shared buffer, so text from one is gone once
 * the other runs.
 */
#include "CPUEngine.h"

#include "Saturating.h"

#include <cstring>
#include <initializer_list>
#include <limits>
#include <unistd.h>

namespace {

// Up to ten unsigned numbers after the line's first word; returns how many.
int parseNumbers(const char* p, const char* end, qint64* values, int max)
{
    // Anything but a digit after the blanks ends the list, so a minus sign or a letter stops it
    // early and the count tells how far it got.
    int n = 0;
    while (n < max) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p >= end || *p < '0' || *p > '9')
            break;
        qint64 v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            // A number too long for 64 bits stops growing but its remaining digits are still
            // consumed; otherwise they would be taken for the next field.
            if (v < (std::numeric_limits<qint64>::max() - 9) / 10)
                v = v * 10 + (*p - '0');
            ++p;
        }
        values[n++] = v;
    }
    return n;
}

} // namespace

CPUEngine::CPUEngine(const SystemFiles& files)
    : files_(files)
    , stat_(files.path(QStringLiteral("/proc/stat")))
    , self_(files.path(QStringLiteral("/proc/self/stat")))
    , startTime_(QDateTime::currentDateTime())
{
    count_ = getTimes();
}

CPUEngine::~CPUEngine() = default;

qint64 CPUEngine::ticksPerSecond()
{
    static const qint64 ticks = [] {
        const long t = sysconf(_SC_CLK_TCK);
        return t > 0 ? qint64(t) : qint64(100);
    }();
    return ticks;
}

qint64 CPUEngine::ticksTo100ns(qint64 ticks)
{
    // Whole seconds and the remainder are scaled apart so that the large product saturates without
    // losing the fraction: at 100 ticks a second, 250 ticks give 2 * 10000000 + 50 * 10000000 /
    // 100 = 25000000.
    const qint64 hz = ticksPerSecond();
    // Tick counts beyond what 100-ns units can hold stop at the largest value.
    return Saturating::add(Saturating::mul(ticks / hz, 10000000), (ticks % hz) * 10000000 / hz);
}

int CPUEngine::getTimes()
{
    times_.resize(0);
    if (!stat_.read(buffer_))
        return 0;

    CoreTimes all{0, 0};
    bool haveAll = false;
    const char* p = buffer_.constData();
    const char* end = p + buffer_.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol)
            eol = end;
        if (eol - p > 3 && std::memcmp(p, "cpu", 3) == 0) {
            const char* q = p + 3;
            const bool perCore = q < eol && *q >= '0' && *q <= '9';
            while (q < eol && *q >= '0' && *q <= '9')
                ++q;
            // user nice system idle iowait irq softirq steal guest guest_nice;
            // guest time is already part of user time.
            qint64 v[10] = {};
            // Four numbers reach as far as idle; later fields that the line lacks stay 0 in v and
            // add nothing.
            if (parseNumbers(q, eol, v, 10) >= 4) {
                const auto sum = [&v](std::initializer_list<int> fields) {
                    qint64 total = 0;
                    for (int f : fields)
                        total = Saturating::add(total, v[f]);
                    return total;
                };
                // Waiting for I/O counts as idle. With "cpu0 10 0 5 100 20" idle is 120 ticks and
                // work 15.
                const CoreTimes t{ticksTo100ns(sum({3, 4})), ticksTo100ns(sum({0, 1, 2, 5, 6, 7}))};
                if (perCore) {
                    times_.append(t);
                } else if (!haveAll) {
                    all = t;
                    haveAll = true;
                }
            }
        }
        p = eol + 1;
    }
    if (times_.isEmpty() && haveAll)
        times_.append(all);
    return times_.size();
}

int CPUEngine::sample(int count, vx_cpudata* out, int capacity)
{
    if (!out || count <= 0 || capacity <= 0)
        return 0;
    const qint64 now = files_.now();
    const int n = getTimes();
    count_ = n;
    // Zeroing comes before the copy: with count 8 and 6 processors found, records 6 and 7 stay
    // zero.
    if (n < count)
        std::memset(out, 0, sizeof(vx_cpudata) * size_t(qMin(count, capacity)));
    const int written = qMin(n, capacity);
    for (int i = 0; i < written; ++i) {
        out[i].when = now;
        out[i].idle = times_[i].idle;
        out[i].work = times_[i].work;
    }
    return written;
}

double CPUEngine::selfUsage()
{
    // The result is a running total, not a rate: 300 user and 100 system ticks at 100 a second on
    // 4 processors give 1.0.
    if (count_ <= 0 || !self_.read(buffer_))
        return 0.0;
    // The command name stands in parentheses and may hold blanks and
    // parentheses itself: the fields are counted from the last ')'.
    const int close = buffer_.lastIndexOf(')');
    if (close < 0)
        return 0.0;
    const char* p = buffer_.constData() + close + 1;
    const char* end = buffer_.constData() + buffer_.size();
    // Fields 3 (state) to 15 (stime); utime is field 14.
    int field = 2;
    // -1 marks a field not reached, so a line that ends early gives 0.0 below.
    qint64 utime = -1, stime = -1;
    while (p < end && field < 15) {
        while (p < end && *p == ' ')
            ++p;
        if (p >= end)
            break;
        ++field;
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\n')
            ++p;
        if (field == 14 || field == 15) {
            bool ok = false;
            const qint64 v = QByteArray::fromRawData(start, int(p - start)).toLongLong(&ok);
            if (!ok || v < 0)
                return 0.0;
            (field == 14 ? utime : stime) = v;
        }
    }
    if (utime < 0 || stime < 0)
        return 0.0;
    return double(Saturating::add(utime, stime)) / double(ticksPerSecond()) / double(count_);
}
