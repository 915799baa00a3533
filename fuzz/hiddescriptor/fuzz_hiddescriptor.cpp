// A report descriptor of arbitrary bytes (the first two bytes give its
// length), then reads of arbitrary length and content handed to every
// collection it holds, as the engine hands a hidraw node's reads.
#include "FuzzInput.h"
#include "HidDescriptor.h"
#include "RawInputDeviceLinux.h"

#include <memory>
#include <vector>

using namespace fuzzinput;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    const int length = in.byte() | in.byte() << 8;
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Hidraw;
    info.path = "/dev/hidraw0";
    info.vendorId = 0x1234;
    info.productId = 0x5678;
    info.descriptor = in.take(size_t(length));

    HidDescriptor descriptor;
    QString error;
    const bool ok = descriptor.parse(info.descriptor, &error);
    check(ok || !error.isEmpty());
    std::vector<std::unique_ptr<RawInputDeviceLinux>> devices;
    for (int c = 0; c < descriptor.collections.size() && c < 8; ++c) {
        const HidDescriptor::Collection& col = descriptor.collections.at(c);
        check(col.inputReportLength >= 0 && col.inputReportLength <= HidDescriptor::MaxReportBytes);
        devices.emplace_back(new RawInputDeviceLinux(nullptr, info, descriptor, c));
        devices.back()->monitored = true;
    }
    while (!in.atEnd() && !devices.empty()) {
        const QByteArray read = in.take(size_t(in.byte()) + 1);
        for (const auto& dev : devices) {
            currentDevice() = dev.get();
            dev->processHidRead(read.constData(), read.size());
        }
    }
    currentDevice() = nullptr;
    return 0;
}
