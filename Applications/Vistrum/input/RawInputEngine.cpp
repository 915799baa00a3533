#include "RawInputEngine.h"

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

void RawInputEngine::deleteDevices()
{
    qDeleteAll(devices);
    devices.clear();
}
