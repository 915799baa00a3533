#ifndef SYSTEMSAMPLER_H
#define SYSTEMSAMPLER_H

#include <QString>
#include <QStringList>

#include "vx_api5plugin.h"

// The machine's processor, memory and network counters as AppState reads them.
// AppState owns one; tests install their own through AppState::setSamplerFactory.
class SystemSampler
{
public:
    virtual ~SystemSampler();

    // Processors found by the last query (0 before the first).
    virtual int processorCount() = 0;
    // One record per processor into out, which holds AppState::MaxCores records;
    // count is the number the caller expects (records it expects but that are not
    // found are zeroed by AppState).
    virtual int sampleCpu(int count, vx_cpudata* out) = 0;
    // This process's processor seconds divided by the processor count.
    virtual double selfUsage() = 0;
    virtual void sampleMemory(vx_memdata* out) = 0;
    // An empty adapter means all adapters.
    virtual void sampleNetwork(vx_netdata* out, const QString& adapter) = 0;
    virtual QStringList adapters() = 0;
};

#endif // SYSTEMSAMPLER_H
