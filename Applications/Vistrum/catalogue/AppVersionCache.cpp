#include "AppVersionCache.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVector>
#include <QXmlStreamReader>

#include <vector>

#include "BuildInfo.h"
#include "UpdateLimits.h"

namespace {

std::function<QTime()>& clockOverride()
{
    static std::function<QTime()> clock;
    return clock;
}

const int DayMs = 24 * 3600 * 1000;
// A feed is two levels deep; anything far deeper is no feed.
const int MaxDepth = 64;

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

AppPluginVersion* AppVersionCache::lookup(const QString& id, const QString& arch) const
{
    // Kept with the records; a count that differs means the list was
    // changed from outside.
    if (index_.size() != versions.size()) {
        index_.clear();
        for (int i = 0; i < versions.size(); ++i)
            index_.insert(Key(versions.at(i).id, versions.at(i).arch), i);
    }
    const auto it = index_.constFind(Key(id, arch));
    if (it == index_.constEnd())
        return nullptr;
    return const_cast<AppPluginVersion*>(&versions.at(it.value()));
}

AppPluginVersion& AppVersionCache::record(const QString& id, const QUrl& url, const QString& arch)
{
    if (AppPluginVersion* v = lookup(id, arch))
        return *v;
    versions.append(AppPluginVersion(id, url, arch));
    index_.insert(Key(id, arch), versions.size() - 1);
    return versions.last();
}

const AppPluginVersion& AppVersionCache::find(const QString& id, const QString& arch) const
{
    if (const AppPluginVersion* v = lookup(id, arch))
        return *v;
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
    if (AppPluginVersion* v = lookup(id, arch))
        v->feedUrl = url;
    else
        record(id, url, arch);
    addUrl(url);
}

QString AppVersionCache::takeReply(QNetworkReply* reply, QByteArray* body) const
{
    if (!reply)
        return QStringLiteral("NULL reply");
    const QUrl source = reply->request().url();
    if (!lastRequest.contains(source))
        return QStringLiteral("Source URL not handled: %1").arg(source.toString());
    // Read no more than a feed may hold: the rest is refused unread.
    if (reply->bytesAvailable() > UpdateLimits::Feed)
        return QStringLiteral("Feed %1 has %2 bytes, more than the limit of %3")
            .arg(source.toString()).arg(reply->bytesAvailable()).arg(UpdateLimits::Feed);
    *body = reply->readAll();
    return QString();
}

QString AppVersionCache::parseFeed(const QUrl& source, const QByteArray& data)
{
    if (!lastRequest.contains(source))
        return QStringLiteral("Source URL not handled: %1").arg(source.toString());

    if (data.size() > UpdateLimits::Feed)
        return QStringLiteral("Feed %1 has %2 bytes, more than the limit of %3")
            .arg(source.toString()).arg(data.size()).arg(UpdateLimits::Feed);

    Feed feed = beginFeed(source, data);
    readFeed(feed);
    return finishFeed(feed);
}

AppVersionCache::Feed AppVersionCache::beginFeed(const QUrl& source, const QByteArray& body) const
{
    Feed feed;
    feed.source = source;
    feed.body = body;
    feed.basis = versions;
    return feed;
}

void AppVersionCache::readFeed(Feed& feed)
{
    // Read in full before anything changes: a feed that breaks off leaves
    // the cache as it was.
    QVector<AppPluginVersion> announced;
    QHash<Key, int> positions;
    QString defArch;
    QString defUrl;
    QString defApi;
    int depth = 0;
    QXmlStreamReader xml(feed.body);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            // A feed needs no declarations, and the reader would expand
            // every entity one declares in full.
            xml.raiseError(QStringLiteral("A feed declares no document type"));
            break;
        }
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (xml.name() == QLatin1String("vxver"))
                break;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (++depth > MaxDepth) {
            xml.raiseError(QStringLiteral("Elements nested deeper than %1 levels").arg(MaxDepth));
            break;
        }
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
            AppPluginVersion v(id, feed.source, arch);
            v.set(url, r, api);
            // The later element of a pair wins, in the place of the first.
            const Key key(id, arch);
            const auto at = positions.constFind(key);
            if (at != positions.constEnd()) {
                announced[at.value()] = v;
            } else {
                positions.insert(key, announced.size());
                announced.append(v);
            }
        }
    }
    feed.versions.clear();
    feed.index.clear();
    if (xml.hasError()) {
        feed.error = QStringLiteral("unreadable at line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return;
    }

    // The feed's records replace what its earlier replies announced; a
    // record only registered (never announced) stays, and a pair another
    // feed made is updated in its place.
    std::vector<bool> taken(size_t(announced.size()), false);
    feed.versions.reserve(feed.basis.size() + announced.size());
    for (const AppPluginVersion& old : qAsConst(feed.basis)) {
        const auto at = positions.constFind(Key(old.id, old.arch));
        if (at != positions.constEnd()) {
            const AppPluginVersion& v = announced.at(at.value());
            feed.versions.append(old);
            AppPluginVersion& kept = feed.versions.last();
            kept.downloadUrl = v.downloadUrl;
            kept.revision = v.revision;
            kept.apiMajor = v.apiMajor;
            kept.apiMinor = v.apiMinor;
            taken[size_t(at.value())] = true;
        } else if (old.revision == 0 || old.feedUrl != feed.source) {
            feed.versions.append(old);
        }
    }
    for (int i = 0; i < announced.size(); ++i) {
        if (!taken[size_t(i)])
            feed.versions.append(announced.at(i));
    }
    feed.index.reserve(feed.versions.size());
    for (int i = 0; i < feed.versions.size(); ++i)
        feed.index.insert(Key(feed.versions.at(i).id, feed.versions.at(i).arch), i);
}

QString AppVersionCache::finishFeed(Feed& feed)
{
    if (!lastRequest.contains(feed.source))
        return QStringLiteral("Source URL not handled: %1").arg(feed.source.toString());
    if (!feed.error.isEmpty())
        return QStringLiteral("Feed %1 %2").arg(feed.source.toString(), feed.error);
    if (!versions.isSharedWith(feed.basis)) {
        // The records changed while the feed was read (another feed came
        // in): read it again against them, here. Only the program's own
        // feed is asked for, so this is rare.
        feed.basis = versions;
        readFeed(feed);
    }
    versions.swap(feed.versions);
    index_.swap(feed.index);
    lastRequest[feed.source] = now();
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
    // Bodies come as sent, so their limits count the bytes that are kept.
    req.setRawHeader("Accept-Encoding", "identity");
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
