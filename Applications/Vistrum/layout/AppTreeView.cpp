/*
 * Serves both the instance tree and the class tree, telling them apart by casting the model.
 * Selection changes are emitted again as signals, a new current class entry asks for its preview,
 * and Delete goes to the selected instances as key events. A drag gathers the draggable rows,
 * takes its MIME data from the model and carries an outline sized by the first row's object. The
 * drag and drop handlers turn away drags that start outside this program.
 */
#include "AppTreeView.h"

#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <cmath>

#include "AppClass.h"
#include "AppClassTree.h"
#include "LayoutHost.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"

AppTreeView::AppTreeView(QWidget* parent)
    : QTreeView(parent)
{
}

void AppTreeView::mousePressEvent(QMouseEvent* event)
{
    QTreeView::mousePressEvent(event);
}

void AppTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    // Emitted after the base class has run, so receivers find the view already updated.
    emit selectionChange(selected, deselected);
}

void AppTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // The cast gives null for the instance tree, which therefore asks for no preview.
    const AppClassTree* classes = qobject_cast<const AppClassTree*>(model());
    const QStandardItem* item = classes && current.isValid() ? classes->itemFromIndex(current) : nullptr;
    if (!item)
        return;
    const QStringList ids = item->data(AppClassTree::ClassIdsRole).toStringList();
    if (ids.isEmpty())
        return;
    // An entry can carry several class ids; the first one stands for it in the preview, as it does
    // for the drag outline.
    if (const AppClass* cls = AppLibrary::findClass(ids.first()))
        emit wantPreview(cls->objectName());
}

void AppTreeView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Delete) {
        QTreeView::keyPressEvent(event);
        return;
    }
    AppInstanceTree* instances = qobject_cast<AppInstanceTree*>(model());
    if (!instances || !selectionModel())
        return;
    // One key event per instance, however many of its columns are selected.
    QList<QPointer<AppInstance>> targets;
    // The targets are collected in full before any event goes out, since handling one may change
    // the selection being walked.
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        AppInstance* inst = instances->instanceFromIndex(index);
        if (inst && !targets.contains(inst))
            targets.append(inst);
    }
    // Straight to the instance: the scene drops key events for hidden items,
    // and objects that draw nothing hide themselves.
    for (const QPointer<AppInstance>& inst : qAsConst(targets)) {
        // The QPointer reads null if handling an earlier event has deleted this instance too.
        if (!inst)
            continue;
        // A fresh event each time, so that one instance accepting or ignoring it does not carry
        // over to the next.
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), QString(), false, 1);
        inst->keyPressEvent(&copy);
    }
}

QPixmap AppTreeView::outlinePixmap(int w, int h, int zoom)
{
    w = int(std::lround(double(w) * zoom));
    h = int(std::lround(double(h) * zoom));
    // Also catches the -1 that startDrag passes when it finds no size.
    if (w <= 0 || h <= 0)
        return QPixmap();
    // A one-pixel outline drawn by drawRect covers one pixel more than its width and height: 40 x
    // 20 at zoom 2 gives an 80 x 40 rectangle and needs an 81 x 41 pixmap.
    QPixmap pixmap(w + 1, h + 1);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawRect(0, 0, w, h);
    return pixmap;
}

void AppTreeView::startDrag(Qt::DropActions supportedActions)
{
    if (!selectionModel() || !model())
        return;
    // One index per row: the URLs name each object once.
    QModelIndexList indexes;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        if (index.column() == 0 && (model()->flags(index) & Qt::ItemIsDragEnabled))
            indexes.append(index);
    }
    if (indexes.isEmpty())
        return;
    QMimeData* data = model()->mimeData(indexes);
    if (!data)
        return;

    // Stays -1 if the first row yields no instance or class; the drag then runs without an
    // outline.
    int w = -1;
    int h = -1;
    if (AppInstanceTree* instances = qobject_cast<AppInstanceTree*>(model())) {
        if (const AppInstance* inst = instances->instanceFromIndex(indexes.first())) {
            w = int(std::lround(inst->size.width()));
            h = int(std::lround(inst->size.height()));
        }
    } else if (AppClassTree* classes = qobject_cast<AppClassTree*>(model())) {
        const QStandardItem* item = classes->itemFromIndex(indexes.first());
        const QStringList ids = item ? item->data(AppClassTree::ClassIdsRole).toStringList() : QStringList();
        if (const AppClass* cls = ids.isEmpty() ? nullptr : AppLibrary::findClass(ids.first())) {
            w = cls->size().width();
            h = cls->size().height();
        }
    }
    const LayoutHost* host = layoutHost();
    // Without a host the outline is drawn at zoom 1.
    const QPixmap pixmap = outlinePixmap(w, h, host ? host->zoomFactor() : 1);

    QDrag* drag = new QDrag(this);
    // The drag takes ownership of the MIME data, and Qt deletes the drag object itself.
    drag->setMimeData(data);
    if (!pixmap.isNull()) {
        // The outline's corner sits at the cursor, where the canvas places it.
        drag->setPixmap(pixmap);
        drag->setHotSpot(QPoint(0, 0));
    }
    // Returns only when the drag has ended; copying is the default among the supported actions.
    drag->exec(supportedActions, Qt::CopyAction);
}

// Another application may neither move, copy nor delete layout objects.
void AppTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // source is null when the drag began in another application.
    if (!event->source()) {
        event->ignore();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void AppTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->source()) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void AppTreeView::dropEvent(QDropEvent* event)
{
    // Tested again here, because each of the three events reaches the view through its own
    // handler.
    if (!event->source()) {
        event->ignore();
        return;
    }
    QTreeView::dropEvent(event);
}
