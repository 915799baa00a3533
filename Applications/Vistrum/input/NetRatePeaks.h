#ifndef NETRATEPEAKS_H
#define NETRATEPEAKS_H

#include <QtGlobal>

// The highest network rates seen, in the kbit/s of the maximum-rate boxes,
// for the adapter sampled: another adapter's peaks are not this one's.
class NetRatePeaks
{
public:
    int in() const { return in_; }
    int out() const { return out_; }
    // The peaks kept from the last run.
    void restore(int in, int out);
    // Takes a second's rates, in bytes per second, of the sample source
    // given (the very first sample keeps the restored peaks).
    void take(int rateIn, int rateOut, qint64 source);

private:
    int in_ = 0;
    int out_ = 0;
    int sourceSeen_ = -1;
};

#endif // NETRATEPEAKS_H
