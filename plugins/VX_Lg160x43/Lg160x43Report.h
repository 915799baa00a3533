#ifndef LG160X43REPORT_H
#define LG160X43REPORT_H

#include <QtGlobal>

// The HID output report of a 160x43 panel: report id, 31 zero bytes, then
// six pages of 160 column bytes (bit r = row 8 * page + r), inverted.
struct Lg160x43Report
{
    enum { Size = 992, HeaderSize = 32, Width = 160, Height = 43, Pages = 6,
           SourceBytesPerLine = 20 };

    quint8 bytes[Size];
};

// Zeroes bytes 0..31 and fills 32..991 from a 160x43 one-bit image in QImage's Mono layout
// (leftmost pixel in the top bit; a set bit is a dark pixel of the source,
// as QImage's conversion to Mono gives it).
// The caller puts the report id into byte 0.
void packReport(Lg160x43Report* report, const uchar* bits,
                int bytesPerLine = Lg160x43Report::SourceBytesPerLine);

#endif // LG160X43REPORT_H
