/*
 * Keeps the larger of old peak and new rate, divided by 128 (12800 gives 100), and zeroes both
 * when the source changes.
 */
#include "NetRatePeaks.h"

void NetRatePeaks::restore(int in, int out)
{
    in_ = in;
    out_ = out;
}

void NetRatePeaks::take(int rateIn, int rateOut, qint64 source)
{
    in_ = qMax(in_, rateIn / 128);
    out_ = qMax(out_, rateOut / 128);
    if (source != qint64(sourceSeen_)) {
        if (sourceSeen_ != -1) {
            in_ = 0;
            out_ = 0;
        }
        sourceSeen_ = int(source);
    }
}
