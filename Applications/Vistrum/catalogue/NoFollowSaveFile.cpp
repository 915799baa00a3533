/*
 * Replaces a file in one step: the bytes collect in a hidden temporary file beside the target, and
 * a rename puts it in place. The order is open(), writes, then commit(), which works once because
 * it gives up the temporary file. Until then the destructor removes that file. Two static helpers
 * prepare the folder and clear what earlier runs left.
 */
#include "NoFollowSaveFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

NoFollowSaveFile::NoFollowSaveFile(const QString& path)
    : path_(path)
    , part_(new QTemporaryFile)
{
    const QFileInfo info(path);
    // The same folder means the same file system, which rename needs. For /a/list.txt the template
    // is /a/.list.txt.XXXXXX.part.
    part_->setFileTemplate(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX.part"));
}

NoFollowSaveFile::~NoFollowSaveFile() = default;

void NoFollowSaveFile::removeLeftovers(const QString& folder, const QString& targetSuffix)
{
    // The template's six places take letters and digits; the name before
    // them is the file the program was writing.
    const QRegularExpression pattern(QStringLiteral("^\\..+%1\\.[A-Za-z0-9]{6}\\.part$")
                                         .arg(QRegularExpression::escape(targetSuffix)));
    // Hidden is needed because the names begin with a dot; System also lists links whose target is
    // gone.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!pattern.match(entry.fileName()).hasMatch())
            continue;
        // A link is removed itself, never what it points to.
        if (::unlink(QFile::encodeName(entry.filePath()).constData()) == 0)
            qDebug() << "Removed the unfinished file" << entry.filePath();
        else
            qWarning() << "Failed to remove the unfinished file" << entry.filePath()
                       << QString::fromLocal8Bit(std::strerror(errno));
    }
}

bool NoFollowSaveFile::makeFolder(const QString& folder, QString* error)
{
    // Takes off a trailing slash, with which lstat would follow a link at the name.
    QString path = QDir::cleanPath(folder);
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // The second lstat decides, not mkpath's result, and fills st for the type checks below.
        QDir().mkpath(path);
        if (::lstat(name.constData(), &st) != 0) {
            *error = QStringLiteral("can't create the folder");
            return false;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("the folder is a link");
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("not a folder");
        return false;
    }
    error->clear();
    return true;
}

bool NoFollowSaveFile::open()
{
    if (!part_ || !part_->open()) {
        error_ = part_ ? part_->errorString() : QStringLiteral("committed already");
        return false;
    }
    return true;
}

bool NoFollowSaveFile::commit()
{
    if (!part_ || !part_->isOpen()) {
        error_ = QStringLiteral("not open");
        return false;
    }
    // The bytes must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (!part_->flush() || ::fsync(part_->handle()) != 0) {
        error_ = part_->errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : part_->errorString();
        return false;
    }
    const QString part = part_->fileName();
    // Closing does not delete the file; automatic removal waits for the destructor, so a failed
    // rename still gets cleaned up.
    part_->close();
    // rename(2) replaces whatever lies at the name, a link included,
    // without following it.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(path_).constData()) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // After the rename the temporary name is no longer this object's to delete.
    part_->setAutoRemove(false);
    part_.reset();
    return true;
}
