/*
 * Turns a row-ordered one-bit image into the panel's page-ordered report, gathering eight
 * vertically adjacent pixels into each byte.
 */
#include "Lg160x43Report.h"

#include <cstring>

void packReport(Lg160x43Report* report, const uchar* bits, int bytesPerLine)
{
    std::memset(report->bytes, 0, Lg160x43Report::HeaderSize);
    quint8* out = report->bytes + Lg160x43Report::HeaderSize;
    for (int page = 0; page < Lg160x43Report::Pages; ++page) {
        for (int x = 0; x < Lg160x43Report::Width; ++x) {
            // Column 10 lies in byte 1 under mask 0x20, because the leftmost pixel of a byte is
            // its top bit.
            const int byteIndex = x / 8;
            const uchar mask = uchar(0x80u >> (x % 8));
            quint8 column = 0;
            for (int r = 0; r < 8; ++r) {
                const int y = 8 * page + r;
                // Page 5 reaches row 47; rows past 42 count as clear.
                if (y < Lg160x43Report::Height && (bits[y * bytesPerLine + byteIndex] & mask))
                    column |= quint8(1u << r);
            }
            *out++ = quint8(~column);
        }
    }
}
