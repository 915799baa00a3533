/*
 * Ties a PluginInfo to the bytes behind an open descriptor and copies those bytes to a private
 * file for loading. For a start, open() comes first: makeCopy(), uniqueSymbols() and release()
 * work on the descriptor it keeps in fd_, which the destructor closes unless release() gave it
 * away. The static functions open a path for themselves or use the caller's descriptor. Wherever
 * an info is brought up to date, it is replaced only by a fresh read that found a description
 * (xmlOffset() of 0 or more), so a failed read leaves the old one standing.
 */
#include "PluginFileCheck.h"

#include "ImageFileCheck.h"
#include "LoadedImage.h"
#include "PluginInfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>

#include <cerrno>
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read from the descriptor; a signed file is compared at once, as the
// scan compares it.
QString readChecked(PluginInfo& into, int fd, const QFileInfo& file)
{
    // The returned text is the read's alone; what check() finds stays in the info.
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
    // O_CLOEXEC keeps the descriptor from programs this process starts.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *why = QStringLiteral("its file cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // An unchanged file needs no second read: info stands and reread() stays false.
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

namespace {

constexpr char kCopyMark[] = ".vximage-";
// Counts the copies made by this process, so that no two of them share a name.
std::atomic<unsigned> g_copyNumber{0};

} // namespace

bool PluginFileCheck::makeCopy(const PluginInfo& checked, QString* path, int* fd, QString* why)
{
    if (fd_ < 0) {
        *why = QStringLiteral("its file is not open");
        return false;
    }
    // For /p/foo.so, process 4321 and its first copy, the name is /p/.foo.so.vximage-4321-1. The
    // number is raised before use, so it starts at 1; copyOwner() accepts no leading 0.
    const QFileInfo file = checked.fileInfo();
    // Hidden, and no library name: the scan never lists it.
    const QString name = QStringLiteral("%1/.%2%3%4-%5")
                             .arg(file.absolutePath(), file.fileName(), QLatin1String(kCopyMark))
                             .arg(qint64(::getpid()))
                             .arg(++g_copyNumber);
    const QByteArray encoded = QFile::encodeName(name);
    // O_EXCL makes an existing file of that name an error instead of writing into it. The
    // descriptor is opened for reading too, because the copy is read back through it below.
    const int out = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
        *why = QStringLiteral("no copy of it can be made in %1: %2")
                   .arg(file.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    bool ok = ImageFileCheck::copyBytes(fd_, out);
    // Built right after the copy, before a later call can change errno; a hash that differs
    // replaces it.
    QString reason = QStringLiteral("its copy could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (ok) {
        // What starts is what was checked, whatever was written into the
        // file since.
        PluginInfo copy;
        copy.read(out, file);
        // An empty hash is refused first, or two files without one would pass as equal.
        ok = !checked.calculatedHash().isEmpty() && copy.calculatedHash() == checked.calculatedHash();
        if (!ok)
            reason = QStringLiteral("its file changed after it was checked");
    }
    // A failed copy is closed and unlinked here, and path and fd are left untouched, so the caller
    // has nothing to clean up.
    if (!ok) {
        ::close(out);
        ::unlink(encoded.constData());
        *why = reason;
        return false;
    }
    *path = name;
    *fd = out;
    return true;
}

QSet<QByteArray> PluginFileCheck::uniqueSymbols() const
{
    return ImageFileCheck::uniqueSymbols(fd_);
}

namespace {

// .<file>.vximage-<pid>-<n>, as makeCopy names them; the process's number.
qint64 copyOwner(const QString& fileName)
{
    // .foo.so.vximage-4321-1 yields 4321; a name of another form, or with a process number of 0,
    // yields 0, which callers take as "not a copy".
    static const QRegularExpression form(QStringLiteral("^\\..+\\.vximage-([1-9][0-9]{0,9})-([1-9][0-9]{0,9})$"));
    const QRegularExpressionMatch match = form.match(fileName);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

} // namespace

bool PluginFileCheck::isCopyName(const QString& fileName)
{
    return copyOwner(fileName) > 0;
}

void PluginFileCheck::removeStaleCopies(const QString& folder)
{
    // The copies' names begin with a dot, so without QDir::Hidden they would not be listed.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does,
        // under another user. Numbers of 0 or less are sorted out first, since kill() would take
        // them for process groups.
        const qint64 pid = copyOwner(name);
        // This process's own are mapped; another process of that number
        // may still be loading one.
        if (pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno == EPERM)
            continue;
        if (QFile::remove(QDir(folder).filePath(name)))
            qDebug() << "Removed" << name << "left behind by an earlier run";
    }
}

bool PluginFileCheck::namesFile(const QString& path, int fd)
{
    // Device and inode together identify a file, so a symbolic link to it matches as well. False
    // when either call fails.
    struct stat named;
    struct stat opened;
    return ::stat(QFile::encodeName(path).constData(), &named) == 0 && ::fstat(fd, &opened) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool PluginFileCheck::isImageOf(QLibrary* library, int fd)
{
    return LoadedImage::isFileOf(library, fd);
}

int PluginFileCheck::release()
{
    // With fd_ back at -1 the destructor does not close what the caller now owns.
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
    if (!ImageFileCheck::isOpenForWriting(fd) && !info.isSameFile(fd)) {
        PluginInfo fresh;
        // The error text is dropped: a file without a description leaves info as it was and the
        // result false.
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
    // Cleared at the start, so that busy is true only when the file was found being written, not
    // after a failed open.
    if (busy)
        *busy = false;
    const int fd = ::open(QFile::encodeName(info.fileInfo().filePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("failed to open %1: %2")
            .arg(info.fileInfo().fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    if (ImageFileCheck::isOpenForWriting(fd)) {
        ::close(fd);
        if (busy)
            *busy = true;
        return QStringLiteral("%1 is being written: try again once it is complete").arg(info.fileInfo().fileName());
    }
    PluginInfo fresh;
    const QString error = readChecked(fresh, fd, info.fileInfo());
    ::close(fd);
    // The description decides, not the error: info can be replaced although an error text is
    // returned.
    if (fresh.xmlOffset() >= 0)
        info = fresh;
    return error;
}

bool PluginFileCheck::isBeingWritten(const QString& path)
{
    // A file that cannot be opened counts as not being written.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool writing = ImageFileCheck::isOpenForWriting(fd);
    ::close(fd);
    return writing;
}
