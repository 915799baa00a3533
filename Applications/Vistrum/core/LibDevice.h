#ifndef LIBDEVICE_H
#define LIBDEVICE_H

#include "LibDevicePointer.h"
#include "LibObject.h"

#include <QByteArray>
#include <QImage>

// Plug-in-side half of one output device, a child of the library object on
// the library's thread: opens, feeds and closes the device through the
// record the plug-in announced, always under that record's guard.
class LibDevice : public LibObject
{
    Q_OBJECT

public:
    LibDevice(AppId id, const QByteArray& devid, QObject* library);
    ~LibDevice() override;

    // The record with its guard held, or null (nothing held) once it left.
    vx_device* lockDevice();
    vx_object_calltable* lock() override;
    void unlock() override;
    // The record's device table with the guard held; unlock() afterwards.
    virtual vx_device_calltable* lockDeviceTable();

    QString init() override;
    // Null on success (a null answer from the plug-in, a missing entry or a
    // device that left), else the plug-in's text.
    QString open();
    void render(const QImage& frame);
    bool close();

    // Host callback codes 9 and 10, on whatever thread the plug-in calls from.
    static void arrive(int id, const void* obj, vx_device* record);
    static void leave(int id, const void* obj, vx_device* record);

    // The record or one of its entries lies in a crashed plug-in image.
    static bool inCrashedImage(const vx_device& record);
    // The pointer name of a devid: Latin-1, "/" turned into "-".
    static QString pointerName(const QByteArray& devid);
    // The pointers a plug-in-side object announced.
    static LibDevicePointer::Map& pointersOf(LibObject* announcer);

    QByteArray devid;

protected:
    bool handleEvent(QEvent* event) override;

private:
    LibDevicePointer::Ref findPointer() const;
    void dropPointer();

    LibDevicePointer::Ref held_;
};

#endif // LIBDEVICE_H
