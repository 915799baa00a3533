// Plug-in verification: PluginInfo::read + verify of a file (the pieces
// read, the searches for the signature area and the description tags, the
// SHA-1 of the file without its area, the description, the file's trust
// and enable keys) against the floor of the same work done plainly in the
// same process: the whole file read into one buffer, the same searches
// (the first and a second place of the marker and of each tag, the XML
// declaration before the start tag) with memmem, the SHA-1 of the same
// bytes through OpenSSL's EVP interface, the description's elements read
// by a QXmlStreamReader and the two keys read from the settings. Both
// digests are compared. Files: 100 KiB, the shipped plug-ins as built,
// 2 and 50 MiB. The two sides take turns at going first (ours in even
// rounds, the floor's in odd ones), so neither always meets the page cache
// the other has just warmed; small files get more rounds, their median
// being noisier on a busy machine.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "BenchWindow.h"
#include "PluginInfo.h"

namespace {

using benchwindow::median;

// Rounds for a file: about 128 MiB read per side, at least 9, at most 801.
int roundsFor(qint64 bytes)
{
    return int(std::min<qint64>(801, std::max<qint64>(9, (qint64(128) << 20) / bytes)));
}

// Pseudo-random bytes (no accidental tags or marker), then the description
// block and an area near the end, as in a real plug-in's data; signed.
bool writePlugin(const QString& path, qint64 size)
{
    QByteArray data(int(size), '\0');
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
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    f.close();
    PluginInfo sign;
    return sign.read(QFileInfo(path)).isEmpty() && sign.buildSignature().isEmpty() && sign.writeSignature().isEmpty();
}

// The first two places of needle in data (-1 where there are fewer).
void twoPlaces(const QByteArray& data, const QByteArray& needle, qint64 (&places)[2])
{
    const char* p = data.constData();
    const char* const end = p + data.size();
    for (qint64& place : places) {
        const void* hit = p < end ? memmem(p, size_t(end - p), needle.constData(), size_t(needle.size())) : nullptr;
        place = hit ? static_cast<const char*>(hit) - data.constData() : -1;
        if (!hit)
            return;
        p = static_cast<const char*>(hit) + 1;
    }
}

struct FloorResult
{
    QByteArray digest;
    QString id;
    QByteArray trustHash;
    bool enabled = false;
};

FloorResult floorRead(const QString& path)
{
    FloorResult r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return r;
    const QByteArray data = file.readAll();
    qint64 marker[2];
    qint64 start[2];
    qint64 end[2];
    twoPlaces(data, PluginInfo::signatureMarker(), marker);
    twoPlaces(data, QByteArrayLiteral("<vistrumplugin>"), start);
    twoPlaces(data, QByteArrayLiteral("</vistrumplugin>"), end);
    if (marker[0] < 0 || marker[1] >= 0 || start[0] < 0 || start[1] >= 0 || end[0] < start[0] || end[1] >= 0)
        return r;
    const int decl = data.lastIndexOf("<?xml", int(start[0]));
    if (decl < 0 || start[0] - decl > 256)
        return r;

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, data.constData(), size_t(marker[0]));
    const qint64 after = marker[0] + VX_SIGNATURE_AREA_SIZE;
    EVP_DigestUpdate(ctx, data.constData() + after, size_t(data.size() - after));
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    r.digest = QByteArray(reinterpret_cast<const char*>(md), int(len));

    QXmlStreamReader reader(data.mid(decl, int(end[0]) + 16 - decl));
    QStringList texts;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() != QLatin1String("vistrumplugin")) {
            const bool isId = reader.name() == QLatin1String("id");
            texts << reader.readElementText(QXmlStreamReader::IncludeChildElements);
            if (isId)
                r.id = texts.last();
        }
    }
    QSettings settings;
    settings.beginGroup(PluginInfo::settingsGroup(QFileInfo(path)));
    r.trustHash = settings.value(QStringLiteral("trusthash")).toByteArray();
    r.enabled = settings.value(QStringLiteral("enabled"), false).toBool();
    return r;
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

    // The files, in the order of the rows.
    QStringList files;
    const auto synthetic = [&](const QString& name, qint64 size) {
        const QString path = dir.filePath(name);
        if (!writePlugin(path, size))
            return false;
        files << path;
        return true;
    };
    if (!synthetic(QStringLiteral("VX_100KiB.so"), 100 * 1024))
        return 1;
    const QFileInfoList shipped = QDir(QStringLiteral(VX_BIN_DIR))
                                      .entryInfoList({QStringLiteral("VX_*.so")}, QDir::Files, QDir::Name);
    if (shipped.isEmpty()) {
        out << "no shipped plug-ins in " << VX_BIN_DIR << Qt::endl;
        return 1;
    }
    for (const QFileInfo& plugin : shipped) {
        const QString copy = dir.filePath(plugin.fileName());
        if (!QFile::copy(plugin.filePath(), copy))
            return 1;
        files << copy;
    }
    if (!synthetic(QStringLiteral("VX_2MiB.so"), qint64(2) << 20)
        || !synthetic(QStringLiteral("VX_50MiB.so"), qint64(50) << 20))
        return 1;

    double worst = 0;
    QElapsedTimer t;
    for (const QString& path : files) {
        const qint64 bytes = QFileInfo(path).size();
        std::vector<double> ours;
        std::vector<double> floor;
        const int rounds = roundsFor(bytes);
        for (int round = 0; round <= rounds; ++round) {
            double ms = 0;
            double fms = 0;
            PluginInfo info;
            QString err;
            QString verr;
            FloorResult plain;
            const auto runOurs = [&] {
                t.start();
                err = info.read(QFileInfo(path));
                verr = info.verify();
                ms = t.nsecsElapsed() / 1e6;
            };
            const auto runFloor = [&] {
                t.start();
                plain = floorRead(path);
                fms = t.nsecsElapsed() / 1e6;
            };
            if (round % 2 == 0) {
                runOurs();
                runFloor();
            } else {
                runFloor();
                runOurs();
            }
            if (!err.isEmpty() || !verr.isEmpty() || info.signatureState() != PluginInfo::Verified) {
                out << QFileInfo(path).fileName() << ": PluginInfo failed: " << err << verr << Qt::endl;
                return 1;
            }
            if (plain.digest != info.calculatedHash() || plain.id != info.id() || plain.trustHash != info.trustHash()
                || plain.enabled != info.enabled()) {
                out << QFileInfo(path).fileName() << ": the floor's digest or description differs" << Qt::endl;
                return 1;
            }
            if (round == 0)
                continue; // warm-up: page cache, first allocations
            ours.push_back(ms);
            floor.push_back(fms);
        }
        const double o = median(ours);
        const double f = median(floor);
        worst = std::max(worst, o / f);
        const double mib = bytes / 1048576.0;
        out << QFileInfo(path).fileName() << ", " << QString::number(mib, 'f', 2) << " MiB, " << rounds
            << " rounds (median, the sides alternating first), digests equal: PluginInfo read+verify "
            << QString::number(o, 'f', 3) << " ms (" << QString::number(mib * 1000.0 / o, 'f', 0)
            << " MiB/s), plain read, searches, OpenSSL SHA-1, description and keys " << QString::number(f, 'f', 3)
            << " ms (" << QString::number(mib * 1000.0 / f, 'f', 0) << " MiB/s), ratio "
            << QString::number(o / f, 'f', 2) << Qt::endl;
    }
    out << "ratio: " << QString::number(worst, 'f', 2) << Qt::endl;
    return 0;
}
