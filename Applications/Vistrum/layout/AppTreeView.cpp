#include "AppTreeView.h"

AppTreeView::AppTreeView(QWidget* parent)
    : QTreeView(parent)
{
}

void AppTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    emit selectionChange(selected, deselected);
}
