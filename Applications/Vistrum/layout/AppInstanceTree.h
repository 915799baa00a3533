#ifndef APPINSTANCETREE_H
#define APPINSTANCETREE_H

#include <QAbstractItemModel>

class AppInstance;

// Item model of the layout's instance tree.
class AppInstanceTree : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit AppInstanceTree(QObject* parent = nullptr);

    void init();
    void term();
    AppInstance* root() const { return root_; }
    bool isEmpty() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    AppInstance* root_ = nullptr;
};

#endif // APPINSTANCETREE_H
