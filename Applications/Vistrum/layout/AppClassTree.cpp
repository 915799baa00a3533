#include "AppClassTree.h"

AppClassTree::AppClassTree(QObject* parent)
    : QStandardItemModel(0, 1, parent)
{
    setHorizontalHeaderLabels(QStringList() << tr("Name"));
}
