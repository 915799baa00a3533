/*
 * Forwards each call of the sampler interface to the CPU, memory or network engine, all three
 * built on the same SystemFiles. Only sampleCpu adds something: the limit AppState::MaxCores.
 */
#include "PlatformSampler.h"

#include "AppState.h"

PlatformSampler::PlatformSampler(const SystemFiles& files)
    : cpu_(files)
    , mem_(files)
    , net_(files)
{
}

PlatformSampler::~PlatformSampler() = default;

int PlatformSampler::processorCount()
{
    return cpu_.count();
}

int PlatformSampler::sampleCpu(int count, vx_cpudata* out)
{
    return cpu_.sample(count, out, AppState::MaxCores);
}

double PlatformSampler::selfUsage()
{
    return cpu_.selfUsage();
}

void PlatformSampler::sampleMemory(vx_memdata* out)
{
    mem_.sample(out);
}

void PlatformSampler::sampleNetwork(vx_netdata* out, const QString& adapter)
{
    net_.sample(out, adapter);
}

QStringList PlatformSampler::adapters()
{
    return net_.adapters();
}
