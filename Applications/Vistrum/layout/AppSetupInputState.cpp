#include "AppSetupInputState.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "AppRawInputDialog.h"

AppSetupInputState::AppSetupInputState(QWidget* parent)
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
    connect(pickButton, &QToolButton::clicked, this, &AppSetupInputState::selectState);
}

void AppSetupInputState::setEnabled(bool b)
{
    pickButton->setEnabled(b);
}

void AppSetupInputState::setText(QString s)
{
    lineEdit->setText(s);
}

void AppSetupInputState::selectState()
{
    // The panel may be rebuilt while the dialog runs.
    QPointer<AppSetupInputState> self(this);
    const AppRawInputDialog::Choice choice = AppRawInputDialog::choose();
    if (!self || !choice.accepted)
        return;
    lineEdit->setText(choice.text);
    emit inputChosen(choice.text, choice.control, choice.flags);
}
