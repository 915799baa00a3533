#ifndef CPUENGINE_H
#define CPUENGINE_H

#include <QByteArray>
#include <QDateTime>
#include <QVector>

#include "KernelFile.h"
#include "SystemFiles.h"
#include "vx_api5plugin.h"

// Per-core and own-process processor times from /proc/stat and
// /proc/self/stat, in the 100-ns units of the state record.
class CPUEngine
{
public:
    enum { DefaultCapacity = 128 };

    explicit CPUEngine(const SystemFiles& files = SystemFiles());
    ~CPUEngine();

    // Reads the per-core times; the number of processors, their times kept for
    // sample. Without per-core lines the machine-wide line counts as one
    // processor; an unreadable file gives 0.
    int getTimes();
    // One record per processor into out, which holds capacity records: the
    // first count records are zeroed when fewer processors are found, and no
    // more than capacity are written. Returns the number written.
    int sample(int count, vx_cpudata* out, int capacity = DefaultCapacity);
    // This process's processor seconds divided by count; 0.0 when the
    // process's times cannot be read or no processor is known.
    double selfUsage();

    int count() const { return count_; }
    QDateTime startTime() const { return startTime_; }
    // Kernel clock ticks per second (USER_HZ).
    static qint64 ticksPerSecond();
    static qint64 ticksTo100ns(qint64 ticks);

private:
    struct CoreTimes
    {
        qint64 idle; // 100 ns
        qint64 work; // 100 ns
    };

    SystemFiles files_;
    KernelFile stat_;
    KernelFile self_;
    QDateTime startTime_;
    int count_ = 0;
    QVector<CoreTimes> times_;
    QByteArray buffer_;
};

#endif // CPUENGINE_H
