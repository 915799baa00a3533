/*
 * Adds to the shared input picker just a slot for the click on its button.
 */
#ifndef APPSETUPINPUTVALUE_H
#define APPSETUPINPUTVALUE_H

#include "AppSetupInputPicker.h"

// Editor of input-value setup items.
class AppSetupInputValue : public AppSetupInputPicker
{
    Q_OBJECT

public:
    explicit AppSetupInputValue(QWidget* parent = nullptr);

public slots:
    void selectValue();
};

#endif // APPSETUPINPUTVALUE_H
