/*
 * Reports each step through the stepping signal, leaving the value unchanged.
 */
#include "AppSpinBox.h"

AppSpinBox::AppSpinBox(QWidget* parent)
    : QSpinBox(parent)
{
}

void AppSpinBox::stepBy(int steps)
{
    emit stepping(steps);
}
