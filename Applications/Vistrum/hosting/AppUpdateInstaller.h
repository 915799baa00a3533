#ifndef APPUPDATEINSTALLER_H
#define APPUPDATEINSTALLER_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include "AppLibrary.h"
#include "UpdateRecord.h"

class AppVersionCache;
class CoreHost;
class UpdateTransferManager;
class AppPluginVersion;
class NoFollowSaveFile;
class QNetworkReply;

// Plug-in updates, outside the window: the archive the feed announced is
// fetched (its body bounded), its signature checked, its entry for the
// plug-in's file unpacked beside that file and checked there; only then
// is the library stopped, the file replaced (the installed one kept as a
// backup) and the library started again if it was running. Each step is
// a method of its own that the one before starts, by a reply, a worker
// or the library's state: nothing here waits. A plug-in has one update at
// a time. The window shows what the signals report; the rest is logged.
class AppUpdateInstaller : public QObject
{
    Q_OBJECT

public:
    // The libraries come from the host, what they may update to from the
    // feeds' records, the downloads through the network.
    AppUpdateInstaller(CoreHost& host, AppVersionCache& versions, UpdateTransferManager& network,
                       QObject* parent = nullptr);
    ~AppUpdateInstaller() override;

    // Downloads what the feeds announced for a plug-in id and installs it
    // into each library it is for; automatic: started by the comparison,
    // which installs newer revisions only.
    void download(const QString& pluginId, bool automatic);
    // Installs a download whose signature passed into the library; the
    // archive is the downloaded file, not yet named.
    void install(AppLibrary* library, const QByteArray& disposition, const std::shared_ptr<NoFollowSaveFile>& archive,
                 const AppPluginVersion& announced, bool automatic);

    // A library's start has ended: one whose verdict is still open (the
    // first start of a file an earlier run installed) is judged; a failed
    // one puts the replaced file back.
    void judgeStart(AppLibrary* library, AppLibrary::StartOutcome outcome);
    // How long a new revision runs before its update is done: a crash
    // charged to it within that time, which ends the program, rolls it
    // back at the next start. A normal end of the program ends it too.
    static constexpr int probationMs = 5000;

signals:
    // The library was running before its update: it starts again.
    void restartRequested(AppLibrary* library);
    // A library that was not running has its new file and stays stopped.
    void updatedStopped(AppLibrary* library);
    // Everything a download() or install() started has ended.
    void ended(const QString& pluginId);

private:
    struct Update;
    using UpdatePtr = std::shared_ptr<Update>;

    // The download and its signature.
    void startDownload(const UpdatePtr& u, const QString& folder);
    void store(const UpdatePtr& u);
    void fetched(const UpdatePtr& u);
    void signatureFetched(const UpdatePtr& u, QNetworkReply* sig);
    void verified(const UpdatePtr& u, const QString& problem);
    // The install, one library after the other.
    void nextTarget(const UpdatePtr& u);
    void readArchive(const UpdatePtr& u);
    void archiveRead(const UpdatePtr& u);
    void unpack(const UpdatePtr& u);
    void unpacked(const UpdatePtr& u);
    void stopLibrary(const UpdatePtr& u);
    // overdueMs: 0 when the thread was released, else how long it was waited for.
    void libraryStopped(const UpdatePtr& u, int wait, int overdueMs);
    void replace(const UpdatePtr& u);
    void described(const UpdatePtr& u);
    // The start of the new file; a failed one puts the backup back.
    void startNew(const UpdatePtr& u);
    // No outcome: the start's limit has passed.
    void newStarted(const UpdatePtr& u, int watch, std::optional<AppLibrary::StartOutcome> outcome = std::nullopt);
    void rollBack(const UpdatePtr& u, const QString& failure, bool restart);
    // The verdict waits for a start that runs the new file.
    static void defer(const QString& target);
    // The new file runs: judged once it has run for probationMs.
    void startProbation(const QString& target);
    void endProbation(const QPointer<AppLibrary>& lib, const QString& target, const QByteArray& digest);
    static void passed(const QString& target, const UpdateRecord& record);
    void targetDone(const UpdatePtr& u);
    void finish(const UpdatePtr& u);

    CoreHost& host_;
    AppVersionCache& versions_;
    UpdateTransferManager& network_;
    // Plug-in ids with a download under way, and libraries whose file is
    // being replaced: a second request meanwhile would install over the
    // first one's backup.
    QSet<QString> claimed_;
    QSet<QString> replacing_;
    // Files whose new revision is on probation in this run.
    QSet<QString> probation_;
};

#endif // APPUPDATEINSTALLER_H
