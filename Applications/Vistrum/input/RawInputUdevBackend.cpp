#include "RawInputUdevBackend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <libudev.h>
#include <linux/input.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QByteArray attribute(udev_device* dev, const char* name)
{
    const char* value = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
    return value ? QByteArray(value).trimmed() : QByteArray();
}

QByteArray property(udev_device* dev, const char* name)
{
    const char* value = dev ? udev_device_get_property_value(dev, name) : nullptr;
    return value ? QByteArray(value) : QByteArray();
}

int hexNumber(const QByteArray& text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    return ok ? int(v & 0xFFFF) : 0;
}

} // namespace

RawInputUdevBackend::RawInputUdevBackend()
{
    enumerator_ = udev_new();
    if (!enumerator_)
        qWarning() << "RawInput: libudev can't be used; no input devices are listed";

    // Without a udev daemon its monitor hears nothing: watch /dev instead.
    if (QFileInfo::exists(QStringLiteral("/run/udev/control"))) {
        monitorContext_ = udev_new();
        monitor_ = monitorContext_ ? udev_monitor_new_from_netlink(monitorContext_, "udev") : nullptr;
        if (monitor_) {
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr);
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
            if (udev_monitor_enable_receiving(monitor_) == 0) {
                hotplugFd_ = udev_monitor_get_fd(monitor_);
                const int flags = fcntl(hotplugFd_, F_GETFL);
                fcntl(hotplugFd_, F_SETFL, flags | O_NONBLOCK);
            } else {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
        }
    }
    if (hotplugFd_ < 0) {
        inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd_ >= 0) {
            devWatch_ = inotify_add_watch(inotifyFd_, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB);
            watchInputFolder();
            hotplugFd_ = inotifyFd_;
        } else {
            qDebug() << "RawInput: no hot-plug notices:" << strerror(errno);
        }
    }
}

RawInputUdevBackend::~RawInputUdevBackend()
{
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (monitorContext_)
        udev_unref(monitorContext_);
    if (enumerator_)
        udev_unref(enumerator_);
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
}

void RawInputUdevBackend::watchInputFolder()
{
    if (inotifyFd_ >= 0 && inputWatch_ < 0)
        inputWatch_ = inotify_add_watch(inotifyFd_, "/dev/input", IN_CREATE | IN_DELETE | IN_ATTRIB);
}

bool RawInputUdevBackend::readHotplug()
{
    bool changed = false;
    if (monitor_) {
        while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
            const char* node = udev_device_get_devnode(dev);
            if (node && (qstrncmp(node, "/dev/input/event", 16) == 0 || qstrncmp(node, "/dev/hidraw", 11) == 0))
                changed = true;
            udev_device_unref(dev);
        }
        return changed;
    }
    if (inotifyFd_ < 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t pos = 0; pos + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
            const QByteArray name = e->len ? QByteArray(e->name) : QByteArray();
            if (e->wd == inputWatch_ && name.startsWith("event"))
                changed = true;
            if (e->wd == devWatch_ && name.startsWith("hidraw"))
                changed = true;
            if (e->wd == devWatch_ && name == "input") {
                if (e->mask & IN_CREATE) {
                    watchInputFolder();
                } else if (e->mask & IN_DELETE) {
                    inputWatch_ = -1;
                }
                changed = true;
            }
            if (e->mask & IN_IGNORED && e->wd == inputWatch_)
                inputWatch_ = -1;
            pos += ssize_t(sizeof(inotify_event)) + e->len;
        }
    }
    return changed;
}

QVector<quint64> RawInputUdevBackend::parseBitmap(const QByteArray& text)
{
    QVector<quint64> words;
    const QList<QByteArray> parts = text.simplified().split(' ');
    for (int i = parts.size() - 1; i >= 0; --i) {
        if (parts.at(i).isEmpty())
            continue;
        bool ok = false;
        const quint64 w = parts.at(i).toULongLong(&ok, 16);
        words.append(ok ? w : 0);
        if (words.size() >= 64)
            break;
    }
    return words;
}

bool RawInputUdevBackend::testBit(const QVector<quint64>& bits, int bit)
{
    if (bit < 0 || bit / 64 >= bits.size())
        return false;
    return (bits.at(bit / 64) >> (bit % 64)) & 1;
}

bool RawInputUdevBackend::parseHidId(const QByteArray& text, int* bus, int* vendor, int* product)
{
    const QList<QByteArray> parts = text.trimmed().split(':');
    if (parts.size() != 3)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const uint b = parts.at(0).toUInt(&ok1, 16);
    const uint v = parts.at(1).toUInt(&ok2, 16);
    const uint p = parts.at(2).toUInt(&ok3, 16);
    if (!ok1 || !ok2 || !ok3)
        return false;
    *bus = int(b & 0xFFFF);
    *vendor = int(v & 0xFFFF);
    *product = int(p & 0xFFFF);
    return true;
}

QString RawInputUdevBackend::databaseName(udev_device* dev)
{
    for (udev_device* d = dev; d; d = udev_device_get_parent(d)) {
        const QByteArray model = property(d, "ID_MODEL_FROM_DATABASE");
        if (model.isEmpty())
            continue;
        const QByteArray vendor = property(d, "ID_VENDOR_FROM_DATABASE");
        return QString::fromUtf8(vendor.isEmpty() ? model : vendor + ' ' + model);
    }
    return QString();
}

QList<RawInputDeviceInfo> RawInputUdevBackend::enumerate()
{
    QList<RawInputDeviceInfo> out;
    eventNodes_ = 0;
    hidrawNodes_ = 0;
    if (!enumerator_)
        return out;
    enumerateEvdev(&out);
    enumerateHidraw(&out);
    return out;
}

void RawInputUdevBackend::enumerateEvdev(QList<RawInputDeviceInfo>* out)
{
    udev_enumerate* e = udev_enumerate_new(enumerator_);
    if (!e)
        return;
    udev_enumerate_add_match_subsystem(e, "input");
    udev_enumerate_add_match_sysname(e, "event*");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
    {
        udev_device* dev = udev_device_new_from_syspath(enumerator_, udev_list_entry_get_name(entry));
        if (!dev)
            continue;
        const char* node = udev_device_get_devnode(dev);
        if (node)
            ++eventNodes_;
        udev_device* input = udev_device_get_parent_with_subsystem_devtype(dev, "input", nullptr);
        if (!node || !input) {
            udev_device_unref(dev);
            continue;
        }
        // The bits EVIOCGBIT gives, read from sysfs so that nothing is opened.
        const QVector<quint64> key = parseBitmap(attribute(input, "capabilities/key"));
        const QVector<quint64> rel = parseBitmap(attribute(input, "capabilities/rel"));
        bool keyboard = true;
        for (int k = 1; k <= 31 && keyboard; ++k)
            keyboard = testBit(key, k);
        const bool mouse = testBit(rel, REL_X) && testBit(rel, REL_Y) && testBit(key, BTN_LEFT);
        if (keyboard || mouse) {
            RawInputDeviceInfo info;
            info.node = RawInputDeviceInfo::Evdev;
            info.path = node;
            info.type = keyboard ? 0 : 1;
            if (hexNumber(attribute(input, "id/bustype")) == BUS_USB) {
                info.vendorId = hexNumber(attribute(input, "id/vendor"));
                info.productId = hexNumber(attribute(input, "id/product"));
            }
            info.name = databaseName(dev);
            if (info.name.isEmpty())
                info.name = QString::fromUtf8(attribute(input, "name"));
            int count = 0;
            if (keyboard) {
                for (int k = 1; k < BTN_MISC; ++k)
                    count += testBit(key, k);
            } else {
                for (int k = BTN_MOUSE; k < BTN_JOYSTICK; ++k)
                    count += testBit(key, k);
            }
            info.keys = count;
            info.hiResWheel = testBit(rel, 0x0b);
            out->append(info);
        }
        udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
}

void RawInputUdevBackend::enumerateHidraw(QList<RawInputDeviceInfo>* out)
{
    udev_enumerate* e = udev_enumerate_new(enumerator_);
    if (!e)
        return;
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
    {
        udev_device* dev = udev_device_new_from_syspath(enumerator_, udev_list_entry_get_name(entry));
        if (!dev)
            continue;
        const char* node = udev_device_get_devnode(dev);
        if (node)
            ++hidrawNodes_;
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
        if (!node || !hid) {
            udev_device_unref(dev);
            continue;
        }
        RawInputDeviceInfo info;
        info.node = RawInputDeviceInfo::Hidraw;
        info.path = node;
        int bus = 0;
        parseHidId(property(hid, "HID_ID"), &bus, &info.vendorId, &info.productId);
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device"))
            info.version = hexNumber(attribute(usb, "bcdDevice"));
        info.name = databaseName(dev);
        if (info.name.isEmpty())
            info.name = QString::fromUtf8(property(hid, "HID_NAME"));
        QFile descriptor(QString::fromUtf8(udev_device_get_syspath(hid)) + QStringLiteral("/report_descriptor"));
        if (descriptor.open(QIODevice::ReadOnly))
            info.descriptor = descriptor.read(65536);
        out->append(info);
        udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
}

QString RawInputUdevBackend::emptyReason() const
{
    if (!enumerator_)
        return QCoreApplication::translate("RawInput", "libudev can't be used, so no device can be listed.");
    if (eventNodes_ == 0 && hidrawNodes_ == 0)
        return QCoreApplication::translate("RawInput",
                                           "The system has no input device nodes (/dev/input/event*, /dev/hidraw*).");
    if (hidrawNodes_ == 0)
        return QCoreApplication::translate("RawInput", "None of the %1 input device nodes is a keyboard or a mouse, "
                                                       "and there is no HID device node.")
            .arg(eventNodes_);
    return QCoreApplication::translate("RawInput", "Of the %1 input and %2 HID device nodes, none is a keyboard, "
                                                   "a mouse or another HID device.")
        .arg(eventNodes_)
        .arg(hidrawNodes_);
}

int RawInputUdevBackend::openNode(const QByteArray& path, QString* error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && error)
        *error = QString::fromLocal8Bit(strerror(errno));
    return fd;
}
