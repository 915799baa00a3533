/*
 * Fills a memory record from one reading of the meminfo text. The text is read once per sample and
 * each figure is looked up in that same text, so the figures belong together. The kB values are
 * bounded first, so that free never exceeds total, and only then turned into bytes.
 */
#include "MemoryEngine.h"

#include <cstring>

namespace {

// The kB value of "Key:   1234 kB" in meminfo, or -1.
qint64 field(const QByteArray& text, const char* key)
{
    const int keyLength = int(std::strlen(key));
    int at = 0;
    while ((at = text.indexOf(key, at)) >= 0) {
        // The key must start a line and end at the colon; otherwise "Cached" would also be found
        // inside "SwapCached".
        if ((at == 0 || text.at(at - 1) == '\n') && text.size() > at + keyLength
            && text.at(at + keyLength) == ':') {
            const char* p = text.constData() + at + keyLength + 1;
            const char* end = text.constData() + text.size();
            while (p < end && (*p == ' ' || *p == '\t'))
                ++p;
            if (p >= end || *p < '0' || *p > '9')
                return -1;
            qint64 v = 0;
            // The bound ends the loop once v reaches 2^50, so v * 10 cannot overflow.
            while (p < end && *p >= '0' && *p <= '9' && v < (qint64(1) << 50))
                v = v * 10 + (*p++ - '0');
            return v;
        }
        at += keyLength;
    }
    return -1;
}

} // namespace

MemoryEngine::MemoryEngine(const SystemFiles& files)
    : files_(files)
    , meminfo_(files.path(QStringLiteral("/proc/meminfo")))
{
}

void MemoryEngine::sample(vx_memdata* out)
{
    if (!out)
        return;
    // Zeroed first, so that each early return below leaves a zeroed record.
    std::memset(out, 0, sizeof *out);
    if (!meminfo_.read(buffer_))
        return;

    const qint64 total = field(buffer_, "MemTotal");
    if (total < 0)
        return;
    qint64 available = field(buffer_, "MemAvailable");
    if (available < 0) {
        // Kernels before 3.14 have no estimate: free memory and the caches.
        available = qMax<qint64>(0, field(buffer_, "MemFree")) + qMax<qint64>(0, field(buffer_, "Buffers"))
                    + qMax<qint64>(0, field(buffer_, "Cached"));
    }
    available = qMin(available, total);
    const qint64 swapTotal = qMax<qint64>(0, field(buffer_, "SwapTotal"));
    // A missing SwapFree comes as -1 and counts as 0; more free than total swap is cut to the
    // total.
    const qint64 swapFree = qBound<qint64>(0, field(buffer_, "SwapFree"), swapTotal);

    out->tot_phys = quint64(total) * 1024;
    out->free_phys = quint64(available) * 1024;
    out->tot_page = quint64(total + swapTotal) * 1024;
    out->free_page = quint64(available + swapFree) * 1024;
}
