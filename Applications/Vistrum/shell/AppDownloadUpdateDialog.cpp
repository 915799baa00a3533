#include "AppDownloadUpdateDialog.h"
#include "ui_AppDownloadUpdateDialog.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QCryptographicHash>
#include <QProcess>

#include <climits>

#include "AppHost.h"
#include "AppState.h"
#include "AppVersionCache.h"
#include "BuildInfo.h"
#include "NoFollowSaveFile.h"
#include "PackageStatement.h"
#include "ReplyGuard.h"
#include "UpdateArchive.h"
#include "UpdateLimits.h"
#include "UpdateSignature.h"
#include "UpdateTransferManager.h"
#include "WorkerStep.h"

namespace {

QString downloadsFolder()
{
    const AppState* state = AppState::instance();
    return state ? state->dirData() + QStringLiteral("downloads/") : QString();
}

} // namespace

// What the worker did with the package: filled on its thread, read once
// it has finished.
struct AppDownloadUpdateDialog::Stored
{
    std::shared_ptr<NoFollowSaveFile> file;
    QString path;
    QString folder;
    QString name;
    QString version;
    QByteArray signature;
    QString notSigned;
    bool written = false;
    bool zipped = false;
    bool archiveOpened = false;
    // Why the archive did not open, or why the entry to start was not
    // unpacked.
    QString notOpened;
    QString startFailed;
    QString refused;
    bool stopped = false;
    QString start;
    std::shared_ptr<std::atomic_bool> stop;
};

AppDownloadUpdateDialog::AppDownloadUpdateDialog(QWidget* parent)
    : QDialog(parent)
    , reply(nullptr)
    , ui(new Ui_AppDownloadUpdateDialog)
{
    ui->setupUi(this);
    ui->label->setText(QStringLiteral("<html>")
                       + tr("A new version of Vistrum is available. Do you want to download and open the "
                            "installation package? You may also download it from")
                       + QStringLiteral(" <a href=\"%1\">%1</a>.</html>").arg(QStringLiteral("https://") + BuildInfo::updateHost()
                                                                   + QLatin1Char('/')));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    show();
}

AppDownloadUpdateDialog::~AppDownloadUpdateDialog()
{
    // Work still running ends early; what it holds is its own.
    if (stored)
        *stored->stop = true;
    delete ui;
}

QNetworkReply* AppDownloadUpdateDialog::get(const QUrl& url, qint64 maxBytes)
{
    AppHost* host = appHost();
    UpdateTransferManager* manager = host ? host->networkManager() : nullptr;
    if (!manager)
        return nullptr;
    QNetworkReply* r = manager->get(AppVersionCache::request(url, host->userAgent()), maxBytes);
    connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
    connect(r, &QNetworkReply::downloadProgress, this, &AppDownloadUpdateDialog::downloadProgress);
    connect(r, &QNetworkReply::redirected, this, [this](const QUrl& to) {
        ui->currentActionText->setText(tr("Redirected..."));
        qDebug() << "Redirected to" << to.toString();
    });
    return r;
}

void AppDownloadUpdateDialog::fail(const QString& status)
{
    ui->currentActionText->setText(status);
    ui->downloadButton->setEnabled(true);
    reply = nullptr;
}

void AppDownloadUpdateDialog::on_downloadButton_clicked()
{
    AppHost* host = appHost();
    if (!host)
        return;
    const AppPluginVersion v = host->versionCache().find(QStringLiteral("Vistrum"), AppVersionCache::arch());
    if (v.id.isEmpty() || v.revision <= 0 || v.apiMajor <= 0)
        return;
    // The package says nothing readable about itself: the announcement it
    // is fetched for has to be newer than this program, as when it was offered.
    const int running = AppVersionFromString(BuildInfo::appVersion());
    if (v.revision <= running) {
        qWarning() << "Won't start new version:"
                   << QStringLiteral("%1 is not above the running %2")
                          .arg(AppVersionToString(v.revision), BuildInfo::appVersion());
        ui->currentActionText->setText(tr("No newer version is announced"));
        return;
    }
    packageUrl = AppVersionCache::expandUrl(v.downloadUrl, v.id, v.revision, v.arch);
    // Stored and started under the announced address's name, which the
    // signed statement must name too; never under a name the server gives.
    packageName = packageUrl.fileName(QUrl::FullyDecoded);
    packageVersion = AppVersionToString(v.revision);
    if (!PackageStatement::isFileName(packageName)) {
        qWarning() << "Download has no file name:" << packageUrl.toString();
        fail(tr("Download has no file name"));
        return;
    }
    // The body goes to its file as it arrives, never whole into memory; it
    // takes its name once its signature has been checked.
    const QString folder = downloadsFolder();
    const QString path = folder + packageName;
    QString folderProblem;
    if (folder.isEmpty() || !NoFollowSaveFile::makeFolder(folder, &folderProblem)) {
        qWarning() << "Can't open output file" << path << folderProblem;
        fail(tr("Can't open output file (%1)").arg(folderProblem));
        return;
    }
    download = std::make_shared<NoFollowSaveFile>(path);
    downloaded = 0;
    writeFailed = false;
    if (!download->open()) {
        qWarning() << "Can't open output file" << path << download->errorString();
        fail(tr("Can't open output file"));
        return;
    }
    ui->downloadButton->setEnabled(false);
    ui->currentActionText->setText(tr("Sending request"));
    qDebug() << "Requesting" << packageUrl.toString();
    reply = get(packageUrl, UpdateLimits::ProgramPackage);
    if (!reply) {
        fail(tr("No network access"));
        return;
    }
    connect(reply, &QNetworkReply::readyRead, this, &AppDownloadUpdateDialog::store);
    connect(reply, &QNetworkReply::finished, this, &AppDownloadUpdateDialog::downloadComplete);
}

void AppDownloadUpdateDialog::store()
{
    QNetworkReply* r = qobject_cast<QNetworkReply*>(sender());
    if (!r || r != reply || !download || writeFailed)
        return;
    if (!ReplyGuard::readInto(r, download->device(), &downloaded)) {
        writeFailed = true;
        r->abort();
    }
}

void AppDownloadUpdateDialog::downloadProgress(qint64 received, qint64 total)
{
    // A reply that has been given up reports no more.
    const QNetworkReply* from = qobject_cast<QNetworkReply*>(sender());
    if (from && from != reply)
        return;
    ui->currentActionText->setText(tr("Downloaded %1 bytes").arg(received));
    // The bar counts in int: large sizes go in KiB steps.
    while (total > INT_MAX || received > INT_MAX) {
        total = total < 0 ? total : total / 1024;
        received /= 1024;
    }
    ui->progressBar->setMaximum(int(total));
    ui->progressBar->setValue(int(received));
}

void AppDownloadUpdateDialog::downloadComplete()
{
    QNetworkReply* r = qobject_cast<QNetworkReply*>(sender());
    if (!r)
        return;
    // An answer of the server with an error status is a failed download;
    // anything else that went wrong (redirects included) a network error.
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (writeFailed) {
        // Ended here for the write that failed; told below.
    } else if (r->error() != QNetworkReply::NoError && (status < 400 || !ReplyGuard::failure(r).isEmpty())) {
        qWarning() << "Network error:" << ReplyGuard::errorText(r) << r->url().toString();
        download.reset();
        fail(ReplyGuard::errorText(r));
        return;
    } else if (status != 200) {
        qDebug() << "Download failed:" << QString::number(status)
                 << r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        download.reset();
        fail(tr("Download failed!"));
        return;
    }

    const QString contentType = QString::fromLatin1(r->rawHeader("Content-Type")).trimmed();
    if (r == reply)
        store();
    if (writeFailed || !download) {
        qWarning() << "Failed to write all" << downloaded << "bytes into" << (download ? download->fileName() : QString())
                   << (download ? download->device()->errorString() : QString());
        download.reset();
        fail(tr("Failed to write the download"));
        return;
    }
    qDebug() << "Received" << packageName << ":" << downloaded << "bytes of" << contentType;

    // Nothing is stored or started before its signature has been checked.
    ui->currentActionText->setText(tr("Checking signature"));
    reply = get(UpdateSignature::signatureUrl(packageUrl), UpdateLimits::Signature);
    if (!reply) {
        fail(tr("No network access"));
        return;
    }
    connect(reply, &QNetworkReply::finished, this, &AppDownloadUpdateDialog::signatureComplete);
}

void AppDownloadUpdateDialog::signatureComplete()
{
    QNetworkReply* r = qobject_cast<QNetworkReply*>(sender());
    if (!r)
        return;
    QByteArray signature;
    if (r->error() != QNetworkReply::NoError || !ReplyGuard::readBody(r, &signature)) {
        qWarning() << "No signature for" << packageUrl.toString() << ReplyGuard::errorText(r);
        download.reset();
        fail(tr("Not installed: no signature (%1)").arg(ReplyGuard::errorText(r)));
        return;
    }
    reply = nullptr;
    install(signature);
}

void AppDownloadUpdateDialog::install(const QByteArray& signature)
{
    stored = std::make_shared<Stored>();
    stored->file = std::move(download);
    stored->path = stored->file->fileName();
    stored->folder = QFileInfo(stored->path).absolutePath() + QLatin1Char('/');
    stored->name = packageName;
    stored->version = packageVersion;
    stored->signature = signature;
    stored->zipped = packageName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
    ui->currentActionText->setText(tr("Checking signature"));

    // Reading the file back, checking it and unpacking it take a while
    // for a large package: all of it runs on the worker.
    stored->stop = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<Stored> s = stored;
    WorkerStep::run(this, [s] { checkAndStore(*s); }, [this] { checked(); });
}

void AppDownloadUpdateDialog::checked()
{
    std::shared_ptr<Stored> s = stored;
    if (!s)
        return;
    // Canceled between the check and the unpacking.
    if (*s->stop)
        s->stopped = true;
    if (!s->zipped || !s->written || s->stopped) {
        installed();
        return;
    }
    ui->currentActionText->setText(tr("Unzipping download"));
    WorkerStep::run(this, [s] { unpack(*s); }, [this] { installed(); });
}

void AppDownloadUpdateDialog::checkAndStore(Stored& s)
{
    // Nothing is named, unpacked or made executable before the statement
    // signed for these bytes names this package and version.
    QFileDevice* file = s.file->device();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file->flush() || !file->seek(0)) {
        s.notSigned = file->errorString();
        return;
    }
    QByteArray chunk;
    while (!*s.stop && !(chunk = file->read(qint64(1) << 20)).isEmpty())
        hash.addData(chunk);
    if (*s.stop) {
        s.stopped = true;
        return;
    }
    s.notSigned = UpdateSignature::checkPackage(s.signature, s.name, s.version, hash.result());
    if (!s.notSigned.isEmpty()) {
        qWarning() << "Signature check failed for" << s.name << s.notSigned;
        return;
    }
    const qint64 size = file->size();
    if (!UpdateArchive::commit(*s.file, s.path))
        return;
    s.written = true;
    qDebug() << "Wrote" << size << "bytes into" << s.path;
    if (!s.zipped)
        s.start = s.path;
}

void AppDownloadUpdateDialog::unpack(Stored& s)
{
    qDebug() << "Unzipping download";
    UpdateArchive archive;
    if (!archive.open(s.path, UpdateLimits::ProgramEntry, UpdateLimits::ProgramUnpacked, &s.refused)) {
        if (!archive.zip().isOpen()) {
            s.notOpened = archive.zip().errorString();
            qWarning() << "Could not open" << s.path << ":" << s.notOpened;
        }
        s.archiveOpened = archive.zip().isOpen();
        return;
    }
    s.archiveOpened = true;
    ZipArchive& zip = archive.zip();
    // The entry to start: the archive's name without ".zip".
    const QString wanted = s.name.left(s.name.size() - 4);
    const std::atomic_bool& stopped = *s.stop;
    for (int i = 0; i < zip.count() && !stopped; ++i) {
        const QString target = archive.target(i, s.folder);
        if (target.isEmpty())
            continue;
        // Each entry stops at its declared size, and those were checked.
        NoFollowSaveFile out(target);
        // The owner's execute bit comes from the archive, as unzip keeps it,
        // so the programs the entry to start installs can be started; the
        // file stays the owner's only (never set-id, sticky, or writable by others).
        const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | (zip.isOwnerExecutable(i) ? QFileDevice::ExeOwner : QFileDevice::Permissions());
        QString why;
        if (!out.open())
            why = out.errorString();
        else if (!out.device()->setPermissions(mode))
            why = out.device()->errorString();
        else if (!zip.extract(i, out.device(), UpdateLimits::ProgramEntry, &stopped))
            why = zip.errorString();
        else if (!out.commit())
            why = out.errorString();
        if (!why.isEmpty()) {
            const QFileInfo at(target);
            if (at.isDir() && !at.isSymLink())
                why = QStringLiteral("a folder of that name is in the way");
            qCritical() << "Failed to extract" << target << ":" << why;
            if (zip.name(i) == wanted)
                s.startFailed = why;
            continue;
        }
        if (zip.name(i) == wanted)
            s.start = target;
    }
    if (archive.untold() > 0)
        qWarning() << "Refused" << archive.untold() << "more entries of" << s.path;
    s.stopped = stopped;
}

void AppDownloadUpdateDialog::installed()
{
    std::shared_ptr<Stored> s = std::move(stored);
    if (!s)
        return;
    if (s->stopped && !s->written) {
        fail(tr("Canceled"));
        return;
    }
    if (!s->notSigned.isEmpty()) {
        fail(tr("Not installed: %1").arg(s->notSigned));
        return;
    }
    if (!s->written) {
        fail(tr("Failed to write the download"));
        return;
    }
    ui->currentActionText->setText(tr("Download complete"));
    ui->downloadButton->setEnabled(true);
    if (s->stopped) {
        fail(tr("Unpacking canceled"));
        return;
    }
    if (s->zipped && !s->archiveOpened) {
        fail(tr("Could not open %1: %2").arg(s->name, s->notOpened));
        return;
    }
    if (!s->refused.isEmpty()) {
        fail(tr("Not installed: %1").arg(s->refused));
        return;
    }
    if (s->start.isEmpty() && !s->startFailed.isEmpty()) {
        fail(tr("Could not unpack \"%1\": %2").arg(s->name.left(s->name.size() - 4), s->startFailed));
        return;
    }
    if (s->start.isEmpty()) {
        const QString wanted = s->name.left(s->name.size() - 4);
        qWarning() << "Nothing to start in" << s->path << ": no entry" << wanted;
        fail(tr("Nothing to start: the archive holds no \"%1\"").arg(wanted));
        return;
    }
    startChecked(s->start);
}

void AppDownloadUpdateDialog::startChecked(const QString& path)
{
    const QString native = QDir::fromNativeSeparators(path);
    qDebug() << "Starting" << native;
    // Executable for its owner only once checked; started as a program
    // of its own, never handed to a file opener.
    QFile::setPermissions(native, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!QProcess::startDetached(native, QStringList(), QFileInfo(native).absolutePath())) {
        qCritical() << "Failed to start" << native;
        fail(tr("Failed to start %1").arg(QFileInfo(native).fileName()));
        return;
    }
    QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
}

void AppDownloadUpdateDialog::on_pushButton_clicked()
{
    if (stored) {
        *stored->stop = true;
        return;
    }
    if (reply) {
        QNetworkReply* r = reply;
        reply = nullptr;
        r->abort();
        return;
    }
    close();
}
