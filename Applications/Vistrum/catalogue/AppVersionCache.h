#ifndef APPVERSIONCACHE_H
#define APPVERSIONCACHE_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTime>
#include <QUrl>
#include <QVector>

#include <functional>

#include "AppPluginVersion.h"

class QNetworkReply;
class QNetworkRequest;

// What the version feeds announced, one record per (id, arch), and every
// feed address with the time of day it was last requested. No networking of
// its own: the main window requests the due feeds and hands the replies in.
class AppVersionCache : public QObject
{
    Q_OBJECT

public:
    explicit AppVersionCache(QObject* parent = nullptr);
    ~AppVersionCache() override;

    // The first record of that id and arch; else a shared empty record.
    // Good only until the cache changes: callers copy it.
    const AppPluginVersion& find(const QString& id, const QString& arch) const;
    QList<QUrl> dueUrls() const;
    // How long until the first registered feed is due again; 0 when one is
    // due now, -1 when none is registered.
    qint64 msecsUntilDue() const;
    void markRequested(const QUrl& url);
    // Registered and requested at least once.
    bool wasRequested(const QUrl& url) const;
    void addUrl(const QUrl& url);
    void add(const QString& id, const QUrl& url, const QString& arch);
    // The body of a finished feed reply, for readFeed; empty on success,
    // else the reason it is not read.
    QString takeReply(QNetworkReply* reply, QByteArray* body) const;
    // The feed body of a registered address; empty on success. A body
    // past the feed limit, one that declares a document type, or one the
    // reader cannot follow to its end changes nothing and gives the
    // reader's error with its line. The feed's records replace those its
    // earlier replies announced.
    QString parseFeed(const QUrl& source, const QByteArray& data);

    // The reading of one feed body in three steps, so that the long middle
    // one can run on another thread: begin and finish on the cache's
    // thread, read anywhere.
    struct Feed
    {
        QUrl source;
        QByteArray body;
        QList<AppPluginVersion> basis;  // the records when the reading began
        QString error;  // with the reader's line; empty when read whole
        QList<AppPluginVersion> versions;  // the basis with the feed taken in
        QHash<QPair<QString, QString>, int> index;
    };
    Feed beginFeed(const QUrl& source, const QByteArray& body) const;
    static void readFeed(Feed& feed);
    // Takes the result in; empty on success. The feed then holds the records
    // the cache let go of, to be freed wherever suits.
    QString finishFeed(Feed& feed);

    static QString arch();
    // Fills $ID, $NAME, $ARCH and $REV; the address keeps its scheme.
    static QUrl expandUrl(const QString& templ, const QString& id, int revision, const QString& arch);
    // A request for feeds and downloads: redirects only to http or https,
    // never from https to http, at most 10 hops; no compressed bodies; the
    // User-Agent when given.
    static QNetworkRequest request(const QUrl& url, const QString& userAgent = QString());
    // Whether the address names a server to ask: http or https, with a host
    // that is not under ".invalid" (the default when no server is configured).
    static bool mayContact(const QUrl& url);

    // Test seam: the time of day the cache takes as now.
    static void setClockForTests(std::function<QTime()> now);

    // Read-only outside the cache: the index below follows it.
    QList<AppPluginVersion> versions;
    QMap<QUrl, QTime> lastRequest;
    int expirySeconds;

private:
    using Key = QPair<QString, QString>;
    static QTime now();
    // The record of (id, arch), or null.
    AppPluginVersion* lookup(const QString& id, const QString& arch) const;
    AppPluginVersion& record(const QString& id, const QUrl& url, const QString& arch);

    // Position in versions by (id, arch).
    mutable QHash<Key, int> index_;
};

#endif // APPVERSIONCACHE_H
