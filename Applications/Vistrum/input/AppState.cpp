/*
 * Keeps one mutex-guarded picture of the machine and the program, and copies it into plug-in state
 * records. The sample functions store raw readings; refresh() then compares them with the previous
 * ones, turns the differences into loads and rates, and keeps the current readings for the next
 * comparison. New network readings must therefore arrive between two refreshes, while refresh()
 * reads the processor counters itself. Records are filled once, updated in part by notification
 * bits, and finally released by freeSystemState(), since they own their core array and strings.
 */
#include "AppState.h"

#include "AppFolders.h"
#include "Saturating.h"

#include <QMutexLocker>
#include <QVector>

#include <cmath>
#include <cstring>
#include <limits>

#include "PlatformSampler.h"
#include "SystemSampler.h"

namespace {

std::atomic<AppState*> g_instance{nullptr};
std::function<SystemSampler*()> g_samplerFactory;

// A new NUL-terminated UTF-8 copy, released with delete[].
char* newUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    char* copy = new char[utf8.size() + 1];
    std::memcpy(copy, utf8.constData(), size_t(utf8.size()));
    copy[utf8.size()] = '\0';
    return copy;
}

// The record's array must already hold count entries; callers allocate it to that size first.
void copyCores(vx_systemstate_t* rec, const vx_cpudata* cores, int count)
{
    if (count > 0 && rec->cpu_cores)
        std::memcpy(rec->cpu_cores, cores, sizeof(vx_cpudata) * size_t(count));
}

int toInt(long double value)
{
    // Only NaN differs from itself. It has to be caught here, because converting NaN or an
    // out-of-range value to int is undefined.
    if (!(value == value))
        return 0;
    if (value >= (long double)std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= (long double)std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

// Halves are rounded upward.
int roundHalfUp(double value)
{
    // Floor after adding a half sends ties upward for negative values as well: 2.5 gives 3 and
    // -2.5 gives -2.
    return toInt(std::floor((long double)value + 0.5L));
}

// Bytes per second from a counter difference; a counter that went backwards
// (an interface reset) gives 0, as does a time difference that is not positive.
int byteRate(qint64 bytes, qint64 msecs)
{
    if (bytes <= 0 || msecs <= 0)
        return 0;
    // Multiplying by 1000 would overflow qint64 here, so floating point takes over. Below the
    // limit integers do: 3000 bytes in 2000 ms give 1500.
    if (bytes > std::numeric_limits<qint64>::max() / 1000)
        return toInt((long double)bytes * 1000 / msecs);
    return toInt((long double)(bytes * 1000 / msecs));
}

} // namespace

AppState::AppState(QObject* parent)
    : QObject(parent)
{
    // Zeroed records matter beyond tidiness: a time of 0 marks a core without a sample, and zero
    // byte counts mark a missing network sample.
    std::memset(cpuCores_, 0, sizeof cpuCores_);
    std::memset(cpuCoresPrev_, 0, sizeof cpuCoresPrev_);
    std::memset(&netData_, 0, sizeof netData_);
    std::memset(&netDataPrev_, 0, sizeof netDataPrev_);
    std::memset(&memData_, 0, sizeof memData_);

    sampler_ = g_samplerFactory ? g_samplerFactory() : new PlatformSampler;

    AppState* expected = nullptr;
    // Only the first object becomes the singleton. A later one still has its own sampler, but
    // returns before getting an object name or the current folders.
    if (!g_instance.compare_exchange_strong(expected, this))
        return; // there is one already; it stays the singleton

    setObjectName(QStringLiteral("AppState"));

    folders_ = AppFolders::current();
}

AppState::~AppState()
{
    // The pointer is cleared only if it refers to this object, so destroying a second AppState
    // leaves the singleton registered. The sampler is owned here, including one made by a factory.
    AppState* expected = this;
    g_instance.compare_exchange_strong(expected, nullptr);
    delete sampler_;
}

AppState* AppState::instance()
{
    return g_instance.load();
}

void AppState::setSamplerFactory(std::function<SystemSampler*()> factory)
{
    g_samplerFactory = std::move(factory);
}

void AppState::setFolderOverride(const QString& binaries, const QString& data)
{
    AppFolders::setOverride(binaries, data);
}

QString AppState::dirBinaries() const { QMutexLocker l(&mutex_); return folders_.binaries(); }
QString AppState::dirPlugins() const { QMutexLocker l(&mutex_); return folders_.plugins(); }
QString AppState::dirData() const { QMutexLocker l(&mutex_); return folders_.data(); }
QString AppState::dirLayout() const { QMutexLocker l(&mutex_); return folders_.layout(); }
QString AppState::layoutFile() const { QMutexLocker l(&mutex_); return folders_.layoutFile(); }

void AppState::setLayout(const QString& dir, const QString& file)
{
    QMutexLocker l(&mutex_);
    folders_.setLayout(dir, file);
}

void AppState::sampleCpu()
{
    if (!sampler_)
        return;
    // The clamp keeps later indexing and copying inside the fixed arrays: a sampler reporting 200
    // processors yields 128, a negative count yields 0.
    const int found = qBound(0, sampler_->processorCount(), int(MaxCores));
    QMutexLocker l(&mutex_);
    cpuCount_ = found;
    readCores();
}

void AppState::readCores()
{
    // The tail is cleared so that old readings do not pass for new ones. With 8 cores and 6
    // records written, entries 6 and 7 get a time of 0 and are skipped in the load.
    const int written = qBound(0, sampler_->sampleCpu(cpuCount_, cpuCores_), int(MaxCores));
    if (written < cpuCount_)
        std::memset(cpuCores_ + written, 0, sizeof(vx_cpudata) * size_t(cpuCount_ - written));
}

void AppState::sampleMemory()
{
    if (!sampler_)
        return;
    // The sampler writes straight into the member, so the lock spans the call and readers on other
    // threads cannot copy a half-written record.
    QMutexLocker l(&mutex_);
    sampler_->sampleMemory(&memData_);
}

void AppState::sampleNetwork(const QString& adapter)
{
    if (!sampler_)
        return;
    QMutexLocker l(&mutex_);
    sampler_->sampleNetwork(&netData_, adapter);
}

void AppState::refresh()
{
    QMutexLocker l(&mutex_);
    // Each call counts as one second; run time, frame rate and the process's own share all rest on
    // being called at that pace. The increment comes first because refreshCpuFigures() divides by
    // the new value.
    ++seconds_;
    refreshCpuFigures();
    refreshNetRates();
    framesPerSecond_ = frameCount_;
    frameCount_ = 0;
    // Reading and resetting in one atomic step loses no render that another thread counts at the
    // same moment.
    rendersPerSecond_ = renderCount_.exchange(0);
    // Must follow refreshNetRates(), which would otherwise compare the sample with itself and
    // report 0.
    netDataPrev_ = netData_;
}

int AppState::cpuLoadBetween(const vx_cpudata* a, const vx_cpudata* b, qint64 scale)
{
    // A time of 0 means no sample, and equal times leave no order or span to measure, so the load
    // is 0.
    if (!a || !b || a->when == 0 || b->when == 0 || a->when == b->when)
        return 0;
    const vx_cpudata* later = a->when > b->when ? a : b;
    const vx_cpudata* earlier = later == a ? b : a;
    // A counter that went backwards (the idle time's iowait part may) adds
    // nothing: the busy part stays a part of the whole.
    const long double idle = qMax(0.0L, (long double)later->idle - (long double)earlier->idle);
    const long double work = qMax(0.0L, (long double)later->work - (long double)earlier->work);
    // No processor time between the two: there is nothing to divide by.
    if (idle + work <= 0)
        return 0;
    // With 300 more idle and 100 more work, the load is 1 - 300/400 = 0.25, returned as 2500.
    long double load = 1 - idle / (idle + work);
    // The times differ here, so the divisor is positive. A load of 0.25 with scale 2000 and times
    // 1000 apart becomes 0.5.
    if (scale > 0)
        load = load * scale / ((long double)later->when - (long double)earlier->when);
    // A share of all cores: no scale makes it more than all of them.
    return toInt(qBound(0.0L, load, 1.0L) * 10000);
}

// The all-core load covers the time from the fresh sample of the previous
// refresh to the one taken now. Each core's counters are compared with its
// own: a core found in only one of the two samples adds nothing, nor does a
// counter that went backwards. The differences are already shares of the
// same stretch of time, so the wall clock does not scale them: a refresh that
// came a few milliseconds early read a saturated machine above 100 %.
void AppState::refreshCpuFigures()
{
    if (cpuCount_ != 0 && sampler_) {
        // Two artificial samples carry the sum over all cores: this one starts at zero and the
        // other collects the differences. Both take their time from core 0, so if it has no
        // reading in either sample the load is 0.
        const vx_cpudata before{cpuCoresPrev_[0].when, 0, 0};
        readCores();
        vx_cpudata now{cpuCores_[0].when, 0, 0};
        for (int i = 0; i < cpuCount_; ++i) {
            const vx_cpudata& was = cpuCoresPrev_[i];
            const vx_cpudata& is = cpuCores_[i];
            if (was.when == 0 || is.when == 0)
                continue;
            now.idle = Saturating::add(now.idle, qMax<qint64>(0, Saturating::sub(is.idle, was.idle)));
            now.work = Saturating::add(now.work, qMax<qint64>(0, Saturating::sub(is.work, was.work)));
        }
        // Cores that gained 900 idle and 100 work, and 600 idle and 400 work, sum to 1500 and 500,
        // which gives 2500.
        cpuLoad_ = cpuLoadBetween(&before, &now, 0);
        // The fresh counters become the baseline only after the load is computed. On the first
        // refresh the baseline is still zeroed, so that load is 0.
        std::memcpy(cpuCoresPrev_, cpuCores_, sizeof(vx_cpudata) * size_t(cpuCount_));
    }

    const double s = sampler_ ? sampler_->selfUsage() : 0.0;
    // Normally 1, as refresh() has just advanced the seconds. An increase of 0.25 in the usage
    // then gives 2500.
    const double elapsed = double(seconds_) - secondsPrev_;
    // The process's counters can go backwards (a restored container, a
    // failed read, a wrapped counter): a share outside the whole machine is
    // no reading, and the last one stays.
    const auto share = [](double part, double whole, int* figure) {
        if (whole <= 0) {
            *figure = 0;
            return;
        }
        const double value = part * 10000 / whole;
        // NaN fails both comparisons, so it also leaves the last figure in place.
        if (value >= 0 && value <= 10000)
            *figure = roundHalfUp(value);
    };
    share(s - cpuSelfPrev_, elapsed, &cpuSelfNow_);
    share(s, seconds_, &cpuSelfAvg_);
    // Stored even when the share was rejected, so measuring resumes from the new level: usage
    // going 12, 2, 2.5 keeps the old figure once, then gives 5000.
    cpuSelfPrev_ = s;
    secondsPrev_ = seconds_;
}

void AppState::refreshNetRates()
{
    const bool sameSource = netData_.source == netDataPrev_.source;
    const bool hadSample = netDataPrev_.bytes_in != 0 || netDataPrev_.bytes_out != 0;
    const qint64 msecs = Saturating::sub(netData_.when, netDataPrev_.when);
    // Counters from different sources cannot be subtracted, and without an earlier sample the
    // whole total so far would look like one interval's traffic. A sample not renewed since the
    // last refresh has no time difference and also gives 0.
    if (!sameSource || !hadSample || msecs <= 0) {
        netRateIn_ = 0;
        netRateOut_ = 0;
        return;
    }
    // A counter rising from 1000 to 4000 within 1500 ms gives 2000 bytes per second.
    netRateIn_ = byteRate(Saturating::sub(netData_.bytes_in, netDataPrev_.bytes_in), msecs);
    netRateOut_ = byteRate(Saturating::sub(netData_.bytes_out, netDataPrev_.bytes_out), msecs);
}

int AppState::processorCount() const
{
    // Asks the sampler on every call, without the mutex and without the MaxCores limit.
    return sampler_ ? sampler_->processorCount() : 0;
}

QStringList AppState::netAdapters() const
{
    return sampler_ ? sampler_->adapters() : QStringList();
}

// Each getter takes the lock for itself, so two calls in a row may straddle a refresh. Figures
// that must belong together should come from one fillSystemState() or updateForNote() call.
int AppState::framesPerSecond() const { QMutexLocker l(&mutex_); return framesPerSecond_; }
int AppState::seconds() const { QMutexLocker l(&mutex_); return seconds_; }
int AppState::netMaxIn() const { QMutexLocker l(&mutex_); return netMaxIn_; }
int AppState::netMaxOut() const { QMutexLocker l(&mutex_); return netMaxOut_; }
void AppState::setNetMaxIn(int bytesPerSecond) { QMutexLocker l(&mutex_); netMaxIn_ = bytesPerSecond; }
void AppState::setNetMaxOut(int bytesPerSecond) { QMutexLocker l(&mutex_); netMaxOut_ = bytesPerSecond; }
int AppState::netRateIn() const { QMutexLocker l(&mutex_); return netRateIn_; }
int AppState::netRateOut() const { QMutexLocker l(&mutex_); return netRateOut_; }
int AppState::cpuCount() const { QMutexLocker l(&mutex_); return cpuCount_; }
int AppState::cpuLoad() const { QMutexLocker l(&mutex_); return cpuLoad_; }
int AppState::cpuSelfNow() const { QMutexLocker l(&mutex_); return cpuSelfNow_; }
int AppState::cpuSelfAvg() const { QMutexLocker l(&mutex_); return cpuSelfAvg_; }
double AppState::cpuSelfPrev() const { QMutexLocker l(&mutex_); return cpuSelfPrev_; }
double AppState::secondsPrev() const { QMutexLocker l(&mutex_); return secondsPrev_; }
int AppState::rendersPerSecond() const { QMutexLocker l(&mutex_); return rendersPerSecond_; }
int AppState::frameCount() const { QMutexLocker l(&mutex_); return frameCount_; }
int AppState::renderCount() const { return renderCount_.load(); }
vx_netdata AppState::netData() const { QMutexLocker l(&mutex_); return netData_; }
vx_netdata AppState::netDataPrev() const { QMutexLocker l(&mutex_); return netDataPrev_; }
vx_memdata AppState::memData() const { QMutexLocker l(&mutex_); return memData_; }

QVector<vx_cpudata> AppState::cpuCores() const
{
    QMutexLocker l(&mutex_);
    // The elements are copied while the lock is held, so the caller's vector is unaffected by
    // later sampling.
    return QVector<vx_cpudata>(cpuCores_, cpuCores_ + cpuCount_);
}

QVector<vx_cpudata> AppState::cpuCoresPrev() const
{
    QMutexLocker l(&mutex_);
    return QVector<vx_cpudata>(cpuCoresPrev_, cpuCoresPrev_ + cpuCount_);
}

void AppState::countFrame()
{
    QMutexLocker l(&mutex_);
    ++frameCount_;
}

void AppState::countRender()
{
    // The counter is atomic, so render threads do not wait for the mutex, which may be held during
    // a whole sampling pass.
    renderCount_.fetch_add(1);
}

// Every pointer is overwritten without being released, so the record must be new or already passed
// through freeSystemState(). Everything allocated here then belongs to the record.
void AppState::fillSystemState(vx_systemstate_t* rec) const
{
    if (!rec)
        return;
    QMutexLocker l(&mutex_);
    rec->size = int32_t(sizeof(vx_systemstate_t));
    // The device getters take no lock and may be called here. The locking getters would deadlock,
    // as the mutex is not recursive; that is why members are read directly.
    rec->dev_width = deviceWidth();
    rec->dev_height = deviceHeight();
    rec->dev_depth = deviceDepth();
    rec->dev_fps = framesPerSecond_;
    rec->run_time = seconds_;
    rec->reserved1 = 0;
    rec->net_max_in = netMaxIn_;
    rec->net_max_out = netMaxOut_;
    rec->net_cur_in = netRateIn_;
    rec->net_cur_out = netRateOut_;
    rec->net_data = netData_;
    rec->mem_data = memData_;
    rec->cpu_count = cpuCount_;
    rec->cpu_load = cpuLoad_;
    rec->cpu_self_now = cpuSelfNow_;
    rec->cpu_self_avg = cpuSelfAvg_;
    rec->cpu_cores = cpuCount_ > 0 ? new vx_cpudata[cpuCount_] : nullptr;
    copyCores(rec, cpuCores_, cpuCount_);
    rec->dir_binaries = newUtf8(folders_.binaries());
    rec->dir_plugins = newUtf8(folders_.plugins());
    rec->dir_data = newUtf8(folders_.data());
    rec->dir_layout = newUtf8(folders_.layout());
    rec->layout_file = newUtf8(folders_.layoutFile());
    rec->render_rate = rendersPerSecond_;
}

void AppState::updateCounters(vx_systemstate_t* rec) const
{
    updateForNote(rec, VX_NOTE_SECOND);
}

void AppState::updateMemory(vx_systemstate_t* rec) const
{
    updateForNote(rec, VX_NOTE_MEM);
}

void AppState::updateNet(vx_systemstate_t* rec) const
{
    updateForNote(rec, VX_NOTE_NET);
}

void AppState::updateCpu(vx_systemstate_t* rec) const
{
    updateForNote(rec, VX_NOTE_CPU);
}

void AppState::updateForNote(vx_systemstate_t* rec, int note) const
{
    // A note with none of these bits returns before the lock is taken. Bits may be combined, and
    // all parts written then come from the same refresh.
    if (!rec || !(note & (VX_NOTE_SECOND | VX_NOTE_MEM | VX_NOTE_NET | VX_NOTE_CPU)))
        return;
    QMutexLocker l(&mutex_);
    if (note & VX_NOTE_SECOND)
        writeCounters(rec);
    if (note & VX_NOTE_MEM)
        writeMemory(rec);
    if (note & VX_NOTE_NET)
        writeNet(rec);
    if (note & VX_NOTE_CPU)
        writeCpu(rec);
}

void AppState::copyForNote(const vx_systemstate_t* from, vx_systemstate_t* rec, int note)
{
    // Copying a record onto itself has nothing to do.
    if (!from || !rec || from == rec)
        return;
    // The fields of the write functions below, bit for bit, in their order.
    if (note & VX_NOTE_SECOND) {
        rec->dev_fps = from->dev_fps;
        rec->run_time = from->run_time;
        rec->reserved1 = 0;
        rec->render_rate = from->render_rate;
    }
    if (note & VX_NOTE_MEM)
        rec->mem_data = from->mem_data;
    if (note & VX_NOTE_NET) {
        rec->net_max_in = from->net_max_in;
        rec->net_max_out = from->net_max_out;
        rec->net_cur_in = from->net_cur_in;
        rec->net_cur_out = from->net_cur_out;
        rec->net_data = from->net_data;
    }
    if (note & VX_NOTE_CPU) {
        // The array is replaced only when the count changes, so cpu_count must truthfully give the
        // length of the record's array. Otherwise the array and its address stay the same.
        if (rec->cpu_count != from->cpu_count) {
            delete[] rec->cpu_cores;
            rec->cpu_cores = from->cpu_count > 0 ? new vx_cpudata[from->cpu_count] : nullptr;
            rec->cpu_count = from->cpu_count;
        }
        // A source without an array leaves the target's core entries untouched; the loads below
        // are still copied.
        if (from->cpu_cores)
            copyCores(rec, from->cpu_cores, from->cpu_count);
        rec->cpu_load = from->cpu_load;
        rec->cpu_self_now = from->cpu_self_now;
        rec->cpu_self_avg = from->cpu_self_avg;
    }
}

// copyForNote() repeats the field lists of this and the next three functions, so a field added to
// one must be added there too.
void AppState::writeCounters(vx_systemstate_t* rec) const
{
    rec->dev_fps = framesPerSecond_;
    rec->run_time = seconds_;
    rec->reserved1 = 0;
    rec->render_rate = rendersPerSecond_;
}

void AppState::writeMemory(vx_systemstate_t* rec) const
{
    rec->mem_data = memData_;
}

void AppState::writeNet(vx_systemstate_t* rec) const
{
    rec->net_max_in = netMaxIn_;
    rec->net_max_out = netMaxOut_;
    rec->net_cur_in = netRateIn_;
    rec->net_cur_out = netRateOut_;
    rec->net_data = netData_;
}

void AppState::writeCpu(vx_systemstate_t* rec) const
{
    // The old array is released with delete[], so the record must have been filled or zeroed
    // before its first update. Going from 4 to 8 cores allocates anew, and a count of 0 leaves a
    // null pointer.
    if (rec->cpu_count != cpuCount_) {
        delete[] rec->cpu_cores;
        rec->cpu_cores = cpuCount_ > 0 ? new vx_cpudata[cpuCount_] : nullptr;
        rec->cpu_count = cpuCount_;
    }
    copyCores(rec, cpuCores_, cpuCount_);
    rec->cpu_load = cpuLoad_;
    rec->cpu_self_now = cpuSelfNow_;
    rec->cpu_self_avg = cpuSelfAvg_;
}

void AppState::updateLayout(vx_systemstate_t* rec) const
{
    if (!rec)
        return;
    QMutexLocker l(&mutex_);
    // Both strings are replaced at each call, even if the text is the same, so pointers read from
    // the record earlier are no longer valid.
    delete[] rec->dir_layout;
    rec->dir_layout = newUtf8(folders_.layout());
    delete[] rec->layout_file;
    rec->layout_file = newUtf8(folders_.layoutFile());
}

void AppState::freeSystemState(vx_systemstate_t* rec)
{
    // The size written by fillSystemState() identifies a filled record. The final memset resets it
    // to 0, so a second call on the same record returns here instead of deleting twice.
    if (!rec || rec->size != int32_t(sizeof(vx_systemstate_t)))
        return;
    delete[] rec->cpu_cores;
    delete[] rec->dir_binaries;
    delete[] rec->dir_plugins;
    delete[] rec->dir_data;
    delete[] rec->dir_layout;
    delete[] rec->layout_file;
    std::memset(rec, 0, sizeof(vx_systemstate_t));
}
