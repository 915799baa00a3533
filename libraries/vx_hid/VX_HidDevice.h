#pragma once

#include "VX_HidDeviceInfo.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>

#include <atomic>

class VX_HidBackend;

// One HID device as the registry knows it. The object outlives the device's
// presence: it goes offline when the device leaves and comes back online (the
// same object, the same objectName) when it returns, so pointers handed to
// subscribers never dangle. objectName() is the device's stable id.
class VX_HidDevice : public QObject
{
    Q_OBJECT

public:
    ~VX_HidDevice() override;

    quint16 vendorId() const;
    quint16 productId() const;
    QString productName() const;
    QString manufacturer() const;
    QString serialNumber() const;
    QString path() const;
    int interfaceNumber() const;
    quint16 usagePage() const;
    quint16 usage() const;
    VX_HidDeviceInfo info() const;

    bool online() const;

    // Writes one output report whose first byte is the report id. The device
    // is opened on the first write; returns the bytes written or -1.
    int write(const unsigned char* data, int length);
    int write(const QByteArray& report);

    // Connects receiver's slot onlineChanged(VX_HidDevice*, bool) (member as
    // given by SLOT()) to every device going online or offline, always queued.
    // Devices already online are announced to it first, also queued.
    static bool subscribe(QObject* receiver, const char* member);

    // Every device seen so far, online or not.
    static QList<VX_HidDevice*> devices();

signals:
    void onlineChanged(bool online);

private:
    friend class VX_HidHub;
    VX_HidDevice(const VX_HidDeviceInfo& info, const QString& id, const QString& key);

    void setInfo(const VX_HidDeviceInfo& info);
    void setOnline();
    void setOffline();
    void closeHandleLocked();

    mutable QMutex mutex;  // guards info and the open handle
    VX_HidDeviceInfo deviceInfo;
    QString key;           // identity across unplugging: ids without the "#n" suffix
    std::atomic<bool> isOnline{false};
    void* handle = nullptr;
    VX_HidBackend* handleOwner = nullptr;
    bool openWarned = false;
    bool writeWarned = false;
};
