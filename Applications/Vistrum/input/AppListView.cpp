#include "AppListView.h"

AppListView::AppListView(QWidget* parent)
    : QListView(parent)
{
}

void AppListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    emit currentIndexChanged(current);
}
