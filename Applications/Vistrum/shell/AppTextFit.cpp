#include "AppTextFit.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTreeView>

namespace {

// The characters of a name the trees keep room for: about a default name
// of a large layout ("Logic Box [1500]").
const int nameLength = 16;

// The width a line edit needs around its text, as QLineEdit lays it out.
int lineEditWidth(const QLineEdit* field, const QString& text)
{
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    const QMargins margins = field->textMargins();
    // QLineEdit's own margin of 2 on either side of the text.
    const QSize contents(field->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() + 2 * 2,
                         field->fontMetrics().height());
    return field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, field).width();
}

int comboWidth(const QComboBox* box, const QString& text)
{
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.currentText = text;
    const QSize contents(box->fontMetrics().horizontalAdvance(text), box->fontMetrics().height());
    return box->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, box).width();
}

int nameColumnWidth(const QTreeView* tree)
{
    return tree->indentation() + tree->iconSize().width() + tree->fontMetrics().averageCharWidth() * nameLength;
}

} // namespace

void AppTextFit::keepText(QLineEdit* field)
{
    const auto fit = [field](const QString& text) {
        const int width = lineEditWidth(field, text);
        if (width > field->minimumWidth())
            field->setMinimumWidth(width);
    };
    fit(field->text());
    QObject::connect(field, &QLineEdit::textChanged, field, fit);
}

void AppTextFit::keepItems(QComboBox* box)
{
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = qMax(widest, comboWidth(box, box->itemText(i)));
    box->setMinimumWidth(qMax(box->minimumSizeHint().width(), widest));
}

void AppTextFit::keepCurrent(QComboBox* box)
{
    fitCurrent(box);
    QObject::connect(box, &QComboBox::currentTextChanged, box, [box] { fitCurrent(box); });
}

void AppTextFit::fitCurrent(QComboBox* box)
{
    // Only where the box's own least width is too small: that one follows
    // the box's font and style as they come.
    const QString text = box->currentText();
    const int width = text.isEmpty() ? 0 : comboWidth(box, text);
    box->setMinimumWidth(width > box->minimumSizeHint().width() ? width : 0);
}

void AppTextFit::keepLength(QSlider* slider)
{
    if (slider->orientation() == Qt::Horizontal)
        slider->setMinimumWidth(slider->sizeHint().width());
    else
        slider->setMinimumHeight(slider->sizeHint().height());
}

void AppTextFit::keepNames(QTreeView* tree)
{
    widenNameColumn(tree);
    const int bar = tree->verticalScrollBar()->sizeHint().width();
    tree->setMinimumWidth(nameColumnWidth(tree) + 2 * tree->frameWidth() + bar);
}

void AppTextFit::widenNameColumn(QTreeView* tree)
{
    QHeaderView* header = tree->header();
    if (!header || header->count() < 2)
        return;
    const int width = nameColumnWidth(tree);
    if (header->sectionSize(0) < width)
        header->resizeSection(0, width);
}
