// The version feed parser on arbitrary bytes: records stay unique per
// (id, arch), every record belongs to a registered feed and is found by
// its key (a sample of a large feed), a feed read twice gives the same
// records, and a feed that is refused changes nothing.
//
// Inputs that begin with "GEN" describe a feed instead of being one, so
// sizes and entry counts beyond the input cap are reached: two bytes give
// the number of entries (their low ten bits, up to 1023), one byte
// whether the root is closed (its first bit), and the rest is the pattern
// of one entry, repeated inside a vxver root with every "#" replaced by
// the entry's number; long patterns pass the feed limit. Every run starts
// with two such feeds at full scale, too slow to mutate: 100,000 entries,
// and one past the limit.
#include <QByteArray>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <QtGlobal>

#include <cstdlib>

#include "AppVersionCache.h"

namespace {

QByteArray generated(int count, bool closed, const QByteArray& pattern)
{
    QByteArray feed = "<?xml version=\"1.0\"?><vxver arch=\"linux64\" api=\"5.0\" url=\"http://h/$ID-$REV.zip\">";
    const QList<QByteArray> parts = pattern.split('#');
    for (int i = 0; i < count && feed.size() < (6 << 20); ++i) {
        const QByteArray number = QByteArray::number(i);
        for (int p = 0; p < parts.size(); ++p) {
            if (p > 0)
                feed += number;
            feed += parts.at(p);
        }
    }
    if (closed)
        feed += "</vxver>";
    return feed;
}

QStringList describe(const AppVersionCache& cache)
{
    QStringList out;
    for (const AppPluginVersion& v : cache.versions)
        out << QStringLiteral("%1|%2|%3|%4|%5|%6.%7")
                   .arg(v.id, v.arch, v.downloadUrl, v.feedUrl.toString())
                   .arg(v.revision)
                   .arg(v.apiMajor)
                   .arg(v.apiMinor);
    return out;
}

void check(const QByteArray& bytes)
{
    AppVersionCache cache;
    const QUrl feed(QStringLiteral("https://feed.test/vistrum/version.php?arch=linux64"));
    cache.add(QStringLiteral("Vistrum"), feed, QStringLiteral("linux64"));
    const QStringList before = describe(cache);
    const QTime requested = cache.lastRequest.value(feed);
    const QString error = cache.parseFeed(feed, bytes);
    if (!error.isEmpty()) {
        // Refused: the cache is as it was.
        if (!error.startsWith(QLatin1String("Feed ")) || describe(cache) != before
            || cache.lastRequest.value(feed) != requested)
            abort();
        return;
    }
    // Every record of a small feed, a sample of a large one.
    const int step = cache.versions.size() > 1000 ? 97 : 1;
    QSet<QPair<QString, QString>> keys;
    for (int i = 0; i < cache.versions.size(); ++i) {
        const AppPluginVersion& a = cache.versions[i];
        if (!cache.lastRequest.contains(a.feedUrl))
            abort();
        if (keys.contains(qMakePair(a.id, a.arch)))
            abort();
        keys.insert(qMakePair(a.id, a.arch));
        if (i % step != 0)
            continue;
        if (&cache.find(a.id, a.arch) != &a)
            abort();
        if (a.isValid())
            (void)AppVersionCache::expandUrl(a.downloadUrl, a.id, a.revision, a.arch);
    }
    // The same feed again replaces its own records with the same ones.
    const QStringList first = describe(cache);
    if (!cache.parseFeed(feed, bytes).isEmpty() || describe(cache) != first)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers log what they refuse; the fuzzer needs none of it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    check(generated(100000, true, "<f id=\"P#\" r=\"#\"/>"));
    check(generated(200000, true, "<f id=\"Plugin-#\" r=\"#\" url=\"http://x/#/$ID.zip\"/>"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (bytes.size() >= 6 && bytes.startsWith("GEN"))
        bytes = generated(((uchar(bytes.at(3)) << 8) | uchar(bytes.at(4))) & 0x3ff, (bytes.at(5) & 1) != 0,
                          bytes.mid(6));
    check(bytes);
    return 0;
}
