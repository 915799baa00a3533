#include "RawInputTestBackend.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

RawInputTestBackend::RawInputTestBackend()
{
    hotplugFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

RawInputTestBackend::~RawInputTestBackend()
{
    for (int fd : qAsConst(writers_))
        ::close(fd);
    if (hotplugFd_ >= 0)
        ::close(hotplugFd_);
}

QList<RawInputDeviceInfo> RawInputTestBackend::enumerate()
{
    QMutexLocker locker(&lock_);
    return devices_;
}

int RawInputTestBackend::openNode(const QByteArray& path, QString* error)
{
    QMutexLocker locker(&lock_);
    if (failures_.contains(path)) {
        if (error)
            *error = failures_.value(path);
        return -1;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    if (writers_.contains(path))
        ::close(writers_.value(path));
    writers_.insert(path, pair[1]);
    ++opens_;
    return pair[0];
}

bool RawInputTestBackend::readHotplug()
{
    quint64 count = 0;
    return ::read(hotplugFd_, &count, sizeof count) == ssize_t(sizeof count) && count > 0;
}

void RawInputTestBackend::addDevice(const RawInputDeviceInfo& info)
{
    QMutexLocker locker(&lock_);
    devices_.append(info);
}

void RawInputTestBackend::removeDevice(const QByteArray& path)
{
    QMutexLocker locker(&lock_);
    for (int i = devices_.size() - 1; i >= 0; --i) {
        if (devices_.at(i).path == path)
            devices_.removeAt(i);
    }
}

void RawInputTestBackend::failOpen(const QByteArray& path, const QString& error)
{
    QMutexLocker locker(&lock_);
    failures_.insert(path, error);
}

void RawInputTestBackend::announce()
{
    const quint64 one = 1;
    while (::write(hotplugFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool RawInputTestBackend::send(const QByteArray& path, const QByteArray& bytes)
{
    QMutexLocker locker(&lock_);
    const int fd = writers_.value(path, -1);
    if (fd < 0)
        return false;
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool RawInputTestBackend::sendEvents(const QByteArray& path, const QVector<input_event>& events)
{
    return send(path, QByteArray(reinterpret_cast<const char*>(events.constData()),
                                 int(events.size() * sizeof(input_event))));
}

bool RawInputTestBackend::isOpen(const QByteArray& path)
{
    QMutexLocker locker(&lock_);
    const int fd = writers_.value(path, -1);
    if (fd < 0)
        return false;
    // The engine's end closed: the socket hangs up.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
        ::close(fd);
        writers_.remove(path);
        return false;
    }
    return true;
}

int RawInputTestBackend::openCount() const
{
    QMutexLocker locker(&lock_);
    return opens_;
}

input_event RawInputTestBackend::event(int type, int code, int value)
{
    input_event e;
    std::memset(&e, 0, sizeof e);
    e.type = quint16(type);
    e.code = quint16(code);
    e.value = value;
    return e;
}
