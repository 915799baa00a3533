#ifndef APPLISTVIEW_H
#define APPLISTVIEW_H

#include <QListView>

// A list view that reports the change of its current row.
class AppListView : public QListView
{
    Q_OBJECT

public:
    explicit AppListView(QWidget* parent = nullptr);

signals:
    void currentIndexChanged(QModelIndex current);

protected slots:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};

#endif // APPLISTVIEW_H
