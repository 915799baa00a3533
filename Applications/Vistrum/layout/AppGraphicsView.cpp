#include "AppGraphicsView.h"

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
