#ifndef APPSTATE_H
#define APPSTATE_H

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>

#include "AppFolders.h"
#include "vx_api5plugin.h"

class SystemSampler;

// What the system may want to know about the machine and the program's
// surroundings: the folders, the latest samples with the loads and rates made
// from them, and the frame and render counters. Written on the GUI thread;
// plug-in threads copy it into their state records through fillSystemState
// and the update functions, which take the same lock as every write.
class AppState : public QObject
{
    Q_OBJECT

public:
    enum { MaxCores = 128 };

    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    static AppState* instance();

    // Test seams. The sampler factory is asked once per construction; without
    // one the machine's own counters are read (PlatformSampler), and a factory
    // that gives null samples nothing.
    static void setSamplerFactory(std::function<SystemSampler*()> factory);
    // Folders used instead of the program and data folders; empty = the real ones.
    static void setFolderOverride(const QString& binaries, const QString& data);

    // Folders, each absolute and ending in "/" (layout ones empty until set).
    QString dirBinaries() const;
    QString dirPlugins() const;
    QString dirData() const;
    QString dirLayout() const;
    QString layoutFile() const;
    void setLayout(const QString& dir, const QString& file);

    // Sampling, driven by the main window's tick.
    void sampleCpu();
    void sampleMemory();
    void sampleNetwork(const QString& adapter);
    void refresh();
    // Processors the sampler found; the count AppState works with is cpuCount().
    int processorCount() const;
    QStringList netAdapters() const;

    int deviceWidth() const { return 0; }
    int deviceHeight() const { return 0; }
    int deviceDepth() const { return 0; }
    int framesPerSecond() const;
    int seconds() const;
    int netMaxIn() const;
    int netMaxOut() const;
    void setNetMaxIn(int bytesPerSecond);
    void setNetMaxOut(int bytesPerSecond);
    int netRateIn() const;
    int netRateOut() const;
    int cpuCount() const;
    int cpuLoad() const;
    int cpuSelfNow() const;
    int cpuSelfAvg() const;
    // Copies of the per-core arrays (cpuCount() records).
    QVector<vx_cpudata> cpuCores() const;
    QVector<vx_cpudata> cpuCoresPrev() const;
    double cpuSelfPrev() const;
    double secondsPrev() const;
    int rendersPerSecond() const;
    int frameCount() const;
    int renderCount() const;
    vx_netdata netData() const;
    vx_netdata netDataPrev() const;
    vx_memdata memData() const;

    // One frame handed to the output device (GUI thread).
    void countFrame();
    // One instance render started (any thread).
    void countRender();

    // Load between two samples in 1/100 %, 0..10000: the later one (by time)
    // against the earlier one; a scale above 0 is divided by their time
    // difference.
    static int cpuLoadBetween(const vx_cpudata* a, const vx_cpudata* b, qint64 scale);

    // State records of plug-in-side objects.
    void fillSystemState(vx_systemstate_t* rec) const;
    void updateCounters(vx_systemstate_t* rec) const;
    void updateMemory(vx_systemstate_t* rec) const;
    void updateNet(vx_systemstate_t* rec) const;
    void updateCpu(vx_systemstate_t* rec) const;
    // The four above for the bits of a notification, in the order counters,
    // memory, network, processor, under one taking of the lock.
    void updateForNote(vx_systemstate_t* rec, int note) const;
    // What updateForNote writes for the note, taken from a record it has
    // refreshed for (at least) those bits instead of from here: no lock.
    static void copyForNote(const vx_systemstate_t* from, vx_systemstate_t* rec, int note);
    void updateLayout(vx_systemstate_t* rec) const;
    static void freeSystemState(vx_systemstate_t* rec);

private:
    // The parts of updateForNote(); mutex held.
    void writeCounters(vx_systemstate_t* rec) const;
    void writeMemory(vx_systemstate_t* rec) const;
    void writeNet(vx_systemstate_t* rec) const;
    void writeCpu(vx_systemstate_t* rec) const;
    void refreshCpuFigures();
    // Fresh per-core records; those the sampler did not give are zeroed. Mutex held.
    void readCores();
    void refreshNetRates();

    mutable QMutex mutex_;
    SystemSampler* sampler_ = nullptr;

    int framesPerSecond_ = 0;
    int seconds_ = 0;
    int netMaxIn_ = 13107200;
    int netMaxOut_ = 13107200;
    int netRateIn_ = 0;
    int netRateOut_ = 0;
    int cpuCount_ = 0;
    int cpuLoad_ = 0;
    int cpuSelfNow_ = 0;
    int cpuSelfAvg_ = 0;
    vx_cpudata cpuCores_[MaxCores];
    vx_cpudata cpuCoresPrev_[MaxCores];
    double cpuSelfPrev_ = 0.0;
    double secondsPrev_ = 0.0;
    int rendersPerSecond_ = 0;
    int frameCount_ = 0;
    std::atomic<int> renderCount_{0};
    AppFolders folders_;
    vx_netdata netData_;
    vx_netdata netDataPrev_;
    vx_memdata memData_;
};

#endif // APPSTATE_H
