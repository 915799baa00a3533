#include "PluginFileCheck.h"

#include "PluginInfo.h"

#include <QFile>
#include <QLibrary>
#include <QList>

#include <atomic>

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// A copy or a download still writing the file: a read lease is refused
// while any process has it open for writing. Where no lease can be taken
// (a file of another owner, a file system without leases) nothing is known.
bool openForWriting(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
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

// Descriptor numbers for loading rise from here, so that a name is not
// soon handed out again: the loader remembers every name a library was
// opened by, also of one that stays mapped after its unload.
std::atomic<int> g_nextLoadFd{256};

QString PluginFileCheck::loadName()
{
    if (fd_ < 0)
        return QString();
    for (int tries = 0; tries < 2; ++tries) {
        const int from = g_nextLoadFd.load();
        const int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, from);
        if (moved < 0) {
            // Past the descriptor limit: round again from the start.
            g_nextLoadFd = 256;
            continue;
        }
        g_nextLoadFd = moved + 1;
        if (loadedUnder(fdName(moved))) {
            ::close(moved);
            continue;
        }
        ::close(fd_);
        fd_ = moved;
        break;
    }
    return QString::fromLatin1(fdName(fd_));
}

bool PluginFileCheck::isImageOf(QLibrary* library, int fd)
{
    struct stat st;
    void* symbol = library ? reinterpret_cast<void*>(library->resolve("vx_create")) : nullptr;
    Dl_info where;
    if (!symbol || ::fstat(fd, &st) != 0 || !::dladdr(symbol, &where) || !where.dli_fbase)
        return true; // nothing to compare: the binding says what is missing
    // The mapping that holds the image's start names its file's device and inode.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const quintptr base = quintptr(where.dli_fbase);
    for (;;) {
        const QByteArray line = maps.readLine();
        if (line.isEmpty())
            break;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5)
            continue;
        const QList<QByteArray> range = f.at(0).split('-');
        if (range.size() != 2)
            continue;
        const quintptr from = range.at(0).toULongLong(nullptr, 16);
        const quintptr to = range.at(1).toULongLong(nullptr, 16);
        if (base < from || base >= to)
            continue;
        const QList<QByteArray> dev = f.at(3).split(':');
        if (dev.size() != 2)
            return true;
        const dev_t device = makedev(dev.at(0).toUInt(nullptr, 16), dev.at(1).toUInt(nullptr, 16));
        return device == st.st_dev && f.at(4).toULongLong() == quint64(st.st_ino);
    }
    return true;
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
    // Read once it is whole, at a later scan.
    if (!openForWriting(fd) && !info.isSameFile(fd)) {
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

QString PluginFileCheck::readAgain(PluginInfo& info, bool* busy)
{
    if (busy)
        *busy = false;
    const int fd = ::open(QFile::encodeName(info.fileInfo().filePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("failed to open %1: %2")
            .arg(info.fileInfo().fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    if (openForWriting(fd)) {
        ::close(fd);
        if (busy)
            *busy = true;
        return QStringLiteral("%1 is being written: try again once it is complete").arg(info.fileInfo().fileName());
    }
    PluginInfo fresh;
    const QString error = readChecked(fresh, fd, info.fileInfo());
    ::close(fd);
    if (fresh.xmlOffset() >= 0)
        info = fresh;
    return error;
}

bool PluginFileCheck::isBeingWritten(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool writing = openForWriting(fd);
    ::close(fd);
    return writing;
}
