#include "AppUpdateInstaller.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include "CoreHost.h"
#include "AppLibrary.h"
#include "FileTrust.h"
#include "HostFit.h"
#include "AppLibraryThread.h"
#include "AppPluginVersion.h"
#include "AppState.h"
#include "AppVersionCache.h"
#include "NoFollowSaveFile.h"
#include "PluginInfo.h"
#include "RefusedRevision.h"
#include "ReplyGuard.h"
#include "UpdateArchive.h"
#include "UpdateLimits.h"
#include "UpdateSignature.h"
#include "UpdateTransferManager.h"
#include "UpdateVerdict.h"
#include "WorkerStep.h"

namespace {

// Why the library's file, as read, would not start here, in words; empty
// when it would. A trusted digest counts only for the very file it was
// given to.
QString startProblem(const PluginInfo& info, const QString& readError, const QString& verifyText,
                     const QByteArray& trustHash)
{
    if (!readError.isEmpty())
        return readError;
    // Read as the loader will read it, without loading it.
    const HostFit fit = HostFit::of(info);
    if (!fit.fits())
        return QStringLiteral("it ") + fit.reason();
    switch (FileTrust::of(info, trustHash).outcome()) {
    case FileTrust::Outcome::Verified:
    case FileTrust::Outcome::TrustedByDigest:
        break;
    case FileTrust::Outcome::Corrupted:
        return QStringLiteral("its file's embedded digest does not match the file");
    case FileTrust::Outcome::Untrusted:
        return QStringLiteral("its file is neither verified nor trusted: %1")
            .arg(verifyText.isEmpty() ? QStringLiteral("not verified") : verifyText);
    }
    return QString();
}

QString lastPart(const QString& name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? name.mid(cut + 1) : name;
}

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

// The signature over the download's bytes as written; empty when it
// passed, the reason otherwise. Runs on the worker.
QString signatureProblem(QFileDevice* f, const QByteArray& signature)
{
    if (!f->flush())
        return f->errorString();
    const qint64 size = f->size();
    uchar* bytes = size > 0 ? f->map(0, size) : nullptr;
    if (size > 0 && !bytes)
        return f->errorString();
    const QString problem = UpdateSignature::check(
        size > 0 ? QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(size)) : QByteArray(), signature);
    if (bytes)
        f->unmap(bytes);
    return problem;
}

// What the worker does with the archive for one library, and finds.
struct ArchiveScan
{
    std::shared_ptr<NoFollowSaveFile> download;
    QString path;
    QString pluginFolder;
    QFileInfo libFile;

    UpdateArchive archive;
    QString failed;
    bool opened = false;
    // The entry for the plug-in's file and where it goes.
    int index = -1;
    QString target;
    int found = 0;
};

// Naming the archive and reading its entries run on the worker, as does
// unpacking: a large archive, or one of very many entries, does not hold
// the window. Only an entry for the plug-in's file counts.
void scanArchive(ArchiveScan& s)
{
    if (!s.download->isCommitted() && !UpdateArchive::commit(*s.download, s.path)) {
        s.failed = s.download->errorString();
        return;
    }
    if (s.download->fileName() != s.path) {
        s.failed = QStringLiteral("stored as %1").arg(s.download->fileName());
        return;
    }
    QString tooLarge;
    if (!s.archive.open(s.path, UpdateLimits::PluginEntry, UpdateLimits::PluginUnpacked, &tooLarge)) {
        s.opened = s.archive.zip().isOpen();
        if (!s.opened)
            qWarning() << "Could not open" << s.path << s.archive.zip().errorString();
        s.failed = s.opened ? tooLarge : s.archive.zip().errorString();
        return;
    }
    s.opened = true;
    for (int i = 0; i < s.archive.zip().count(); ++i) {
        const QString target = s.archive.target(i, s.pluginFolder);
        if (target.isEmpty())
            continue;
        if (QFileInfo(target) != s.libFile) {
            if (s.archive.tell())
                qWarning() << target << "does not refer to" << s.libFile.filePath();
            continue;
        }
        if (++s.found == 1) {
            s.index = i;
            s.target = target;
        }
    }
    if (s.archive.untold() > 0)
        qWarning() << "Skipped" << s.archive.untold() << "more entries of" << s.path << "that are not"
                   << s.libFile.fileName();
    // Each would be installed over the backup the one before made.
    if (s.found > 1) {
        s.failed = QStringLiteral("%1 entries for %2").arg(s.found).arg(s.libFile.fileName());
        qWarning() << "Refused archive" << s.path << ":" << s.failed;
    }
}

// The entry unpacked beside the plug-in's file, and checked there.
// Letting go of an archive of many entries takes long (libzip frees each
// entry's record): that happens on the worker, not in the window's event.
// The download file is let go of here, on the thread that made it.
void releaseScan(QObject* context, std::shared_ptr<ArchiveScan> scan)
{
    if (!scan)
        return;
    scan->download.reset();
    if (scan.use_count() > 1 || !scan->archive.zip().isOpen())
        return;
    WorkerStep::run(context, [scan = std::move(scan)]() mutable { scan.reset(); }, nullptr);
}

struct Unpacked
{
    std::shared_ptr<ArchiveScan> scan;
    std::shared_ptr<QTemporaryFile> fresh;
    AppPluginVersion announced;
    int installedRevision = 0;
    bool automatic = false;
    QByteArray trustHash;

    bool done = false;
    QString refused;
    QByteArray digest;
};

void unpackChecked(Unpacked& u)
{
    ZipArchive& zip = u.scan->archive.zip();
    u.done = zip.extract(u.scan->index, u.fresh.get(), UpdateLimits::PluginEntry) && u.fresh->flush();
    if (u.done)
        u.refused = refusedUpdate(u.fresh->fileName(), u.announced, u.installedRevision, u.automatic, u.trustHash);
    // What the record of its start knows the new file by.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (u.done && u.refused.isEmpty() && u.fresh->seek(0) && hash.addData(u.fresh.get()))
        u.digest = hash.result();
}

// The description of the file now in place, and its digest's check.
struct Described
{
    PluginInfo info;
    QString readError;
    QString verifyText;
};

} // namespace

struct AppUpdateInstaller::Update
{
    struct Target
    {
        QPointer<AppLibrary> lib;
        AppPluginVersion announced;
    };

    QString pluginId;
    bool claimed = false;
    bool automatic = false;
    QUrl url;
    QPointer<QNetworkReply> reply;
    bool writeFailed = false;
    std::shared_ptr<NoFollowSaveFile> file;
    QByteArray disposition;
    QList<Target> targets;

    // The library being installed, and what its install has come to.
    Target current;
    QString libName;
    std::shared_ptr<ArchiveScan> scan;
    std::shared_ptr<Unpacked> unpacked;
    std::shared_ptr<Described> described;
    bool wasRunning = false;
    // The wait for the library to stop, then for the new file's start:
    // its number, so that a late end of an earlier one is known, and the
    // watch on the library's signal.
    int wait = 0;
    bool stopping = false;
    bool starting = false;
    QMetaObject::Connection watch;
    // The error shown before the start.
    QString errorBeforeStart;
};

AppUpdateInstaller::AppUpdateInstaller(CoreHost& host, AppVersionCache& versions, UpdateTransferManager& network,
                                       QObject* parent)
    : QObject(parent)
    , host_(host)
    , versions_(versions)
    , network_(network)
{
}

AppUpdateInstaller::~AppUpdateInstaller()
{
    // The program ends normally: what ran until now passed.
    for (const QString& target : qAsConst(probation_)) {
        UpdateVerdict::Record record;
        if (UpdateVerdict::read(target, &record) && record.stage == UpdateVerdict::Stage::Probation)
            passed(target, record);
    }
}

void AppUpdateInstaller::download(const QString& pluginId, bool automatic)
{
    const QString arch = AppVersionCache::arch();
    const AppPluginVersion entry = versions_.find(pluginId, arch);
    if (entry.id.isEmpty() || entry.revision <= 0 || entry.apiMajor <= 0)
        return;
    const HostFit fit = HostFit::ofApi(entry.apiMajor, entry.apiMinor);
    if (!fit.fits()) {
        qWarning() << "Won't download" << entry.id << ":" << QStringLiteral("revision %1 ").arg(entry.revision) + fit.reason();
        return;
    }
    if (claimed_.contains(entry.id)) {
        if (automatic)
            qDebug() << "Update of" << entry.id << "is running already";
        else
            qWarning() << "Update of" << entry.id << "is running already: not started again";
        return;
    }
    auto u = std::make_shared<Update>();
    u->pluginId = entry.id;
    u->automatic = automatic;
    u->url = AppVersionCache::expandUrl(entry.downloadUrl, entry.id, entry.revision, arch);
    qDebug() << "Downloading" << u->url.toString();
    if (!AppVersionCache::mayContact(u->url)) {
        qWarning() << "Download failed: no server to ask at" << u->url.toString();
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
    startDownload(u, folder);
}

void AppUpdateInstaller::startDownload(const UpdatePtr& u, const QString& folder)
{
    claimed_.insert(u->pluginId);
    u->claimed = true;
    qDebug() << "Update of" << u->pluginId << "started";
    u->file = std::make_shared<NoFollowSaveFile>(folder + QStringLiteral("download.zip"));
    if (!u->file->open()) {
        qWarning() << "Can't open output file" << folder << u->file->errorString();
        finish(u);
        return;
    }
    QNetworkReply* reply = network_.get(AppVersionCache::request(u->url), UpdateLimits::PluginArchive);
    u->reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, u] { store(u); });
    connect(reply, &QNetworkReply::finished, this, [this, u] { fetched(u); });
}

void AppUpdateInstaller::store(const UpdatePtr& u)
{
    QNetworkReply* reply = u->reply;
    if (!reply || u->writeFailed)
        return;
    qint64 written = 0;
    if (!ReplyGuard::readInto(reply, u->file->device(), &written)) {
        qWarning() << "Failed to write the download of" << reply->url().toString() << u->file->device()->errorString();
        u->writeFailed = true;
        reply->abort();
    }
}

void AppUpdateInstaller::fetched(const UpdatePtr& u)
{
    QNetworkReply* reply = ReplyGuard::finished(u->reply, ReplyGuard::RequestedUrl);
    if (!reply || u->writeFailed) {
        finish(u);
        return;
    }
    const QString arch = AppVersionCache::arch();
    // Each library with what the feed announced for it when the download came in.
    const QList<AppLibrary*> libs = host_.libraries();
    for (AppLibrary* lib : libs) {
        const AppPluginVersion entry = versions_.find(lib->pluginInfo.id(), arch);
        if (!entry.id.isEmpty() && AppVersionCache::expandUrl(entry.downloadUrl, entry.id, entry.revision, arch) == u->url)
            u->targets << Update::Target{lib, entry};
    }
    if (u->targets.isEmpty()) {
        qWarning() << "Download matches no plug-in:" << u->url.toString();
        finish(u);
        return;
    }
    if (!reply->hasRawHeader("Content-Disposition") || !reply->hasRawHeader("Content-Type")) {
        qWarning() << "Download failed, no content";
        finish(u);
        return;
    }
    qint64 written = 0;
    if (!ReplyGuard::readInto(reply, u->file->device(), &written)) {
        qWarning() << "Failed to write the download of" << u->url.toString() << u->file->device()->errorString();
        finish(u);
        return;
    }
    // The archive is installed only with a good signature over its bytes.
    u->disposition = reply->rawHeader("Content-Disposition");
    QNetworkReply* sig = network_.get(AppVersionCache::request(UpdateSignature::signatureUrl(u->url)),
                                                     UpdateLimits::Signature);
    connect(sig, &QNetworkReply::finished, this, [this, u, sig] { signatureFetched(u, sig); });
}

void AppUpdateInstaller::signatureFetched(const UpdatePtr& u, QNetworkReply* sig)
{
    sig->deleteLater();
    QByteArray signature;
    if (sig->error() != QNetworkReply::NoError || !ReplyGuard::readBody(sig, &signature)) {
        verified(u, QStringLiteral("no signature (%1)").arg(ReplyGuard::errorText(sig)));
        return;
    }
    // Checked off the window's thread, on the file as written.
    auto problem = std::make_shared<QString>();
    std::shared_ptr<NoFollowSaveFile> file = u->file;
    WorkerStep::run(
        this, [file, signature, problem] { *problem = signatureProblem(file->device(), signature); },
        [this, u, problem] { verified(u, *problem); });
}

void AppUpdateInstaller::verified(const UpdatePtr& u, const QString& problem)
{
    if (problem.isEmpty()) {
        nextTarget(u);
        return;
    }
    for (const Update::Target& target : qAsConst(u->targets)) {
        if (target.lib)
            qWarning() << "Won't install update of" << target.lib->objectName() << "from" << u->url.toString() << ":"
                       << problem;
    }
    finish(u);
}

void AppUpdateInstaller::install(AppLibrary* library, const QByteArray& disposition,
                                 const std::shared_ptr<NoFollowSaveFile>& archive, const AppPluginVersion& announced,
                                 bool automatic)
{
    if (!library || !archive)
        return;
    auto u = std::make_shared<Update>();
    u->pluginId = announced.id;
    u->automatic = automatic;
    u->file = archive;
    u->disposition = disposition;
    u->targets << Update::Target{library, announced};
    nextTarget(u);
}

void AppUpdateInstaller::nextTarget(const UpdatePtr& u)
{
    while (!u->targets.isEmpty()) {
        u->current = u->targets.takeFirst();
        if (!u->current.lib)
            continue;
        u->libName = u->current.lib->objectName();
        if (replacing_.contains(u->libName)) {
            qDebug() << "Update of" << u->libName << "is running already";
            continue;
        }
        replacing_.insert(u->libName);
        readArchive(u);
        return;
    }
    finish(u);
}

void AppUpdateInstaller::readArchive(const UpdatePtr& u)
{
    AppLibrary* lib = u->current.lib;
    const QString name = lib ? archiveNameOf(u->disposition, lib->objectName()) : QString();
    const AppState* state = AppState::instance();
    if (name.isEmpty() || !state) {
        targetDone(u);
        return;
    }
    auto scan = std::make_shared<ArchiveScan>();
    scan->download = u->file;
    scan->path = QFileInfo(u->file->fileName()).absolutePath() + QLatin1Char('/') + name;
    scan->pluginFolder = state->dirPlugins();
    scan->libFile = lib->pluginInfo.fileInfo();
    u->scan = scan;
    WorkerStep::run(this, [scan] { scanArchive(*scan); }, [this, u] { archiveRead(u); });
}

void AppUpdateInstaller::archiveRead(const UpdatePtr& u)
{
    const ArchiveScan& scan = *u->scan;
    if (!u->current.lib || !scan.failed.isEmpty() || !scan.opened || scan.found != 1) {
        targetDone(u);
        return;
    }
    unpack(u);
}

void AppUpdateInstaller::unpack(const UpdatePtr& u)
{
    AppLibrary* lib = u->current.lib;
    const QString& target = u->scan->target;
    const QFileInfo targetInfo(target);
    if (!targetInfo.isFile() || !targetInfo.isWritable() || targetInfo.isSymLink()) {
        qWarning() << target << "is not a writable file";
        targetDone(u);
        return;
    }
    // Unpacked beside the old file first, and checked there on the
    // worker: while that fails, the installed plug-in goes on running
    // untouched.
    auto job = std::make_shared<Unpacked>();
    job->scan = u->scan;
    job->fresh = std::make_shared<QTemporaryFile>(targetInfo.absolutePath() + QStringLiteral("/.")
                                                  + targetInfo.fileName() + QStringLiteral(".XXXXXX.part"));
    job->announced = u->current.announced;
    job->installedRevision = lib->pluginInfo.revision();
    job->automatic = u->automatic;
    job->trustHash = lib->pluginInfo.trustHash();
    u->unpacked = job;
    if (!job->fresh->open()) {
        unpacked(u);
        return;
    }
    WorkerStep::run(this, [job] { unpackChecked(*job); }, [this, u] { unpacked(u); });
}

void AppUpdateInstaller::unpacked(const UpdatePtr& u)
{
    Unpacked& job = *u->unpacked;
    const QString& target = u->scan->target;
    if (!u->current.lib) {
        targetDone(u);
        return;
    }
    if (!job.done) {
        qCritical() << "Failed to extract" << target << u->scan->archive.zip().errorString();
        targetDone(u);
        return;
    }
    job.fresh->close();
    job.fresh->setPermissions(QFile::permissions(target));
    // Refused before the installed file is touched: it stays, and so
    // does its library's state.
    if (!job.refused.isEmpty()) {
        qWarning() << "Won't start new version:" << job.refused;
        // Not fetched again by itself, and the row says why.
        if (u->current.announced.revision > job.installedRevision)
            RefusedRevision::remember(u->current.lib->pluginInfo.fileInfo(), u->current.announced.revision,
                                      QStringLiteral("revision %1 refused: %2")
                                          .arg(u->current.announced.revision)
                                          .arg(job.refused));
        targetDone(u);
        return;
    }
    stopLibrary(u);
}

void AppUpdateInstaller::stopLibrary(const UpdatePtr& u)
{
    AppLibrary* lib = u->current.lib;
    // Still starting after a Load, and not asked to end, counts as running.
    u->wasRunning = lib->state() == AppLibrary::Running
        || (lib->isWatched() && lib->libThread() && !lib->libThread()->quitRequested());
    if (!lib->libThread()) {
        replace(u);
        return;
    }
    // Gone on with once its thread is released. The timer and the
    // library's verdict (state 2) are for a thread that does not end; one
    // given up on before may never end: it is waited for as long as a stop
    // would be.
    const int wait = ++u->wait;
    u->stopping = true;
    const bool givenUp = lib->state() == AppLibrary::Crashed;
    u->watch = connect(lib, &AppLibrary::released, this, [this, u, wait](AppLibrary::ReleaseReason why) {
        libraryStopped(u, wait, why == AppLibrary::ReleaseReason::Hung ? AppLibrary::hangLimitMs : 0);
    });
    const int limit = givenUp ? AppLibrary::hangLimitMs : 2 * AppLibrary::hangLimitMs;
    QTimer::singleShot(limit, this, [this, u, wait, limit] { libraryStopped(u, wait, limit); });
    if (!givenUp && !lib->libThread()->quitRequested())
        lib->request(AppLibrary::Unload);
}

void AppUpdateInstaller::libraryStopped(const UpdatePtr& u, int wait, int overdueMs)
{
    if (!u->stopping || wait != u->wait)
        return;
    AppLibrary* lib = u->current.lib;
    u->stopping = false;
    disconnect(u->watch);
    if (!lib) {
        targetDone(u);
        return;
    }
    if (overdueMs > 0 && lib->libThread())
        qWarning().noquote() << QStringLiteral("The thread of \"%1\" did not end within %2 ms: its update is "
                                               "installed without waiting for it")
                                    .arg(u->libName)
                                    .arg(overdueMs);
    replace(u);
}

void AppUpdateInstaller::replace(const UpdatePtr& u)
{
    AppLibrary* lib = u->current.lib;
    const QString target = u->scan->target;
    UpdateVerdict::Record record;
    record.revision = u->current.announced.revision;
    record.restores = u->unpacked->installedRevision;
    record.digest = u->unpacked->digest;
    // Open from the first load of the new file on: an end before that
    // leaves the file to the next start.
    record.stage = UpdateVerdict::Stage::Deferred;
    // Renamed or not, the file is no longer the temporary file's to remove.
    u->unpacked->fresh->setAutoRemove(false);
    if (!UpdateVerdict::replace(target, u->unpacked->fresh->fileName(), record)) {
        QFile::remove(u->unpacked->fresh->fileName());
        // The installed file is still in place, and so is its state.
        if (u->wasRunning)
            emit restartRequested(lib);
        targetDone(u);
        return;
    }
    // The description is read (and its digest checked) from the file
    // now in place, on the worker as well.
    auto read = std::make_shared<Described>();
    read->info = lib->pluginInfo;
    u->described = read;
    WorkerStep::run(
        this,
        [read, target] {
            read->readError = read->info.read(QFileInfo(target));
            read->verifyText = read->info.verify();
        },
        [this, u] { described(u); });
}

void AppUpdateInstaller::described(const UpdatePtr& u)
{
    AppLibrary* lib = u->current.lib;
    if (!lib) {
        targetDone(u);
        return;
    }
    const Described& read = *u->described;
    lib->pluginInfo = read.info;
    const QString problem = startProblem(lib->pluginInfo, read.readError, read.verifyText, lib->pluginInfo.trustHash());
    if (!problem.isEmpty()) {
        if (HostFit::of(lib->pluginInfo).fits())
            qWarning() << "Won't start new version:" << problem;
        else
            qWarning() << "Won't start new version:" << problem << "(unusable version)";
        // It passed these checks before it was moved into place: the file
        // that ran goes back.
        rollBack(u, problem, u->wasRunning);
    } else if (u->wasRunning) {
        qDebug() << "Updated" << lib->objectName() << "to revision" << lib->pluginInfo.revision();
        startNew(u);
        return;
    } else {
        // Only what the user loaded is started; the setting stays.
        qDebug() << "Updated" << lib->objectName() << "to revision" << lib->pluginInfo.revision()
                 << "and left it stopped";
        // Judged by the start that first runs it.
        defer(u->scan->target);
        emit updatedStopped(lib);
    }
    targetDone(u);
}

// The new file passed every check that does not load it; whether it
// starts is known only once the library has tried. Until then the update
// holds the library, so that no other one installs over its backup.
void AppUpdateInstaller::startNew(const UpdatePtr& u)
{
    AppLibrary* lib = u->current.lib;
    u->errorBeforeStart = lib->error();
    // A thread given up on may still be there: only a start's outcome counts.
    const int watch = ++u->wait;
    u->starting = true;
    u->watch = connect(lib, &AppLibrary::started, this,
                       [this, u, watch](AppLibrary::StartOutcome outcome) { newStarted(u, watch, outcome); });
    // A start that neither runs nor fails in that time is left to itself.
    QTimer::singleShot(AppLibrary::pendingStartLimitMs(), this, [this, u, watch] { newStarted(u, watch); });
    emit restartRequested(lib);
}

void AppUpdateInstaller::newStarted(const UpdatePtr& u, int watch, std::optional<AppLibrary::StartOutcome> outcome)
{
    if (!u->starting || watch != u->wait)
        return;
    AppLibrary* lib = u->current.lib;
    const bool timedOut = !outcome;
    QString failure;
    if (lib && outcome) {
        switch (*outcome) {
        case AppLibrary::StartOutcome::Running:
        case AppLibrary::StartOutcome::KeptOldImage:
        case AppLibrary::StartOutcome::Stopped:
            break;
        case AppLibrary::StartOutcome::Failed:
            failure = lib->error().isEmpty() ? QStringLiteral("it crashed while starting") : lib->error();
            break;
        case AppLibrary::StartOutcome::Crashed:
            // The row says how; the verdict says when.
            failure = QStringLiteral("it crashed while starting");
            break;
        case AppLibrary::StartOutcome::Ended:
            // The plug-in refused to be made, and its error says so.
            failure = lib->error().isEmpty() || lib->error() == u->errorBeforeStart
                          ? QStringLiteral("it ended without running")
                          : lib->error();
            break;
        }
    }
    u->starting = false;
    disconnect(u->watch);
    const QString target = u->scan->target;
    if (lib && !failure.isEmpty()) {
        rollBack(u, failure, true);
    } else if (lib && (outcome == AppLibrary::StartOutcome::KeptOldImage || outcome == AppLibrary::StartOutcome::Stopped)) {
        // The old image stayed mapped and runs, or the program ended the
        // start: the new file is judged by the next start that runs it.
        defer(target);
    } else if (lib && !timedOut) {
        startProbation(target);
    } else {
        // Not started within the limit (its previous thread did not end):
        // the new file is judged by the start that first runs it.
        defer(target);
    }
    targetDone(u);
}

void AppUpdateInstaller::defer(const QString& target)
{
    UpdateVerdict::Record record;
    if (!UpdateVerdict::read(target, &record))
        return;
    record.stage = UpdateVerdict::Stage::Deferred;
    UpdateVerdict::write(target, record);
}

void AppUpdateInstaller::startProbation(const QString& target)
{
    UpdateVerdict::Record record;
    if (!UpdateVerdict::read(target, &record))
        return;
    record.stage = UpdateVerdict::Stage::Probation;
    if (!UpdateVerdict::write(target, record))
        return;
    probation_.insert(target);
    AppLibrary* lib = nullptr;
    for (AppLibrary* candidate : host_.libraries()) {
        if (candidate->pluginInfo.fileInfo().absoluteFilePath() == target)
            lib = candidate;
    }
    const QPointer<AppLibrary> watched(lib);
    QTimer::singleShot(probationMs, this,
                       [this, watched, target, digest = record.digest] { endProbation(watched, target, digest); });
}

void AppUpdateInstaller::endProbation(const QPointer<AppLibrary>& lib, const QString& target, const QByteArray& digest)
{
    probation_.remove(target);
    UpdateVerdict::Record record;
    if (!UpdateVerdict::read(target, &record) || record.stage != UpdateVerdict::Stage::Probation
        || record.digest != digest)
        return;
    // Stopped meanwhile: judged by a later start that runs it.
    if (!lib || lib->state() != AppLibrary::Running) {
        defer(target);
        return;
    }
    passed(target, record);
}

void AppUpdateInstaller::passed(const QString& target, const UpdateRecord& record)
{
    qDebug() << QFileInfo(target).completeBaseName() << "ran revision" << record.revision << ": its update is done";
    UpdateVerdict::succeeded(target, record.revision == record.restores);
    RefusedRevision::forget(QFileInfo(target), record.revision);
}

void AppUpdateInstaller::judgeStart(AppLibrary* lib, AppLibrary::StartOutcome outcome)
{
    if (!lib || replacing_.contains(lib->objectName()))
        return;
    const QString target = lib->pluginInfo.fileInfo().absoluteFilePath();
    UpdateVerdict::Record record;
    if (!UpdateVerdict::isOpen(target) || !UpdateVerdict::read(target, &record)
        || record.stage != UpdateVerdict::Stage::Starting)
        return;
    const QString name = lib->objectName();
    if (outcome == AppLibrary::StartOutcome::Stopped) {
        defer(target);
        return;
    }
    if (outcome == AppLibrary::StartOutcome::Running || outcome == AppLibrary::StartOutcome::KeptOldImage) {
        if (lib->runningInfo().revision() != record.revision) {
            defer(target);
            return;
        }
        qDebug() << name << "started at revision" << record.revision;
        startProbation(target);
        return;
    }
    const QString failure = outcome == AppLibrary::StartOutcome::Crashed ? QStringLiteral("it crashed while starting")
                            : !lib->error().isEmpty()                     ? lib->error()
                                                                          : QStringLiteral("it ended without running");
    const QString why =
        QStringLiteral("\"%1\" failed to load: %2; revision %3 kept")
            .arg(name, failure)
            .arg(UpdateVerdict::restoredRevision(target, record.restores));
    RefusedRevision::remember(lib->pluginInfo.fileInfo(), record.revision, why);
    QString error;
    if (!UpdateVerdict::rollBack(target, failure, &error)) {
        qCritical() << name << "failed to load:" << failure << "; its backup" << UpdateVerdict::backupPath(target)
                    << "could not be restored:" << error;
        return;
    }
    qWarning().noquote() << why;
    emit restartRequested(lib);
}

// The backup is the file that was replaced: it goes back over the name,
// the backup before the update back to its own, and the library is
// started again if it ran (the start reads the file anew, as it changed).
void AppUpdateInstaller::rollBack(const UpdatePtr& u, const QString& failure, bool restart)
{
    AppLibrary* lib = u->current.lib;
    const QString target = u->scan->target;
    // The revision of the file that goes back, as it says itself.
    UpdateVerdict::Record record;
    const int restores = UpdateVerdict::restoredRevision(
        target, UpdateVerdict::read(target, &record) ? record.restores : u->unpacked->installedRevision);
    const QString why =
        QStringLiteral("\"%1\" failed to load: %2; revision %3 kept").arg(lib->objectName(), failure).arg(restores);
    RefusedRevision::remember(lib->pluginInfo.fileInfo(), u->current.announced.revision, why);
    QString error;
    if (!UpdateVerdict::rollBack(target, failure, &error)) {
        qCritical() << lib->objectName() << "failed to load:" << failure << "; its backup"
                    << UpdateVerdict::backupPath(target) << "could not be restored:" << error;
        return;
    }
    qWarning().noquote() << why;
    if (restart)
        emit restartRequested(lib);
    else
        emit updatedStopped(lib);
}

void AppUpdateInstaller::targetDone(const UpdatePtr& u)
{
    // A file not renamed into place goes now, not whenever the last
    // holder lets go of it.
    if (u->unpacked && u->unpacked->fresh->autoRemove())
        u->unpacked->fresh->remove();
    if (u->unpacked)
        u->unpacked->scan.reset();
    u->unpacked.reset();
    releaseScan(this, std::move(u->scan));
    u->described.reset();
    replacing_.remove(u->libName);
    u->libName.clear();
    nextTarget(u);
}

void AppUpdateInstaller::finish(const UpdatePtr& u)
{
    u->file.reset();
    if (u->claimed) {
        u->claimed = false;
        claimed_.remove(u->pluginId);
        qDebug() << "Update of" << u->pluginId << "ended";
    }
    emit ended(u->pluginId);
}
