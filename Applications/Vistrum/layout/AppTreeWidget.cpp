/*
 * Passes its parent on to QTreeWidget and adds no behaviour of its own.
 */
#include "AppTreeWidget.h"

AppTreeWidget::AppTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
}
