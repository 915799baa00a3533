/*
 * Keeps the scene rectangle in sight when the view is resized, reports wheel turns as zoom steps
 * and turns away drags from other programs. keepSceneAreaInView maps the rectangle to view pixels
 * and has scrollToShow work out the shift for each axis on its own. setMinimumForArea reads the
 * scroll bar policies and the style as they are at the call, so a later change of either needs
 * another call.
 */
#include "AppGraphicsView.h"

#include <QDropEvent>
#include <QGraphicsScene>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

namespace {

// How far to scroll along one axis (view pixels, towards higher values) so
// that [lo, hi) of the area covers [0, view) as far as it can.
int scrollToShow(int lo, int hi, int view)
{
    // In a view of 200, an area from -30 to 70 fits and gives -30, which brings its start to 0. An
    // area from -150 to 150 does not fit and gives 150 - 200 = -50, which brings its end to the
    // view's edge.
    if (hi - lo <= view) {
        if (lo < 0)
            return lo;
        if (hi > view)
            return hi - view;
    } else {
        if (lo > 0)
            return lo;
        if (hi < view)
            return hi - view;
    }
    return 0;
}

} // namespace

AppGraphicsView::AppGraphicsView(QWidget* parent)
    : QGraphicsView(parent)
{
    // Items must put back any pen or brush they change, since the view no longer does it for them;
    // AppInstance::paint does so.
    setOptimizationFlag(QGraphicsView::DontSavePainterState, true);
    setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
}

void AppGraphicsView::keepSceneAreaInView()
{
    if (!scene())
        return;
    const QRectF area = scene()->sceneRect();
    if (area.isEmpty())
        return;
    const QPoint from = mapFromScene(area.topLeft());
    const QPoint to = mapFromScene(area.bottomRight());
    const QSize view = viewport()->size();
    // Both shifts are worked out before either bar moves. A bar stops at the end of its range, so
    // the area may move less than asked.
    const int dx = scrollToShow(from.x(), to.x(), view.width());
    const int dy = scrollToShow(from.y(), to.y(), view.height());
    if (dx != 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
    if (dy != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

void AppGraphicsView::setMinimumForArea(int width, int height)
{
    QStyle* look = style();
    // Bars drawn over the content (transient ones) take no room of it.
    const auto room = [this, look](Qt::ScrollBarPolicy policy, QScrollBar* bar, bool vertical) {
        if (policy != Qt::ScrollBarAlwaysOn || look->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar))
            return 0;
        // Styles that draw the frame around the contents alone leave a gap between frame and bar,
        // which takes room as well.
        const int spacing = look->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this)
                                ? look->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, this)
                                : 0;
        const QSize hint = bar->sizeHint();
        return (vertical ? hint.width() : hint.height()) + spacing;
    };
    const int frame = 2 * frameWidth();
    setMinimumSize(width + frame + room(verticalScrollBarPolicy(), verticalScrollBar(), true),
                   height + frame + room(horizontalScrollBarPolicy(), horizontalScrollBar(), false));
}

void AppGraphicsView::resizeEvent(QResizeEvent* event)
{
    // The base class goes first because it fits the scroll bar ranges to the new size, and the
    // scrolling below depends on them.
    QGraphicsView::resizeEvent(event);
    keepSceneAreaInView();
}

void AppGraphicsView::wheelEvent(QWheelEvent* event)
{
    // The wheel's main direction; integer division, so less than a notch gives 0 steps.
    const QPoint angle = event->angleDelta();
    const int delta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
    // An angle of 240 gives 2 steps and -120 gives -1. The signal goes out for 0 steps too, so a
    // receiver has to cope with that.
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
