#include "KernelFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// <linux/magic.h>
const long ProcSuperMagic = 0x9fa0;
const long SysfsMagic = 0x62656572;

// No kernel counter file is this large.
const int MaxSize = 64 << 20;

// Out of line: GCC cannot see that the buffer was resized to size first and
// warns of the shared empty array behind a QByteArray.
__attribute__((noinline)) ssize_t preadFromStart(int fd, char* data, int size)
{
    return ::pread(fd, data, size_t(size), 0);
}

} // namespace

KernelFile::KernelFile(const QString& path)
    : path_(path.toLocal8Bit())
{
}

KernelFile::~KernelFile()
{
    close();
}

KernelFile::KernelFile(KernelFile&& other) noexcept
    : path_(std::move(other.path_))
    , number_(std::move(other.number_))
    , fd_(other.fd_)
    , keep_(other.keep_)
    , mayKeep_(other.mayKeep_)
{
    other.fd_ = -1;
}

KernelFile& KernelFile::operator=(KernelFile&& other) noexcept
{
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        number_ = std::move(other.number_);
        fd_ = other.fd_;
        keep_ = other.keep_;
        mayKeep_ = other.mayKeep_;
        other.fd_ = -1;
    }
    return *this;
}

bool KernelFile::open()
{
    if (path_.isEmpty())
        return false;
    fd_ = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    struct statfs fs;
    keep_ = mayKeep_ && ::fstatfs(fd_, &fs) == 0 && (long(fs.f_type) == ProcSuperMagic || long(fs.f_type) == SysfsMagic);
    return true;
}

void KernelFile::setKeepOpen(bool keep)
{
    mayKeep_ = keep;
    if (!keep)
        close();
}

void KernelFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool KernelFile::readFromStart(QByteArray& buffer)
{
    // The kernel hands over as much of the text as fits in one read; a
    // buffer it fills completely may have been too small.
    int size = qMax(4096, buffer.capacity());
    for (;;) {
        buffer.resize(size);
        const ssize_t got = preadFromStart(fd_, buffer.data(), size);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            buffer.resize(0);
            return false;
        }
        if (got < size) {
            buffer.resize(int(got));
            return true;
        }
        if (size >= MaxSize) {
            buffer.resize(0);
            return false;
        }
        size = qMin(MaxSize, size * 2);
    }
}

bool KernelFile::read(QByteArray& buffer)
{
    const bool wasOpen = fd_ >= 0;
    if (!wasOpen && !open()) {
        buffer.resize(0);
        return false;
    }
    bool ok = readFromStart(buffer);
    // A sysfs file whose object went away answers with an error; the same
    // name may stand for a new object by now.
    if (!ok && wasOpen) {
        close();
        ok = open() && readFromStart(buffer);
    }
    if (!ok || !keep_)
        close();
    return ok;
}

bool KernelFile::readNumber(qint64* value)
{
    if (!read(number_))
        return false;
    const char* p = number_.constData();
    const char* end = p + number_.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f'))
        ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'
                       || end[-1] == '\v' || end[-1] == '\f'))
        --end;
    const bool hex = end - p >= 2 && p[0] == '0' && p[1] == 'x';
    if (hex)
        p += 2;
    bool ok = false;
    const qint64 v = QByteArray::fromRawData(p, int(end - p)).toLongLong(&ok, hex ? 16 : 10);
    if (ok && value)
        *value = v;
    return ok;
}
