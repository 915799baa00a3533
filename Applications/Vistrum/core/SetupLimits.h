#pragma once

#include <QtGlobal>

// The four param words of a setup item as both halves hold them: integer
// types keep their minimum and maximum in the first two words, a fraction
// its two doubles across all four.
struct SetupLimits {
    qint32 words[4] = {0, 0, 0, 0};

    qint32& operator[](int i) { return words[i]; }
    qint32 operator[](int i) const { return words[i]; }

    int intMin() const;
    int intMax() const;
    double doubleMin() const;
    double doubleMax() const;

    bool operator==(const SetupLimits& other) const;
    bool operator!=(const SetupLimits& other) const { return !(*this == other); }
};
