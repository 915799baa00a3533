#include "SystemFiles.h"

#include <QDateTime>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

SystemFiles::SystemFiles(const QString& root, Clock clock)
    : root_(root)
    , clock_(std::move(clock))
{
    while (root_.size() > 1 && root_.endsWith(QLatin1Char('/')))
        root_.chop(1);
    if (root_ == QLatin1String("/"))
        root_.clear();
}

QString SystemFiles::path(const QString& absolute) const
{
    return root_ + absolute;
}

bool SystemFiles::read(const QString& absolute, QByteArray& buffer) const
{
    // /proc files report a size of 0, so read until the end.
    const QByteArray name = path(absolute).toLocal8Bit();
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (buffer.capacity() < 4096)
        buffer.reserve(4096);
    int used = 0;
    bool ok = true;
    for (;;) {
        if (buffer.size() < used + 1024)
            buffer.resize(qMax(used + 1024, buffer.capacity()));
        const ssize_t got = ::read(fd, buffer.data() + used, size_t(buffer.size() - used));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        used += int(got);
        if (used > (64 << 20)) { // no kernel counter file is this large
            ok = false;
            break;
        }
    }
    ::close(fd);
    buffer.resize(ok ? used : 0);
    return ok;
}

bool SystemFiles::readNumber(const QString& absolute, qint64* value) const
{
    QByteArray buffer;
    if (!read(absolute, buffer))
        return false;
    bool ok = false;
    const QByteArray text = buffer.trimmed();
    const qint64 v = text.startsWith("0x") ? text.mid(2).toLongLong(&ok, 16) : text.toLongLong(&ok, 10);
    if (ok && value)
        *value = v;
    return ok;
}

qint64 SystemFiles::now() const
{
    // Straight from the clock: a local date-time would look up the time zone twice.
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}
