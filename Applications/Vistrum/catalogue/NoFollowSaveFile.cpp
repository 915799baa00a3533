#include "NoFollowSaveFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

NoFollowSaveFile::NoFollowSaveFile(const QString& path)
    : path_(path)
{
    const QFileInfo info(path);
    part_.setFileTemplate(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX.part"));
}

NoFollowSaveFile::~NoFollowSaveFile() = default;

bool NoFollowSaveFile::open()
{
    if (!part_.open()) {
        error_ = part_.errorString();
        return false;
    }
    return true;
}

bool NoFollowSaveFile::commit()
{
    if (!part_.isOpen()) {
        error_ = QStringLiteral("not open");
        return false;
    }
    if (!part_.flush() || ::fsync(part_.handle()) != 0) {
        error_ = part_.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : part_.errorString();
        return false;
    }
    const QString part = part_.fileName();
    part_.close();
    // rename(2) replaces whatever lies at the name, a link included,
    // without following it.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(path_).constData()) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    part_.setAutoRemove(false);
    return true;
}
