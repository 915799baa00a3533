/*
 * Connects the pick button to a slot that runs the shared capture dialog.
 */
#include "AppSetupInputValue.h"

#include <QToolButton>

AppSetupInputValue::AppSetupInputValue(QWidget* parent)
    : AppSetupInputPicker(parent)
{
    connect(pickButton, &QToolButton::clicked, this, &AppSetupInputValue::selectValue);
}

void AppSetupInputValue::selectValue()
{
    pick();
}
