#ifndef REFUSEDREVISION_H
#define REFUSEDREVISION_H

#include <QList>
#include <QString>

class QFileInfo;

// Revisions of a plug-in file that were refused (by the host check, or
// because a start failed or ended the program), each with why, kept in the
// settings: automatic checks do not download them again, the row says why
// and lets the user try once more. A newer revision is offered as usual.
class RefusedRevision
{
public:
    int revision = 0;
    QString reason;

    bool refuses(int announced) const { return revision > 0 && announced == revision; }

    // That revision's refusal; revision 0 where it was not refused.
    static RefusedRevision of(const QFileInfo& file, int revision);
    // The highest refused revision above the given one, or revision 0.
    static RefusedRevision newestAbove(const QFileInfo& file, int above);
    // Every refusal of the file, lowest revision first.
    static QList<RefusedRevision> all(const QFileInfo& file);
    // Written through at once: the program may end right after.
    static void remember(const QFileInfo& file, int revision, const QString& reason);
    // That revision's refusal only: others stay.
    static void forget(const QFileInfo& file, int revision);
};

#endif // REFUSEDREVISION_H
