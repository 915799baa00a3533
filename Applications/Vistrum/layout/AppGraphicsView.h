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

    // Scrolls as little as it takes to bring the scene's own area (the
    // device area) into sight: all of it where it fits, else as much of it
    // as the view holds. A resize does it too.
    void keepSceneAreaInView();
    // The smallest size that shows a device area of this size whole: the
    // area, the frame, and the room of the scroll bars that are always on.
    void setMinimumForArea(int width, int height);

signals:
    // One step per notch of the wheel.
    void zoom(int steps);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Drops come only from this program's own widgets.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

#endif // APPGRAPHICSVIEW_H
