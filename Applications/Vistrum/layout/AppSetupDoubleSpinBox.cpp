/*
 * A double spin box that picks its number of decimals from the range and value it is given.
 */
#include "AppSetupDoubleSpinBox.h"

#include <QSignalBlocker>

#include <cmath>

AppSetupDoubleSpinBox::AppSetupDoubleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
}

int AppSetupDoubleSpinBox::decimalsFor(std::initializer_list<double> numbers)
{
    // The spin box rounds its value to its decimals: too few would change
    // the value merely by showing it.
    const int most = 10;
    for (int d = 2; d < most; ++d) {
        const double scale = std::pow(10.0, d);
        bool exact = true;
        for (double n : numbers) {
            if (!std::isfinite(n))
                continue;
            // For 0.125, two decimals give 0.13, which is off, and three give it back, so the
            // result is 3. The tolerance is relative, to absorb binary rounding.
            const double shown = std::round(n * scale) / scale;
            if (std::abs(shown - n) > std::abs(n) * 1e-12) {
                exact = false;
                break;
            }
        }
        if (exact)
            return d;
    }
    return most;
}

void AppSetupDoubleSpinBox::setMinMaxVal(double min, double max, double val)
{
    {
        const QSignalBlocker blocker(this);
        // Decimals come first, because the box rounds its limits to them.
        setDecimals(decimalsFor({min, max, val}));
        setMinimum(min);
        setMaximum(max);
    }
    setValue(qMin(max, qMax(min, val)));
}
