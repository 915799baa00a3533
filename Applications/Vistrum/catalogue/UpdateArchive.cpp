#include "UpdateArchive.h"

#include <QDebug>
#include <QFileDevice>

#include "NoFollowSaveFile.h"

bool UpdateArchive::commit(NoFollowSaveFile& download, const QString& path)
{
    // A failed or short write ends the update: no older file of that name
    // is used instead. A link lying at the name is replaced, not written
    // through.
    download.setFileName(path);
    const qint64 size = download.device() ? download.device()->size() : 0;
    if (!download.commit()) {
        qWarning() << "Failed to write all" << size << "bytes into" << path << download.errorString();
        return false;
    }
    return true;
}

bool UpdateArchive::open(const QString& path, qint64 maxEntry, qint64 maxTotal, QString* problem)
{
    skipped_ = 0;
    if (!zip_.open(path))
        return false;
    *problem = zip_.sizeProblem(maxEntry, maxTotal);
    if (!problem->isEmpty()) {
        qWarning() << "Refused archive" << path << ":" << *problem;
        return false;
    }
    return true;
}

QString UpdateArchive::target(int index, const QString& folder)
{
    QString problem;
    const QString path = zip_.targetPath(index, folder, &problem);
    if (path.isEmpty() && tell())
        qWarning() << "Refused archive entry" << zip_.name(index) << ":" << problem;
    return path;
}

bool UpdateArchive::tell()
{
    return ++skipped_ <= Told;
}
