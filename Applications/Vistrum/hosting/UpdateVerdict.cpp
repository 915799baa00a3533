/*
 * Carries a plug-in file through an update that the program may not survive. replace() keeps the
 * old file as the backup, writes the record and puts the new file in place; then succeeded()
 * closes the record, or rollBack() renames the backup over the new file. At the next start
 * recover() goes through the records left in a folder, tells by digest whether the new file is in
 * place, and rolls it back, defers it or clears up. The calls share their state through the files
 * on disk, so the order of the renames and removals matters.
 */
#include "UpdateVerdict.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NoFollowSaveFile.h"
#include "PluginInfo.h"
#include "RefusedRevision.h"

namespace {

// Keep the result in a variable where its constData() is needed beyond one statement.
QByteArray nameOf(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// lstat() looks at the name itself, so a link that leads nowhere still counts as existing.
bool lexists(const QString& path)
{
    struct stat st;
    return ::lstat(nameOf(path).constData(), &st) == 0;
}

// A file already called to is replaced in the same step, so that name is never missing in between.
bool renamed(const QString& from, const QString& to)
{
    if (::rename(nameOf(from).constData(), nameOf(to).constData()) == 0)
        return true;
    qWarning() << "Failed to rename" << from << "to" << to << errnoText();
    return false;
}

// A file that is already gone is no failure, so steps may be repeated. A link is removed itself,
// not what it points to.
void removed(const QString& path)
{
    if (::unlink(nameOf(path).constData()) != 0 && errno != ENOENT)
        qWarning() << "Failed to remove" << path << errnoText();
}

bool isRegular(const QString& path)
{
    struct stat st;
    return ::lstat(nameOf(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Others may write the folder: a link is not followed, and a FIFO or a
// device never holds up the start.
bool openRegular(const QString& path, QFile* file)
{
    const int fd = ::open(nameOf(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The check is made on the open descriptor, so it holds for the very file that is read, even
    // if the name is given to another one meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    return file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

// A file the journal acts for: a plug-in file of the folder, no link.
bool isPluginFile(const QString& path)
{
    // isLibrary() goes by the name's suffix alone, hence the second test.
    return QLibrary::isLibrary(QFileInfo(path).fileName()) && isRegular(path);
}

// Empty when the file can't be read. A parsed record holds 20 bytes, so an empty digest never
// matches one.
QByteArray digestOf(const QString& path)
{
    QFile f;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!openRegular(path, &f) || !hash.addData(&f))
        return QByteArray();
    return hash.result();
}

// Leaves info as it was when the file can't be opened. The descriptor is closed on return.
void readInfo(const QString& path, PluginInfo* info)
{
    QFile f;
    if (openRegular(path, &f))
        info->read(int(f.handle()), QFileInfo(path));
}

int revisionOf(const QString& path)
{
    PluginInfo info;
    readInfo(path, &info);
    return info.revision();
}

// A new backup of the installed file under a name of its own beside it:
// a second name of the file, or a copy where the file system refuses hard
// links (FAT, exFAT, some FUSE folders). Empty, and told, when none could
// be made.
QString stageBackup(const QString& target)
{
    const QFileInfo info(target);
    // For /p/a.so this gives a name like /p/.a.so.Ab12Cd.part. It lies in the same folder because
    // neither link() nor rename() crosses file systems.
    QTemporaryFile part(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX.part"));
    if (!part.open()) {
        qWarning() << "Failed to back up" << target << part.errorString();
        return QString();
    }
    const QString staged = part.fileName();
    const QByteArray stagedName = nameOf(staged);
    // The name is only reserved: the link takes it, or the copy fills it.
    if (::unlink(stagedName.constData()) == 0 && ::link(nameOf(target).constData(), stagedName.constData()) == 0) {
        // part would otherwise remove this name when it goes out of scope, and the name now
        // belongs to the backup.
        part.setAutoRemove(false);
        return staged;
    }
    // Taken now, as later calls may overwrite errno.
    const QString linkError = errnoText();
    QTemporaryFile copy(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX.part"));
    QFile from(target);
    bool copied = copy.open() && from.open(QIODevice::ReadOnly);
    // Copies in pieces of 1 MiB. An empty piece before the end is a read error and makes the copy
    // fail.
    while (copied && !from.atEnd()) {
        const QByteArray chunk = from.read(qint64(1) << 20);
        copied = !chunk.isEmpty() && copy.write(chunk) == chunk.size();
    }
    // A temporary file is created for its owner only; the backup needs the permissions of the file
    // it may replace.
    copied = copied && copy.flush() && copy.setPermissions(from.permissions());
    if (!copied) {
        qWarning() << "Failed to back up" << target << ": no second name (" << linkError << ") and no copy"
                   << (copy.error() != QFileDevice::NoError ? copy.errorString() : from.errorString());
        return QString();
    }
    // From here the caller owns the file and must rename or remove it.
    copy.setAutoRemove(false);
    return copy.fileName();
}

// The plug-in file a journal file of the folder is named after; empty, and
// said, for any other name or a file that is not regular: the journal did
// not make it, and leaves it alone.
QString journalTarget(const QDir& dir, const QString& name, const QRegularExpression& pattern)
{
    // With the pattern of recover(), ".a.so.update" gives "a.so". A name that doesn't match is
    // passed over without a warning, since the folder's other files come through here as well.
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return QString();
    const QString target = dir.filePath(m.captured(1));
    const QString path = dir.filePath(name);
    if (!isPluginFile(target)) {
        qWarning() << "Left" << path << "alone: it is named after no plug-in file of the folder";
        return QString();
    }
    if (!isRegular(path)) {
        qWarning() << "Left" << path << "alone: it is not a regular file";
        return QString();
    }
    return target;
}

} // namespace

// /p/a.so has its record at /p/.a.so.update. recover() gets the target back from this name by its
// pattern, so the two must change together.
QString UpdateVerdict::recordPath(const QString& target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".update");
}

QString UpdateVerdict::backupPath(const QString& target)
{
    return target + QStringLiteral(".orig");
}

// The pattern previousName in settleLeftovers() must fit this name.
QString UpdateVerdict::previousPath(const QString& target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".orig.previous");
}

bool UpdateVerdict::read(const QString& target, Record* record)
{
    QFile f;
    if (!openRegular(recordPath(target), &f))
        return false;
    // One byte more than the limit is asked for, so that parse() sees 4097 bytes and refuses a
    // file that is too long instead of judging its first part.
    return UpdateRecord::parse(f.read(UpdateRecord::sizeLimit + 1), record);
}

bool UpdateVerdict::write(const QString& target, const Record& record)
{
    NoFollowSaveFile f(recordPath(target));
    const QByteArray bytes = record.text();
    // commit() is reached only when all bytes were taken; a short write counts as a failure.
    if (!f.open() || f.write(bytes) != bytes.size() || !f.commit()) {
        qWarning() << "Failed to write" << f.fileName() << f.errorString();
        return false;
    }
    return true;
}

bool UpdateVerdict::restorable(const QString& target, int* revision, QString* whyNot)
{
    const QString backup = backupPath(target);
    if (!lexists(backup)) {
        *whyNot = QStringLiteral("there is no %1").arg(backup);
        return false;
    }
    if (!isRegular(backup)) {
        *whyNot = QStringLiteral("%1 is not a regular file").arg(backup);
        return false;
    }
    PluginInfo was;
    readInfo(backup, &was);
    if (was.id().isEmpty()) {
        *whyNot = QStringLiteral("%1 is no plug-in file").arg(backup);
        return false;
    }
    PluginInfo now;
    readInfo(target, &now);
    // A damaged new file has no id to compare, and that must not keep the backup from going back.
    if (!now.id().isEmpty() && now.id() != was.id()) {
        *whyNot = QStringLiteral("%1 is plug-in %2, not %3").arg(backup, was.id(), now.id());
        return false;
    }
    *revision = was.revision();
    return true;
}

// Asks the backup itself before trusting the recorded number. Call it before rollBack(), which
// moves the backup away.
int UpdateVerdict::restoredRevision(const QString& target, int otherwise)
{
    int revision = 0;
    QString whyNot;
    return restorable(target, &revision, &whyNot) ? revision : otherwise;
}

// The name alone decides: a record that can't be parsed is open too, until recover() removes it.
bool UpdateVerdict::isOpen(const QString& target)
{
    return lexists(recordPath(target));
}

// Say 5 is installed, 4 is its backup and 6 comes in: 4 moves to previousPath(), a second name of
// 5 becomes the backup, the record is written, and only then does 6 take the target's name. Until
// that last rename the target is untouched, so a failure on the way only has to undo the steps
// before it.
bool UpdateVerdict::replace(const QString& target, const QString& fresh, Record record)
{
    const QString backup = backupPath(target);
    const QString previous = previousPath(target);
    // Taken while the file still has this name. recover() tells by it whether the last rename was
    // done.
    if (record.digest.isEmpty())
        record.digest = digestOf(fresh);
    if (record.digest.isEmpty()) {
        qWarning() << "Failed to read" << fresh;
        return false;
    }
    // A verdict still to come: the backup is the last file that ran, and
    // the untried one is simply replaced.
    Record open;
    // Say 5 ran, 6 was never judged and 7 comes in: the backup stays 5 and restores is carried
    // over. Backing up 6 here would make a failure of 7 bring back a file nobody has seen work.
    if (read(target, &open) && (open.stage == Stage::Deferred || open.stage == Stage::Probation)) {
        record.restores = open.restores;
        if (!write(target, record))
            return false;
        if (!renamed(fresh, target)) {
            qCritical() << "Failed to extract" << target;
            // The target is still the file that the old record describes, so that record goes
            // back.
            write(target, open);
            return false;
        }
        qDebug() << "Kept the backup" << backup << ": revision" << open.restores
                 << "is the last that ran, and the installed file never started";
        return true;
    }
    // The backup is made as a second name instead of by moving the target, which would leave a
    // moment without a plug-in file.
    const QString staged = stageBackup(target);
    if (staged.isEmpty())
        return false;
    const bool hadBackup = lexists(backup);
    // Must come before the next rename, which would overwrite the earlier backup.
    if (hadBackup && !renamed(backup, previous)) {
        removed(staged);
        return false;
    }
    if (!renamed(staged, backup)) {
        removed(staged);
        if (hadBackup)
            renamed(previous, backup);
        return false;
    }
    // The record comes before the new file: if the program ends between the two, the digest
    // doesn't fit and recover() drops the record. The other way round, an untried file could lie
    // there with nothing to say so.
    if (!write(target, record)) {
        if (hadBackup)
            renamed(previous, backup);
        else
            removed(backup);
        return false;
    }
    if (!renamed(fresh, target)) {
        qCritical() << "Failed to extract" << target;
        // The record goes first. If the program ends after that, settleBackups() finds the
        // installed file and the backup at the same revision and puts the earlier backup back.
        removed(recordPath(target));
        if (hadBackup)
            renamed(previous, backup);
        else
            removed(backup);
        return false;
    }
    return true;
}

void UpdateVerdict::succeeded(const QString& target, bool sameRevision)
{
    // This closes the update. If the program ends before the lines below are done,
    // settleLeftovers() finishes them.
    removed(recordPath(target));
    // Say 6 was installed over 6 while 5 was the backup: the backup is now 6 and previous is 5.
    // Putting 5 back keeps an older revision to return to.
    const QString previous = previousPath(target);
    if (!lexists(previous))
        return;
    // Only a regular file goes back as the backup; a link is removed itself.
    if (!sameRevision || !isRegular(previous)) {
        removed(previous);
    } else if (renamed(previous, backupPath(target))) {
        qDebug() << "Kept the backup" << backupPath(target) << ": the installed file is of the same revision";
    }
}

// Writes the reason, moves the files, then removes the record. If the program ends before the
// first rename, recover() starts the rollback again; if after it, the digest no longer fits and
// only the backups are left to settle.
bool UpdateVerdict::rollBack(const QString& target, const QString& failure, QString* error)
{
    Record record;
    if (!read(target, &record)) {
        *error = QStringLiteral("no record of the update");
        return false;
    }
    int revision = 0;
    if (!restorable(target, &revision, error))
        return false;
    // Kept on disk so that endedText() can give the real reason after an interruption. The
    // rollback goes on even if this write fails.
    record.failure = failure;
    write(target, record);
    const QString backup = backupPath(target);
    // Not done through renamed(), because the reason goes to the caller. The one rename both drops
    // the new file and brings back the old.
    if (::rename(nameOf(backup).constData(), nameOf(target).constData()) != 0) {
        *error = errnoText();
        return false;
    }
    const QString previous = previousPath(target);
    // The backup's name is free only now that the backup has become the target.
    if (isRegular(previous))
        renamed(previous, backup);
    else if (lexists(previous))
        qWarning() << "Left" << previous << "alone: it is not a regular file";
    removed(recordPath(target));
    return true;
}

// Call it before the library is loaded: from here on, recover() takes an end of the program as
// this file's failure. Without a readable record it does nothing.
void UpdateVerdict::arm(const QString& target)
{
    Record record;
    if (!read(target, &record) || record.stage == Stage::Starting)
        return;
    record.stage = Stage::Starting;
    write(target, record);
}

// No record: what an ended update left of its backups. The backup before
// the update goes back where the replaced file is not beside the plug-in
// (not moved there yet, or moved back over it), or where that file is of
// the same revision as the installed one (the revision before is kept).
void UpdateVerdict::settleBackups(const QString& target)
{
    const QString previous = previousPath(target);
    if (!lexists(previous))
        return;
    const QString backup = backupPath(target);
    if (!isRegular(previous) || (lexists(backup) && !isRegular(backup))) {
        qWarning() << "Left" << previous << "and" << backup << "alone: one is not a regular file";
        return;
    }
    // With 5 installed, 5 as the backup and 4 as previous, 4 goes back. With 6 installed, 5 as the
    // backup and 4 as previous, the update stands and 4 is removed.
    if (!lexists(backup) || revisionOf(backup) == revisionOf(target)) {
        if (renamed(previous, backup) && lexists(backup))
            qDebug() << "Kept the backup" << backup << ": the installed file is of the same revision";
    } else {
        removed(previous);
    }
}

// What an ended run left beside records that are gone, and beside none.
void UpdateVerdict::settleLeftovers(const QString& folder, const QStringList& names, const QSet<QString>& settled)
{
    const QDir dir(folder);
    const QRegularExpression previousName(QStringLiteral("^\\.(.+)\\.orig\\.previous$"));
    // A record being written when the last run ended (the older name, and
    // the one beside the record).
    const QRegularExpression unfinishedRecord(
        QStringLiteral("^\\.(?:\\.(.+)\\.update\\.[A-Za-z0-9]{6}\\.part|(.+)\\.update\\.[A-Za-z0-9]{6})$"));
    for (const QString& name : names) {
        const QRegularExpressionMatch m = unfinishedRecord.match(name);
        if (m.hasMatch()) {
            // "..a.so.update.Ab12Cd.part" fills the first group, ".a.so.update.Ab12Cd" the second;
            // both give a.so.
            const QString target = dir.filePath(m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
            if (isPluginFile(target) && isRegular(dir.filePath(name))) {
                removed(dir.filePath(name));
                qDebug() << "Removed the unfinished file" << dir.filePath(name);
            }
            continue;
        }
        const QString target = journalTarget(dir, name, previousName);
        // Where a record is still open, the earlier backup must stay for the rollback that may
        // follow.
        if (!target.isEmpty() && !settled.contains(target) && !isOpen(target))
            settleBackups(target);
    }
}

QString UpdateVerdict::endedText(const QString& target, const Record& record, const CrashCharge::Record* charge)
{
    // "a.so" gives "a", the form in which charge names a plug-in.
    const QString name = QFileInfo(target).completeBaseName();
    const bool charged = charge && charge->name == name;
    const int restores = restoredRevision(target, record.restores);
    // A reason in the record means that a rollback had begun, so it goes before whatever the stage
    // says.
    if (!record.failure.isEmpty())
        return QStringLiteral("\"%1\" failed to load: %2; revision %3 restored")
            .arg(name, record.failure)
            .arg(restores);
    if (record.stage == Stage::Starting)
        return QStringLiteral("\"%1\" ended the program while starting revision %2; revision %3 restored")
            .arg(name)
            .arg(record.revision)
            .arg(restores);
    // On probation: only a crash charged to it is its verdict; a kill, or a
    // crash of another plug-in's, is not.
    if (!charged || charge->inLoader)
        return QString();
    // 2500 ms reads as "2.5 s"; a negative time is shown as 0.0.
    return QStringLiteral("\"%1\" ended the program %2 s after starting revision %3; revision %4 restored")
        .arg(name)
        .arg(double(qMax<qint64>(charge->ms, 0)) / 1000.0, 0, 'f', 1)
        .arg(record.revision)
        .arg(restores);
}

QStringList UpdateVerdict::recover(const QString& folder, const CrashCharge::Record* charge, bool* judged)
{
    QStringList deferred;
    const QDir dir(folder);
    const QRegularExpression recordName(QStringLiteral("^\\.(.+)\\.update$"));
    // Journal names begin with a dot, so hidden files must be listed. The list is taken once,
    // before the loop starts to rename and remove.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    QSet<QString> settled;
    for (const QString& name : names) {
        const QString target = journalTarget(dir, name, recordName);
        if (target.isEmpty())
            continue;
        Record record;
        // Without a readable record there is nothing to judge by: the installed file stays and
        // only the backups are put in order.
        if (!read(target, &record)) {
            qWarning() << "Removed" << recordPath(target) << ": it is no record of an update";
            removed(recordPath(target));
            settleBackups(target);
            settled.insert(target);
            continue;
        }
        // Rolled back already, or never replaced.
        if (digestOf(target) != record.digest) {
            removed(recordPath(target));
            settleBackups(target);
            settled.insert(target);
            continue;
        }
        if (record.stage == Stage::Deferred) {
            qDebug() << target << "is started for the first time at revision" << record.revision
                     << "; its update is judged by that start";
            deferred << target;
            continue;
        }
        const QFileInfo info(target);
        const QString why = endedText(target, record, charge);
        if (why.isEmpty()) {
            qDebug() << target << "is started again at revision" << record.revision
                     << ": the last run ended before its update was judged, and not by it";
            // Back to Deferred, so that the next start judges the file again after arm(). Its
            // backups stay where they are for that.
            record.stage = Stage::Deferred;
            write(target, record);
            deferred << target;
            continue;
        }
        // Only ever set to true; the caller gives the starting value.
        if (judged && charge && charge->name == info.completeBaseName())
            *judged = true;
        rollBackEnded(target, record, why);
    }
    // Comes last, as settled is filled by the loop above.
    settleLeftovers(folder, names, settled);
    return deferred;
}

void UpdateVerdict::rollBackEnded(const QString& target, const Record& record, const QString& why)
{
    const QFileInfo info(target);
    // Remembered before any file is moved, so the revision stays refused even if the rollback
    // fails or is cut short.
    RefusedRevision::remember(info, record.revision, why);
    QString error;
    // rollBack() writes this reason into the record, so one that is already known must be passed
    // on or it would be lost.
    if (!rollBack(target, record.failure.isEmpty() ? QStringLiteral("it ended the program while starting")
                                                   : record.failure,
                  &error)) {
        qCritical().noquote() << QStringLiteral("\"%1\" ended the program while starting revision %2; its backup "
                                                "%3 could not be restored: %4")
                                     .arg(info.completeBaseName())
                                     .arg(record.revision)
                                     .arg(backupPath(target), error);
        // Not started again by itself: it would end this start too.
        QSettings().setValue(PluginInfo::settingsGroup(info) + QStringLiteral("/enabled"), false);
        // With the record left in place, each later start would try the same rollback again.
        removed(recordPath(target));
        return;
    }
    // A crash in the loader left it disabled; the file restored ran.
    QSettings().setValue(PluginInfo::settingsGroup(info) + QStringLiteral("/enabled"), true);
    qWarning().noquote() << why;
}
