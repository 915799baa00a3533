#pragma once

#include "VX_HidBackend.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

// Injected devices and captured writes for tests. Constructing one installs it
// as the registry's backend (known devices go offline first); destroying it
// puts the previous backend back.
class VX_HidTestBackend : public VX_HidBackend
{
public:
    VX_HidTestBackend();
    ~VX_HidTestBackend() override;

    // Adds a device and, with auto refresh on, announces it at once.
    // Returns its path ("test:N"); a path given in info is kept.
    QString addDevice(quint16 vendorId, quint16 productId, const QString& product = QString(),
                      const QString& serialNumber = QString());
    QString addDevice(VX_HidDeviceInfo info);
    // Unplugs a device; with auto refresh on it goes offline at once.
    void removeDevice(const QString& path);

    // Off: changes wait for the next refresh (the HID thread's poll).
    void setAutoRefresh(bool on);

    QList<QByteArray> writes(const QString& path) const;
    void clearWrites();
    int openHandles() const;
    void setOpenFails(bool fail);
    // On: enumerate() does not return until it is switched off again, as a
    // backend stuck in the system would. Blocked callers are counted.
    void setEnumerateHangs(bool hang);
    int hangingCalls() const;

    QVector<VX_HidDeviceInfo> enumerate() override;
    void* open(const QString& path) override;
    int write(void* handle, const unsigned char* data, int length) override;
    void close(void* handle) override;

private:
    struct Handle { QString path; };

    void changed();

    mutable QMutex mutex;
    VX_HidBackend* previous = nullptr;
    QVector<VX_HidDeviceInfo> present;
    QList<std::pair<QString, QByteArray>> written;
    QList<Handle*> handles;
    int nextPath = 1;
    bool autoRefresh = true;
    bool openFails = false;
    bool enumerateHangs = false;
    int hanging = 0;
    QWaitCondition released;
};
