// Read + verify of a large plug-in-sized file with PluginInfo, against
// sha1sum of the same file, in one run. Last line: "ratio: R", our time
// over sha1sum's (below 1 means faster).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include "PluginInfo.h"

namespace {

const int kMegabytes = 50;
const int kRounds = 7;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("VistrumBench"));
    QTextStream out(stdout);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("VX_Big.so"));

    // Pseudo-random bytes (no accidental tags or marker), then the block
    // and a blank area near the end, as in a real plug-in's data.
    QByteArray data(kMegabytes * 1024 * 1024, '\0');
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(data.data() + i, &x, 8);
    }
    QByteArray tail("<?xml version=\"1.0\"?><vistrumplugin><id>Big</id><rev>1</rev><api>5.0</api>"
                    "<ver>r1</ver><shortdesc>bench</shortdesc></vistrumplugin>");
    tail.append(char(0));
    while (tail.size() % 32)
        tail.append(char(0));
    QByteArray area(VX_SIGNATURE_AREA_SIZE, '\0');
    PluginInfo::makeBlankSignature(area.data());
    tail.append(area);
    data.replace(data.size() - 4096, tail.size(), tail);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return 1;
    }
    data.clear();
    {
        PluginInfo sign;
        if (!sign.read(QFileInfo(path)).isEmpty() || !sign.buildSignature().isEmpty()
            || !sign.writeSignature().isEmpty())
            return 1;
    }

    std::vector<double> ours;
    std::vector<double> theirs;
    QElapsedTimer t;
    for (int round = 0; round <= kRounds; ++round) {
        t.start();
        PluginInfo info;
        const QString err = info.read(QFileInfo(path));
        const QString verr = info.verify();
        const double ms = t.nsecsElapsed() / 1e6;
        if (!err.isEmpty() || !verr.isEmpty() || info.signatureState != PluginInfo::Verified) {
            out << "PluginInfo failed: " << err << verr << Qt::endl;
            return 1;
        }

        QProcess p;
        t.start();
        p.start(QStringLiteral("sha1sum"), { path });
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            out << "sha1sum failed" << Qt::endl;
            return 1;
        }
        const double sms = t.nsecsElapsed() / 1e6;
        if (round == 0)
            continue; // warm-up: page cache, first allocations
        ours.push_back(ms);
        theirs.push_back(sms);
    }

    const double mb = kMegabytes;
    const double oursMs = median(ours);
    const double theirsMs = median(theirs);
    out << "file: " << kMegabytes << " MiB, " << kRounds << " rounds, medians" << Qt::endl;
    out << "PluginInfo read+verify: " << QString::number(oursMs, 'f', 1) << " ms, "
        << QString::number(mb * 1000.0 / oursMs, 'f', 0) << " MiB/s" << Qt::endl;
    out << "sha1sum:                " << QString::number(theirsMs, 'f', 1) << " ms, "
        << QString::number(mb * 1000.0 / theirsMs, 'f', 0) << " MiB/s" << Qt::endl;
    out << "ratio: " << QString::number(oursMs / theirsMs, 'f', 2) << Qt::endl;
    return 0;
}
