// The system files the samplers read (/proc/stat, /proc/self/stat,
// /proc/meminfo, a network interface's counters in /sys and /proc/net/dev), each taken
// from a part of the input, sampled and refreshed as the running tick does.
#include <QDir>
#include <QFile>

#include "AppState.h"
#include "CPUEngine.h"
#include "FuzzQuiet.h"
#include "MemoryEngine.h"
#include "NetworkEngine.h"
#include "PlatformSampler.h"
#include "SystemFiles.h"

namespace {

const char* const files[] = {
    "/proc/stat",
    "/proc/self/stat",
    "/proc/meminfo",
    "/sys/class/net/eth0/statistics/rx_bytes",
    "/sys/class/net/eth0/statistics/tx_bytes",
    "/sys/class/net/eth0/ifindex",
    "/sys/class/net/eth0/type",
    "/sys/class/net/lo/statistics/rx_bytes",
    "/proc/net/dev",
};

qint64 clockValue = 1000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsetup::start("fuzz_systemfiles");
    AppState::setFolderOverride(fuzzsetup::workDir(), fuzzsetup::workDir());
    const QString root = fuzzsetup::workDir() + QStringLiteral("/root");
    for (const char* f : files)
        QDir().mkpath(QFileInfo(root + QLatin1String(f)).absolutePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Parts are separated by NUL bytes, in the order of the file list.
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\0');
    const QString root = fuzzsetup::workDir() + QStringLiteral("/root");
    for (int i = 0; i < int(sizeof files / sizeof *files); ++i) {
        QFile f(root + QLatin1String(files[i]));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(i < parts.size() ? parts.at(i) : QByteArray());
    }
    const SystemFiles sys(root, [] { return clockValue += 500; });

    CPUEngine cpu(sys);
    vx_cpudata cores[CPUEngine::DefaultCapacity] = {};
    cpu.sample(CPUEngine::DefaultCapacity, cores);
    cpu.selfUsage();
    MemoryEngine memory(sys);
    vx_memdata mem{};
    memory.sample(&mem);
    NetworkEngine net(sys);
    vx_netdata nd{};
    net.sample(&nd, QString());
    net.sample(&nd, QStringLiteral("eth0"));

    AppState::setSamplerFactory([sys] { return new PlatformSampler(sys); });
    {
        AppState state;
        for (int second = 0; second < 3; ++second) {
            state.sampleCpu();
            state.sampleMemory();
            state.sampleNetwork(second == 1 ? QStringLiteral("eth0") : QString());
            state.refresh();
        }
    }
    AppState::setSamplerFactory(nullptr);
    return 0;
}
