/*
 * Shows one class as a live picture that can be dragged away. previewClass() replaces the
 * temporary instance by one of the chosen class, whose rendered() signal runs recalcPixmap(); that
 * turns the instance's image or pixmap into a framed pixmap_. paintEvent() centres pixmap_ in the
 * widget and stores its place in pixmapRect_, which the mouse handlers use to tell whether a press
 * may begin a drag. The drag carries only the instance's id as a URL, so the instance must still
 * exist when the drop is handled.
 */
#include "AppInstancePreview.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "AppClass.h"
#include "LayoutHost.h"
#include "AppInstance.h"
#include "AppLibrary.h"

AppInstancePreview::AppInstancePreview(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
    setMouseTracking(true);
}

AppInstancePreview::~AppInstancePreview()
{
    // The instance's QObject parent is the library of its class, not this widget, so it would
    // outlive the preview if it were not ended here.
    term();
}

void AppInstancePreview::term()
{
    if (!instance_)
        return;
    // Held locally because the delete runs clearAppInst(), which sets instance_ to null.
    AppInstance* old = instance_;
    old->term();
    delete old; // clearAppInst() follows through destroyed()
    instance_ = nullptr;
}

void AppInstancePreview::clearAppInst()
{
    pixmap_ = QPixmap();
    instance_ = nullptr;
}

void AppInstancePreview::previewClass(QString classId)
{
    AppClass* cls = AppLibrary::findClass(classId);
    if (!cls) {
        qDebug() << "AppInstancePreview::previewClass(): " << classId << "not found";
        return;
    }
    // The old preview goes only once the class is found: an unknown id leaves it standing.
    term();
    AppInstance* inst = new AppInstance(cls, QStringLiteral("Preview"));
    inst->setParent(cls->library());
    instance_ = inst;
    inst->init();
    inst->requestSetupItems();
    connect(inst, &AppInstance::rendered, this, &AppInstancePreview::recalcPixmap);
    connect(inst, &QObject::destroyed, this, &AppInstancePreview::clearAppInst);
}

void AppInstancePreview::recalcPixmap()
{
    const LayoutHost* host = layoutHost();
    if (!host || !instance_) {
        if (!pixmap_.isNull()) {
            pixmap_ = QPixmap();
            updateGeometry();
            update();
        }
        return;
    }

    QPixmap source;
    switch (host->renderMethod()) {
    case 0:
        source = QPixmap::fromImage(instance_->image);
        break;
    case 1:
        source = instance_->pixmap;
        break;
    default:
        break;
    }

    const int zoom = host->zoomFactor();
    const QSize zoomed = source.isNull() ? QSize(0, 0) : source.size() * zoom;
    // One pixel less than the widget: the frame line fits, and the widget
    // never has to grow to show it.
    const int room = qMax(0, width() - 1);
    // With a width of 101, room is 100. An 80 x 40 source at zoom 2 becomes 160 x 80, too wide, so
    // the box of 100 x 80 gives a frame of 100 x 50, and the picture, still drawn at 160 x 80, is
    // cut off there.
    const QSize box(room, zoomed.height());
    QSize fitted;
    if (zoomed.width() <= 0 || zoomed.height() <= 0)
        fitted = box;
    else if (zoomed.width() <= room)
        fitted = zoomed;
    else
        fitted = zoomed.scaled(box, Qt::KeepAspectRatio);

    QPixmap next(fitted.width() + 1, fitted.height() + 1);
    next.fill(Qt::transparent);
    {
        // The block ends the painter before next is copied into pixmap_.
        QPainter painter(&next);
        if (!source.isNull()) // cut off at the edges, not shrunk
            painter.drawPixmap(QRect(QPoint(0, 0), zoomed), source);
        painter.setPen(QColor(200, 200, 200, 128));
        painter.drawRect(0, 0, fitted.width(), fitted.height());
        if (source.isNull()) {
            painter.drawLine(0, 0, fitted.width(), fitted.height());
            painter.drawLine(0, fitted.height(), fitted.width(), 0);
        }
    }
    if (next.size() != pixmap_.size()) {
        // Only the height: a minimum width would keep the panel from shrinking.
        setMinimumHeight(next.height());
        updateGeometry();
    }
    pixmap_ = next;
    update();
}

void AppInstancePreview::paintEvent(QPaintEvent*)
{
    pixmapRect_ = QRect(QPoint(0, 0), pixmap_.size());
    pixmapRect_.moveCenter(rect().center());
    QPainter painter(this);
    painter.drawPixmap(pixmapRect_.topLeft(), pixmap_);
}

void AppInstancePreview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pixmapRect_.contains(event->pos()))
        pressPos_ = event->pos();
}

void AppInstancePreview::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressPos_ = QPoint(0, 0);
}

QMimeData* AppInstancePreview::dragData() const
{
    // The caller owns the result. Without an instance it holds no URL, which the tree's
    // dropMimeData() takes as nothing to do.
    QMimeData* data = new QMimeData();
    if (!instance_)
        return data;
    QUrl url;
    url.setScheme(QStringLiteral("vistrumobject"));
    url.setPath(instance_->id.toString(), QUrl::DecodedMode);
    data->setUrls(QList<QUrl>() << url);
    return data;
}

void AppInstancePreview::mouseMoveEvent(QMouseEvent* event)
{
    if (pixmapRect_.contains(event->pos()))
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
    // A null pressPos_ means that no press on the picture is pending, so a button held down from
    // elsewhere starts nothing.
    if (!instance_ || pressPos_.isNull() || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->pos() - pressPos_).manhattanLength() < QApplication::startDragDistance())
        return;

    QDrag* drag = new QDrag(this);
    drag->setMimeData(dragData());
    drag->setPixmap(pixmap_);
    drag->setHotSpot(QPoint(0, 0));
    // The next drag needs a press of its own.
    pressPos_ = QPoint(0, 0);
    // Returns when the drag is over; the release that ends it goes to the drag and not to
    // mouseReleaseEvent().
    drag->exec(Qt::CopyAction);
}
