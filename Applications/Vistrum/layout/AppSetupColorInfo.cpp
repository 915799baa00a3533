/*
 * Edits one ARGB colour through a name field, an alpha box and a dialog, all working on the shared
 * color member. Every handler updates color first and the other controls after, so that signals
 * the controls send back find nothing left to change. Values from the item enter by setValue(),
 * and the user's changes leave by valueChanged().
 */
#include "AppSetupColorInfo.h"

#include <QColorDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QSpinBox>
#include <QToolButton>

#include "AppColorDialog.h"
#include "LayoutHost.h"

AppSetupColorInfo::AppSetupColorInfo(QWidget* parent)
    : QWidget(parent)
    , nameEdit(new QLineEdit(this))
    , alphaSpin(new QSpinBox(this))
    , swatch(new QFrame(this))
    , pickButton(new QToolButton(this))
{
    alphaSpin->setRange(0, 255);
    alphaSpin->setSingleStep(32);
    swatch->setFrameStyle(QFrame::StyledPanel);
    swatch->setAutoFillBackground(true);
    swatch->setMinimumWidth(swatch->height());
    pickButton->setText(QStringLiteral("..."));

    QHBoxLayout* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(nameEdit, 1);
    box->addWidget(alphaSpin);
    box->addWidget(swatch);
    box->addWidget(pickButton);

    // textEdited comes from typing only, so the setText() calls in setValue() do not return here.
    // The spin box's valueChanged also comes from setValue() calls, which is why setColorAlpha()
    // compares first.
    connect(nameEdit, &QLineEdit::textEdited, this, &AppSetupColorInfo::setColorName);
    connect(alphaSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, &AppSetupColorInfo::setColorAlpha);
    connect(pickButton, &QToolButton::clicked, this, &AppSetupColorInfo::colorPicker);
}

void AppSetupColorInfo::setEnabled(bool b)
{
    nameEdit->setEnabled(b);
    alphaSpin->setEnabled(b);
    pickButton->setEnabled(b);
}

void AppSetupColorInfo::paintSwatch()
{
    QPalette palette = swatch->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(color));
    swatch->setPalette(palette);
    swatch->update();
}

void AppSetupColorInfo::setValue(int n)
{
    color.setRgba(QRgb(n));
    if (color.alpha() == 0) {
        nameEdit->setText(tr("transparent"));
    } else {
        nameEdit->clear();
        QString shown = color.name();
        const QStringList names = QColor::colorNames();
        for (const QString& name : names) {
            const QColor named(name);
            // rgb() leaves the alpha out, so 0x80FF0000 shows as "red" with 128 in the alpha box.
            // The named colour "transparent" is passed over, as without its alpha it would equal
            // black. A colour without a name shows as #rrggbb.
            if (named.alpha() != 0 && named.rgb() == color.rgb()) {
                shown = name;
                break;
            }
        }
        nameEdit->setText(shown);
    }
    // setColorAlpha sees the alpha it already has and emits nothing.
    alphaSpin->setValue(color.alpha());
    paintSwatch();
}

void AppSetupColorInfo::setColorName(QString s)
{
    color.setNamedColor(s);
    if (color.isValid()) {
        // color already has this alpha, so setColorAlpha() returns early and the change is emitted
        // just once, below.
        alphaSpin->setValue(color.alpha());
        paintSwatch();
    } else {
        // A text that names no colour, such as a half-typed "re", is sent as 0.
        color = QColor(0, 0, 0, 0);
    }
    emit valueChanged(int(color.rgba()));
}

void AppSetupColorInfo::setColorAlpha(int newalpha)
{
    if (newalpha == color.alpha())
        return;
    color.setAlpha(newalpha);
    paintSwatch();
    emit valueChanged(int(color.rgba()));
}

void AppSetupColorInfo::colorPicker()
{
    // The panel may be rebuilt while the dialog runs: nothing of this editor
    // is touched once it has gone.
    QPointer<AppSetupColorInfo> self(this);
    LayoutHost* host = layoutHost();
    const QColor chosen = AppColorDialog::getColor(color, host ? host->dialogParent() : nullptr,
                                                   tr("Select a color"), QColorDialog::ShowAlphaChannel);
    if (!self || !chosen.isValid())
        return;
    // setValue() is silent, so the choice has to be emitted here.
    setValue(int(chosen.rgba()));
    emit valueChanged(int(color.rgba()));
}
