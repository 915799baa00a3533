/*
 * Asks the version feeds for news, compares the answers with what is installed, and starts plug-in
 * downloads or offers a new program version. The path is asynchronous: webUpdateCheck() sends
 * requests, netGotVersion() takes each reply and has it read on a worker, and webUpdateCompare()
 * then runs on the window's thread. A newer program version is first probed with a HEAD request,
 * and netGotHeadReply() opens the offer. versionCache_ is the shared state, keeping both the
 * announced revisions and which addresses were asked.
 */
#include "MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkReply>

#include "AppDownloadUpdateDialog.h"
#include "AppLibrary.h"
#include "AppPluginVersion.h"
#include "AppUpdateDialog.h"
#include "AppVersionCache.h"
#include "BuildInfo.h"
#include "EventBase.h"
#include "Events.h"
#include "RefusedRevision.h"
#include "ReplyGuard.h"
#include "UpdateLimits.h"
#include "WorkerStep.h"

// Web update checks, the window's side of plug-in updates (the installer
// does the work) and the update settings dialog.

QString MainWindow::userAgent() const
{
    return QStringLiteral("Vistrum-%1/%2").arg(BuildInfo::appVersion(), AppVersionCache::arch());
}

void MainWindow::registerOwnFeed()
{
    const QString arch = AppVersionCache::arch();
    const QUrl feed = AppVersionCache::expandUrl(BuildInfo::feedUrlTemplate(), QString(), 0, arch);
    // The id has to be the one webUpdateCompare() looks up for the program itself.
    versionCache_.add(QStringLiteral("Vistrum"), feed, arch);
}

int MainWindow::announcedRevision(const QString& pluginId) const
{
    const AppPluginVersion& entry = versionCache_.find(pluginId, AppVersionCache::arch());
    // 0 stands for "nothing announced", so callers need no separate validity test.
    return entry.isValid() ? entry.revision : 0;
}

void MainWindow::webUpdateCheck()
{
    const QList<QUrl> due = versionCache_.dueUrls();
    // Each feed is asked at most once within the expiry: a check that finds
    // none due sends nothing, and says when the next one can go.
    const qint64 wait = due.isEmpty() ? versionCache_.msecsUntilDue() : 0;
    // Rounded up to whole seconds: 1500 ms is reported as 2 s, and 1 ms as 1 s rather than 0.
    if (wait > 0)
        qDebug() << "No version feed asked: each was asked within the last" << versionCache_.expirySeconds
                 << "seconds; the next check can go in" << (wait + 999) / 1000 << "s";
    for (const QUrl& url : due) {
        // Marked before the contact test, so an address that may not be contacted also counts as
        // asked. netGotVersion() drops replies for addresses without this mark.
        versionCache_.markRequested(url);
        if (!AppVersionCache::mayContact(url)) {
            qDebug() << "No update server to ask at" << url.toString();
            continue;
        }
        QNetworkReply* reply = networkManager_.get(AppVersionCache::request(url, userAgent()), UpdateLimits::Feed);
        connect(reply, &QNetworkReply::finished, this, &MainWindow::netGotVersion);
    }
}

void MainWindow::netGotVersion()
{
    QNetworkReply* reply = ReplyGuard::finished(sender(), ReplyGuard::RequestedUrl);
    if (!reply)
        return;
    // The address as it was asked for, not the one a redirect led to: the cache knows its feeds by
    // the former.
    const QUrl url = reply->request().url();
    if (!versionCache_.wasRequested(url))
        return;
    qDebug() << "Version data from" << url.toString() << "containing" << reply->bytesAvailable() << "bytes";
    QByteArray body;
    const QString refused = versionCache_.takeReply(reply, &body);
    if (!refused.isEmpty()) {
        qWarning() << refused;
        return;
    }
    // Reading a large feed and letting go of the records it replaces take
    // a while: both run off the window's thread, and only taking in the
    // result happens here.
    auto feed = std::make_shared<AppVersionCache::Feed>(versionCache_.beginFeed(url, body));
    // Both steps hold the shared pointer, so the feed outlives this method. The worker fills it,
    // then the second function takes it in on the window's thread. finishFeed() comes before the
    // step that empties the feed, and that step runs on failure too.
    WorkerStep::run(this, [feed] { AppVersionCache::readFeed(*feed); }, [this, feed] {
        const QString error = versionCache_.finishFeed(*feed);
        WorkerStep::run(this, [feed] { *feed = AppVersionCache::Feed(); }, nullptr);
        if (!error.isEmpty()) {
            qWarning() << error;
            return;
        }
        // Only after finishFeed() does the cache hold the new revisions. The refresh is posted, so
        // it is handled once control is back in the event loop.
        webUpdateCompare();
        QCoreApplication::postEvent(this, new EventRefreshPlugins(), EventRefreshPlugins::priority());
    });
}

void MainWindow::webUpdateCompare()
{
    const QString arch = AppVersionCache::arch();
    if (webAutoUpdate_) {
        const QList<AppLibrary*> libs = libraries();
        for (AppLibrary* lib : libs) {
            // Feed entries carry the plug-in's id, not the file's name.
            const AppPluginVersion entry = versionCache_.find(lib->pluginInfo.id(), arch);
            // An equal revision is not newer: with 12 installed, an announced 12 is skipped and 13
            // goes on.
            if (!entry.isValid() || lib->pluginInfo.revision() >= entry.revision)
                continue;
            // Without this test, a revision refused once would be fetched again at each check.
            if (RefusedRevision::of(lib->pluginInfo.fileInfo(), entry.revision).refuses(entry.revision)) {
                qDebug() << "Revision" << entry.revision << "of" << lib->objectName()
                         << "was refused here: not downloaded again by itself";
                continue;
            }
            // The flag sets this call apart from webUpdatePlugin(), which passes false for a
            // plug-in chosen by its caller.
            updateInstaller_.download(lib->pluginInfo.id(), true);
        }
    }

    const AppPluginVersion own = versionCache_.find(QStringLiteral("Vistrum"), arch);
    // The program's version text is turned into a number to be comparable with the feed's
    // revision. An equal or older announcement ends here.
    if (own.revision <= AppVersionFromString(BuildInfo::appVersion()))
        return;
    const QUrl url = AppVersionCache::expandUrl(own.downloadUrl, own.id, own.revision, arch);
    if (url.isEmpty())
        return;
    qDebug() << "Vistrum" << AppVersionToString(own.revision) << arch << "announced at" << url.toString();
    if (!AppVersionCache::mayContact(url))
        return;
    // HEAD brings the headers without the file, enough to learn whether the download answers
    // before anything is offered.
    QNetworkReply* reply = networkManager_.head(AppVersionCache::request(url), UpdateLimits::Head);
    connect(reply, &QNetworkReply::finished, this, &MainWindow::netGotHeadReply);
}

void MainWindow::netGotHeadReply()
{
    QNetworkReply* reply = ReplyGuard::finished(sender(), ReplyGuard::ReachedUrl);
    if (!reply)
        return;
    // Statuses from 400 up are errors: a 404 ends here without an offer, a 200 goes on.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 399)
        return;
    qDebug() << "A new version of Vistrum is available at" << reply->url().toString();
    // One offer at a time: later checks bring the open one forward.
    if (AppDownloadUpdateDialog* open = findChild<AppDownloadUpdateDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        qDebug() << "The new version of Vistrum is offered already";
        open->raise();
        open->activateWindow();
        return;
    }
    // The window is passed as parent, which the search above relies on to find an open offer.
    new AppDownloadUpdateDialog(this);
}

void MainWindow::webUpdatePlugin(const QString& pluginId)
{
    updateInstaller_.download(pluginId, false);
}

void MainWindow::webUpdatePluginData(AppLibrary* lib, const QByteArray& disposition,
                                     const std::shared_ptr<NoFollowSaveFile>& archive,
                                     const AppPluginVersion& announced, bool automatic)
{
    updateInstaller_.install(lib, disposition, archive, announced, automatic);
}

void MainWindow::netGotPubkey()
{
    QNetworkReply* reply = ReplyGuard::finished(sender(), ReplyGuard::ReachedUrl);
    if (!reply)
        return;
    const QByteArray body = reply->readAll();
    qDebug() << "Got public key from" << reply->url().toString() << "containing" << body.size() << "bytes";
    // Stored under the address that was reached, which after a redirect differs from the one
    // asked.
    publicKeyCache.insert(reply->url().toString(), body);
    QCoreApplication::postEvent(this, new EventRefreshPlugins(), EventRefreshPlugins::priority());
}

void MainWindow::on_actionUpdates_triggered()
{
    new AppUpdateDialog(this);
}
