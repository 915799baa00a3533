/*
 * Fills a list box from a variant's strings and selects a row kept within the list.
 */
#include "AppSetupListBox.h"

#include <QSignalBlocker>

AppSetupListBox::AppSetupListBox(QWidget* parent)
    : QListWidget(parent)
{
}

void AppSetupListBox::setItems(QVariant texts, int index)
{
    {
        const QSignalBlocker blocker(this);
        clear();
        addItems(texts.toStringList());
    }
    // With 3 texts, index 7 becomes row 2; an empty list turns any index into -1, no row.
    if (index < 0)
        index = -1;
    else if (index >= count())
        index = count() - 1;
    QListWidget::setCurrentRow(index);
}

void AppSetupListBox::setCurrentRow(int n)
{
    QListWidget::setCurrentRow(n);
}
