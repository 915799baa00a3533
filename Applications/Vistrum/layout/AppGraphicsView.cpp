#include "AppGraphicsView.h"

#include <QDropEvent>
#include <QWheelEvent>

AppGraphicsView::AppGraphicsView(QWidget* parent)
    : QGraphicsView(parent)
{
    setOptimizationFlag(QGraphicsView::DontSavePainterState, true);
    setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
}

void AppGraphicsView::wheelEvent(QWheelEvent* event)
{
    // The wheel's main direction; integer division, so less than a notch gives 0 steps.
    const QPoint angle = event->angleDelta();
    const int delta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
    emit zoom(delta / 120);
    event->accept();
}

// Another application may neither move nor copy layout objects.
void AppGraphicsView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->source()) {
        event->ignore();
        return;
    }
    QGraphicsView::dragEnterEvent(event);
}

void AppGraphicsView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->source()) {
        event->ignore();
        return;
    }
    QGraphicsView::dragMoveEvent(event);
}

void AppGraphicsView::dropEvent(QDropEvent* event)
{
    if (!event->source()) {
        event->ignore();
        return;
    }
    QGraphicsView::dropEvent(event);
}
