#pragma once

#include <QList>
#include <QMutex>
#include <QObject>

#include <atomic>

class VX_HidBackend;
class VX_HidDevice;

// The process-wide device registry: compares the backend's list with the
// known devices and announces who went online or offline.
class VX_HidHub : public QObject
{
    Q_OBJECT

public:
    static VX_HidHub* instance();

    // Enumerates the backend and announces the changes. Any thread.
    void refresh();
    // Every device goes offline (their handles are closed).
    void allOffline();

    VX_HidBackend* backend() const;
    // Every device goes offline first; null restores the hidraw backend.
    void setBackend(VX_HidBackend* backend);

    bool subscribe(QObject* receiver, const char* member);
    QList<VX_HidDevice*> devices() const;

signals:
    void onlineChanged(VX_HidDevice* device, bool online);

private:
    VX_HidHub();
    void offlineAll();  // caller holds refreshMutex

    QMutex refreshMutex;   // one refresh or backend change at a time
    mutable QMutex mutex;  // known devices, hub signal and subscriptions
    QList<VX_HidDevice*> known;
    std::atomic<VX_HidBackend*> current;
};
