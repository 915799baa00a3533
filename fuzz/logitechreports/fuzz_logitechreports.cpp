// Records of arbitrary size, count and bytes for each of the five keyboards
// with a report parser (the first byte picks one), as the engine builds them.
#include "FuzzInput.h"
#include "HidDescriptor.h"
#include "RawInputDeviceLinux.h"
#include "RawInputRecord.h"

using namespace fuzzinput;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int products[] = {0xC21C, 0xC222, 0xC225, 0xC227, 0xC229};
    Reader in(data, size);
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Hidraw;
    info.path = "/dev/hidraw1";
    info.vendorId = 0x046D;
    info.productId = products[in.byte() % 5];
    info.descriptor = QByteArray::fromHex("0600ff0900a101c0");
    HidDescriptor descriptor;
    descriptor.parse(info.descriptor);
    RawInputDeviceLinux dev(nullptr, info, descriptor, 0);
    dev.monitored = true;
    currentDevice() = &dev;
    while (!in.atEnd()) {
        const int reportSize = in.byte() % 12;
        const int count = in.byte() % 4;
        RawInputRecord r = RawInputRecord::hid(in.take(size_t(reportSize * qMax(count, 1))));
        r.reportSize = reportSize;
        r.reportCount = count;
        dev.process(r);
    }
    currentDevice() = nullptr;
    return 0;
}
