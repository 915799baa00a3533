#include "NetworkEngine.h"

#include "Saturating.h"

#include <QDir>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const int ArphrdLoopback = 772; // <linux/if_arp.h>
const qint64 IffLoopback = 0x8; // <linux/if.h>
// Interfaces whose counter files stay open between samples; a host with
// hundreds of virtual interfaces must not use up its descriptors on them.
const int KeptOpen = 16;

QString netPath(const QString& name, const char* attribute)
{
    return QStringLiteral("/sys/class/net/") + name + QLatin1Char('/') + QLatin1String(attribute);
}

} // namespace

NetworkEngine::NetworkEngine(const SystemFiles& files)
    : files_(files)
    , dev_(files.path(QStringLiteral("/proc/net/dev")))
{
    const QDir dir(files_.path(QStringLiteral("/sys/class/net")));
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        Adapter a;
        a.name = name;
        a.fileName = name.toLocal8Bit();
        qint64 type = 0, flags = 0;
        a.loopback = (files_.readNumber(netPath(name, "type"), &type) && type == ArphrdLoopback)
                     || (files_.readNumber(netPath(name, "flags"), &flags) && (flags & IffLoopback));
        if (!files_.readNumber(netPath(name, "ifindex"), &a.index))
            a.index = 0;
        a.rxBytes = KernelFile(files_.path(netPath(name, "statistics/rx_bytes")));
        a.txBytes = KernelFile(files_.path(netPath(name, "statistics/tx_bytes")));
        a.ifindex = KernelFile(files_.path(netPath(name, "ifindex")));
        list_.push_back(std::move(a));
    }
    std::stable_sort(list_.begin(), list_.end(),
                     [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
    byFileName_.reserve(int(list_.size()));
    for (size_t i = 0; i < list_.size(); ++i)
        byFileName_.insert(list_[i].fileName, int(i));
    // Only interfaces whose counters can be read are offered and make the
    // engine ready.
    int kept = 0;
    for (Adapter& a : list_) {
        qint64 in = 0, out = 0;
        a.valid = readCounters(a, &in, &out);
        // Loopback interfaces are read only when named.
        const bool keep = !a.loopback && kept < KeptOpen;
        if (keep)
            ++kept;
        a.rxBytes.setKeepOpen(keep);
        a.txBytes.setKeepOpen(keep);
        a.ifindex.setKeepOpen(keep);
    }
}

NetworkEngine::~NetworkEngine() = default;

bool NetworkEngine::readCounters(Adapter& a, qint64* in, qint64* out)
{
    return a.rxBytes.readNumber(in) && a.txBytes.readNumber(out);
}

bool NetworkEngine::parseCounters(const char* q, const char* eol, qint64* in, qint64* out)
{
    // "rx_bytes rx_packets ... (8 receive fields) tx_bytes ...".
    qint64 v[9];
    int n = 0;
    while (n < 9) {
        while (q < eol && (*q == ' ' || *q == '\t'))
            ++q;
        if (q >= eol || *q < '0' || *q > '9')
            return false;
        qint64 value = 0;
        while (q < eol && *q >= '0' && *q <= '9') {
            // A counter beyond the signed range is no more readable
            // here than in its statistics file.
            if (value > (std::numeric_limits<qint64>::max() - (*q - '0')) / 10)
                return false;
            value = value * 10 + (*q++ - '0');
        }
        if (q < eol && *q != ' ' && *q != '\t')
            return false;
        v[n++] = value;
    }
    *in = v[0];
    *out = v[8];
    return true;
}

namespace {

// Calls take(name, afterColon, eol) for each "  name: counters" line; an
// interface name holds no colon and no blank.
template <typename Take>
void forEachDevLine(const QByteArray& dev, Take take)
{
    const char* p = dev.constData();
    const char* end = p + dev.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol)
            eol = end;
        const char* q = p;
        while (q < eol && (*q == ' ' || *q == '\t'))
            ++q;
        const char* colon = static_cast<const char*>(std::memchr(q, ':', size_t(eol - q)));
        if (colon && !take(QByteArray::fromRawData(q, int(colon - q)), colon + 1, eol))
            return;
        p = eol + 1;
    }
}

} // namespace

bool NetworkEngine::countersIn(const QByteArray& dev, const QByteArray& name, qint64* in, qint64* out)
{
    bool found = false;
    forEachDevLine(dev, [&](const QByteArray& lineName, const char* q, const char* eol) {
        if (lineName != name)
            return true;
        found = parseCounters(q, eol, in, out);
        return false;
    });
    return found;
}

void NetworkEngine::addFromDev(vx_netdata* out)
{
    // One hash lookup per line: a host with thousands of interfaces (bridges,
    // containers) is read in time linear in them.
    forEachDevLine(devText_, [&](const QByteArray& lineName, const char* q, const char* eol) {
        const auto it = byFileName_.constFind(lineName);
        if (it == byFileName_.cend())
            return true;
        Adapter& a = list_[size_t(*it)];
        qint64 in = 0, sent = 0;
        if (a.loopback || a.counted || !parseCounters(q, eol, &in, &sent))
            return true;
        a.counted = true;
        a.valid = true;
        if (out) {
            out->bytes_in = Saturating::add(out->bytes_in, in);
            out->bytes_out = Saturating::add(out->bytes_out, sent);
        }
        return true;
    });
}

void NetworkEngine::sample(vx_netdata* out, const QString& adapter)
{
    if (!isReady())
        return;
    if (out) {
        out->when = files_.now();
        out->source = 0;
        out->bytes_in = 0;
        out->bytes_out = 0;
    }
    // All interfaces: one read of /proc/net/dev instead of two files each;
    // an interface it does not list is read from its own files.
    if (adapter.isEmpty()) {
        for (Adapter& a : list_)
            a.counted = false;
        if (dev_.read(devText_))
            addFromDev(out);
    }
    for (Adapter& a : list_) {
        if (adapter.isEmpty() ? a.loopback || a.counted : a.name != adapter)
            continue;
        if (!adapter.isEmpty()) {
            // A new index means a new interface under the old name.
            qint64 index = 0;
            if (!a.ifindex.readNumber(&index))
                continue;
            a.index = index;
            if (out)
                out->source = index;
        }
        qint64 in = 0, sent = 0;
        if (!readCounters(a, &in, &sent))
            continue;
        a.valid = true;
        if (out) {
            out->bytes_in = Saturating::add(out->bytes_in, in);
            out->bytes_out = Saturating::add(out->bytes_out, sent);
        }
    }
}

QStringList NetworkEngine::adapters() const
{
    QStringList names;
    for (const Adapter& a : list_) {
        if (a.valid && !a.loopback)
            names << a.name;
    }
    return names;
}

bool NetworkEngine::isReady() const
{
    for (const Adapter& a : list_) {
        if (a.valid)
            return true;
    }
    return false;
}
