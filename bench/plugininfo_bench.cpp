// Plug-in verification: PluginInfo::read + verify of plug-in-sized files
// (the file read, the one search for the signature area and the description
// tags, the description, the SHA-1 of the file without its area), against
// the floor of the same work: one read of the file the same way and the
// SHA-1 of the same bytes through OpenSSL's EVP interface, in the same
// process. Both digests are compared. Sizes: 2 and 50 MiB. Our side also
// reads the file's trust and enable keys from the settings store (about
// 20 us here), which the floor leaves out. The two sides take turns at
// going first (ours in even rounds, the floor's in odd ones), so neither
// always meets the page cache the other has just warmed; the small size
// gets more rounds, its median being noisier on a busy machine.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include "PluginInfo.h"

namespace {

// Rounds for a file of the given size: about 64 MiB read per side, at least 7.
int roundsFor(int megabytes)
{
    return std::max(7, 64 / megabytes);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Pseudo-random bytes (no accidental tags or marker), then the description
// block and a blank area near the end, as in a real plug-in's data.
bool writePlugin(const QString& path, int megabytes)
{
    QByteArray data(megabytes * 1024 * 1024, '\0');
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

// The floor: the file read into one buffer as PluginInfo reads it, then the
// SHA-1 of the bytes outside the 40-byte area (whose place the caller knows).
QByteArray floorDigest(const QString& path, qint64 areaOffset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const qint64 size = file.size();
    QByteArray data(int(size), Qt::Uninitialized);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) * 1024 * 1024;
    const uintptr_t begin = (uintptr_t(data.data()) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (uintptr_t(data.data()) + uintptr_t(size)) & ~(huge - 1);
    if (size >= qint64(4 * huge) && end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(data.data() + done, size - done);
        if (n <= 0)
            return QByteArray();
        done += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, data.constData(), size_t(areaOffset));
    const qint64 after = areaOffset + VX_SIGNATURE_AREA_SIZE;
    EVP_DigestUpdate(ctx, data.constData() + after, size_t(size - after));
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(md), int(len));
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

    double worst = 0;
    for (const int megabytes : {2, 50}) {
        const QString path = dir.filePath(QStringLiteral("VX_Big%1.so").arg(megabytes));
        if (!writePlugin(path, megabytes)) {
            out << "cannot write the test plug-in" << Qt::endl;
            return 1;
        }
        std::vector<double> ours;
        std::vector<double> floor;
        QElapsedTimer t;
        const int rounds = roundsFor(megabytes);
        qint64 areaOffset = -1;
        for (int round = 0; round <= rounds; ++round) {
            double ms = 0;
            double fms = 0;
            PluginInfo info;
            QString err;
            QString verr;
            QByteArray digest;
            const auto runOurs = [&] {
                t.start();
                err = info.read(QFileInfo(path));
                verr = info.verify();
                ms = t.nsecsElapsed() / 1e6;
            };
            // The floor needs the area's place: in the very first round it
            // is found by our side, which goes first there.
            const auto runFloor = [&](qint64 offset) {
                t.start();
                digest = floorDigest(path, offset);
                fms = t.nsecsElapsed() / 1e6;
            };
            if (round % 2 == 0) {
                runOurs();
                runFloor(info.signatureOffset());
            } else {
                runFloor(areaOffset);
                runOurs();
            }
            if (!err.isEmpty() || !verr.isEmpty() || info.signatureState() != PluginInfo::Verified) {
                out << "PluginInfo failed: " << err << verr << Qt::endl;
                return 1;
            }
            if (info.signatureOffset() != areaOffset && round > 0) {
                out << "the signature area moved" << Qt::endl;
                return 1;
            }
            areaOffset = info.signatureOffset();
            if (digest != info.calculatedHash()) {
                out << "the digests differ" << Qt::endl;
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
        out << "size: " << megabytes << " MiB, " << rounds << " rounds (median, the sides alternating first), digests equal: "
            << "PluginInfo read+verify " << QString::number(o, 'f', 2) << " ms ("
            << QString::number(megabytes * 1000.0 / o, 'f', 0) << " MiB/s), read + OpenSSL SHA-1 "
            << QString::number(f, 'f', 2) << " ms (" << QString::number(megabytes * 1000.0 / f, 'f', 0)
            << " MiB/s), ratio " << QString::number(o / f, 'f', 2) << Qt::endl;
    }
    out << "ratio: " << QString::number(worst, 'f', 2) << Qt::endl;
    return 0;
}
