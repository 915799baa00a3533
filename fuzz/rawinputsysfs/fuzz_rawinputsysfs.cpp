// sysfs capability bitmaps and HID_ID texts of arbitrary bytes, split at
// the first zero byte.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "RawInputUdevBackend.h"

// Runs two independent parsers on one input, aborting when a bitmap grows too long or an accepted
// id has a field outside 16 bits; a refused id passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const int zero = bytes.indexOf('\0');
    const QByteArray bitmap = zero < 0 ? bytes : bytes.left(zero);
    const QByteArray id = zero < 0 ? QByteArray() : bytes.mid(zero + 1);

    const QVector<quint64> bits = RawInputUdevBackend::parseBitmap(bitmap);
    if (bits.size() > 64)
        std::abort();
    // Indexes outside the bitmap are probed too: -1 on every run, and with five words also 321,
    // beyond the last bit, 319.
    for (int bit = -1; bit < bits.size() * 64 + 2; bit += 7)
        (void)RawInputUdevBackend::testBit(bits, bit);
    // Starting at -1 makes a field that a successful parse left unset fail the range check.
    int bus = -1, vendor = -1, product = -1;
    if (RawInputUdevBackend::parseHidId(id, &bus, &vendor, &product)) {
        if (bus < 0 || bus > 0xFFFF || vendor < 0 || vendor > 0xFFFF || product < 0 || product > 0xFFFF)
            std::abort();
    }
    return 0;
}
