#ifndef APPTREEVIEW_H
#define APPTREEVIEW_H

#include <QItemSelection>
#include <QTreeView>

// Tree view of the instance tree and of the class tree: selection and
// preview signals, Delete for the selected instances, and drags whose
// pixmap outlines the dragged object's size at the current zoom. Drops
// come only from this program's own widgets.
class AppTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit AppTreeView(QWidget* parent = nullptr);

    // The drag pixmap for an object of w x h at the zoom: null when either
    // side is not positive.
    static QPixmap outlinePixmap(int w, int h, int zoom);

signals:
    void selectionChange(QItemSelection selected, QItemSelection deselected);
    void wantPreview(QString classId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

protected slots:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

#endif // APPTREEVIEW_H
