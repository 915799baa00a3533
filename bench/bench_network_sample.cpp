// Network sampling: one sample of every interface of a host with 150 and
// 1,500 interfaces, all listed in /proc/net/dev (the first also with
// statistics files of its own), through NetworkEngine::sample on a folder
// standing in for the system's files. The floor: one read of the same
// /proc/net/dev and a bare parse of every line's received and sent bytes,
// summed. Both sums must agree. Each side's figure is the median of its
// rounds; the sides take turns at going first. Also printed: how the
// larger host's sample compares with the smaller one's.
// Last line: the worse of the two sizes' ratios.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NetworkEngine.h"
#include "SystemFiles.h"

namespace {

constexpr int kRounds = 41;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_network_sample: %s\n", what);
    std::exit(1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        fail("cannot write the host's files");
}

void makeHost(const QString& root, int interfaces)
{
    const QString first = root + QStringLiteral("/sys/class/net/aa0");
    write(first + QStringLiteral("/type"), "1\n");
    write(first + QStringLiteral("/ifindex"), "1\n");
    write(first + QStringLiteral("/statistics/rx_bytes"), "1\n");
    write(first + QStringLiteral("/statistics/tx_bytes"), "1\n");
    QByteArray dev = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n";
    dev += "   aa0: 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n";
    for (int i = 1; i < interfaces; ++i) {
        const QByteArray name = "veth" + QByteArray::number(i);
        QDir().mkpath(root + QStringLiteral("/sys/class/net/") + QString::fromLatin1(name));
        dev += name + ": " + QByteArray::number(i + 1) + " 1 0 0 0 0 0 0 " + QByteArray::number(2 * i + 2)
               + " 1 0 0 0 0 0 0\n";
    }
    write(root + QStringLiteral("/proc/net/dev"), dev);
}

// The bytes after each interface's colon: the first and the ninth number.
bool bareSample(const QString& path, qint64* in, qint64* out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = f.readAll();
    *in = 0;
    *out = 0;
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        if (!eol)
            eol = end;
        const char* colon = static_cast<const char*>(memchr(p, ':', size_t(eol - p)));
        if (colon) {
            const char* q = colon + 1;
            qint64 fields[9] = {};
            for (int k = 0; k < 9 && q < eol; ++k) {
                while (q < eol && *q == ' ')
                    ++q;
                qint64 v = 0;
                while (q < eol && *q >= '0' && *q <= '9')
                    v = v * 10 + (*q++ - '0');
                fields[k] = v;
            }
            *in += fields[0];
            *out += fields[8];
        }
        p = eol + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double worst = 0;
    double oursSmall = 0;
    for (const int interfaces : {150, 1500}) {
        QTemporaryDir dir;
        if (!dir.isValid())
            fail("no temporary folder");
        makeHost(dir.path(), interfaces);
        NetworkEngine engine(SystemFiles(dir.path(), [] { return qint64(1000); }));
        const QString devPath = dir.path() + QStringLiteral("/proc/net/dev");

        vx_netdata data{};
        engine.sample(&data, QString());
        qint64 in = 0, out = 0;
        if (!bareSample(devPath, &in, &out))
            fail("bare read failed");
        if (data.bytes_in != in || data.bytes_out != out)
            fail("the sums differ");

        std::vector<double> ours, bare;
        QElapsedTimer t;
        const auto timeOurs = [&] {
            vx_netdata d{};
            t.start();
            engine.sample(&d, QString());
            ours.push_back(t.nsecsElapsed() / 1e3);
            if (d.bytes_in != in)
                fail("our sample changed");
        };
        const auto timeBare = [&] {
            qint64 i = 0, o = 0;
            t.start();
            bareSample(devPath, &i, &o);
            bare.push_back(t.nsecsElapsed() / 1e3);
            if (i != in)
                fail("the bare sample changed");
        };
        for (int r = 0; r < kRounds; ++r) {
            if (r % 2 == 0) {
                timeOurs();
                timeBare();
            } else {
                timeBare();
                timeOurs();
            }
        }
        const double o = median(ours);
        const double b = median(bare);
        worst = std::max(worst, o / b);
        std::printf("%d interfaces: ours %.1f us, bare read and parse %.1f us, ratio %.2f (median of %d rounds, "
                    "sides alternating)\n",
                    interfaces, o, b, o / b, kRounds);
        if (interfaces == 150)
            oursSmall = o;
        else
            std::printf("ten times the interfaces: ours %.1f times the time\n", o / oursSmall);
        std::fflush(stdout);
    }
    std::printf("ratio: %.2f\n", worst);
    return 0;
}
