#ifndef RAWINPUTDEVICELINUX_H
#define RAWINPUTDEVICELINUX_H

#include <QHash>
#include <QPoint>
#include <QVector>

#include "HidDescriptor.h"
#include "RawInputBackend.h"
#include "RawInputDevice.h"
#include "RawInputRecord.h"

class RawInputEngine;

// A keyboard or mouse served by evdev, or one top-level collection of a
// hidraw node: identified from what the backend read, and turning the
// records of its node into inputs. Built and deleted on the GUI thread
// under the engine's lock; processes on the engine's thread under it.
class RawInputDeviceLinux : public RawInputDevice
{
public:
    // collection: the index of the top-level collection of a hidraw node's
    // descriptor; -1 for evdev, or for a descriptor that could not be read.
    RawInputDeviceLinux(RawInputEngine* engine, const RawInputDeviceInfo& info, const HidDescriptor& descriptor,
                        int collection);
    ~RawInputDeviceLinux() override;

    QString controlName(int item, int val, int flags) const override;
    bool setMonitored(bool on) override;

    // One record of this device's node.
    void process(const RawInputRecord& input);
    // One read of a hidraw node: framed as this collection's report (id
    // first, padded to its input report length) and processed when it is
    // one of this collection's reports.
    void processHidRead(const char* data, int size);

    // Logitech naming (vendor 0x046D) and the five keyboards' report parsers.
    void identify();
    void process_G11(const RawInputRecord& input);
    void process_G13(const RawInputRecord& input);
    void process_G15v1(const RawInputRecord& input);
    void process_G15v2(const RawInputRecord& input);
    void process_G19(const RawInputRecord& input);

    const QByteArray& path() const { return info.path; }
    RawInputDeviceInfo::Node node() const { return info.node; }

    RawInputDeviceInfo info;
    int vendorId = 0;
    int productId = 0;
    int usagePage = 0;
    int usage = 0;
    HidDescriptor::Collection caps;
    bool hasCaps = false;
    bool numbered = false; // the node's reports start with their id

private:
    void processKeyboard(const RawInputRecord& input);
    void processMouse(const RawInputRecord& input);
    void process_Buttons(const QByteArray& report);
    void process_Values(const QByteArray& report);
    // Shared by the parsers: size and id checks, the saved copy.
    bool checkReport(const RawInputRecord& input, int length, int reportId, const QString& sizeError,
                     const QString& idError, QByteArray* report);
    void postBits(const QByteArray& report, const int (*layout)[8], int firstByte, int byteCount, bool backlightLast);

    // Pressed usages per (report id << 16 | page), in report order.
    QHash<quint32, QVector<quint32>> previousUsages;
    // The last raw value of every value element, in field order.
    QVector<qint64> lastValues;
    QByteArray lastReport;
    QPoint lastPosition;
};

#endif // RAWINPUTDEVICELINUX_H
