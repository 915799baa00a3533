#include "InstanceSize.h"

#include <QtGlobal>

#include <cmath>

double InstanceSize::round(double v)
{
    // The integer part of v + 0.5 for v >= 0, and halves upward below 0 as
    // qRound does; both are floor(v + 0.5), which also stays defined for
    // values outside the int range.
    return std::floor(v + 0.5);
}

double InstanceSize::clamp(double v)
{
    if (std::isnan(v))
        return 0;
    return qBound(0.0, v, double(maxSize));
}

double InstanceSize::fromRef(int units, int mod, double pos, double fallback, double refPos, double refSize)
{
    double v;
    switch (units) {
    case 0:
        v = round(refSize + mod);
        break;
    case 1:
        v = refSize > 0 ? round(refSize * mod / 1000.0) : fallback;
        break;
    case 2:
        v = round(refPos - pos + mod);
        break;
    case 3:
        v = round(refPos + refSize - pos + mod);
        break;
    case 4:
        v = mod > 0 ? double(mod) : fallback;
        break;
    default:
        v = fallback;
        break;
    }
    return clamp(v);
}
