// The version feed parser on arbitrary bytes: records stay unique per
// (id, arch) and every record belongs to a registered feed.
#include <QByteArray>
#include <QUrl>

#include <QtGlobal>

#include <cstdlib>

#include "AppVersionCache.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers log what they refuse; the fuzzer needs none of it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AppVersionCache cache;
    const QUrl feed(QStringLiteral("https://feed.test/vistrum/version.php?arch=linux64"));
    cache.add(QStringLiteral("Vistrum"), feed, QStringLiteral("linux64"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (!cache.parseFeed(feed, bytes).isEmpty())
        abort();
    for (int i = 0; i < cache.versions.size(); ++i) {
        const AppPluginVersion& a = cache.versions[i];
        if (!cache.lastRequest.contains(a.feedUrl))
            abort();
        for (int j = i + 1; j < cache.versions.size(); ++j) {
            if (a.id == cache.versions[j].id && a.arch == cache.versions[j].arch)
                abort();
        }
        if (a.isValid())
            (void)AppVersionCache::expandUrl(a.downloadUrl, a.id, a.revision, a.arch);
    }
    return 0;
}
