#include "AppVersionCache.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include "BuildInfo.h"

namespace {

std::function<QTime()>& clockOverride()
{
    static std::function<QTime()> clock;
    return clock;
}

const int DayMs = 24 * 3600 * 1000;

} // namespace

AppVersionCache::AppVersionCache(QObject* parent)
    : QObject(parent)
    , expirySeconds(60)
{
}

AppVersionCache::~AppVersionCache() = default;

void AppVersionCache::setClockForTests(std::function<QTime()> clock)
{
    clockOverride() = std::move(clock);
}

QTime AppVersionCache::now()
{
    return clockOverride() ? clockOverride()() : QTime::currentTime();
}

const AppPluginVersion& AppVersionCache::find(const QString& id, const QString& arch) const
{
    for (const AppPluginVersion& v : versions) {
        if (v.id == id && v.arch == arch)
            return v;
    }
    static const AppPluginVersion empty;
    return empty;
}

QList<QUrl> AppVersionCache::dueUrls() const
{
    QList<QUrl> due;
    const QTime current = now();
    for (auto it = lastRequest.cbegin(); it != lastRequest.cend(); ++it) {
        if (it.value().isNull()) {
            due << it.key();
            continue;
        }
        qint64 elapsed = it.value().msecsTo(current);
        if (elapsed < 0)
            elapsed += DayMs;
        if (elapsed > qint64(expirySeconds) * 1000)
            due << it.key();
    }
    return due;
}

void AppVersionCache::markRequested(const QUrl& url)
{
    auto it = lastRequest.find(url);
    if (it != lastRequest.end())
        it.value() = now();
}

bool AppVersionCache::wasRequested(const QUrl& url) const
{
    auto it = lastRequest.constFind(url);
    return it != lastRequest.constEnd() && !it.value().isNull();
}

void AppVersionCache::addUrl(const QUrl& url)
{
    if (!lastRequest.contains(url))
        lastRequest.insert(url, QTime());
}

void AppVersionCache::add(const QString& id, const QUrl& url, const QString& arch)
{
    for (AppPluginVersion& v : versions) {
        if (v.id == id && v.arch == arch) {
            v.feedUrl = url;
            addUrl(url);
            return;
        }
    }
    versions.append(AppPluginVersion(id, url, arch));
    addUrl(url);
}

QString AppVersionCache::parseReply(QNetworkReply* reply)
{
    if (!reply)
        return QStringLiteral("NULL reply");
    return parseFeed(reply->request().url(), reply->readAll());
}

QString AppVersionCache::parseFeed(const QUrl& source, const QByteArray& data)
{
    if (!lastRequest.contains(source))
        return QStringLiteral("Source URL not handled: %1").arg(source.toString());

    QString defArch;
    QString defUrl;
    QString defApi;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("vxver"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attrs = xml.attributes();
        if (xml.name() == QLatin1String("vxver")) {
            defArch = attrs.value(QLatin1String("arch")).toString();
            defUrl = attrs.value(QLatin1String("url")).toString();
            defApi = attrs.value(QLatin1String("api")).toString();
        } else if (xml.name() == QLatin1String("f")) {
            const QString id = attrs.value(QLatin1String("id")).toString();
            const int r = attrs.value(QLatin1String("r")).toString().toInt(nullptr, 10);
            if (id.isEmpty() || r == 0)
                continue;
            // An attribute the element carries wins, even when empty.
            const QString arch = attrs.hasAttribute(QLatin1String("arch"))
                                     ? attrs.value(QLatin1String("arch")).toString() : defArch;
            const QString url = attrs.hasAttribute(QLatin1String("url"))
                                    ? attrs.value(QLatin1String("url")).toString() : defUrl;
            const QString api = attrs.hasAttribute(QLatin1String("api"))
                                    ? attrs.value(QLatin1String("api")).toString() : defApi;
            if (arch.isEmpty())
                continue;
            AppPluginVersion* record = nullptr;
            for (AppPluginVersion& v : versions) {
                if (v.id == id && v.arch == arch) {
                    record = &v;
                    break;
                }
            }
            if (!record) {
                versions.append(AppPluginVersion(id, source, arch));
                record = &versions.last();
            }
            record->set(url, r, api);
        }
    }
    lastRequest[source] = now();
    return QString();
}

QString AppVersionCache::arch()
{
    static const QString text = BuildInfo::arch();
    return text;
}

QUrl AppVersionCache::expandUrl(const QString& templ, const QString& id, int revision, const QString& arch)
{
    // Texts that go into the address are percent-encoded, so they cannot
    // add path parts, query items or a fragment.
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(id));
    QString text = templ;
    text.replace(QLatin1String("$ID"), encodedId);
    text.replace(QLatin1String("$NAME"), encodedId);
    text.replace(QLatin1String("$ARCH"), QString::fromLatin1(QUrl::toPercentEncoding(arch)));
    text.replace(QLatin1String("$REV"), QString::number(revision));
    return QUrl(text, QUrl::TolerantMode);
}

QNetworkRequest AppVersionCache::request(const QUrl& url, const QString& userAgent)
{
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setMaximumRedirectsAllowed(10);
    if (!userAgent.isEmpty())
        req.setRawHeader("User-Agent", userAgent.toLatin1());
    return req;
}

bool AppVersionCache::mayContact(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    return !host.isEmpty() && host != QLatin1String("invalid") && !host.endsWith(QLatin1String(".invalid"));
}
