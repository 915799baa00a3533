/*
 * Presents the layout's instances, which are graphics items too, as an item model with three
 * columns whose invalid index stands for root_. There is no second structure: parent items form
 * the tree, and the z values 0..n-1 among siblings are the rows, so whatever changes the order
 * renumbers z values and tells the views in the same step. insert(), remove(), swapWithSibling()
 * and setChildOrder() do so for edits. appendLoaded() adds at the end, and between
 * beginLoadedRows() and endLoadedRows() one model reset stands for its row signals. root_ exists
 * only from init() to term().
 */
#include "AppInstanceTree.h"

#include "AppClass.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppLayoutFile.h"
#include "AppLayoutRead.h"
#include "AppLibrary.h"
#include "AppSetupItem.h"
#include "LayoutHost.h"
#include "AppSetupLink.h"

#include <QColor>
#include <QDebug>
#include <QHash>
#include <QMimeData>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

// An object URL names an existing instance by its id; a class URL names a class, of which
// dropMimeData() makes a new instance.
const QString objectScheme = QStringLiteral("vistrumobject");
const QString classScheme = QStringLiteral("vistrumclass");

// The row an instance's z value stands for. The value is clamped before the cast, so 2.0 gives 2,
// -5 gives -1 and a huge one INT_MAX; NaN has no order for qBound() and is sorted out first. A
// negative result means that the instance has no row.
int zRow(const AppInstance* inst)
{
    const double z = inst->zValue();
    if (std::isnan(z))
        return -1;
    return int(qBound(-1.0, z, double(INT_MAX)));
}

// True when inst is below ancestor (not inst itself).
bool isBelow(const AppInstance* inst, const AppInstance* ancestor)
{
    for (const QGraphicsItem* p = inst ? inst->parentItem() : nullptr; p; p = p->parentItem()) {
        if (p == ancestor)
            return true;
    }
    return false;
}

// The point (-999, -999) stands for no place given, and insert() then finds one itself. Both
// coordinates must match: (-999, 5) is a real place.
bool isUnset(const QPointF& p)
{
    return std::fabs(p.x() + 999) < 1e-12 && std::fabs(p.y() + 999) < 1e-12;
}

// The root stands for the device's screen: its geometry is the current
// device's (the placeholder's when there is none), and it is neither moved,
// resized nor selected on the canvas, whatever a file said.
void giveRootDeviceGeometry(AppInstance* root)
{
    root->modifiable = false;
    root->selectable = false;
    // While a file is being read the record still holds the reference ids and modifiers it gave,
    // so they are cleared along with the instance's own fields.
    if (AppInstance::LoadRecord* rec = root->loadRecord) {
        rec->xRefId = rec->yRefId = rec->wRefId = rec->hRefId = 0;
        rec->xAlign = rec->yAlign = rec->xRefAlign = rec->yRefAlign = 0;
        rec->wMod = rec->hMod = 0;
        rec->wUnits = rec->hUnits = 0;
    }
    root->xAlign = root->yAlign = root->xRefAlign = root->yRefAlign = 0;
    root->wMod = root->hMod = 0;
    root->wUnits = root->hUnits = 0;
    root->origin = QPointF(0, 0);
    const AppDevice* device = AppDevice::current();
    root->setSize(device->width, device->height);
    // The root stands for the device: the name a file gave it is kept only
    // until one is there, as at a start, where the device comes later.
    if (device->isUsable())
        root->setObjectName(device->name);
}

// Depth first: each child comes before its own children, and inst itself is not added.
void collect(const AppInstance* inst, QList<AppInstance*>& out)
{
    for (AppInstance* child : inst->childInstances()) {
        out.append(child);
        collect(child, out);
    }
}

} // namespace

AppInstanceTree::AppInstanceTree(QObject* parent)
    : QAbstractItemModel(parent)
{
}

AppInstanceTree::~AppInstanceTree()
{
    if (!root_)
        return;
    root_->term();
    // A root in a scene goes with the scene; one without would be lost.
    if (!root_->scene())
        delete root_;
    root_ = nullptr;
}

void AppInstanceTree::init()
{
    if (root_)
        return;
    beginResetModel();
    const AppDevice* device = AppDevice::current();
    root_ = new AppInstance();
    root_->init();
    root_->modifiable = false;
    root_->selectable = false;
    root_->setObjectName(device->name);
    root_->setFlag(QGraphicsItem::ItemIsSelectable, false);
    root_->setFlag(QGraphicsItem::ItemIsMovable, false);
    root_->setPos(0, 0);
    root_->setZValue(0);
    root_->setSize(device->width, device->height);
    // The base class is named because the model's own parent(index) hides QObject::parent().
    LayoutHost* host = dynamic_cast<LayoutHost*>(QObject::parent());
    if (!host)
        host = layoutHost();
    // Without a host or a scene the root belongs to no scene, and the destructor then deletes it
    // itself.
    if (host && host->scene())
        host->scene()->addItem(root_);
    endResetModel();
}

void AppInstanceTree::term()
{
    if (!root_)
        return;
    beginResetModel();
    // A scene owns its items; removeItem() gives the root back, so that it can be ended and
    // deleted here.
    if (QGraphicsScene* scene = root_->scene())
        scene->removeItem(root_);
    root_->term();
    delete root_;
    root_ = nullptr;
    endResetModel();
}

void AppInstanceTree::fitRootToDevice()
{
    const AppDevice* device = AppDevice::current();
    fitRootToDevice(device->width, device->height, device->depth);
}

void AppInstanceTree::fitRootToDevice(int width, int height, int depth)
{
    Q_UNUSED(depth)
    if (!root_)
        return;
    root_->setSize(width, height);
    root_->setObjectName(AppDevice::current()->name);
    root_->layoutX();
    root_->layoutY();
    // The root's own passes find nothing changed (its size was set directly),
    // so what refers to it is laid out here.
    const QList<AppInstance*> xs = root_->xDependents;
    // A layout pass only reports how far the origin moved; the item is moved by that amount here.
    // xs and ys are copies, so a pass that changes the root's own lists does not disturb these
    // loops.
    for (AppInstance* d : xs) {
        const double dx = d->layoutX();
        d->moveBy(dx, 0);
    }
    const QList<AppInstance*> ys = root_->yDependents;
    for (AppInstance* d : ys) {
        const double dy = d->layoutY();
        d->moveBy(0, dy);
    }
}

AppInstance* AppInstanceTree::instanceFromIndex(const QModelIndex& index) const
{
    // Null before init() and after term(), which is why callers check the result even for an
    // invalid index.
    if (!index.isValid())
        return root_;
    // Indexes carry the instance as a void pointer. AppInstance has several base classes, so what
    // goes into createIndex() must be an AppInstance pointer; one to its QGraphicsItem part would
    // come back wrong from this cast.
    return static_cast<AppInstance*>(index.internalPointer());
}

QModelIndex AppInstanceTree::indexFromInstance(const AppInstance* instance) const
{
    if (!instance || instance == root_)
        return QModelIndex();
    // The row is read from the z value at this moment. An index kept by a view does not follow a
    // later change of z by itself, so renumbering needs row signals, a reset or
    // changePersistentIndex().
    return createIndex(zRow(instance), 0, const_cast<AppInstance*>(instance));
}

bool AppInstanceTree::isEmpty() const
{
    return !root_ || root_->childItems().isEmpty();
}

QList<AppInstance*> AppInstanceTree::allInstances() const
{
    QList<AppInstance*> out;
    if (root_)
        collect(root_, out);
    return out;
}

// ---- tree operations ---------------------------------------------------------------

bool AppInstanceTree::insert(AppInstance* instance, const QModelIndex& parentIndex, QPointF scenePos)
{
    // An index of another model counts as the root, like an invalid one. A target that is the
    // instance itself or lies below it is refused, since the parent chain would become a ring.
    AppInstance* target = parentIndex.isValid() && parentIndex.model() == this ? instanceFromIndex(parentIndex) : root_;
    if (!instance || !target || target == instance || isBelow(target, instance))
        return false;

    // The place is the one given, else where the instance stands in the scene, else where the
    // target stands. It is settled before remove() below, while the old parent still counts in the
    // scene position.
    QPointF place = scenePos;
    if (isUnset(place)) {
        place = instance->scenePos();
        if (isUnset(place))
            place = target->scenePos();
    }

    // An instance still in the tree is taken out first, so that no row is
    // counted twice.
    if (instance->parentInstance())
        remove(instance);

    const int count = target->childCount();
    // remove() leaves z at -1, so an instance moved within the tree goes to the end. One with z 1
    // that comes to a parent with three children takes row 1, and the children at 1 and 2 go to 2
    // and 3.
    int row = zRow(instance);
    if (row < 0 || row > count)
        row = count;

    if (announceRows_)
        beginInsertRows(indexFromInstance(target), row, row);
    // A place inside the range pushes the ones above it up, keeping 0..n-1.
    // Appending (the usual case) touches no sibling.
    if (row < count) {
        const QList<AppInstance*> siblings = target->childInstances();
        for (AppInstance* sibling : siblings) {
            if (zRow(sibling) >= row)
                sibling->setZValue(sibling->zValue() + 1);
        }
    }
    // The parent comes first: an item's position is relative to its parent, so a scene place can
    // be converted only once the new one is set.
    instance->setParentInstance(target);
    instance->setScenePos(place);
    instance->setZValue(row);
    if (announceRows_)
        endInsertRows();
    return true;
}

bool AppInstanceTree::appendLoaded(AppInstance* instance, AppInstance* parent, const QPointF& pos)
{
    // Takes only an instance that has no parent item yet, and only a parent that is the root or
    // lies below it. A refusal changes nothing.
    if (!instance || !parent || instance->parentItem() || instance == parent || isBelow(parent, instance)
        || (parent != root_ && !isBelow(parent, root_)))
        return false;
    const int row = parent->childCount();
    if (announceRows_)
        beginInsertRows(indexFromInstance(parent), row, row);
    // Nothing refers to it yet and it refers to nothing: there are no
    // references to keep or drop, so it goes straight under the parent.
    instance->setParentItem(parent);
    instance->setStoredPos(pos);
    instance->setZValue(row);
    if (announceRows_)
        endInsertRows();
    return true;
}

// Takes the instance out with all below it but deletes nothing: it is the caller's afterwards.
// False means that nothing was changed.
bool AppInstanceTree::remove(AppInstance* instance)
{
    if (!root_ || !instance)
        return false;
    // Only an instance in the tree has a row to take away.
    AppInstance* parentInst = instance->parentInstance();
    // The root has no parent instance and so cannot be removed.
    if (!parentInst)
        return false;
    const int i = zRow(instance);
    if (i < 0)
        return false;

    beginRemoveRows(indexFromInstance(parentInst), i, i);
    instance->setParentInstance(nullptr);
    instance->setZValue(-1);
    {
        // Taken once the instance is out: the ones that stood above it now
        // stand from row i on, and no copy of the list outlives a change.
        const QList<AppInstance*> siblings = parentInst->childInstances();
        // With row 1 of four taken out, the ones with z 2 and 3 stand at positions 1 and 2 and get
        // those values, which closes the gap.
        for (int k = i; k < siblings.size(); ++k)
            siblings.at(k)->setZValue(k);
    }
    endRemoveRows();
    return true;
}

// Points the persistent indexes of one instance at its new row. Must run between
// layoutAboutToBeChanged() and layoutChanged().
void AppInstanceTree::moveRow(AppInstance* instance, int to)
{
    // Every column follows, so that no view keeps an index to the neighbour.
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex& p : persistent) {
        if (p.internalPointer() == instance)
            changePersistentIndex(p, createIndex(to, p.column(), instance));
    }
}

bool AppInstanceTree::swapWithSibling(AppInstance* instance, int by)
{
    if (!root_ || !instance)
        return false;
    AppInstance* parentInst = instance->parentInstance();
    if (!parentInst)
        return false;
    const QList<AppInstance*> siblings = parentInst->childInstances();
    const int i = zRow(instance);
    const int j = i + by;
    // The topmost cannot go up nor the lowest down; this returns before any signal is sent.
    if (i < 0 || i >= siblings.size() || j < 0 || j >= siblings.size())
        return false;
    AppInstance* other = siblings.at(j);
    // The one that goes down takes its place first.
    AppInstance* down = by > 0 ? other : instance;
    AppInstance* up = by > 0 ? instance : other;
    // by has to be 1 or -1, as the two get neighbouring values. Raising row 2 gives i = 2, j = 3
    // and low = 2: the other one goes to 2, the instance to 3.
    const int low = qMin(i, j);
    emit layoutAboutToBeChanged();
    down->setZValue(low);
    up->setZValue(low + 1);
    moveRow(instance, j);
    moveRow(other, i);
    emit layoutChanged();
    return true;
}

bool AppInstanceTree::raise(AppInstance* instance)
{
    return swapWithSibling(instance, 1);
}

bool AppInstanceTree::lower(AppInstance* instance)
{
    return swapWithSibling(instance, -1);
}

// The position in order becomes the row, so the list must hold all children of parentInst, each
// once; otherwise the z values would not be 0..n-1 afterwards.
void AppInstanceTree::setChildOrder(AppInstance* parentInst, const QList<AppInstance*>& order)
{
    // When every z value already fits, as also for an empty list, the views hear nothing.
    bool same = true;
    for (int k = 0; k < order.size() && same; ++k)
        same = order.at(k)->zValue() == double(k);
    if (same)
        return;
    // While rows are not announced, the reset around stands for this too.
    const bool inTree = announceRows_ && (parentInst == root_ || (parentInst && isBelow(parentInst, root_)));
    if (inTree)
        emit layoutAboutToBeChanged();
    // Keyed by the same pointer that the indexes carry, so that one pass over the persistent
    // indexes finds the new row of each sibling. Indexes of other instances stay as they are,
    // since their rows did not change.
    QHash<const void*, int> rows;
    for (int k = 0; k < order.size(); ++k) {
        order.at(k)->setZValue(k);
        rows.insert(order.at(k), k);
    }
    if (!inTree)
        return;
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex& p : persistent) {
        auto it = rows.constFind(p.internalPointer());
        if (it != rows.constEnd())
            changePersistentIndex(p, createIndex(it.value(), p.column(), p.internalPointer()));
    }
    emit layoutChanged();
}

void AppInstanceTree::instanceChanged(AppInstance* instance)
{
    const QModelIndex i = indexFromInstance(instance);
    emit dataChanged(i, i);
}

void AppInstanceTree::clear()
{
    if (!root_ || root_->childCount() == 0)
        return;
    // Deselected first, while the rows still stand: the views follow the
    // scene's selection, and none of it may vanish under them in the reset.
    if (QGraphicsScene* scene = root_->scene()) {
        const QList<QGraphicsItem*> selected = scene->selectedItems();
        // When everything selected lies below the root, one clearSelection() makes the scene
        // report a single change instead of one per item. Otherwise the items outside the tree
        // keep their selection, and ours are deselected one by one.
        const bool allOurs = std::all_of(selected.cbegin(), selected.cend(), [this](QGraphicsItem* item) {
            const AppInstance* inst = dynamic_cast<AppInstance*>(item);
            return inst && isBelow(inst, root_);
        });
        if (allOurs) {
            if (!selected.isEmpty())
                scene->clearSelection();
        } else {
            for (QGraphicsItem* item : selected) {
                const AppInstance* inst = dynamic_cast<AppInstance*>(item);
                if (inst && isBelow(inst, root_))
                    item->setSelected(false);
            }
        }
    }
    beginResetModel();
    // The root itself stays, so the tree can be filled again without another init().
    root_->deleteChildInstances();
    endResetModel();
}

void AppInstanceTree::blank()
{
    clear();
}

// ---- saving and loading ---------------------------------------------------------------

void AppInstanceTree::save(QXmlStreamWriter& writer) const
{
    writer.writeStartDocument();
    if (root_)
        AppLayoutFile::save(root_, writer, AppLayoutFile::numberInstances(root_));
    writer.writeEndDocument();
}

bool AppInstanceTree::load(QXmlStreamReader& reader)
{
    AppLayoutRead read(this, &reader);
    return read.run() == AppLayoutRead::Status::Done;
}

// init() must have run, as root_ is used without a check.
void AppInstanceTree::beginLoad()
{
    // The root stays from layout to layout: what it read from the last file
    // must not pile up with what it reads from this one.
    const QList<AppSetupItem*> oldItems = root_->setupItems;
    // Emptied before the items are deleted, so that the root's list at no time points to a deleted
    // one.
    root_->setupItems.clear();
    qDeleteAll(oldItems);
}

void AppInstanceTree::fitLoadedRoot()
{
    giveRootDeviceGeometry(root_);
}

void AppInstanceTree::beginLoadedRows()
{
    // From here on insert(), appendLoaded() and setChildOrder() send no signals of their own,
    // because the views must see one reset and not row changes inside it. endLoadedRows() has to
    // follow, or the views stay in the reset.
    beginResetModel();
    announceRows_ = false;
}

void AppInstanceTree::endLoadedRows()
{
    // Set back before the reset ends, since the views read the model again from there and later
    // changes must be announced.
    announceRows_ = true;
    endResetModel();
}

// ---- the model ------------------------------------------------------------------------------

QModelIndex AppInstanceTree::index(int row, int column, const QModelIndex& parentIndex) const
{
    if (row < 0 || column < 0 || column > 2)
        return QModelIndex();
    // Only column 0 has children, here and in rowCount(), so that a row's subtree does not appear
    // once per column.
    if (parentIndex.isValid() && parentIndex.column() != 0)
        return QModelIndex();
    const AppInstance* parentInst = instanceFromIndex(parentIndex);
    if (!parentInst)
        return QModelIndex();
    const QList<AppInstance*> kids = parentInst->childInstances();
    if (row >= kids.size())
        return QModelIndex();
    // Rows are the z values 0..n-1, so the row-th child is the one, as a rule.
    if (kids.at(row)->zValue() == double(row) && (row == 0 || kids.at(row - 1)->zValue() != double(row)))
        return createIndex(row, column, kids.at(row));
    // Reached when z values have gaps or repeat. With values 1 and 1, row 1 gives the first of the
    // two: the check above declines the second because its neighbour has the same value. A row
    // that no child has gives an invalid index.
    for (AppInstance* kid : kids) {
        if (kid->zValue() == double(row))
            return createIndex(row, column, kid);
    }
    return QModelIndex();
}

QModelIndex AppInstanceTree::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return QModelIndex();
    const AppInstance* inst = instanceFromIndex(child);
    if (!inst)
        return QModelIndex();
    AppInstance* p = inst->parentInstance();
    // The root has no row in the views, so its children are top-level and report an invalid
    // parent.
    if (!p || p == root_)
        return QModelIndex();
    return createIndex(zRow(p), 0, p);
}

int AppInstanceTree::rowCount(const QModelIndex& parentIndex) const
{
    if (parentIndex.isValid() && parentIndex.column() != 0)
        return 0;
    // The invalid index stands for the root.
    const AppInstance* inst = instanceFromIndex(parentIndex);
    return inst ? inst->childCount() : 0;
}

int AppInstanceTree::columnCount(const QModelIndex& parentIndex) const
{
    // The 3 goes with the column limit in index() and the entries of texts in headerData(); they
    // have to change together.
    return instanceFromIndex(parentIndex) ? 3 : 0;
}

QVariant AppInstanceTree::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const AppInstance* inst = instanceFromIndex(index);
    if (!inst)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return inst->objectName();
        // These columns show just a check box, hence the empty text. flags() does not make them
        // user checkable, so a view does not toggle them by itself.
        if (column == 1 || column == 2)
            return QString();
        return QVariant();
    case Qt::ToolTipRole:
        return QStringLiteral("[%1] %2").arg(inst->id.toInt()).arg(inst->classId);
    case Qt::TextAlignmentRole:
        return column == 0 ? int(Qt::AlignLeft) : int(Qt::AlignCenter);
    case Qt::ForegroundRole:
        return QColor(inst->isVisible() ? Qt::black : Qt::gray);
    case Qt::CheckStateRole:
        // Views read check states, not booleans (true would show as partly checked).
        if (column == 1)
            return int(inst->selectable ? Qt::Checked : Qt::Unchecked);
        if (column == 2)
            return int(inst->modifiable ? Qt::Checked : Qt::Unchecked);
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant AppInstanceTree::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    // Title and tool tip of each column.
    static const char* const texts[][2] = {
        {QT_TR_NOOP("Instance name"), QT_TR_NOOP("Name of the instance")},
        {QT_TR_NOOP("Selectable"), QT_TR_NOOP("Instance selectable in layout")},
        {QT_TR_NOOP("Modifiable"), QT_TR_NOOP("Instance is modifiable")},
    };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (section < 0 || section >= int(sizeof texts / sizeof texts[0]))
            return tr("Column %1").arg(section);
        // The table holds the source texts, only marked for translation; tr() looks them up at
        // each call, so the static array does not tie the header to one language.
        return tr(texts[section][role == Qt::DisplayRole ? 0 : 1]);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft);
    default:
        return QVariant();
    }
}

Qt::ItemFlags AppInstanceTree::flags(const QModelIndex& index) const
{
    const AppInstance* inst = index.isValid() ? instanceFromIndex(index) : nullptr;
    // An invalid index is the empty area of a view: a drop there is allowed and goes to the root.
    if (!inst)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    // An instance that is not modifiable cannot be dragged, yet it can be selected and take drops.
    if (inst->modifiable)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

Qt::DropActions AppInstanceTree::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList AppInstanceTree::mimeTypes() const
{
    // setUrls() stores its list under this type, so both the tree's own drags and those of the
    // class preview are accepted.
    return QStringList{QStringLiteral("text/uri-list")};
}

QUrl AppInstanceTree::objectUrl(const AppInstance* instance)
{
    QUrl url;
    url.setScheme(objectScheme);
    url.setPath(instance->id.toString(), QUrl::DecodedMode);
    return url;
}

QMimeData* AppInstanceTree::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        if (const AppInstance* inst = index.isValid() ? instanceFromIndex(index) : nullptr)
            urls.append(objectUrl(inst));
    }
    QMimeData* data = new QMimeData();
    data->setUrls(urls);
    return data;
}

bool AppInstanceTree::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parentIndex)
{
    Q_UNUSED(row)
    if (action == Qt::IgnoreAction)
        return true;
    // A drop right on an item comes with column -1 and passes.
    if (column >= 1)
        return false;
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return true;
    AppInstance* target = parentIndex.isValid() ? instanceFromIndex(parentIndex) : root_;

    for (const QUrl& url : urls) {
        const QString path = url.path(QUrl::FullyDecoded);
        if (url.scheme() == objectScheme) {
            // An id that leads to no instance gives null. That URL is skipped, as is one that
            // would put an instance into itself or below itself, and the others are still handled.
            AppInstance* dropped = qobject_cast<AppInstance*>(AppId::fromString(path).appObject());
            if (!dropped || dropped == target || (target && isBelow(target, dropped)))
                continue;
            // Noted before the instance leaves its parent and set again once it has its new one.
            const bool selected = dropped->isSelected();
            markLayoutModified();
            AppInstance* moving = dropped;
            QPointF place;
            if (dropped->parentInstance()) {
                // Taken under the old parent, so that the instance keeps its spot on the canvas
                // under the new one.
                place = dropped->scenePos();
                remove(dropped);
            } else {
                // The class preview's own instance: the layout gets a copy.
                moving = new AppInstance(dropped);
                moving->init();
                moving->requestSetupItems();
                place = QPointF(0, 0);
            }
            // By now the instance is out of its old place or newly made, so when the target
            // refuses it the root takes it; otherwise it would belong nowhere.
            if (!insert(moving, parentIndex, place))
                insert(moving, QModelIndex(), QPointF(-999, -999));
            moving->setSelected(selected);
        } else if (url.scheme() == classScheme) {
            AppClass* cls = AppLibrary::findClass(path);
            if (!cls)
                continue;
            AppInstance* fresh = new AppInstance(cls, QString());
            fresh->init();
            fresh->requestSetupItems();
            if (insert(fresh, parentIndex, QPointF(-999, -999))) {
                markLayoutModified();
            } else {
                // Not placed anywhere, it has no parent item to go with, so it is ended and
                // deleted here, and the layout is not marked as modified.
                fresh->term();
                delete fresh;
            }
        }
    }
    return true;
}
