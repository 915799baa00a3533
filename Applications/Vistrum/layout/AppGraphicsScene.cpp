#include "AppGraphicsScene.h"

#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <QVector>
#include <QUrl>

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "LayoutHost.h"

namespace {

bool carriesUrls(const QGraphicsSceneDragDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    return mime && event->proposedAction() != Qt::IgnoreAction && mime->hasUrls();
}

} // namespace

AppGraphicsScene::AppGraphicsScene(QObject* parent)
    : QGraphicsScene(parent)
    , editMode(true)
{
    setBackgroundBrush(QBrush(Qt::white, Qt::SolidPattern));
    setItemIndexMethod(QGraphicsScene::NoIndex);
}

void AppGraphicsScene::render(QPainter* painter, const QRectF& target, const QRectF& source,
                              Qt::AspectRatioMode mode)
{
    editMode = false;
    QGraphicsScene::render(painter, target, source, mode);
    editMode = true;
}

namespace {

// The visible instances below inst in drawing order, each with its scene
// position; false when an item needs more than a translation to be drawn.
// notified stays true while every item reports its geometry changes.
bool collectDrawn(AppInstance* inst, const QPointF& parentAt, QVector<AppInstance*>& items, QVector<QPointF>& at,
                  bool& notified)
{
    if (!inst->isVisible())
        return true;
    const QGraphicsItem::GraphicsItemFlags flags = inst->flags();
    const QGraphicsItem::GraphicsItemFlags unusual =
        QGraphicsItem::ItemClipsToShape | QGraphicsItem::ItemClipsChildrenToShape
        | QGraphicsItem::ItemIgnoresTransformations | QGraphicsItem::ItemIgnoresParentOpacity
        | QGraphicsItem::ItemDoesntPropagateOpacityToChildren | QGraphicsItem::ItemStacksBehindParent
        | QGraphicsItem::ItemNegativeZStacksBehindParent | QGraphicsItem::ItemHasNoContents;
    if ((flags & unusual) || inst->opacity() != 1.0 || !inst->transform().isIdentity()
        || inst->rotation() != 0.0 || inst->scale() != 1.0 || inst->graphicsEffect()
        || !inst->transformations().isEmpty())
        return false;
    // Without this flag moves and transforms reach no itemChange.
    if (!(flags & QGraphicsItem::ItemSendsGeometryChanges))
        notified = false;
    const QPointF here = parentAt + inst->pos();
    items.append(inst);
    at.append(here);
    // childItems() is the stacking order: z, then the order they came in.
    const QList<QGraphicsItem*> kids = inst->childItems();
    for (QGraphicsItem* kid : kids) {
        AppInstance* child = dynamic_cast<AppInstance*>(kid);
        if (!child || !collectDrawn(child, here, items, at, notified))
            return false;
    }
    return true;
}

} // namespace

bool AppGraphicsScene::collectDrawList(AppInstance* root)
{
    if (drawKept_ && drawRoot_ == root && drawRevision_ == AppInstance::itemRevision())
        return true;
    drawKept_ = false;
    drawItems_.clear();
    drawAt_.clear();
    bool notified = true;
    if (!collectDrawn(root, QPointF(), drawItems_, drawAt_, notified))
        return false;
    drawRoot_ = root;
    drawRevision_ = AppInstance::itemRevision();
    drawKept_ = notified;
    return true;
}

bool AppGraphicsScene::renderFrame(QPainter* painter, AppInstance* root, Qt::AspectRatioMode mode,
                                   const std::function<void(const QRect&)>& afterEach)
{
    const QPaintDevice* device = painter->device();
    if (!root || root->scene() != this || root->parentItem() || !device || !collectDrawList(root)) {
        render(painter, QRectF(), QRectF(), mode);
        return false;
    }

    // The transform QGraphicsScene::render sets up for the whole device.
    const QRectF source = sceneRect();
    const QRectF target(0, 0, device->width(), device->height());
    if (source.isEmpty() || target.isEmpty())
        return true;
    const qreal xratio = target.width() / source.width();
    const qreal yratio = target.height() / source.height();
    // Where the aspect ratio keeps part of the device outside the scene,
    // that part shows the grey ground and whatever lies beyond the scene
    // rectangle: render() draws it.
    if (xratio != yratio && mode != Qt::IgnoreAspectRatio) {
        render(painter, QRectF(), QRectF(), mode);
        return false;
    }

    // The scene covers the whole device, so clipping to it changes nothing.
    // A frame at the scene's own size and place needs no transform at all.
    const bool plain = xratio == 1.0 && yratio == 1.0 && target.topLeft() == source.topLeft();
    if (!plain) {
        painter->save();
        painter->setWorldTransform(QTransform()
                                       .translate(target.left(), target.top())
                                       .scale(xratio, yratio)
                                       .translate(-source.left(), -source.top()),
                                   true);
    }
    const QTransform world = painter->worldTransform();
    // The ground as drawBackground lays it; of the grey border around the
    // device's area nothing would land inside the frame.
    const QRect area(int(source.x()), int(source.y()), int(source.width()), int(source.height()));
    painter->fillRect(area, Qt::white);
    bool placedEach = false;
    if (LayoutHost* host = layoutHost()) {
        // Each item counts as one instance paint, as its paint() would.
        const int method = host->renderMethod();
        const int count = drawItems_.size();
        host->countInstanceRenders(count);
        AppInstance* const* items = drawItems_.constData();
        const QPointF* at = drawAt_.constData();
        // Under a plain shift (the frame at the scene's own size) each image
        // goes to its place without touching the painter's transform.
        if (world.type() <= QTransform::TxTranslate) {
            for (int i = 0; i < count; ++i) {
                items[i]->drawFrameContent(painter, at[i], method);
                if (afterEach)
                    afterEach(world.mapRect(QRectF(at[i], items[i]->size)).toAlignedRect());
            }
        } else {
            for (int i = 0; i < count; ++i) {
                painter->setWorldTransform(QTransform::fromTranslate(at[i].x(), at[i].y()) * world);
                items[i]->drawFrameContent(painter, QPointF(0, 0), method);
                if (afterEach)
                    afterEach(painter->worldTransform().mapRect(QRectF(QPointF(0, 0), items[i]->size)).toAlignedRect());
            }
            placedEach = true;
        }
    }
    if (!plain)
        painter->restore();
    else if (placedEach)
        painter->setWorldTransform(world);
    return true;
}

void AppGraphicsScene::drawBackground(QPainter* painter, const QRectF& exposed)
{
    const QRect grown(int(exposed.x() - 2), int(exposed.y() - 2), int(exposed.width() + 4),
                      int(exposed.height() + 4));
    const QRectF scene = sceneRect();
    const QRect device(int(scene.x()), int(scene.y()), int(scene.width()), int(scene.height()));
    const QRect inside = device & grown;
    const QRegion outside = QRegion(grown).subtracted(QRegion(inside));
    for (const QRect& r : outside)
        painter->fillRect(r, Qt::lightGray);
    if (!inside.isEmpty())
        painter->fillRect(inside, Qt::white);
}

void AppGraphicsScene::keyPressEvent(QKeyEvent* event)
{
    const QList<QGraphicsItem*> items = selectedItems();
    for (QGraphicsItem* item : items) {
        if (AppInstance* inst = dynamic_cast<AppInstance*>(item))
            sendEvent(inst, event);
    }
}

AppInstance* AppGraphicsScene::instanceFromUrl(const QUrl& url)
{
    if (url.scheme() != QLatin1String("vistrumobject"))
        return nullptr;
    const AppId id = AppId::fromString(url.path(QUrl::FullyDecoded));
    AppInstance* inst = qobject_cast<AppInstance*>(id.appObject());
    if (!inst || !inst->modifiable)
        return nullptr;
    return inst;
}

void AppGraphicsScene::dragMoveEvent(QGraphicsSceneDragDropEvent* event)
{
    if (!carriesUrls(event))
        return;
    QPointF offset(0, 0);
    AppInstance* first = nullptr;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        AppInstance* inst = instanceFromUrl(url);
        if (!inst)
            continue;
        markLayoutModified();
        if (!first)
            first = inst;
        else if (inst != first)
            offset = inst->scenePos() - first->scenePos();
        inst->setScenePos(event->scenePos() + offset);
        if (inst->isSelected() && layoutHost())
            layoutHost()->refreshInstanceDetails();
    }
}

void AppGraphicsScene::dropEvent(QGraphicsSceneDragDropEvent* event)
{
    if (!carriesUrls(event))
        return;
    LayoutHost* host = dynamic_cast<LayoutHost*>(parent());
    AppInstanceTree* tree = host ? host->instanceTree() : nullptr;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        QList<AppInstance*> created;
        if (url.scheme() == QLatin1String("vistrumobject")) {
            // Only the preview's instance (outside the layout) is copied; one
            // already in the layout was placed by the drag.
            if (AppInstance* inst = instanceFromUrl(url)) {
                if (!inst->parentInstance())
                    created.append(new AppInstance(inst));
            }
        }
        if (url.scheme() == QLatin1String("vistrumclass")) {
            if (AppClass* cls = AppLibrary::findClass(url.path(QUrl::FullyDecoded)))
                created.append(new AppInstance(cls, QString()));
        }
        for (AppInstance* inst : qAsConst(created)) {
            inst->init();
            inst->requestSetupItems();
            if (tree && tree->insert(inst, QModelIndex(), event->scenePos())) {
                markLayoutModified();
                clearSelection();
                inst->setSelected(true);
                const QList<QGraphicsView*> list = views();
                if (!list.isEmpty())
                    list.first()->setFocus(Qt::OtherFocusReason);
            } else {
                inst->term();
                delete inst;
            }
        }
    }
}
