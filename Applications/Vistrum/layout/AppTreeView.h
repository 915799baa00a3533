#ifndef APPTREEVIEW_H
#define APPTREEVIEW_H

#include <QItemSelection>
#include <QTreeView>

// Tree view of the instance tree and of the class tree.
class AppTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit AppTreeView(QWidget* parent = nullptr);

signals:
    void selectionChange(QItemSelection selected, QItemSelection deselected);
    void wantPreview(QString classId);

protected slots:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

#endif // APPTREEVIEW_H
