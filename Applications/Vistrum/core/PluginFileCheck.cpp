#include "PluginFileCheck.h"

#include "PluginInfo.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

QByteArray fdName(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

int nameInUse(struct dl_phdr_info* info, size_t, void* data)
{
    const QByteArray* name = static_cast<const QByteArray*>(data);
    return info->dlpi_name && *name == info->dlpi_name ? 1 : 0;
}

bool loadedUnder(const QByteArray& name)
{
    QByteArray copy = name;
    return dl_iterate_phdr(nameInUse, &copy) != 0;
}

// Read from the descriptor; a signed file is compared at once, as the
// scan compares it.
QString readChecked(PluginInfo& into, int fd, const QFileInfo& file)
{
    const QString error = into.read(fd, file);
    if (into.xmlOffset() >= 0 && into.signatureState() == PluginInfo::Signed)
        into.check();
    return error;
}

} // namespace

PluginFileCheck::~PluginFileCheck()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PluginFileCheck::open(PluginInfo& info, QString* why)
{
    reread_ = false;
    const QString path = info.fileInfo().filePath();
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *why = QStringLiteral("its file cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (info.isSameFile(fd_))
        return true;
    PluginInfo fresh;
    const QString error = readChecked(fresh, fd_, info.fileInfo());
    if (fresh.xmlOffset() < 0) {
        *why = QStringLiteral("its file changed and holds no usable description: %1").arg(error);
        return false;
    }
    info = fresh;
    reread_ = true;
    return true;
}

QString PluginFileCheck::loadName()
{
    if (fd_ < 0)
        return QString();
    // A name still held by a library that was never unmapped would give
    // that library back, whatever file the descriptor is now.
    QList<int> held;
    while (loadedUnder(fdName(fd_))) {
        const int next = ::fcntl(fd_, F_DUPFD_CLOEXEC, fd_ + 1);
        if (next < 0)
            break;
        held.append(fd_);
        fd_ = next;
    }
    for (int fd : qAsConst(held))
        ::close(fd);
    return QString::fromLatin1(fdName(fd_));
}

int PluginFileCheck::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool PluginFileCheck::refresh(PluginInfo& info)
{
    const int fd = ::open(QFile::encodeName(info.fileInfo().filePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool changed = false;
    if (!info.isSameFile(fd)) {
        PluginInfo fresh;
        readChecked(fresh, fd, info.fileInfo());
        if (fresh.xmlOffset() >= 0) {
            info = fresh;
            changed = true;
        }
    }
    ::close(fd);
    return changed;
}

QString PluginFileCheck::readAgain(PluginInfo& info)
{
    const int fd = ::open(QFile::encodeName(info.fileInfo().filePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("failed to open %1: %2")
            .arg(info.fileInfo().fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    PluginInfo fresh;
    const QString error = readChecked(fresh, fd, info.fileInfo());
    ::close(fd);
    if (fresh.xmlOffset() >= 0)
        info = fresh;
    return error;
}
