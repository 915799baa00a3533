/*
 * Shows the engine's raw input devices as a one-column list with check boxes and passes their
 * input on. Other threads hand events to postToInstance(); event() receives them in the model's
 * own thread, where input goes out as a signal and then to the route, while a notice of changed
 * devices leads to a delayed rescan. The single instance is created and destroyed by static calls,
 * and a mutex keeps it alive while an event is being posted.
 */
#include "AppRawInput.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include "EventRawInput.h"
#include "EventRawInputRefresh.h"
#include "RawInputEngineLinux.h"
#include "vx_api5plugin.h"

namespace {

QAtomicPointer<AppRawInput> current;
// Held while posting from other threads, so the model is not deleted meanwhile.
QMutex g_postMutex;
// Read without a lock in the model's thread; may be null.
AppRawInput::Route g_route = nullptr;
// Device-change notices of one burst wait this long and cost one rescan.
constexpr int RefreshDelay = 500;

} // namespace

void AppRawInput::createInstance()
{
    if (current.loadAcquire())
        return;
    auto* model = new AppRawInput;
    QMutexLocker locker(&g_postMutex);
    current.storeRelease(model);
}

void AppRawInput::destroyInstance()
{
    AppRawInput* model = nullptr;
    {
        QMutexLocker locker(&g_postMutex);
        // Once this is done under the lock, no post is under way and no new one finds the model.
        // The delete comes after the lock is released: a thread that the destructor waits for
        // could itself be waiting here to post.
        model = current.fetchAndStoreOrdered(nullptr);
    }
    delete model;
}

// Takes over the event either way: Qt deletes it after delivery, or it is deleted here when there
// is no model. The caller must not use it afterwards.
bool AppRawInput::postToInstance(EventRawInput* event)
{
    QMutexLocker locker(&g_postMutex);
    if (AppRawInput* model = current.loadAcquire()) {
        QCoreApplication::postEvent(model, event, EventRawInput::priority());
        return true;
    }
    delete event;
    return false;
}

void AppRawInput::setRoute(Route route)
{
    g_route = route;
}

AppRawInput* AppRawInput::instance()
{
    return current.loadAcquire();
}

AppRawInput::AppRawInput(QObject* parent)
    : QAbstractListModel(parent)
    , engine_(new RawInputEngineLinux(this))
{
}

AppRawInput::~AppRawInput()
{
    // The engine's thread ends before this object stops being one.
    delete engine_;
    engine_ = nullptr;
}

QString AppRawInput::emptyReason() const
{
    return engine_ ? engine_->emptyReason() : QString();
}

void AppRawInput::clear()
{
    if (engine_)
        engine_->clear();
}

int AppRawInput::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no rows.
    if (parent.isValid() || !engine_)
        return 0;
    return engine_->devices.size();
}

int AppRawInput::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant AppRawInput::data(const QModelIndex& index, int role) const
{
    if (!engine_ || !index.isValid() || index.column() != 0)
        return QVariant();
    QMutexLocker locker(&engine_->mutex);
    if (index.row() >= engine_->devices.size())
        return QVariant();
    const RawInputDevice* d = engine_->devices.at(index.row());
    if (role == Qt::DisplayRole)
        return d->name;
    if (role == Qt::CheckStateRole)
        return d->monitored ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

// The value passed in is not looked at: each accepted call flips the device's state. If
// setMonitored() refuses, nothing is signalled.
bool AppRawInput::setData(const QModelIndex& index, const QVariant&, int role)
{
    if (!engine_ || !index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    if (index.row() >= engine_->devices.size())
        return false;
    RawInputDevice* d = engine_->devices.at(index.row());
    if (!d->setMonitored(!d->monitored))
        return false;
    // An empty list of roles tells the views that any role may have changed.
    emit dataChanged(index, index, {});
    return true;
}

QVariant AppRawInput::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Name");
    return QVariant();
}

Qt::ItemFlags AppRawInput::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

QStringList AppRawInput::monitoredDevices() const
{
    QStringList list;
    if (!engine_)
        return list;
    QMutexLocker locker(&engine_->mutex);
    for (const RawInputDevice* d : qAsConst(engine_->devices)) {
        if (d->monitored)
            list.append(d->devidText());
    }
    return list;
}

// Devices missing from the list are switched off, so this sets the whole choice and doesn't add to
// it. The texts must be those of monitoredDevices(), in the same case.
void AppRawInput::setMonitoredDevices(const QStringList& list)
{
    if (!engine_)
        return;
    const QList<RawInputDevice*> devices = engine_->devices;
    for (RawInputDevice* d : devices)
        d->setMonitored(list.contains(d->devidText(), Qt::CaseSensitive));
}

// Returns a copy, which stays usable after the lock is released and the engine drops the device.
RawInputDevice AppRawInput::deviceAt(int row) const
{
    if (!engine_ || row < 0)
        return RawInputDevice();
    // The engine's thread writes a device's error while it reads its reports.
    QMutexLocker locker(&engine_->mutex);
    if (row >= engine_->devices.size())
        return RawInputDevice();
    return RawInputDevice(*engine_->devices.at(row));
}

RawInputDevice AppRawInput::device(const QByteArray& devid) const
{
    if (engine_) {
        QMutexLocker locker(&engine_->mutex);
        for (const RawInputDevice* d : qAsConst(engine_->devices)) {
            if (d->devid == devid)
                return RawInputDevice(*d);
        }
    }
    // An unknown device still gets a name to show, made from its id.
    RawInputDevice unknown;
    unknown.devid = devid;
    unknown.name = RawInputDevice::devidText(devid);
    return unknown;
}

// Falls back to the control text that came with the input when the device is no longer listed.
QString AppRawInput::controlName(const QByteArray& devid, const QString& control, int item, int val, int flags) const
{
    if (engine_) {
        QMutexLocker locker(&engine_->mutex);
        for (const RawInputDevice* d : qAsConst(engine_->devices)) {
            if (d->devid == devid)
                return d->controlName(item, val, flags);
        }
    }
    return control;
}

QString AppRawInput::describeInput(const QByteArray& devid, const QString& control, int item, int val,
                                   int flags) const
{
    if (item == 0 && flags == 0)
        return QString();
    QString state;
    if (flags & VX_RAWINPUT_BUTTON)
        state = (flags & VX_RAWINPUT_DOWN) ? tr("pressed") : tr("released");
    else
        state = (flags & VX_RAWINPUT_UP) ? tr("negative") : tr("positive");
    // controlName() and device() each lock the engine's mutex themselves, so it must not be held
    // here.
    return tr("%1 %2 @ %3").arg(controlName(devid, control, item, val, flags), state, device(devid).name);
}

void AppRawInput::dispatchRawInput(EventRawInput* e)
{
    // Signal first, then the route. Qt deletes the event after delivery, so the route must not
    // keep the pointer.
    emit rawInput(e->devid, e->control, e->item, e->val, e->flags);
    if (g_route)
        g_route(e);
}

void AppRawInput::refresh()
{
    // From here on a new notice starts a new wait.
    refreshPending_ = false;
    if (!engine_)
        return;
    beginResetModel();
    // Read before clear() empties the list; the scan then makes the list anew, and the choice is
    // put back by device id.
    const QStringList keep = monitoredDevices();
    engine_->clear();
    engine_->scan();
    setMonitoredDevices(keep);
    endResetModel();
}

bool AppRawInput::event(QEvent* e)
{
    if (e->type() == EventRawInput::type()) {
        dispatchRawInput(static_cast<EventRawInput*>(e));
        return true;
    }
    if (e->type() == EventRawInputRefresh::type()) {
        // Notices at 0, 100 and 400 ms cost one rescan at 500 ms, as later ones don't extend the
        // wait. One at 600 ms leads to another at 1100 ms.
        if (refreshPending_)
            return true;
        refreshPending_ = true;
        QTimer::singleShot(RefreshDelay, this, &AppRawInput::refresh);
        return true;
    }
    return QAbstractListModel::event(e);
}
