#ifndef REFUSEDREVISION_H
#define REFUSEDREVISION_H

#include <QString>

class QFileInfo;

// A revision of a plug-in file that was refused (by the host check, or
// because its start failed or ended the program), with why, kept in the
// settings: it is not downloaded again by itself, and its row says why.
// A newer revision is offered as usual.
class RefusedRevision
{
public:
    int revision = 0;
    QString reason;

    bool refuses(int announced) const { return revision > 0 && announced == revision; }

    static RefusedRevision of(const QFileInfo& file);
    // Written through at once: the program may end right after.
    static void remember(const QFileInfo& file, int revision, const QString& reason);
    static void forget(const QFileInfo& file);
};

#endif // REFUSEDREVISION_H
