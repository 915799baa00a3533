#ifndef UPDATEVERDICT_H
#define UPDATEVERDICT_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include "CrashCharge.h"
#include "UpdateRecord.h"

// Whether a replaced plug-in file's start worked, kept on disk beside the
// file so that it outlives the process: a start that ends the program, or
// a kill, is judged at the next start, before any library is loaded.
//
// Beside the plug-in's file name.so during an update:
//   name.so.orig            the file that was replaced (the one to put back)
//   .name.so.orig.previous  the backup there was before the update
//   .name.so.update         this record
// Every step is one rename or one unlink, and the files as they lie tell
// which steps were done: whatever ended the program, recover() leaves a
// file that ran before, or one whose start is still to be tried.
class UpdateVerdict
{
public:
    using Record = UpdateRecord;
    using Stage = UpdateRecord::Stage;

    static QString recordPath(const QString& target);
    static QString backupPath(const QString& target);
    static QString previousPath(const QString& target);

    static bool read(const QString& target, Record* record);
    static bool write(const QString& target, const Record& record);
    static bool isOpen(const QString& target);
    // The backup is a regular file of the same plug-in as target (where
    // target's id can be read): its revision; otherwise false, and why.
    static bool restorable(const QString& target, int* revision, QString* whyNot);
    // The backup's revision where it is restorable, otherwise otherwise.
    static int restoredRevision(const QString& target, int otherwise);

    // Replaces target by fresh (renamed), keeping the replaced file as the
    // backup and the backup there was aside, with the record written
    // first. False, and told, when target stays as it was.
    static bool replace(const QString& target, const QString& fresh, Record record);
    // The new file started: the record goes, and the backup is the file it
    // replaced (or, for the same revision again, the one before).
    static void succeeded(const QString& target, bool sameRevision);
    // The new file's start failed: the replaced file goes back over the
    // name, the earlier backup back to its place. True once done.
    static bool rollBack(const QString& target, const QString& failure, QString* error);
    // A deferred verdict's file is about to be started by a fresh image.
    static void arm(const QString& target);

    // At start-up, before any library is loaded: each record of folder
    // whose start never finished is rolled back (and its revision
    // remembered as refused), as is one on probation that charge names,
    // the crash that ended the last run; steps an ended run left half done
    // are finished. What stays open are the deferred verdicts: their
    // targets. judged: the charge was an update's verdict.
    static QStringList recover(const QString& folder, const CrashCharge::Record* charge = nullptr,
                               bool* judged = nullptr);

private:
    static void settleBackups(const QString& target);
    static void settleLeftovers(const QString& folder, const QStringList& names, const QSet<QString>& settled);
    // The text of a start that ended the program; empty when the record
    // waits for the next start instead (nothing charged it with the end).
    static QString endedText(const QString& target, const Record& record, const CrashCharge::Record* charge);
    // Rolls back an update whose start ended the program, and refuses its
    // revision from now on.
    static void rollBackEnded(const QString& target, const Record& record, const QString& why);
};

#endif // UPDATEVERDICT_H
