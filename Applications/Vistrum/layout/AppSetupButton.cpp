/*
 * A push button whose caption can be set through a slot.
 */
#include "AppSetupButton.h"

AppSetupButton::AppSetupButton(QWidget* parent)
    : QPushButton(parent)
{
}

void AppSetupButton::setButtonText(QString text)
{
    setText(text);
}
