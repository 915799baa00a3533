/*
 * Takes range and value of a progress bar in one call, the range first.
 */
#include "AppSetupProgressBar.h"

#include <QSignalBlocker>

AppSetupProgressBar::AppSetupProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
}

void AppSetupProgressBar::setMinMaxVal(int min, int max, int val)
{
    {
        const QSignalBlocker blocker(this);
        setMinimum(min);
        setMaximum(max);
    }
    // Clamped because QProgressBar ignores a value outside its range: with 0 to 100, 130 shows as
    // 100.
    setValue(qMin(max, qMax(min, val)));
}
