/*
 * Takes range and value of a spin box in one call.
 */
#include "AppSetupSpinBox.h"

#include <QSignalBlocker>

AppSetupSpinBox::AppSetupSpinBox(QWidget* parent)
    : QSpinBox(parent)
{
}

void AppSetupSpinBox::setMinMaxVal(int min, int max, int val)
{
    {
        const QSignalBlocker blocker(this);
        setMinimum(min);
        setMaximum(max);
    }
    // Set after the range, since QSpinBox would fit the value to the old limits otherwise.
    setValue(qMin(max, qMax(min, val)));
}
