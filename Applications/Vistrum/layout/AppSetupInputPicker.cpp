/*
 * Shows the chosen input and runs the capture dialog, for the editors that derive from it. The
 * click is not connected here: each derived class links pickButton to its own slot, which calls
 * pick().
 */
#include "AppSetupInputPicker.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "AppRawInputDialog.h"

AppSetupInputPicker::AppSetupInputPicker(QWidget* parent)
    : QWidget(parent)
    , lineEdit(new QLineEdit(this))
    , pickButton(new QToolButton(this))
{
    lineEdit->setEnabled(false);
    pickButton->setText(QStringLiteral("..."));
    QHBoxLayout* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(lineEdit, 1);
    box->addWidget(pickButton);
}

void AppSetupInputPicker::setEnabled(bool b)
{
    pickButton->setEnabled(b);
}

void AppSetupInputPicker::setText(QString s)
{
    lineEdit->setText(s);
}

void AppSetupInputPicker::pick()
{
    // The panel may be rebuilt while the dialog runs.
    QPointer<AppSetupInputPicker> self(this);
    const AppRawInputDialog::Choice choice = AppRawInputDialog::choose();
    // A cancelled dialog leaves the shown text alone and emits nothing.
    if (!self || !choice.accepted)
        return;
    lineEdit->setText(choice.text);
    emit inputChosen(choice.text, choice.control, choice.flags);
}
