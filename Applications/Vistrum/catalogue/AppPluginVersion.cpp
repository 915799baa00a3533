/*
 * Converts version numbers between one packed integer and dotted text, and keeps what a feed
 * announced for a component. The constructors leave the revision at 0, so a record is not valid
 * until set() has filled in a positive one and HostFit accepts its interface version.
 */
#include "AppPluginVersion.h"

#include "HostFit.h"

#include <QStringList>

#include <climits>

QString AppVersionToString(int version)
{
    // 10203 loses 10000 once (major 1), then 100 twice (minor 2), and the 3 left is the patch:
    // "1.2.3".
    int v = version;
    int major = 0;
    while (v > 9999) {
        v -= 10000;
        ++major;
    }
    int minor = 0;
    while (v > 99) {
        v -= 100;
        ++minor;
    }
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(v);
}

int AppVersionFromString(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('.'), QLatin1Char('-'));
    int result = 0;
    // Each number shifts the earlier ones by two decimal places: "1.2.3" goes 1, 102, 10203. Fewer
    // parts shift less, so "1.2" is 102, the same as "0.1.2".
    const QStringList parts = t.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok)
            continue;
        // A number past what an int holds is no version (majors of 214749 on).
        if (value < 0 || result > (INT_MAX - value) / 100)
            return 0;
        result = result * 100 + value;
    }
    return result;
}

AppPluginVersion::AppPluginVersion()
    : revision(0)
    , apiMajor(0)
    , apiMinor(0)
{
}

AppPluginVersion::AppPluginVersion(const QString& id_, const QUrl& feedUrl_, const QString& arch_)
    : id(id_)
    , feedUrl(feedUrl_)
    , arch(arch_)
    , revision(0)
    , apiMajor(0)
    , apiMinor(0)
{
}

AppPluginVersion::AppPluginVersion(const AppPluginVersion& other) = default;

AppPluginVersion::~AppPluginVersion() = default;

AppPluginVersion& AppPluginVersion::operator=(const AppPluginVersion& other)
{
    if (this == &other)
        return *this;
    id = other.id;
    feedUrl = other.feedUrl;
    arch = other.arch;
    downloadUrl = other.downloadUrl;
    revision = other.revision;
    apiMajor = other.apiMajor;
    apiMinor = other.apiMinor;
    return *this;
}

void AppPluginVersion::set(const QString& url, int revision_, const QString& api)
{
    // Splitting an empty text still gives one empty part, so first() and last() have something to
    // return. "5" gives 5 for both numbers, "5.0.2" gives 5 and 2.
    const QStringList parts = api.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    downloadUrl = url;
    revision = revision_;
    // A part that is no number gives 0 (toInt's answer on failure).
    apiMajor = parts.first().toInt(nullptr, 10);
    apiMinor = parts.last().toInt(nullptr, 10);
}

bool AppPluginVersion::isValid() const
{
    return !id.isEmpty() && revision > 0 && HostFit::ofApi(apiMajor, apiMinor).fits();
}
