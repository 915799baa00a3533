#pragma once

#include "VX_HidDeviceInfo.h"

#include <QVector>

// Where HID devices come from: hidapi's hidraw in production, injected
// devices in tests (VX_HidHub::setBackend).
class VX_HidBackend
{
public:
    virtual ~VX_HidBackend();

    // Lists the devices present now. Opens nothing.
    virtual QVector<VX_HidDeviceInfo> enumerate() = 0;
    // Whether the list may differ from the last enumerate(); a cheap look,
    // so that a poll with nothing new wakes no thread. Any thread.
    virtual bool mayHaveChanged();
    // Opens a device for writing; null on failure.
    virtual void* open(const QString& path) = 0;
    // Writes one output report (first byte the report id); bytes written or -1.
    virtual int write(void* handle, const unsigned char* data, int length) = 0;
    virtual void close(void* handle) = 0;
};
