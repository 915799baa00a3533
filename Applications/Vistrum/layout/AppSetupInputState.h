/*
 * Adds to the shared input picker just a slot for the click on its button.
 */
#ifndef APPSETUPINPUTSTATE_H
#define APPSETUPINPUTSTATE_H

#include "AppSetupInputPicker.h"

// Editor of input-state setup items.
class AppSetupInputState : public AppSetupInputPicker
{
    Q_OBJECT

public:
    explicit AppSetupInputState(QWidget* parent = nullptr);

public slots:
    void selectState();
};

#endif // APPSETUPINPUTSTATE_H
