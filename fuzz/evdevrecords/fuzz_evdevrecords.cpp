// An evdev node's event stream of arbitrary events (the first byte picks a
// keyboard or a mouse, with or without a high-resolution wheel, and the key
// state a resync reads), read in chunks as the engine reads it, and every
// record handed to its device; then records of arbitrary fields.
#include "EvdevTranslator.h"
#include "FuzzInput.h"
#include "HidDescriptor.h"
#include "RawInputDeviceLinux.h"
#include "RawInputRecord.h"

#include <cstring>

using namespace fuzzinput;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    const int mode = in.byte();
    const bool mouse = mode & 1;
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Evdev;
    info.path = "/dev/input/event0";
    info.type = mouse ? 1 : 0;
    info.vendorId = (mode & 4) ? 0x046D : 0x1234;
    info.productId = (mode & 8) ? 0xC227 : 0x0001;
    info.hiResWheel = mode & 2;
    RawInputDeviceLinux dev(nullptr, info, HidDescriptor(), -1);
    dev.monitored = true;
    currentDevice() = &dev;

    EvdevTranslator translator(mouse, info.hiResWheel);
    const QByteArray keys = in.take(size_t(in.byte() % 96));
    translator.keyState = [&keys, mode](QByteArray* bits) {
        if (mode & 16)
            return false;
        *bits = keys;
        return true;
    };
    const QByteArray stream = in.take(size_t(in.byte() | in.byte() << 8));
    QVector<RawInputRecord> records;
    const int count = stream.size() / int(sizeof(input_event));
    int done = 0;
    while (done < count) {
        const int chunk = qMin(count - done, 1 + (done * 7 + mode) % 64);
        input_event events[64];
        std::memcpy(events, stream.constData() + done * sizeof(input_event), size_t(chunk) * sizeof(input_event));
        records.clear();
        translator.feed(events, chunk, &records);
        for (const RawInputRecord& r : qAsConst(records)) {
            check(r.type == RawInputRecord::Keyboard || r.type == RawInputRecord::Mouse);
            dev.process(r);
        }
        done += chunk;
    }

    // Records as any backend could fill them.
    while (!in.atEnd()) {
        RawInputRecord r;
        r.type = in.byte() % 3;
        r.makeCode = quint16(in.byte() | in.byte() << 8);
        r.keyFlags = quint16(in.byte());
        r.virtualKey = quint16(in.byte() | in.byte() << 8);
        r.mouseFlags = quint16(in.byte());
        r.buttonFlags = quint16(in.byte() | in.byte() << 8);
        r.buttonData = quint16(in.byte() | in.byte() << 8);
        r.lastX = qint32(in.byte() | in.byte() << 8 | in.byte() << 16 | in.byte() << 24);
        r.lastY = qint32(in.byte() | in.byte() << 8 | in.byte() << 16 | in.byte() << 24);
        r.reportSize = in.byte() - 8;
        r.reportCount = in.byte() - 8;
        r.reports = in.take(size_t(in.byte()));
        dev.process(r);
    }
    currentDevice() = nullptr;
    return 0;
}
