/*
 * A combo box that takes its entries and current index in one call.
 */
#include "AppSetupComboBox.h"

#include <QSignalBlocker>

AppSetupComboBox::AppSetupComboBox(QWidget* parent)
    : QComboBox(parent)
{
}

void AppSetupComboBox::setItems(QVariant texts, int index)
{
    {
        const QSignalBlocker blocker(this);
        clear();
        addItems(texts.toStringList());
    }
    // With three entries, 7 becomes 2.
    if (index < 0)
        index = -1;
    else if (index >= count())
        index = count() - 1;
    setCurrentIndex(index);
}
