#ifndef SYSTEMFIGURETEXT_H
#define SYSTEMFIGURETEXT_H

#include <QString>
#include <QtGlobal>

// The System tab's figures as the tab writes them, and the maximum rates
// its spin boxes give.
class SystemFigureText
{
public:
    static QString megabytes(quint64 bytes);
    // A load in 1/100 % as "whole.fraction%" with a two-digit fraction.
    static QString percent(int hundredths);
    // The whole and two-digit fraction parts of a load in 1/100 %.
    static QString percentWhole(int hundredths);
    static QString percentFraction(int hundredths);
    // Bytes per second as tenths of a megabit (of 1048576 bits).
    static QString megabits(int bytesPerSecond);
    // The spin boxes' kbit/s as bytes per second, at least 1024.
    static int maxRate(int kbits);
};

#endif // SYSTEMFIGURETEXT_H
