#include "MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppDownloadUpdateDialog.h"
#include "AppLibrary.h"
#include "AppPluginVersion.h"
#include "AppState.h"
#include "AppUpdateDialog.h"
#include "AppVersionCache.h"
#include "BuildInfo.h"
#include "EventBase.h"
#include "Events.h"
#include "NoFollowSaveFile.h"
#include "PluginInfo.h"
#include "ReplyGuard.h"
#include "UpdateLimits.h"
#include "UpdateSignature.h"
#include "UpdateWorker.h"
#include "ZipArchive.h"

namespace {

enum LoggedUrl { RequestedUrl, ReachedUrl };

// The reply that finished, handed to deleteLater; null for none or for a
// network error, which is logged with the requested or the reached address.
QNetworkReply* finishedReply(QObject* sender, LoggedUrl logged)
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender);
    if (!reply)
        return nullptr;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QUrl url = logged == RequestedUrl ? reply->request().url() : reply->url();
        qWarning() << "Network error:" << url.toString() << ReplyGuard::errorText(reply);
        return nullptr;
    }
    return reply;
}

} // namespace


// Web update checks, plug-in updates and the update settings dialog.
// Nothing downloaded is installed before its signature passed; a plug-in
// is stopped only once its new file is unpacked next to it.

namespace {

// The plug-in interface this host starts.
const int kHostApiMajor = 5;
const int kHostApiMinor = 0;

bool usableDescription(const PluginInfo& info)
{
    return info.xmlOffset() >= 0 && !info.id().isEmpty() && info.apiMajor() == kHostApiMajor
           && info.apiMinor() <= kHostApiMinor;
}

// Why the library's file, as read, would not start here, in words; empty
// when it would. A trusted digest counts only for the very file it was
// given to.
QString startProblem(const PluginInfo& info, const QString& readError, const QString& verifyText,
                     const QByteArray& trustHash)
{
    if (!readError.isEmpty())
        return readError;
    if (info.xmlOffset() < 0 || info.id().isEmpty())
        return QStringLiteral("its file has no usable description");
    if (info.apiMajor() != kHostApiMajor || info.apiMinor() > kHostApiMinor)
        return QStringLiteral("it needs plug-in API %1.%2, this program runs %3.%4")
            .arg(info.apiMajor())
            .arg(info.apiMinor())
            .arg(kHostApiMajor)
            .arg(kHostApiMinor);
    const bool trusted = !trustHash.isEmpty() && trustHash == info.calculatedHash();
    if (info.signatureState() != PluginInfo::Verified && !trusted)
        return QStringLiteral("its file is neither verified nor trusted: %1")
            .arg(verifyText.isEmpty() ? QStringLiteral("not verified") : verifyText);
    return QString();
}

// Plug-ins (by their feed id) with an update under way, from the request
// of the download until its install has ended: a second request meanwhile
// would install over the first one's backup.
QSet<QString>& updatingPlugins()
{
    static QSet<QString> ids;
    return ids;
}

// The download's file, which holds the plug-in's claim for as long as any
// step of the update still has it.
std::shared_ptr<NoFollowSaveFile> claimedDownload(const QString& path, const QString& pluginId)
{
    updatingPlugins().insert(pluginId);
    qDebug() << "Update of" << pluginId << "started";
    return std::shared_ptr<NoFollowSaveFile>(new NoFollowSaveFile(path), [pluginId](NoFollowSaveFile* f) {
        delete f;
        updatingPlugins().remove(pluginId);
        qDebug() << "Update of" << pluginId << "ended";
    });
}

// Libraries whose file is being replaced: stopping one processes events,
// and a second download of the same plug-in must not step in meanwhile.
QSet<QString>& updating()
{
    static QSet<QString> names;
    return names;
}

QString lastPart(const QString& name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? name.mid(cut + 1) : name;
}

// Set on the reply of a download that the comparison started by itself.
const char* const kAutomaticUpdate = "vistrumAutomaticUpdate";

// The signature covers the archive's bytes only, so a validly signed older
// build (or another plug-in) served for the address would pass it: the
// unpacked file must itself say what the feed announced, an automatic
// update must be newer than what is installed, and the file must be one
// this host can start. Empty when it is; the reason in words otherwise.
QString refusedUpdate(const QString& path, const AppPluginVersion& announced, int installedRevision, bool automatic,
                      const QByteArray& trustHash)
{
    PluginInfo info;
    const QString error = info.read(QFileInfo(path));
    if (!error.isEmpty())
        return error;
    if (info.id() != announced.id)
        return QStringLiteral("id %1 where the feed announced %2").arg(info.id(), announced.id);
    if (info.revision() != announced.revision)
        return QStringLiteral("revision %1 where the feed announced %2").arg(info.revision()).arg(announced.revision);
    if (automatic && info.revision() <= installedRevision)
        return QStringLiteral("revision %1 is not above the installed revision %2")
            .arg(info.revision())
            .arg(installedRevision);
    const QString verifyText = info.verify();
    return startProblem(info, QString(), verifyText, trustHash);
}

// The zip file's name a download's Content-Disposition gives; empty, and
// told, when it gives none.
QString archiveNameOf(const QByteArray& disposition, const QString& libName)
{
    QByteArray raw = disposition;
    const int zero = raw.indexOf('\0');
    if (zero >= 0)
        raw.truncate(zero);
    const QString header = QString::fromLatin1(raw).trimmed();
    qDebug() << "Updating" << libName << "using" << header;

    const QString marker = QStringLiteral("filename=\"");
    const int at = header.indexOf(marker);
    if (at < 0) {
        qWarning() << "Download has invalid Content-Disposition:" << header;
        return QString();
    }
    QString name = header.mid(at + marker.size());
    if (name.endsWith(QLatin1Char('"')))
        name.chop(1);
    name = lastPart(name);
    if (!name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) || name.size() <= 4) {
        qWarning() << "Download is not a zipfile:" << name;
        return QString();
    }
    return name;
}

struct ArchiveEntry
{
    int index;
    QString target;
};

// Naming the archive and reading its entries run on a thread of their
// own, as does unpacking: a large archive, or one of very many entries,
// does not hold the window. True when the archive opened and holds at
// most one entry for the plug-in's file.
bool readPluginArchive(UpdateWorker& worker, ZipArchive& zip, const std::shared_ptr<NoFollowSaveFile>& archive,
                       const QString& archivePath, const QString& pluginFolder, const QFileInfo& libFile,
                       QList<ArchiveEntry>& found)
{
    QString failed;
    bool opened = false;
    worker.run([&](const std::atomic_bool& stop) {
        if (!archive->isCommitted()) {
            // A failed or short write ends the update: no older archive of
            // that name is used instead. A link lying at the name is
            // replaced, not written through.
            archive->setFileName(archivePath);
            const qint64 size = archive->device()->size();
            if (!archive->commit()) {
                qWarning() << "Failed to write all" << size << "bytes into" << archivePath << archive->errorString();
                failed = archive->errorString();
                return;
            }
        }
        if (archive->fileName() != archivePath) {
            failed = QStringLiteral("stored as %1").arg(archive->fileName());
            return;
        }
        if (!zip.open(archivePath)) {
            qWarning() << "Could not open" << archivePath << zip.errorString();
            failed = zip.errorString();
            return;
        }
        opened = true;
        const QString tooLarge = zip.sizeProblem(UpdateLimits::PluginEntry, UpdateLimits::PluginUnpacked);
        if (!tooLarge.isEmpty()) {
            qWarning() << "Refused archive" << archivePath << ":" << tooLarge;
            failed = tooLarge;
            return;
        }
        // Entries that are not the plug-in's file are skipped; past the
        // first few they are counted rather than each logged.
        const int told = 10;
        int skipped = 0;
        for (int i = 0; i < zip.count() && !stop; ++i) {
            QString problem;
            const QString target = zip.targetPath(i, pluginFolder, &problem);
            if (target.isEmpty()) {
                if (++skipped <= told)
                    qWarning() << "Refused archive entry" << zip.name(i) << ":" << problem;
                continue;
            }
            if (QFileInfo(target) != libFile) {
                if (++skipped <= told)
                    qWarning() << target << "does not refer to" << libFile.filePath();
                continue;
            }
            found << ArchiveEntry{i, target};
        }
        if (skipped > told)
            qWarning() << "Skipped" << skipped - told << "more entries of" << archivePath
                       << "that are not" << libFile.fileName();
        // Each would be installed over the backup the one before made.
        if (found.size() > 1) {
            failed = QStringLiteral("%1 entries for %2").arg(found.size()).arg(libFile.fileName());
            qWarning() << "Refused archive" << archivePath << ":" << failed;
        }
    });
    return failed.isEmpty() && opened;
}

// Unpacks the entry into fresh and checks it there, on the worker; false
// when it could not be unpacked, the reason for refusing it in refused.
bool unpackChecked(UpdateWorker& worker, ZipArchive& zip, int index, QTemporaryFile& fresh,
                   const AppPluginVersion& announced, int installedRevision, bool automatic,
                   const QByteArray& trustHash, QString* refused)
{
    bool unpacked = fresh.open();
    if (unpacked) {
        worker.run([&](const std::atomic_bool& stop) {
            unpacked = zip.extract(index, &fresh, UpdateLimits::PluginEntry, &stop) && fresh.flush();
            if (unpacked)
                *refused = refusedUpdate(fresh.fileName(), announced, installedRevision, automatic, trustHash);
        });
    }
    return unpacked;
}

// Whatever lies at the backup's name, a link (dangling or not) included,
// is removed itself and never followed. The backup is a second name of
// the installed file, and the new file is renamed over the plug-in's
// name: that name never points at nothing. False, and told, when the
// installed file stays.
bool replaceKeepingBackup(const QString& target, QTemporaryFile& fresh)
{
    const QString backup = target + QStringLiteral(".orig");
    const QByteArray backupName = QFile::encodeName(backup);
    const QByteArray targetName = QFile::encodeName(target);
    struct stat st;
    bool backedUp = false;
    if (::lstat(backupName.constData(), &st) == 0 && ::unlink(backupName.constData()) != 0)
        qWarning() << "Failed to remove old backup" << backup << QString::fromLocal8Bit(std::strerror(errno));
    else if (::link(targetName.constData(), backupName.constData()) != 0)
        qWarning() << "Failed to back up" << target << "as" << backup << QString::fromLocal8Bit(std::strerror(errno));
    else
        backedUp = true;
    if (!backedUp)
        return false;
    // Renamed, the file is no longer the temporary file's to remove.
    fresh.setAutoRemove(false);
    if (::rename(QFile::encodeName(fresh.fileName()).constData(), targetName.constData()) != 0) {
        qCritical() << "Failed to extract" << target << QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(fresh.fileName());
        return false;
    }
    return true;
}

} // namespace

QString MainWindow::userAgent() const
{
    return QStringLiteral("Vistrum-%1/%2").arg(BuildInfo::appVersion(), AppVersionCache::arch());
}

void MainWindow::registerOwnFeed()
{
    const QString arch = AppVersionCache::arch();
    const QUrl feed = AppVersionCache::expandUrl(BuildInfo::feedUrlTemplate(), QString(), 0, arch);
    versionCache_.add(QStringLiteral("Vistrum"), feed, arch);
}

int MainWindow::announcedRevision(const QString& pluginId) const
{
    const AppPluginVersion& entry = versionCache_.find(pluginId, AppVersionCache::arch());
    return entry.isValid() ? entry.revision : 0;
}

void MainWindow::webUpdateCheck()
{
    const QList<QUrl> due = versionCache_.dueUrls();
    for (const QUrl& url : due) {
        versionCache_.markRequested(url);
        if (!AppVersionCache::mayContact(url)) {
            qDebug() << "No update server to ask at" << url.toString();
            continue;
        }
        QNetworkReply* reply = networkManager_.get(AppVersionCache::request(url, userAgent()));
        ReplyGuard::watch(reply, UpdateLimits::Feed);
        connect(reply, &QNetworkReply::finished, this, &MainWindow::netGotVersion);
    }
}

void MainWindow::netGotVersion()
{
    QNetworkReply* reply = finishedReply(sender(), RequestedUrl);
    if (!reply)
        return;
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
    auto* reader = new UpdateWorker(this);
    auto taken = std::make_shared<bool>(false);
    connect(reader, &UpdateWorker::finished, this, [this, reader, feed, taken] {
        if (*taken) {
            reader->deleteLater();
            return;
        }
        *taken = true;
        const QString error = versionCache_.finishFeed(*feed);
        reader->start([feed](const std::atomic_bool&) { *feed = AppVersionCache::Feed(); });
        if (!error.isEmpty()) {
            qWarning() << error;
            return;
        }
        webUpdateCompare();
        QCoreApplication::postEvent(this, new EventRefreshPlugins(), EventRefreshPlugins::priority());
    });
    reader->start([feed](const std::atomic_bool&) { AppVersionCache::readFeed(*feed); });
}

void MainWindow::webUpdateCompare()
{
    const QString arch = AppVersionCache::arch();
    if (webAutoUpdate_) {
        const QList<AppLibrary*> libs = libraries();
        for (AppLibrary* lib : libs) {
            // Feed entries carry the plug-in's id, not the file's name.
            const AppPluginVersion entry = versionCache_.find(lib->pluginInfo.id(), arch);
            if (entry.isValid() && lib->pluginInfo.revision() < entry.revision)
                downloadPlugin(lib->pluginInfo.id(), true);
        }
    }

    const AppPluginVersion own = versionCache_.find(QStringLiteral("Vistrum"), arch);
    if (own.revision <= AppVersionFromString(BuildInfo::appVersion()))
        return;
    const QUrl url = AppVersionCache::expandUrl(own.downloadUrl, own.id, own.revision, arch);
    if (url.isEmpty())
        return;
    qDebug() << "Vistrum" << AppVersionToString(own.revision) << arch << "announced at" << url.toString();
    if (!AppVersionCache::mayContact(url))
        return;
    QNetworkReply* reply = networkManager_.head(AppVersionCache::request(url));
    ReplyGuard::watch(reply, UpdateLimits::Head);
    connect(reply, &QNetworkReply::finished, this, &MainWindow::netGotHeadReply);
}

void MainWindow::netGotHeadReply()
{
    QNetworkReply* reply = finishedReply(sender(), ReachedUrl);
    if (!reply)
        return;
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
    new AppDownloadUpdateDialog(this);
}

void MainWindow::webUpdatePlugin(const QString& pluginId)
{
    downloadPlugin(pluginId, false);
}

void MainWindow::downloadPlugin(const QString& pluginId, bool automatic)
{
    const QString arch = AppVersionCache::arch();
    const AppPluginVersion entry = versionCache_.find(pluginId, arch);
    if (entry.id.isEmpty() || entry.revision <= 0 || entry.apiMajor <= 0)
        return;
    if (entry.apiMajor != kHostApiMajor || entry.apiMinor > kHostApiMinor) {
        qWarning() << "Won't download" << entry.id << ":"
                   << QStringLiteral("revision %1 needs plug-in API %2.%3, this program runs %4.%5")
                          .arg(entry.revision)
                          .arg(entry.apiMajor)
                          .arg(entry.apiMinor)
                          .arg(kHostApiMajor)
                          .arg(kHostApiMinor);
        return;
    }
    if (updatingPlugins().contains(entry.id)) {
        if (automatic)
            qDebug() << "Update of" << entry.id << "is running already";
        else
            qWarning() << "Update of" << entry.id << "is running already: not started again";
        return;
    }
    const QUrl url = AppVersionCache::expandUrl(entry.downloadUrl, entry.id, entry.revision, arch);
    qDebug() << "Downloading" << url.toString();
    if (!AppVersionCache::mayContact(url)) {
        qWarning() << "Download failed: no server to ask at" << url.toString();
        return;
    }
    // The body goes to a file in the downloads folder as it arrives; the
    // file takes the archive's name once it is checked.
    const AppState* state = AppState::instance();
    if (!state)
        return;
    const QString folder = state->dirData() + QStringLiteral("downloads/");
    QString folderProblem;
    if (!NoFollowSaveFile::makeFolder(folder, &folderProblem)) {
        qWarning() << "Can't open output file" << folder << folderProblem;
        return;
    }
    auto file = claimedDownload(folder + QStringLiteral("download.zip"), entry.id);
    if (!file->open()) {
        qWarning() << "Can't open output file" << folder << file->errorString();
        return;
    }
    QNetworkReply* reply = networkManager_.get(AppVersionCache::request(url));
    ReplyGuard::watch(reply, UpdateLimits::PluginArchive);
    reply->setProperty(kAutomaticUpdate, automatic);
    pluginDownloads_.insert(reply, file);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const std::shared_ptr<NoFollowSaveFile> f = pluginDownloads_.value(reply);
        qint64 written = 0;
        if (f && !ReplyGuard::readInto(reply, f->device(), &written)) {
            qWarning() << "Failed to write the download of" << reply->url().toString() << f->device()->errorString();
            pluginDownloads_.remove(reply);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &MainWindow::netGotPlugin);
}

void MainWindow::netGotPlugin()
{
    const std::shared_ptr<NoFollowSaveFile> file = pluginDownloads_.take(qobject_cast<QNetworkReply*>(sender()));
    QNetworkReply* reply = finishedReply(sender(), RequestedUrl);
    if (!reply || !file)
        return;
    const QUrl url = reply->request().url();

    const QString arch = AppVersionCache::arch();
    // Each library with what the feed announced for it when the download came in.
    QList<QPair<QPointer<AppLibrary>, AppPluginVersion>> targets;
    const QList<AppLibrary*> libs = libraries();
    for (AppLibrary* lib : libs) {
        const AppPluginVersion entry = versionCache_.find(lib->pluginInfo.id(), arch);
        if (!entry.id.isEmpty() && AppVersionCache::expandUrl(entry.downloadUrl, entry.id, entry.revision, arch) == url)
            targets << qMakePair(QPointer<AppLibrary>(lib), entry);
    }
    if (targets.isEmpty()) {
        qWarning() << "Download matches no plug-in:" << url.toString();
        return;
    }
    const bool automatic = reply->property(kAutomaticUpdate).toBool();
    if (!reply->hasRawHeader("Content-Disposition") || !reply->hasRawHeader("Content-Type")) {
        qWarning() << "Download failed, no content";
        return;
    }
    qint64 written = 0;
    if (!ReplyGuard::readInto(reply, file->device(), &written)) {
        qWarning() << "Failed to write the download of" << url.toString() << file->device()->errorString();
        return;
    }

    // The archive is installed only with a good signature over its bytes.
    const QByteArray disposition = reply->rawHeader("Content-Disposition");
    QNetworkReply* sig = networkManager_.get(AppVersionCache::request(UpdateSignature::signatureUrl(url)));
    ReplyGuard::watch(sig, UpdateLimits::Signature);
    connect(sig, &QNetworkReply::finished, this, [this, sig, url, targets, disposition, file, automatic] {
        sig->deleteLater();
        QString problem;
        QByteArray signature;
        if (sig->error() != QNetworkReply::NoError || !ReplyGuard::readBody(sig, &signature)) {
            problem = QStringLiteral("no signature (%1)").arg(ReplyGuard::errorText(sig));
        } else {
            // Checked off the window's thread, on the file as written.
            UpdateWorker worker;
            worker.run([&](const std::atomic_bool&) {
                QFileDevice* f = file->device();
                if (!f->flush()) {
                    problem = f->errorString();
                    return;
                }
                const qint64 size = f->size();
                uchar* bytes = size > 0 ? f->map(0, size) : nullptr;
                if (size > 0 && !bytes) {
                    problem = f->errorString();
                    return;
                }
                problem = UpdateSignature::check(
                    size > 0 ? QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(size)) : QByteArray(),
                    signature);
                if (bytes)
                    f->unmap(bytes);
            });
        }
        for (const auto& target : targets) {
            const QPointer<AppLibrary>& lib = target.first;
            if (!lib)
                continue;
            if (!problem.isEmpty()) {
                qWarning() << "Won't install update of" << lib->objectName() << "from" << url.toString() << ":"
                           << problem;
                continue;
            }
            webUpdatePluginData(lib, disposition, file, target.second, automatic);
        }
    });
}

void MainWindow::webUpdatePluginData(AppLibrary* library, const QByteArray& disposition,
                                     const std::shared_ptr<NoFollowSaveFile>& archive,
                                     const AppPluginVersion& announced, bool automatic)
{
    QPointer<AppLibrary> lib(library);
    if (!lib || !archive)
        return;
    const QString libName = lib->objectName();
    if (updating().contains(libName)) {
        qDebug() << "Update of" << libName << "is running already";
        return;
    }
    updating().insert(libName);
    installPluginArchive(lib, disposition, archive, announced, automatic);
    updating().remove(libName);
}

void MainWindow::installPluginArchive(QPointer<AppLibrary> lib, const QByteArray& disposition,
                                      const std::shared_ptr<NoFollowSaveFile>& archive,
                                      const AppPluginVersion& announced, bool automatic)
{
    const QString name = archiveNameOf(disposition, lib->objectName());
    if (name.isEmpty())
        return;

    const AppState* state = AppState::instance();
    if (!state)
        return;
    const QString archivePath = QFileInfo(archive->fileName()).absolutePath() + QLatin1Char('/') + name;
    const QString pluginFolder = state->dirPlugins();
    const QFileInfo libFile = lib->pluginInfo.fileInfo();

    QList<ArchiveEntry> found;
    ZipArchive zip;
    UpdateWorker worker;
    const bool readable = readPluginArchive(worker, zip, archive, archivePath, pluginFolder, libFile, found);
    if (!lib || !readable)
        return;

    for (const ArchiveEntry& entry : found) {
        if (!installArchiveEntry(lib, worker, zip, entry.index, entry.target, announced, automatic))
            return;
    }
}

bool MainWindow::installArchiveEntry(const QPointer<AppLibrary>& lib, UpdateWorker& worker, ZipArchive& zip,
                                     int index, const QString& target, const AppPluginVersion& announced,
                                     bool automatic)
{
    const QFileInfo targetInfo(target);
    if (!targetInfo.isFile() || !targetInfo.isWritable() || targetInfo.isSymLink()) {
        qWarning() << target << "is not a writable file";
        return true;
    }

    // Unpacked beside the old file first, and checked there on the
    // worker: while that fails, the installed plug-in goes on running
    // untouched.
    QTemporaryFile fresh(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName()
                         + QStringLiteral(".XXXXXX.part"));
    QString refused;
    const bool unpacked = unpackChecked(worker, zip, index, fresh, announced, lib->pluginInfo.revision(),
                                        automatic, lib->pluginInfo.trustHash(), &refused);
    if (!lib)
        return false;
    if (!unpacked) {
        qCritical() << "Failed to extract" << target << zip.errorString();
        return true;
    }
    fresh.close();
    fresh.setPermissions(QFile::permissions(target));
    // Refused before the installed file is touched: it stays, and so
    // does its library's state.
    if (!refused.isEmpty()) {
        qWarning() << "Won't start new version:" << refused;
        return true;
    }

    const bool wasRunning = lib->state() == AppLibrary::Running;
    lib->request(AppLibrary::Abort);
    if (!lib)
        return false;

    if (!replaceKeepingBackup(target, fresh)) {
        // The installed file is still in place, and so is its state.
        if (wasRunning)
            QCoreApplication::postEvent(this, new EventLibraryStart(lib->id), EventLibraryStart::priority());
        return true;
    }

    // The description is read (and its digest checked) from the file
    // now in place, on the worker as well.
    PluginInfo info;
    info = lib->pluginInfo;
    QString readError;
    QString verifyText;
    worker.run([&](const std::atomic_bool&) {
        readError = info.read(QFileInfo(target));
        verifyText = info.verify();
    });
    if (!lib)
        return false;
    lib->pluginInfo = info;
    const QString problem = startProblem(lib->pluginInfo, readError, verifyText, lib->pluginInfo.trustHash());
    if (!problem.isEmpty()) {
        if (usableDescription(lib->pluginInfo))
            qWarning() << "Won't start new version:" << problem;
        else
            qWarning() << "Won't start new version:" << problem << "(unusable version)";
    } else if (wasRunning) {
        QCoreApplication::postEvent(this, new EventLibraryStart(lib->id), EventLibraryStart::priority());
    } else {
        // Only what the user loaded is started; the setting stays.
        qDebug() << "Updated" << lib->objectName() << "to revision" << lib->pluginInfo.revision()
                 << "and left it stopped";
        refreshPluginList();
    }
    return true;
}

void MainWindow::netGotPubkey()
{
    QNetworkReply* reply = finishedReply(sender(), ReachedUrl);
    if (!reply)
        return;
    const QByteArray body = reply->readAll();
    qDebug() << "Got public key from" << reply->url().toString() << "containing" << body.size() << "bytes";
    publicKeyCache.insert(reply->url().toString(), body);
    QCoreApplication::postEvent(this, new EventRefreshPlugins(), EventRefreshPlugins::priority());
}

void MainWindow::on_actionUpdates_triggered()
{
    new AppUpdateDialog(this);
}
