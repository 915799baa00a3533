#ifndef SATURATING_H
#define SATURATING_H

#include <QtGlobal>

#include <limits>

// 64-bit arithmetic on counters read from system files: a result that does
// not fit stops at the largest or smallest value instead of wrapping.
class Saturating
{
public:
    static qint64 add(qint64 a, qint64 b)
    {
        qint64 r;
        if (__builtin_add_overflow(a, b, &r))
            return b > 0 ? max() : min();
        return r;
    }
    static qint64 sub(qint64 a, qint64 b)
    {
        qint64 r;
        if (__builtin_sub_overflow(a, b, &r))
            return b < 0 ? max() : min();
        return r;
    }
    static qint64 mul(qint64 a, qint64 b)
    {
        qint64 r;
        if (__builtin_mul_overflow(a, b, &r))
            return (a < 0) != (b < 0) ? min() : max();
        return r;
    }
    static qint64 max() { return std::numeric_limits<qint64>::max(); }
    static qint64 min() { return std::numeric_limits<qint64>::min(); }
};

#endif // SATURATING_H
