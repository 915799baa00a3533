#include "SetupLimits.h"

#include <cstring>

static_assert(sizeof(SetupLimits) == 2 * sizeof(double), "the words hold two doubles");

int SetupLimits::intMin() const
{
    return words[0];
}

int SetupLimits::intMax() const
{
    return words[1];
}

// Copied out, since the words need not be aligned as doubles are.
double SetupLimits::doubleMin() const
{
    double d;
    std::memcpy(&d, &words[0], sizeof d);
    return d;
}

double SetupLimits::doubleMax() const
{
    double d;
    std::memcpy(&d, &words[2], sizeof d);
    return d;
}

// Word by word, so two fractions' limits compare as the bytes they were given.
bool SetupLimits::operator==(const SetupLimits& other) const
{
    return std::memcmp(words, other.words, sizeof words) == 0;
}
