/*
 * Owns the device list and empties it under the lock, in clear() and again on destruction;
 * scanning adds nothing here, and the reason given for that is fixed.
 */
#include "RawInputEngine.h"

#include <QCoreApplication>

#include "RawInputDevice.h"

RawInputEngine::RawInputEngine(AppRawInput* owner_)
    : owner(owner_)
{
}

RawInputEngine::~RawInputEngine()
{
    QMutexLocker locker(&mutex);
    deleteDevices();
}

void RawInputEngine::clear()
{
    QMutexLocker locker(&mutex);
    deleteDevices();
}

void RawInputEngine::scan()
{
}

QString RawInputEngine::emptyReason() const
{
    return QCoreApplication::translate("RawInput", "This build reads no input devices.");
}

void RawInputEngine::deleteDevices()
{
    qDeleteAll(devices);
    devices.clear();
}
