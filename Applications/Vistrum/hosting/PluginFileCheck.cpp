#include "PluginFileCheck.h"

#include "PluginInfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <QLibrary>
#include <QList>

#include <atomic>

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <elf.h>
#include <csignal>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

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

namespace {

constexpr char kCopyMark[] = ".vximage-";
std::atomic<unsigned> g_copyNumber{0};

bool copyBytes(int from, int to)
{
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        at += n;
    }
}

} // namespace

bool PluginFileCheck::makeCopy(const PluginInfo& checked, QString* path, int* fd, QString* why)
{
    if (fd_ < 0) {
        *why = QStringLiteral("its file is not open");
        return false;
    }
    const QFileInfo file = checked.fileInfo();
    // Hidden, and no library name: the scan never lists it.
    const QString name = QStringLiteral("%1/.%2%3%4-%5")
                             .arg(file.absolutePath(), file.fileName(), QLatin1String(kCopyMark))
                             .arg(qint64(::getpid()))
                             .arg(++g_copyNumber);
    const QByteArray encoded = QFile::encodeName(name);
    const int out = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
        *why = QStringLiteral("no copy of it can be made in %1: %2")
                   .arg(file.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    bool ok = copyBytes(fd_, out);
    QString reason = QStringLiteral("its copy could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (ok) {
        // What starts is what was checked, whatever was written into the
        // file since.
        PluginInfo copy;
        copy.read(out, file);
        ok = !checked.calculatedHash().isEmpty() && copy.calculatedHash() == checked.calculatedHash();
        if (!ok)
            reason = QStringLiteral("its file changed after it was checked");
    }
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
    QSet<QByteArray> names;
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < off_t(sizeof(Elf64_Ehdr)))
        return names;
    const quint64 size = quint64(st.st_size);
    auto readAt = [this, size](quint64 at, void* to, quint64 n) {
        return at <= size && n <= size - at && ::pread(fd_, to, size_t(n), off_t(at)) == ssize_t(n);
    };
    Elf64_Ehdr eh;
    if (!readAt(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64
        || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096)
        return names;
    QVector<Elf64_Shdr> sections(eh.e_shnum);
    if (!readAt(eh.e_shoff, sections.data(), quint64(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return names;
    for (const Elf64_Shdr& sh : qAsConst(sections)) {
        if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= eh.e_shnum
            || sh.sh_size > (64u << 20))
            continue;
        const Elf64_Shdr& strings = sections.at(int(sh.sh_link));
        if (strings.sh_size > (64u << 20))
            continue;
        QVector<Elf64_Sym> symbols(int(sh.sh_size / sizeof(Elf64_Sym)));
        QByteArray text(int(strings.sh_size), '\0');
        if (!readAt(sh.sh_offset, symbols.data(), quint64(symbols.size()) * sizeof(Elf64_Sym))
            || !readAt(strings.sh_offset, text.data(), quint64(text.size())))
            continue;
        for (const Elf64_Sym& sym : qAsConst(symbols)) {
            if (ELF64_ST_BIND(sym.st_info) != STB_GNU_UNIQUE || sym.st_shndx == SHN_UNDEF || sym.st_name >= quint64(text.size()))
                continue;
            names.insert(QByteArray(text.constData() + sym.st_name));
        }
    }
    return names;
}

bool PluginFileCheck::isCopyName(const QString& fileName)
{
    return fileName.startsWith(QLatin1Char('.')) && fileName.contains(QLatin1String(kCopyMark));
}

void PluginFileCheck::removeStaleCopies(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isCopyName(name))
            continue;
        bool ok = false;
        const qint64 pid = name.section(QLatin1String(kCopyMark), -1).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        // A process of that number that is not this one may still be loading it.
        if (ok && pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            continue;
        if (QFile::remove(QDir(folder).filePath(name)))
            qDebug() << "Removed" << name << "left behind by an earlier run";
    }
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
