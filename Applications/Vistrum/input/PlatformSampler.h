/*
 * Joins three engines behind the SystemSampler interface, so that a caller takes every reading
 * from one object. The engines are members by value and live exactly as long as the sampler.
 */
#ifndef PLATFORMSAMPLER_H
#define PLATFORMSAMPLER_H

#include "CPUEngine.h"
#include "MemoryEngine.h"
#include "NetworkEngine.h"
#include "SystemFiles.h"
#include "SystemSampler.h"

// The machine's own counters: the sampler AppState takes unless a test gives
// it another one.
class PlatformSampler : public SystemSampler
{
public:
    explicit PlatformSampler(const SystemFiles& files = SystemFiles());
    ~PlatformSampler() override;

    int processorCount() override;
    int sampleCpu(int count, vx_cpudata* out) override;
    double selfUsage() override;
    void sampleMemory(vx_memdata* out) override;
    void sampleNetwork(vx_netdata* out, const QString& adapter) override;
    QStringList adapters() override;

    // These references work on the same engines as the interface methods; they must not outlive
    // the sampler.
    CPUEngine& cpuEngine() { return cpu_; }
    MemoryEngine& memEngine() { return mem_; }
    NetworkEngine& netEngine() { return net_; }

private:
    CPUEngine cpu_;
    MemoryEngine mem_;
    NetworkEngine net_;
};

#endif // PLATFORMSAMPLER_H
