#ifndef NETWORKENGINE_H
#define NETWORKENGINE_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

#include "KernelFile.h"
#include "SystemFiles.h"
#include "vx_api5plugin.h"

// Bytes received and sent per network interface, from
// /sys/class/net/<name>/statistics, or for all interfaces at once from
// /proc/net/dev, which holds the same counters. The interfaces are found
// once, at construction, in the kernel's interface-index order; interfaces
// that appear later are not sampled.
class NetworkEngine
{
public:
    struct Adapter
    {
        QString name;        // the interface name, as the user knows it
        QByteArray fileName; // the same, as the kernel's files spell it
        qint64 index = 0;    // the kernel's interface index at the last reading
        bool loopback = false;
        bool valid = false;  // its counters were read at least once
        bool counted = false; // this sample took it from /proc/net/dev
        // Read at every sample.
        KernelFile rxBytes;
        KernelFile txBytes;
        KernelFile ifindex;
    };

    explicit NetworkEngine(const SystemFiles& files = SystemFiles());
    ~NetworkEngine();

    // With an empty adapter, every interface but the loopback ones counts and
    // the source is 0; a named adapter (loopback too) counts alone and the
    // source is its interface index, which changes when the interface is
    // created anew. Without interfaces the record is left unchanged; a null
    // out only reads the counters.
    void sample(vx_netdata* out, const QString& adapter);
    // The names of the interfaces that report, loopback ones left out.
    QStringList adapters() const;
    bool isReady() const;

private:
    static bool readCounters(Adapter& a, qint64* in, qint64* out);
    // The received and sent bytes after an interface's colon on one line.
    static bool parseCounters(const char* p, const char* eol, qint64* in, qint64* out);
    // Every listed interface but the loopback ones, in one pass over the text.
    void addFromDev(vx_netdata* out);

public:
    // The received and sent bytes of one interface in the text of
    // /proc/net/dev; false when its line is missing or malformed.
    static bool countersIn(const QByteArray& dev, const QByteArray& name, qint64* in, qint64* out);

private:

    SystemFiles files_;
    std::vector<Adapter> list_;
    QHash<QByteArray, int> byFileName_; // index into list_
    KernelFile dev_;
    QByteArray devText_;
};

#endif // NETWORKENGINE_H
