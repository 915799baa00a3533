/*
 * Connects the pick button to a slot that runs the shared capture dialog.
 */
#include "AppSetupInputState.h"

#include <QToolButton>

AppSetupInputState::AppSetupInputState(QWidget* parent)
    : AppSetupInputPicker(parent)
{
    connect(pickButton, &QToolButton::clicked, this, &AppSetupInputState::selectState);
}

void AppSetupInputState::selectState()
{
    pick();
}
