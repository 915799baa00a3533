/*
 * Edits a font through controls that all write to the shared font member, which then leaves as
 * text by textEdited(). The size list depends on the family and style, so it is refilled whenever
 * a font is set or another family is chosen.
 */
#include "AppSetupFontInfo.h"

#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QToolButton>

AppSetupFontInfo::AppSetupFontInfo(QWidget* parent)
    : QWidget(parent)
    , fontCombo(new QFontComboBox(this))
    , sizeCombo(new QComboBox(this))
    , boldButton(new QToolButton(this))
    , italicButton(new QToolButton(this))
{
    sizeCombo->setEditable(false);
    sizeCombo->setMinimumContentsLength(2);
    boldButton->setText(QStringLiteral("B"));
    boldButton->setCheckable(true);
    italicButton->setText(QStringLiteral("i"));
    italicButton->setCheckable(true);

    QHBoxLayout* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(fontCombo, 1);
    box->addWidget(sizeCombo);
    box->addWidget(boldButton);
    box->addWidget(italicButton);

    // activated and clicked come from the user only. setText() can therefore set every control
    // without an edit being reported back.
    connect(fontCombo, QOverload<int>::of(&QComboBox::activated), this, &AppSetupFontInfo::fontnameChanged);
    connect(sizeCombo, QOverload<int>::of(&QComboBox::activated), this, &AppSetupFontInfo::fontsizeChanged);
    connect(boldButton, &QToolButton::clicked, this, &AppSetupFontInfo::setBold);
    connect(italicButton, &QToolButton::clicked, this, &AppSetupFontInfo::setItalic);
    fillSizes();
}

void AppSetupFontInfo::fillSizes()
{
    // Selects the first listed size that is not below the font's own, as the sizes come in
    // ascending order. With 8, 10, 12 and a font of 11, two are smaller and index 2 shows 12,
    // while font keeps 11 until the user picks a size.
    const int remembered = font.pointSize();
    sizeCombo->clear();
    QFontDatabase db;
    QList<int> sizes = db.pointSizes(font.family(), db.styleString(font));
    if (sizes.isEmpty())
        sizes = QFontDatabase::standardSizes();
    int smaller = 0;
    for (int size : qAsConst(sizes)) {
        sizeCombo->addItem(QString::number(size));
        if (size < remembered)
            ++smaller;
    }
    // A size above every listed one selects nothing.
    sizeCombo->setCurrentIndex(smaller < sizeCombo->count() ? smaller : -1);
}

void AppSetupFontInfo::setText(QString s)
{
    // An item without a value yet shows the default font.
    if (s.isEmpty())
        font = QFont();
    else
        font.fromString(s);
    fontCombo->setCurrentFont(font);
    // Any weight above normal shows as bold, and oblique counts as italic.
    boldButton->setChecked(font.weight() > 50);
    italicButton->setChecked(font.style() != QFont::StyleNormal);
    fillSizes();
}

void AppSetupFontInfo::setEnabled(bool b)
{
    fontCombo->setEnabled(b);
    sizeCombo->setEnabled(b);
    boldButton->setEnabled(b);
    italicButton->setEnabled(b);
}

void AppSetupFontInfo::setBold(bool b)
{
    font.setWeight(b ? 75 : 50);
    emit textEdited(font.toString());
}

void AppSetupFontInfo::setItalic(bool b)
{
    font.setStyle(b ? QFont::StyleItalic : QFont::StyleNormal);
    emit textEdited(font.toString());
}

void AppSetupFontInfo::fontnameChanged()
{
    // Read before fillSizes() empties the list. The family box's font brings its own size and
    // style, so these are put back from the other controls, with size 10 if none is selected.
    const int size = sizeCombo->currentText().toInt();
    font = fontCombo->currentFont();
    font.setPointSize(size > 0 ? size : 10);
    font.setWeight(boldButton->isChecked() ? 75 : 50);
    font.setStyle(italicButton->isChecked() ? QFont::StyleItalic : QFont::StyleNormal);
    fillSizes();
    emit textEdited(font.toString());
}

void AppSetupFontInfo::fontsizeChanged()
{
    const int size = sizeCombo->currentText().toInt();
    // With no size selected the text is empty and converts to 0.
    if (size <= 0)
        return;
    font.setPointSize(size);
    emit textEdited(font.toString());
}
