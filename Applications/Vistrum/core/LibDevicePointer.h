#ifndef LIBDEVICEPOINTER_H
#define LIBDEVICEPOINTER_H

#include <QHash>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include <atomic>

#include "vx_api5plugin.h"

// The host's guarded hold on one device record a plug-in announced. Every
// use of the record happens between lock() and unlock(); once the plug-in
// has withdrawn the device (clear()), lock() gives null.
//
// Pointers are kept in the announcing LibObject's Map, not as Qt children:
// announcements and withdrawals come from any thread.
class LibDevicePointer
{
public:
    using Ref = QSharedPointer<LibDevicePointer>;

    // The pointers one plug-in-side object announced, by name; any thread.
    class Map
    {
    public:
        Map() = default;
        Map(const Map&) = delete;
        Map& operator=(const Map&) = delete;

        // A new pointer for the record, or null when the name is taken.
        Ref add(vx_device* record, const QString& name);
        Ref find(const QString& name) const;
        // Takes the pointer out of the map (it lives on while referenced).
        Ref take(const QString& name);
        int count() const;

    private:
        mutable QMutex mutex;
        QHash<QString, Ref> pointers;
    };

    LibDevicePointer(vx_device* record, const QString& name);
    ~LibDevicePointer();
    LibDevicePointer(const LibDevicePointer&) = delete;
    LibDevicePointer& operator=(const LibDevicePointer&) = delete;

    // The record with the lock held, or null (nothing held) once it left.
    // A nested lock on the thread that already holds it also gives null.
    vx_device* lock();
    void unlock();
    // Forgets the record. From another thread it waits for a device call in
    // progress to end; from inside that call (the same thread) it does not
    // wait, and the caller no longer touches the record once the call returns.
    void clear();
    bool hasRecord() const;
    QString name() const { return name_; }

private:
    QMutex mutex_;
    std::atomic<vx_device*> record_;
    std::atomic<Qt::HANDLE> holder_{nullptr};
    const QString name_;
};

#endif // LIBDEVICEPOINTER_H
