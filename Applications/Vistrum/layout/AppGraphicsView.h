#ifndef APPGRAPHICSVIEW_H
#define APPGRAPHICSVIEW_H

#include <QGraphicsView>

// The layout canvas view: the mouse wheel zooms (through the main window)
// instead of scrolling.
class AppGraphicsView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit AppGraphicsView(QWidget* parent = nullptr);

signals:
    // One step per notch of the wheel.
    void zoom(int steps);

protected:
    void wheelEvent(QWheelEvent* event) override;
    // Drops come only from this program's own widgets.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

#endif // APPGRAPHICSVIEW_H
