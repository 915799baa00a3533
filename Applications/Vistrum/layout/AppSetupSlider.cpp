/*
 * Takes range and value of a horizontal slider in one call.
 */
#include "AppSetupSlider.h"

#include <QSignalBlocker>

AppSetupSlider::AppSetupSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
}

void AppSetupSlider::setMinMaxVal(int min, int max, int val)
{
    {
        const QSignalBlocker blocker(this);
        setMinimum(min);
        setMaximum(max);
    }
    // The upper bound is applied last, so max wins if min is greater.
    setValue(qMin(max, qMax(min, val)));
}
