/*
 * Compares the backend's list with the known devices, updates their state and announces each
 * difference. refreshMutex serializes refreshes, backend changes and allOffline(); the inner mutex
 * guards the known list and keeps hub signals in order with subscribe(). Where both are taken,
 * refreshMutex comes first. A change goes out on the hub's signal under the inner lock, then on
 * the device's own signal after its release. Devices are added to the list but not removed, so
 * their pointers stay valid.
 */
#include "VX_HidHub.h"

#include "VX_HidDevice.h"
#include "VX_HidrawBackend.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>

#include <utility>

static VX_HidBackend* hidrawBackend()
{
    static VX_HidrawBackend backend;
    return &backend;
}

// Builds the key that recognizes a device after replugging, so the changeable path is left out.
// Ids 0x12 and 0xab34 with serial "A1" and interface 0 give "0012:ab34:A1:0"; with neither serial
// nor interface, "0012:ab34". Identical units without a serial number can share a key.
static QString identityOf(const VX_HidDeviceInfo& info)
{
    QString id = QStringLiteral("%1:%2")
                     .arg(info.vendorId, 4, 16, QLatin1Char('0'))
                     .arg(info.productId, 4, 16, QLatin1Char('0'));
    if (!info.serialNumber.isEmpty())
        id += QLatin1Char(':') + info.serialNumber;
    if (info.interfaceNumber >= 0)
        id += QLatin1Char(':') + QString::number(info.interfaceNumber);
    return id;
}

VX_HidHub::VX_HidHub()
    : current(hidrawBackend())
{
    // Queued signals and calls need the pointer type registered under this name.
    qRegisterMetaType<VX_HidDevice*>("VX_HidDevice*");
}

VX_HidHub* VX_HidHub::instance()
{
    // Never destroyed: devices may still be referenced while the process ends.
    static VX_HidHub* hub = new VX_HidHub;
    return hub;
}

VX_HidBackend* VX_HidHub::backend() const
{
    return current.load();
}

void VX_HidHub::setBackend(VX_HidBackend* backend)
{
    QMutexLocker refreshLock(&refreshMutex);
    // Done before the switch and under refreshMutex, so no refresh can bring devices back from the
    // old backend in between.
    offlineAll();
    current.store(backend ? backend : hidrawBackend());
}

void VX_HidHub::refresh()
{
    // Held during enumerate(), which may be slow; the inner mutex is not, so devices() and
    // subscribe() need not wait for it.
    QMutexLocker refreshLock(&refreshMutex);
    VX_HidBackend* backend = current.load();
    if (!backend)
        return;

    // hidapi lists a device once per top-level collection: one entry per path.
    QVector<VX_HidDeviceInfo> present;
    QHash<QString, int> byPath;
    // Const: walking the list must not detach it from the backend's, which
    // another thread may be changing meanwhile.
    const QVector<VX_HidDeviceInfo> listed = backend->enumerate();
    for (const VX_HidDeviceInfo& info : listed) {
        if (byPath.contains(info.path))
            continue;
        // The size before the append is the index this entry gets in present.
        byPath.insert(info.path, present.size());
        present.append(info);
    }

    QList<std::pair<VX_HidDevice*, bool>> changes;
    {
        QMutexLocker lock(&mutex);
        QVector<bool> matched(present.size(), false);
        for (VX_HidDevice* device : qAsConst(known)) {
            if (!device->online())
                continue;
            VX_HidDeviceInfo info = device->info();
            int i = byPath.value(info.path, -1);
            // A path can pass to another device, so the identity must match too. A device whose
            // path changed goes offline here and is found again by its key below, which announces
            // both steps.
            if (i >= 0 && identityOf(present[i]) == device->key) {
                matched[i] = true;
                device->setInfo(present[i]);
            } else {
                device->setOffline();
                changes.append({device, false});
            }
        }
        for (int i = 0; i < present.size(); ++i) {
            if (matched[i])
                continue;
            const QString key = identityOf(present[i]);
            VX_HidDevice* device = nullptr;
            // An offline object with the same key is reused, so a returning device keeps its
            // pointer and objectName().
            for (VX_HidDevice* d : qAsConst(known)) {
                if (!d->online() && d->key == key) {
                    device = d;
                    break;
                }
            }
            if (!device) {
                QString id = key;
                // Offline devices keep their names reserved. If "0012:ab34" is taken, the next
                // ones become "0012:ab34#2" and "0012:ab34#3".
                for (int n = 2;; ++n) {
                    bool taken = false;
                    for (VX_HidDevice* d : qAsConst(known))
                        taken = taken || d->objectName() == id;
                    if (!taken)
                        break;
                    id = key + QLatin1Char('#') + QString::number(n);
                }
                device = new VX_HidDevice(present[i], id, key);
                // Not bound to the HID thread, which may end before the device.
                if (QCoreApplication* app = QCoreApplication::instance())
                    device->moveToThread(app->thread());
                known.append(device);
            } else {
                device->setInfo(present[i]);
            }
            // Comes after setInfo(), so that a write allowed by it opens the current path.
            device->setOnline();
            changes.append({device, true});
        }
        // Emitted under the lock so that subscribe()'s replay cannot interleave.
        for (const auto& change : qAsConst(changes))
            emit onlineChanged(change.first, change.second);
    }
    // The inner mutex is free again, so a directly connected slot may call devices(). refreshMutex
    // is still held: such a slot must not call refresh().
    for (const auto& change : qAsConst(changes))
        emit change.first->onlineChanged(change.second);
}

void VX_HidHub::allOffline()
{
    QMutexLocker refreshLock(&refreshMutex);
    offlineAll();
}

void VX_HidHub::offlineAll()
{
    QList<VX_HidDevice*> gone;
    {
        QMutexLocker lock(&mutex);
        for (VX_HidDevice* device : qAsConst(known)) {
            if (device->online()) {
                device->setOffline();
                gone.append(device);
                emit onlineChanged(device, false);
            }
        }
    }
    for (VX_HidDevice* device : qAsConst(gone))
        emit device->onlineChanged(false);
}

bool VX_HidHub::subscribe(QObject* receiver, const char* member)
{
    if (!receiver || !member || !*member)
        return false;
    QByteArray name(member + 1);  // skip SLOT()'s code digit
    // invokeMethod() wants the bare name: "1onlineChanged(VX_HidDevice*,bool)" becomes
    // "onlineChanged".
    int paren = name.indexOf('(');
    if (paren <= 0)
        return false;
    name.truncate(paren);

    // Held across connect and replay: a change comes either before, and is part of the replay, or
    // after, and is queued behind it.
    QMutexLocker lock(&mutex);
    if (!connect(this, SIGNAL(onlineChanged(VX_HidDevice*,bool)), receiver, member, Qt::QueuedConnection))
        return false;
    for (VX_HidDevice* device : qAsConst(known)) {
        if (device->online())
            QMetaObject::invokeMethod(receiver, name.constData(), Qt::QueuedConnection,
                                      Q_ARG(VX_HidDevice*, device), Q_ARG(bool, true));
    }
    return true;
}

QList<VX_HidDevice*> VX_HidHub::devices() const
{
    QMutexLocker lock(&mutex);
    return known;
}
