#include "AppInstanceTree.h"

AppInstanceTree::AppInstanceTree(QObject* parent)
    : QAbstractItemModel(parent)
{
}

void AppInstanceTree::init()
{
}

void AppInstanceTree::term()
{
}

bool AppInstanceTree::isEmpty() const
{
    return root_ == nullptr;
}

QModelIndex AppInstanceTree::index(int, int, const QModelIndex&) const
{
    return QModelIndex();
}

QModelIndex AppInstanceTree::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int AppInstanceTree::rowCount(const QModelIndex&) const
{
    return 0;
}

int AppInstanceTree::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant AppInstanceTree::data(const QModelIndex&, int) const
{
    return QVariant();
}
