/*
 * Reads evdev and hidraw nodes on one thread and passes the input to the devices that share the
 * node's path. scan() turns what the backend lists into devices; monitoring one makes syncNodes()
 * open its node, raise the generation and write to the eventfd. That brings run() out of poll to
 * rebuild its descriptor set, after which readNode() serves the nodes that have data. The mutex
 * guards devices and nodes but is not held during poll, so the generation tells run() whether the
 * set it waited on still matches nodes_.
 */
#include "RawInputEngineLinux.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QVector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "AppRawInput.h"
#include "EvdevTranslator.h"
#include "EventRawInputRefresh.h"
#include "HidDescriptor.h"
#include "RawInputBackend.h"
#include "RawInputDeviceLinux.h"

#include <vector>

RawInputEngineLinux::RawInputEngineLinux(AppRawInput* owner_, RawInputBackend* backend)
    : RawInputEngine(owner_)
    , backend_(backend ? backend : RawInputBackend::create())
{
    // Non-blocking, so that the loop in run() that drains it ends once the counter is zero.
    // Without this descriptor a waiting thread could not be told to stop, so none is started.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        qWarning() << "RawInput: can't create the engine's wake-up descriptor:" << strerror(errno);
        return;
    }
    thread_ = QThread::create([this] { run(); });
    thread_->setObjectName(QStringLiteral("RawInput"));
    thread_->start();
}

RawInputEngineLinux::~RawInputEngineLinux()
{
    // Set before wake(): the other way round, the thread could drain the eventfd, still see false
    // and go back to a poll that has no timeout.
    stop_ = true;
    if (thread_) {
        wake();
        if (!thread_->wait(kStopWaitMs)) {
            // Parked by a crash, or stuck for good: given up. What it may
            // still use (its nodes, the backend, the wake-up descriptor) is
            // left to it; the devices go with the base as always.
            qWarning() << "RawInput: the engine's thread did not end within" << kStopWaitMs << "ms: left running";
            thread_ = nullptr;
            // In reach for the process's life, so that the leak check at
            // the end does not take what the thread may still use as lost.
            static auto* leftToThreads = new std::vector<RawInputBackend*>;
            leftToThreads->push_back(backend_);
            backend_ = nullptr;
            return;
        }
        delete thread_;
        thread_ = nullptr;
    }
    QMutexLocker locker(&mutex);
    for (Node& node : nodes_)
        closeNode(node);
    nodes_.clear();
    deleteDevices();
    locker.unlock();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    delete backend_;
}

bool RawInputEngineLinux::threadRunning() const
{
    return thread_ && thread_->isRunning();
}

QList<QByteArray> RawInputEngineLinux::openNodes()
{
    QMutexLocker locker(&mutex);
    QList<QByteArray> paths;
    for (const Node& node : qAsConst(nodes_))
        paths.append(node.path);
    return paths;
}

void RawInputEngineLinux::clear()
{
    QMutexLocker locker(&mutex);
    // With no devices left no path is wanted, so syncNodes() closes every node and wakes the
    // thread.
    deleteDevices();
    syncNodes();
}

void RawInputEngineLinux::scan()
{
    // Enumerated before the lock is taken, so the thread can go on delivering input meanwhile.
    // Devices are only appended: without a clear() first, those still present would be listed
    // twice.
    const QList<RawInputDeviceInfo> infos = backend_->enumerate();
    QMutexLocker locker(&mutex);
    int added = 0;
    for (const RawInputDeviceInfo& info : infos) {
        if (info.node == RawInputDeviceInfo::Evdev) {
            devices.append(new RawInputDeviceLinux(this, info, HidDescriptor(), -1));
            ++added;
            continue;
        }
        HidDescriptor descriptor;
        QString error;
        // A descriptor that fails part way still gives devices for the collections read before the
        // error; only one that yields none becomes a single device with collection -1.
        if (!descriptor.parse(info.descriptor, &error) && descriptor.collections.isEmpty()) {
            qWarning() << "RawInput: the report descriptor of" << info.path << "can't be read:" << error;
            devices.append(new RawInputDeviceLinux(this, info, descriptor, -1));
            ++added;
            continue;
        }
        for (int c = 0; c < descriptor.collections.size(); ++c) {
            const HidDescriptor::Collection& col = descriptor.collections.at(c);
            // Keyboards and mice come through evdev.
            if (col.usagePage == 1 && (col.usage == 2 || col.usage == 6 || col.usage == 7))
                continue;
            devices.append(new RawInputDeviceLinux(this, info, descriptor, c));
            ++added;
        }
    }
    emptyReason_.clear();
    if (added == 0) {
        // An empty list takes the backend's reason; otherwise nodes were listed but none became a
        // device.
        emptyReason_ = infos.isEmpty() ? backend_->emptyReason()
                                       : QCoreApplication::translate(
                                           "RawInput", "The HID device nodes found belong to keyboards and mice, "
                                                       "and no keyboard or mouse input node was listed.");
        qDebug() << "RawInput: no input devices found:" << emptyReason_;
    }
    syncNodes();
}

void RawInputEngineLinux::setMonitored(RawInputDeviceLinux* device, bool on)
{
    // Turning off one of two monitored devices on the same hidraw path leaves the node open,
    // because the other still wants it.
    QMutexLocker locker(&mutex);
    device->monitored = on;
    syncNodes();
}

// The lock must be held. A hidraw node with several top-level collections has one device for each
// one kept, so a path can give more than one. The cast relies on scan() adding only this device
// type.
QList<RawInputDeviceLinux*> RawInputEngineLinux::devicesAt(const QByteArray& path) const
{
    QList<RawInputDeviceLinux*> found;
    for (RawInputDevice* d : devices) {
        auto* dev = static_cast<RawInputDeviceLinux*>(d);
        if (dev->path() == path)
            found.append(dev);
    }
    return found;
}

// Compares the paths of the monitored devices with the open nodes, closes what is no longer
// wanted, then opens what is missing. Nodes that stay wanted keep their descriptor and translator
// state.
void RawInputEngineLinux::syncNodes()
{
    QList<QByteArray> wanted;
    QList<RawInputDeviceLinux*> owners;
    for (RawInputDevice* d : qAsConst(devices)) {
        auto* dev = static_cast<RawInputDeviceLinux*>(d);
        // One entry per path, however many devices share it; owners runs parallel to wanted and
        // keeps the first monitored device of each.
        if (dev->monitored && !wanted.contains(dev->path())) {
            wanted.append(dev->path());
            owners.append(dev);
        }
    }
    bool changed = false;
    // Backwards, so that a removal does not shift the entries still to be checked.
    for (int i = nodes_.size() - 1; i >= 0; --i) {
        if (!wanted.contains(nodes_.at(i).path)) {
            closeNode(nodes_[i]);
            nodes_.removeAt(i);
            changed = true;
        }
    }
    for (int i = 0; i < wanted.size(); ++i) {
        const QByteArray& path = wanted.at(i);
        bool open = false;
        for (const Node& node : qAsConst(nodes_))
            open = open || node.path == path;
        if (open)
            continue;
        QString error;
        const int fd = backend_->openNode(path, &error);
        const QList<RawInputDeviceLinux*> sharing = devicesAt(path);
        // A failure stops only this path. It stays wanted, so the next syncNodes() tries it again;
        // until then all devices on the path carry the error.
        if (fd < 0) {
            qDebug() << "Can't open device" << path << ":" << error;
            for (RawInputDeviceLinux* dev : sharing)
                dev->error = QStringLiteral("Can't open %1: %2").arg(QString::fromLocal8Bit(path), error);
            continue;
        }
        for (RawInputDeviceLinux* dev : sharing) {
            // Clears only the text set above for a failed open, so the prefix must stay the same
            // in both places. Other errors are kept.
            if (dev->error.startsWith(QLatin1String("Can't open ")))
                dev->error.clear();
        }
        Node node;
        node.path = path;
        node.fd = fd;
        node.hidraw = owners.at(i)->node() == RawInputDeviceInfo::Hidraw;
        if (!node.hidraw) {
            const RawInputDeviceInfo& info = owners.at(i)->info;
            node.evdev = new EvdevTranslator(info.type == RawInputDevice::Mouse, info.hiResWheel);
            // Lets the translator ask the kernel which keys are down now. The buffer needs a bit
            // for every code up to KEY_MAX: 767 / 8 + 1 = 96 bytes. The captured fd stays valid
            // because closeNode() ends the translator along with it.
            node.evdev->keyState = [fd](QByteArray* bits) {
                bits->fill('\0', KEY_MAX / 8 + 1);
                return ioctl(fd, EVIOCGKEY(bits->size()), bits->data()) >= 0;
            };
        }
        // The list entry now owns the descriptor and the translator. Node has no destructor, so
        // removing an entry without closeNode() would leak both.
        nodes_.append(node);
        changed = true;
    }
    if (changed) {
        ++generation_;
        wake();
    }
}

// The fd of -1 also marks the node as gone for the sweep at the end of run().
void RawInputEngineLinux::closeNode(Node& node)
{
    if (node.fd >= 0)
        ::close(node.fd);
    node.fd = -1;
    delete node.evdev;
    node.evdev = nullptr;
}

void RawInputEngineLinux::wake()
{
    if (wakeFd_ < 0)
        return;
    const quint64 one = 1;
    // Only an interrupted write is repeated. One refused because the counter is full needs no
    // retry, as the descriptor is readable already.
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool RawInputEngineLinux::readNode(Node& node)
{
    const QList<RawInputDeviceLinux*> targets = devicesAt(node.path);
    if (node.hidraw) {
        // One read is one report; the buffer holds the largest one.
        char buffer[HidDescriptor::MaxReportBytes];
        // At most 16 reads per call, so a busy device can't hold the lock or starve other nodes;
        // poll reports what is left at once.
        for (int round = 0; round < 16; ++round) {
            const ssize_t n = ::read(node.fd, buffer, sizeof buffer);
            // EAGAIN means drained for now and EINTR is left to the next poll; other errors, and a
            // read of 0, mean the node is gone.
            if (n < 0)
                return errno == EAGAIN || errno == EINTR;
            if (n == 0)
                return false;
            // Every collection's device gets the read and picks out its own reports.
            for (RawInputDeviceLinux* dev : targets)
                dev->processHidRead(buffer, int(n));
        }
        return true;
    }
    input_event events[64];
    QVector<RawInputRecord> records;
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(node.fd, events, sizeof events);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        records.clear();
        node.evdev->feed(events, int(n / ssize_t(sizeof(input_event))), &records);
        for (const RawInputRecord& r : qAsConst(records)) {
            for (RawInputDeviceLinux* dev : targets)
                dev->process(r);
        }
    }
    return true;
}

void RawInputEngineLinux::run()
{
    QVector<pollfd> fds;
    QVector<QByteArray> paths;
    const int hotplug = backend_->hotplugFd();
    while (!stop_) {
        fds.clear();
        paths.clear();
        fds.append(pollfd{wakeFd_, POLLIN, 0});
        // The slot is kept even without a hot-plug descriptor, so that nodes start at index 2.
        fds.append(pollfd{hotplug, POLLIN, 0}); // a negative descriptor is skipped
        int generation;
        {
            QMutexLocker locker(&mutex);
            generation = generation_;
            for (const Node& node : qAsConst(nodes_)) {
                fds.append(pollfd{node.fd, POLLIN, 0});
                paths.append(node.path);
            }
        }
        // Waits without the lock, so the GUI thread can change the nodes meanwhile.
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), -1);
        if (stop_)
            break;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            qWarning() << "RawInput: poll failed:" << strerror(errno);
            break;
        }
        if (fds.at(0).revents) {
            quint64 count;
            while (::read(wakeFd_, &count, sizeof count) > 0) {
            }
        }
        // Handled before the generation check, whose continue would otherwise skip a hot-plug
        // already reported.
        if (hotplug >= 0 && fds.at(1).revents && backend_->readHotplug() && owner)
            QCoreApplication::postEvent(owner, new EventRawInputRefresh,
                                        EventRawInputRefresh::priority());

        QMutexLocker locker(&mutex);
        // A descriptor closed during the wait may have had its number reused, so these results
        // can't be matched to nodes_.
        if (generation != generation_)
            continue; // the nodes changed while we waited: poll the new set
        bool lost = false;
        for (int i = 2; i < fds.size(); ++i) {
            const short revents = fds.at(i).revents;
            if (!revents)
                continue;
            // Same generation, same order: with three nodes, fds.at(4) belongs to nodes_[2].
            Node& node = nodes_[i - 2];
            const bool alive = (revents & POLLIN) ? readNode(node) : false;
            // A hang-up with data pending is read first; the node closes once a read fails or the
            // hang-up comes alone.
            if (!alive || (revents & (POLLERR | POLLNVAL)) || ((revents & POLLHUP) && !(revents & POLLIN))) {
                qDebug() << "RawInput: device node closed:" << node.path;
                closeNode(node);
                lost = true;
            }
        }
        // Removed only after the loop, since i - 2 must stay valid during it. No wake() is needed:
        // this thread rebuilds its set on the next pass.
        if (lost) {
            for (int i = nodes_.size() - 1; i >= 0; --i) {
                if (nodes_.at(i).fd < 0)
                    nodes_.removeAt(i);
            }
            ++generation_;
        }
    }
}
