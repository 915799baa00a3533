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

using VersionKey = QPair<QString, QString>; // id, arch

// What a feed announces, in the order of its elements.
struct Announced
{
    QVector<AppPluginVersion> versions;
    QHash<VersionKey, int> positions;

    // The later element of a pair wins, in the place of the first.
    void add(const AppPluginVersion& v)
    {
        const VersionKey key(v.id, v.arch);
        const auto at = positions.constFind(key);
        if (at != positions.constEnd()) {
            versions[at.value()] = v;
        } else {
            positions.insert(key, versions.size());
            versions.append(v);
        }
    }
};

// The "vxver" element's attributes, which its "f" elements may override.
struct FeedDefaults
{
    QString arch;
    QString url;
    QString api;
};

void readEntry(const QXmlStreamAttributes& attrs, const FeedDefaults& defaults, const QUrl& source,
               Announced* announced)
{
    const QString id = attrs.value(QLatin1String("id")).toString();
    const int r = attrs.value(QLatin1String("r")).toString().toInt(nullptr, 10);
    if (id.isEmpty() || r == 0)
        return;
    // An attribute the element carries wins, even when empty.
    const QString arch = attrs.hasAttribute(QLatin1String("arch"))
                             ? attrs.value(QLatin1String("arch")).toString() : defaults.arch;
    const QString url = attrs.hasAttribute(QLatin1String("url"))
                            ? attrs.value(QLatin1String("url")).toString() : defaults.url;
    const QString api = attrs.hasAttribute(QLatin1String("api"))
                            ? attrs.value(QLatin1String("api")).toString() : defaults.api;
    if (arch.isEmpty())
        return;
    AppPluginVersion v(id, source, arch);
    v.set(url, r, api);
    announced->add(v);
}

// Empty when the body was read whole, else the reader's error with its line.
QString readAnnouncements(const QByteArray& body, const QUrl& source, Announced* announced)
{
    FeedDefaults defaults;
    int depth = 0;
    bool rooted = false;
    QXmlStreamReader xml(body);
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
            rooted = true;
            defaults.arch = attrs.value(QLatin1String("arch")).toString();
            defaults.url = attrs.value(QLatin1String("url")).toString();
            defaults.api = attrs.value(QLatin1String("api")).toString();
        } else if (xml.name() == QLatin1String("f")) {
            readEntry(attrs, defaults, source, announced);
        }
    }
    if (xml.hasError())
        return QStringLiteral("unreadable at line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    // An answer that is XML but no feed: a server's page, a proxy's notice.
    if (!rooted)
        return QStringLiteral("holds no \"vxver\" element, so it announces nothing");
    return QString();
}

// The feed's records replace what its earlier replies announced; a
// record only registered (never announced) stays, and a pair another
// feed made is updated in its place.
void takeIn(AppVersionCache::Feed& feed, const Announced& announced)
{
    std::vector<bool> taken(size_t(announced.versions.size()), false);
    feed.versions.reserve(feed.basis.size() + announced.versions.size());
    for (const AppPluginVersion& old : qAsConst(feed.basis)) {
        const auto at = announced.positions.constFind(VersionKey(old.id, old.arch));
        if (at != announced.positions.constEnd()) {
            const AppPluginVersion& v = announced.versions.at(at.value());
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
    for (int i = 0; i < announced.versions.size(); ++i) {
        if (!taken[size_t(i)])
            feed.versions.append(announced.versions.at(i));
    }
    feed.index.reserve(feed.versions.size());
    for (int i = 0; i < feed.versions.size(); ++i)
        feed.index.insert(VersionKey(feed.versions.at(i).id, feed.versions.at(i).arch), i);
}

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

qint64 AppVersionCache::msecsUntilDue() const
{
    qint64 soonest = -1;
    const QTime current = now();
    for (auto it = lastRequest.cbegin(); it != lastRequest.cend(); ++it) {
        if (it.value().isNull())
            return 0;
        qint64 elapsed = it.value().msecsTo(current);
        if (elapsed < 0)
            elapsed += DayMs;
        // Due once more than the expiry has passed.
        const qint64 left = qMax<qint64>(0, qint64(expirySeconds) * 1000 + 1 - elapsed);
        soonest = soonest < 0 ? left : qMin(soonest, left);
    }
    return soonest;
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
    Announced announced;
    const QString error = readAnnouncements(feed.body, feed.source, &announced);
    feed.versions.clear();
    feed.index.clear();
    if (!error.isEmpty()) {
        feed.error = error;
        return;
    }
    takeIn(feed, announced);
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
