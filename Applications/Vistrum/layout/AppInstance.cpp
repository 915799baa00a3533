/*
 * Places and sizes a layout instance against its parent or siblings, shows the image its plug-in
 * object delivers and handles editing by mouse and keys. For each axis it may hold a position and
 * a size reference, and the referred instance lists it as a dependent. The setters, mouse edits
 * and arriving images lead to layoutAxis, which updates origin and size, requests a new image and
 * passes the change on to dependents; guard flags stop circular chains. init() announces the
 * instance to its library, and term() takes that back before the owner deletes it.
 */
#include "AppInstance.h"

#include "AppClass.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "InstanceSize.h"
#include "LayoutHost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QSet>
#include <QVarLengthArray>
#include <QStyle>
#include <QStyleOptionGraphicsItem>
#include <QTime>
#include <QTimerEvent>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// Modifiers come from files and links; beyond this no size rule gives
// anything but its clamped ends, so converting them stays defined.
constexpr double modLimit = 1000000.0;

// Cuts towards zero, so 12.9 gives 12 and -0.5 gives 0. NaN and values beyond int are caught first
// because converting them is undefined.
int truncate(double v)
{
    if (std::isnan(v))
        return 0;
    return int(qBound(-double(INT_MAX), v, double(INT_MAX)));
}

// A modifier of 2.7 becomes 2, 5000000 becomes 1000000, and NaN counts as 0.
int truncMod(double v)
{
    if (std::isnan(v))
        return 0;
    return int(qBound(-modLimit, v, modLimit));
}

// A size as the plug-in side gets it: clamped to the size rule's range first.
double clampSize(double v)
{
    return InstanceSize::clamp(v);
}

int truncSize(double v)
{
    return int(clampSize(v));
}

} // namespace

// ---- construction ------------------------------------------------------------

AppInstance::AppInstance()
    : ClassInstance(AppLibrary::orphanage())
{
    initItem();
}

AppInstance::AppInstance(const QString& classId_)
    : ClassInstance(AppLibrary::orphanage(), classId_)
{
    initItem();
}

// The class's library becomes the QObject parent and so receives the create and destroy messages.
// Without a class the orphanage takes that place, and without a name as well the object stays
// unnamed.
AppInstance::AppInstance(AppClass* cls, const QString& name)
    : ClassInstance(cls ? static_cast<QObject*>(cls->library()) : static_cast<QObject*>(AppLibrary::orphanage()))
{
    initItem();
    if (cls) {
        classId = cls->objectName();
        classSize = cls->size();
    }
    if (!name.isEmpty())
        setObjectName(name);
    else if (cls)
        setObjectName(cls->nextInstanceName());
}

// Takes over the class and the library of the source but not its position, size, references or
// children; the name is a new one.
AppInstance::AppInstance(AppInstance* source)
    : ClassInstance(source ? source->parent() : static_cast<QObject*>(AppLibrary::orphanage()))
{
    initItem();
    if (!source)
        return;
    classId = source->classId;
    if (AppClass* cls = AppLibrary::findClass(classId)) {
        setObjectName(cls->nextInstanceName());
        return;
    }
    {
        // Unique among the layout's instances: no two live objects share an address.
        const QString base = classId.section(QLatin1Char('/'), -1);
        // A class id ending in /Clock at address 0x1f40 gives the name Clock [1f40].
        setObjectName(QStringLiteral("%1 [%2]")
                          .arg(base.isEmpty() ? QStringLiteral("Instance") : base,
                               QString::number(quintptr(this), 16)));
    }
}

void AppInstance::initItem()
{
    setPos(0, 0);
    setZValue(-1);
    setAcceptHoverEvents(true);
    // Without ItemSendsGeometryChanges itemChange would hear of no move, so positions would stay
    // unrounded and dependents would not follow.
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
    setGraphicsItem(this);
}

// One counter for all instances. The scene compares it with the value it noted to tell whether its
// kept draw list still holds.
quint64 AppInstance::itemRevision_ = 0;

AppInstance::~AppInstance()
{
    // The scene's draw list holds plain pointers; the new count makes it collect again before it
    // draws from them.
    ++itemRevision_;
    // Owners call term() first; should one not, nobody may keep pointing here.
    dropReferences();
    delete loadRecord;
    loadRecord = nullptr;
    // Children go while this instance is still whole, since they unhook
    // themselves from it.
    const QList<QGraphicsItem*> kids = childItems();
    // Children of other kinds are left to QGraphicsItem's own destructor.
    for (QGraphicsItem* kid : kids) {
        if (AppInstance* child = dynamic_cast<AppInstance*>(kid))
            delete child;
    }
}

// Cuts the links in both directions without a layout pass. Dependents lose the pointer to this
// instance but keep their alignment, units and modifiers, unlike with setXRef(nullptr) and its
// companions.
void AppInstance::dropReferences()
{
    AppInstance* refs[] = {xRef, wRef};
    for (AppInstance* r : refs) {
        if (r)
            r->xDependents.removeAll(this);
    }
    AppInstance* yrefs[] = {yRef, hRef};
    for (AppInstance* r : yrefs) {
        if (r)
            r->yDependents.removeAll(this);
    }
    xRef = yRef = wRef = hRef = nullptr;
    for (AppInstance* d : qAsConst(xDependents)) {
        if (d->xRef == this)
            d->xRef = nullptr;
        if (d->wRef == this)
            d->wRef = nullptr;
    }
    for (AppInstance* d : qAsConst(yDependents)) {
        if (d->yRef == this)
            d->yRef = nullptr;
        if (d->hRef == this)
            d->hRef = nullptr;
    }
    xDependents.clear();
    yDependents.clear();
}

// ---- AppObject -----------------------------------------------------------------

namespace {

// Takes over the message: it is either posted or, when the owner is no AppObject, deleted.
void postCreate(QObject* owner, EventCreateInstance* message)
{
    if (AppObject* object = qobject_cast<AppObject*>(owner))
        object->id.postLibEvent(message, EventCreateInstance::priority());
    else
        delete message;
}

} // namespace

// Construction alone tells the library nothing, so a new instance needs this call before a plug-in
// object can exist for it.
void AppInstance::init()
{
    AppObject::init();
    postCreate(parent(), new EventCreateInstance(classId, id, objectName()));
}

void AppInstance::setupComplete()
{
    requestRender();
}

// Ends everything below this instance as well. The objects themselves stay allocated, and deleting
// them is left to the caller.
void AppInstance::term()
{
    endInstances({this});
}

namespace {

// Every instance below inst, each after its children, children in z order.
void collectEnding(const AppInstance* inst, QList<AppInstance*>& out)
{
    // For a root with children A and B, where A has a child C, the order is C, A, B; the root is
    // left for the caller to append.
    for (AppInstance* child : inst->childInstances()) {
        collectEnding(child, out);
        out.append(child);
    }
}

template <typename Pred>
void eraseIf(QList<AppInstance*>& list, Pred pred)
{
    list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

} // namespace

// Expects ending_ to be set on the whole list already. Links between two instances that both end
// are left alone here, and endInstances clears them afterwards.
void AppInstance::unlinkEnding(const QList<AppInstance*>& ending)
{
    const auto isEnding = [](const AppInstance* d) { return d->ending_; };

    // Instances that stay and are referred to (the parent, as a rule)
    // forget those that go, in one pass over each list; removing them one
    // at a time would pass over the list once per instance.
    QSet<AppInstance*> xKept, yKept;
    // Sets, so that a parent to which a hundred ending children refer has its list cleaned once.
    for (const AppInstance* inst : qAsConst(ending)) {
        for (AppInstance* r : {inst->xRef, inst->wRef}) {
            if (r && !r->ending_)
                xKept.insert(r);
        }
        for (AppInstance* r : {inst->yRef, inst->hRef}) {
            if (r && !r->ending_)
                yKept.insert(r);
        }
    }
    for (AppInstance* r : qAsConst(xKept))
        eraseIf(r->xDependents, isEnding);
    for (AppInstance* r : qAsConst(yKept))
        eraseIf(r->yDependents, isEnding);

    // One that stays and refers to one that goes loses that reference with
    // its companions, and is laid out again.
    for (AppInstance* inst : qAsConst(ending)) {
        // A copy, because the setters below take d out of the list being walked. When both slots
        // of d point here they share one entry, which the second setter removes.
        const QList<AppInstance*> xs = inst->xDependents;
        for (AppInstance* d : xs) {
            if (d->ending_)
                continue;
            if (d->xRef == inst)
                d->setXRef(nullptr);
            if (d->wRef == inst)
                d->setWRef(nullptr);
        }
        const QList<AppInstance*> ys = inst->yDependents;
        for (AppInstance* d : ys) {
            if (d->ending_)
                continue;
            if (d->yRef == inst)
                d->setYRef(nullptr);
            if (d->hRef == inst)
                d->setHRef(nullptr);
        }
    }
}

void AppInstance::endInstances(const QList<AppInstance*>& instances)
{
    // The given instances must not include one together with its own ancestor, or it would be
    // collected twice.
    QList<AppInstance*> ending;
    for (AppInstance* inst : instances) {
        collectEnding(inst, ending);
        ending.append(inst);
    }
    // All flags are set before any unlinking, since unlinkEnding tells those that go from those
    // that stay by this flag alone.
    for (AppInstance* inst : qAsConst(ending))
        inst->ending_ = true;
    unlinkEnding(ending);

    // What goes just lets go: no layout pass, no list searched. The plug-in
    // objects end by one message to each library, in this order; the
    // library also ends those whose create is still queued.
    struct Ends {
        AppLibrary* library;
        EventDestroyInstance* event;
    };
    QVarLengthArray<Ends, 4> ends;
    for (AppInstance* inst : qAsConst(ending)) {
        inst->xRef = inst->yRef = inst->wRef = inst->hRef = nullptr;
        inst->xAlign = inst->xRefAlign = inst->yAlign = inst->yRefAlign = 0;
        inst->wUnits = inst->hUnits = 0;
        inst->wMod = inst->hMod = 0;
        inst->xDependents.clear();
        inst->yDependents.clear();
        delete inst->loadRecord;
        inst->loadRecord = nullptr;
        inst->termGuiSide();
        // Cleared again because the object lives on until its owner deletes it.
        inst->ending_ = false;
        AppLibrary* owner = qobject_cast<AppLibrary*>(inst->parent());
        // An instance whose parent is not a library has been cleared above but sends no message.
        if (!owner)
            continue;
        // The first instance of a library creates the event and later ones add their id to it, so
        // five instances from two libraries give two messages.
        auto at = std::find_if(ends.begin(), ends.end(), [owner](const Ends& e) { return e.library == owner; });
        if (at == ends.end())
            ends.append(Ends{owner, new EventDestroyInstance(inst->id)});
        else
            at->event->more.append(inst->id);
    }
    // Posted after the loop, when the id lists are complete; a posted event belongs to the
    // receiver's queue and must not be extended.
    for (const Ends& e : qAsConst(ends))
        e.library->id.postLibEvent(e.event, EventDestroyInstance::priority());
}

void AppInstance::deleteChildInstances()
{
    const QList<AppInstance*> kids = childInstances();
    if (kids.isEmpty())
        return;
    endInstances(kids);
    // In the scene's own order of children, each deleted one is the first
    // of its parent's lists.
    const QList<QGraphicsItem*> items = childItems();
    // The list holds direct children only, so the destructor of one can delete its own children
    // without leaving a dead pointer in here.
    for (QGraphicsItem* item : items) {
        if (AppInstance* child = dynamic_cast<AppInstance*>(item))
            delete child;
    }
}

QString AppInstance::path() const
{
    // The root contributes the layout file in place of its name: Clock inside Panel in a.lay gives
    // /layout/a.lay/Panel/Clock.
    if (const AppInstance* p = parentInstance())
        return p->path() + QLatin1Char('/') + objectName();
    const AppState* state = AppState::instance();
    return QStringLiteral("/layout/") + (state ? state->layoutFile() : QString());
}

// ---- rendering -------------------------------------------------------------------

void AppInstance::requestRender()
{
    // Requests are dropped while a load record is held or the item is hidden; itemChange asks
    // again when the item becomes visible.
    if (loadRecord || !isVisible())
        return;
    // An axis without a size reference sends -1 in place of an extent, so the receiver can tell
    // the two cases apart.
    auto* message = new EventInstanceRender(id, wRef ? truncSize(size.width()) : -1, wUnits, truncMod(wMod),
                                            hRef ? truncSize(size.height()) : -1, hUnits, truncMod(hMod));
    id.postLibEvent(message, EventInstanceRender::priority());
}

void AppInstance::imageArrived(const QImage& image_, double pluginWidth, double pluginHeight)
{
    // Set before the layout passes below, which take the size from it on an axis without a size
    // reference.
    pluginSize = QSizeF(pluginWidth, pluginHeight);
    image = image_;
    if (LayoutHost* host = layoutHost()) {
        // Method 0 draws from the image, so a leftover pixmap is given up; method 1 draws from the
        // pixmap, which has to be made anew for each image.
        switch (host->renderMethod()) {
        case 0:
            if (!pixmap.isNull())
                pixmap = QPixmap();
            break;
        case 1:
            // Shares the image's pixels where the pixmap can use them as
            // they are; an opaque image drawn with its alpha shows the same.
            pixmap = QPixmap::fromImage(QImage(image), Qt::NoOpaqueDetection);
            break;
        default:
            break;
        }
    }
    // The returned shifts are not applied here: for a centred or end-aligned instance the pass has
    // itself moved the item to suit its new size.
    layoutX();
    layoutY();
    update();
    emit rendered();
}

bool AppInstance::event(QEvent* event)
{
    // The base class goes first; what it leaves over is matched below if it lies in the user
    // range, and an unknown type there is reported.
    const bool handled = AppObject::event(event);
    if (handled)
        return true;
    if (int(event->type()) < int(QEvent::User))
        return handled;

    const QEvent::Type type = event->type();
    if (type == EventRequestRender::type()) {
        requestRender();
        return true;
    }
    if (type == EventRequestVisibility::type()) {
        setVisible(static_cast<EventRequestVisibility*>(event)->visible);
        return true;
    }
    if (type == EventInstanceRendered::type()) {
        const EventInstanceRendered* e = static_cast<EventInstanceRendered*>(event);
        imageArrived(e->image, double(e->pluginWidth), double(e->pluginHeight));
        return true;
    }
    EventBase::warnUnhandled("AppInstance::event() unhandled user event", event, this);
    return handled;
}

// ---- class binding ---------------------------------------------------------------

void AppInstance::setClassId(const QString& id_)
{
    if (id_ == classId)
        return;
    // Goes out before the parent changes, while the old library is still the owner. The new
    // library then gets a create message for the same id.
    if (AppObject* owner = qobject_cast<AppObject*>(parent()))
        owner->id.postLibEvent(new EventDestroyInstance(id), EventDestroyInstance::priority());
    classId = id_;
    AppClass* cls = AppLibrary::findClass(classId);
    // An unknown class leaves the new id in place with the old parent, and no create message is
    // posted.
    if (!cls)
        return;
    classSize = cls->size();
    AppLibrary* library = cls->library();
    // This parent is the library that owns the object; the place in the layout hangs on the
    // graphics item's parent and does not change.
    QObject::setParent(library);
    if (library)
        postCreate(library, new EventCreateInstance(classId, id, objectName()));
}

// ---- tree --------------------------------------------------------------------------

AppInstance* AppInstance::parentInstance() const
{
    // Null for the root, and also when the parent item is of another kind.
    return dynamic_cast<AppInstance*>(parentItem());
}

QList<AppInstance*> AppInstance::childInstances() const
{
    // The caller gets a snapshot and may add, remove or delete children while walking it.
    return kids_.inOrder();
}

int AppInstance::removeObsoleteSetupItems()
{
    int removed = 0;
    // A copy, because the loop takes entries out of setupItems.
    const QList<AppSetupItem*> items = setupItems;
    for (AppSetupItem* item : items) {
        if (item->enumerated)
            continue;
        setupItems.removeAll(item);
        delete item;
        ++removed;
    }
    const QList<AppInstance*> kids = childInstances();
    for (AppInstance* child : kids)
        removed += child->removeObsoleteSetupItems();
    return removed;
}

bool AppInstance::isAbove(const AppInstance* other) const
{
    // Starts at the parent of other, so an instance is not above itself, and null gives false.
    for (const QGraphicsItem* p = other ? other->parentItem() : nullptr; p; p = p->parentItem()) {
        if (p == this)
            return true;
    }
    return false;
}

// ---- geometry ------------------------------------------------------------------------

double AppInstance::roundValue(double v)
{
    return InstanceSize::round(v);
}

double AppInstance::sizeFromRef(int units, int mod, double pos, double fallback, double refPos, double refSize)
{
    return InstanceSize::fromRef(units, mod, pos, fallback, refPos, refSize);
}

int AppInstance::modFromSize(int units, int mod, double pos, double wanted, double refPos, double refSize)
{
    const double s = roundValue(clampSize(wanted));
    double m;
    // With s = 150, pos 10, refPos 40 and refSize 200: units 0 give 150 - 200 = -50, units 1 give
    // 150 * 1000 / 200 = 750, units 2 give 10 + 150 - 40 = 120, units 3 give 120 - 200 = -80, and
    // units 4 give 150.
    switch (units) {
    case 0:
        m = s - refSize;
        break;
    case 1:
        // No finite modifier gives a size from a zero reference: keep it.
        if (refSize == 0 || std::isnan(refSize))
            return mod;
        m = s * 1000.0 / refSize;
        break;
    case 2:
        m = pos + s - refPos;
        break;
    case 3:
        m = pos + s - refPos - refSize;
        break;
    case 4:
        m = s;
        break;
    default:
        return mod;
    }
    if (!std::isfinite(m))
        return mod;
    // The fraction is lost, so 100 against 300 in units 1 gives 333 and a size just under 100.
    return truncMod(m);
}

bool AppInstance::isValidReference(AppInstance* candidate) const
{
    const AppInstance* parent = parentInstance();
    if (!parent || !candidate)
        return false;
    // Starts at the candidate itself, so the parent counts as well as anything below it.
    for (const QGraphicsItem* p = candidate; p; p = p->parentItem()) {
        if (p == parent)
            return true;
    }
    return false;
}

bool AppInstance::isValidSizeReference(AppInstance* candidate) const
{
    // An instance whose size followed itself or something inside it would have no fixed point to
    // start from.
    return isValidReference(candidate) && candidate != this && !isAbove(candidate);
}

namespace {

double along(const QPointF& p, Qt::Orientation axis)
{
    return axis == Qt::Horizontal ? p.x() : p.y();
}

double extentOf(const QSizeF& s, Qt::Orientation axis)
{
    return axis == Qt::Horizontal ? s.width() : s.height();
}

// The extent an axis's size is taken against, and where it starts.
struct SizeBase
{
    double extent;
    double pos;
};

SizeBase sizeBaseOf(const AppInstance* inst, const AppInstance* parent, const AppInstance* sizeRef,
                    Qt::Orientation axis)
{
    if (!parent)
        return {double(truncate(extentOf(inst->size, axis))), 0};
    // Until the plug-in has reported a size that is not negative, the present size serves as the
    // base.
    if (!sizeRef) {
        const double plugin = extentOf(inst->pluginSize, axis);
        return {plugin >= 0 ? plugin : truncate(extentOf(inst->size, axis)), 0};
    }
    // Positions of children are relative to the parent, so the parent itself starts at 0.
    if (sizeRef == parent)
        return {double(truncate(extentOf(parent->size, axis))), 0};
    return {double(truncate(extentOf(sizeRef->size, axis))), along(sizeRef->pos(), axis)};
}

// Where the position reference puts an origin along the axis.
double anchorOf(const AppInstance* parent, const AppInstance* posRef, int refAlign, Qt::Orientation axis)
{
    if (posRef == parent && posRef) {
        const int pe = truncate(extentOf(parent->size, axis));
        return refAlign == 1 ? pe / 2 : refAlign == 2 ? pe : 0;
    }
    if (posRef) {
        // The half is a whole number: against a sibling at 30 with extent 101, refAlign 0 gives
        // 30, 1 gives 30 + 50 = 80 and 2 gives 131.
        const int re = truncate(extentOf(posRef->size, axis));
        return along(posRef->pos(), axis) + (refAlign == 1 ? re / 2 : refAlign == 2 ? re : 0);
    }
    return 0;
}

} // namespace

// The members of the result refer to this instance's own fields, so writing through them changes
// the instance, and one body of code serves both axes.
AppInstance::Axis AppInstance::axis(Qt::Orientation o)
{
    if (o == Qt::Horizontal)
        return {xRef, wRef, xAlign, xRefAlign, wMod, wUnits, xGuard, &AppInstance::xDependents};
    return {yRef, hRef, yAlign, yRefAlign, hMod, hUnits, yGuard, &AppInstance::yDependents};
}

int AppInstance::modFor(Qt::Orientation o, int units, int mod, double wanted) const
{
    // Scene positions are used, which makes instances under different parents comparable. Without
    // a size reference the plug-in's size at position 0 is the base.
    const AppInstance* ref = o == Qt::Horizontal ? wRef : hRef;
    return modFromSize(units, mod, along(scenePos(), o), wanted, ref ? along(ref->scenePos(), o) : 0,
                       extentOf(ref ? ref->size : pluginSize, o));
}

// One axis of the layout pass: x with the width, or y with the height.
double AppInstance::layoutAxis(Qt::Orientation axis)
{
    // The result is the change of the origin, which callers add to the position when the item has
    // to follow its reference. The position is changed in here only for a new size under centre or
    // end alignment.
    const bool horizontal = axis == Qt::Horizontal;
    const Axis fields = this->axis(axis);
    bool& guard = fields.guard;
    // Reached again through a ring of references: 0 tells the caller to move nothing.
    if (guard)
        return 0;
    // Held until the dependents have been laid out, so that a chain leading back here stops. Both
    // ways out below must release it.
    guard = true;

    AppInstance* const sizeRef = fields.sizeRef;
    AppInstance* const posRef = fields.ref;
    const int refAlign = fields.refAlign;
    const auto shift = [this, horizontal](double d) { horizontal ? moveBy(d, 0) : moveBy(0, d); };

    AppInstance* parent = parentInstance();
    const SizeBase base = sizeBaseOf(this, parent, sizeRef, axis);
    const double refExtent = base.extent;
    const double refP = base.pos;
    const double a = anchorOf(parent, posRef, refAlign, axis);

    const double p = along(pos(), axis);
    const double o0 = along(origin, axis);
    const int e0 = truncate(extentOf(size, axis));
    const int units = fields.units;
    const int mod = truncMod(fields.mod);
    double newE;
    double newO;
    switch (fields.align) {
    case 0:
        // p - o0 + a is where the item will stand once the caller has added the returned shift,
        // and sizes measured from the position need that place.
        newE = sizeFromRef(units, mod, p - o0 + a, refExtent, refP, refExtent);
        newO = a;
        break;
    case 1:
        newE = sizeFromRef(units, mod, p, refExtent, refP, refExtent);
        newO = a - newE / 2;
        // Keeps the middle in place: going from 100 to 60 moves the item by 20.
        if (newE != e0)
            shift((e0 - newE) / 2);
        break;
    case 2:
        newE = sizeFromRef(units, mod, p, refExtent, refP, refExtent);
        newO = a - newE;
        // Keeps the far edge in place: going from 100 to 60 moves the item by 40.
        if (newE != e0)
            shift(e0 - newE);
        break;
    default:
        newE = refExtent;
        newO = a;
        break;
    }

    double r = 0;
    bool changed = false;
    if (newO != o0) {
        horizontal ? origin.setX(newO) : origin.setY(newO);
        r = newO - o0;
        changed = true;
    }
    if (newE != e0) {
        // Must come before the size changes, as the scene still needs the old bounds to repaint
        // what they covered.
        prepareGeometryChange();
        horizontal ? size.setWidth(newE) : size.setHeight(newE);
        // The image that answers this runs the pass again; if the size then stays the same, no
        // further request follows.
        requestRender();
        changed = true;
    }
    // Leaving without touching the dependents is what lets a chain of changes come to rest.
    if (!changed) {
        guard = false;
        return 0;
    }
    requestDetailsRefresh();
    // A copy: laying a dependent out may change who depends on this one.
    followDependents(axis, this->*fields.dependents);
    guard = false;
    return r;
}

void AppInstance::followDependents(Qt::Orientation axis, QList<AppInstance*> deps)
{
    for (AppInstance* d : deps) {
        if (d->axis(axis).guard)
            continue;
        const double delta = d->layoutAxis(axis);
        // The move reaches itemChange and so the dependents of d as well; a delta of 0 moves
        // nothing.
        axis == Qt::Horizontal ? d->moveBy(delta, 0) : d->moveBy(0, delta);
    }
}

// The position and the size reference of one axis share one entry in the
// reference's dependents; it goes only when neither points there any more.
bool AppInstance::relinkReference(AppInstance*& slot, AppInstance* partner, AppInstance* ref,
                                  bool (AppInstance::*isValid)(AppInstance*) const,
                                  QList<AppInstance*> AppInstance::*dependents)
{
    if (ref == slot)
        return false;
    // With both slots on P, pointing one of them to Q keeps P's entry for the other slot and adds
    // one to Q's list.
    if (slot && slot != partner)
        (slot->*dependents).removeAll(this);
    // A reference that is not allowed clears the slot, just as null does, and the old one is not
    // kept.
    if (ref && (this->*isValid)(ref)) {
        slot = ref;
        // Listed already only when the partner slot holds ref (checked here).
        if (ref != partner)
            (ref->*dependents).append(this);
    } else {
        slot = nullptr;
    }
    return true;
}

void AppInstance::setRef(Qt::Orientation o, AppInstance* ref)
{
    const Axis a = axis(o);
    if (!relinkReference(a.ref, a.sizeRef, ref, &AppInstance::isValidReference, a.dependents))
        return;
    // Also the case after a refused reference; alignment without something to align to goes back
    // to 0.
    if (!a.ref) {
        a.align = 0;
        a.refAlign = 0;
    }
    layoutAxis(o);
}

void AppInstance::setSizeRef(Qt::Orientation o, AppInstance* ref)
{
    const Axis a = axis(o);
    if (!relinkReference(a.sizeRef, a.ref, ref, &AppInstance::isValidSizeReference, a.dependents))
        return;
    // Units 0 with modifier 0 mean no difference from the base, which without a reference is the
    // plug-in's size.
    if (!a.sizeRef) {
        a.units = 0;
        a.mod = 0;
    }
    layoutAxis(o);
}

void AppInstance::setSizeMod(Qt::Orientation o, int mod)
{
    const Axis a = axis(o);
    if (double(mod) == a.mod)
        return;
    a.mod = mod;
    layoutAxis(o);
}

void AppInstance::setSizeUnits(Qt::Orientation o, int units)
{
    const Axis a = axis(o);
    if (units < 0 || units == a.units)
        return;
    // Worked out before the units change, so the size on screen stays: 150 against 200 is -50 in
    // units 0 and becomes 750 in units 1.
    a.mod = modFor(o, units, truncMod(a.mod), truncate(extentOf(size, o)));
    a.units = units;
    layoutAxis(o);
}

void AppInstance::setSize(double w, double h)
{
    if (qFuzzyCompare(w, size.width()) && qFuzzyCompare(h, size.height()))
        return;
    prepareGeometryChange();
    size = QSizeF(w, h);
    // The panel shows the size: the first image gives one to an object that had none.
    requestDetailsRefresh();
}

void AppInstance::setStoredPos(const QPointF& pos)
{
    // itemChange refuses a move while modifiable is false, so the flag is lifted for this one call
    // and then put back.
    const bool wasModifiable = modifiable;
    modifiable = true;
    setPos(pos);
    modifiable = wasModifiable;
}

void AppInstance::setScenePos(const QPointF& scenePoint)
{
    setPos(mapToParent(mapFromScene(scenePoint)));
}

void AppInstance::setParentInstance(AppInstance* newParent)
{
    AppInstance* oldParent = parentInstance();
    // Moving below itself or one of its own descendants would close a ring. Null is allowed and
    // detaches the instance.
    if (newParent == oldParent || newParent == this || isAbove(newParent))
        return;
    // Noted before the change, because pos() is relative to the parent and means another place
    // under a new one.
    const QPointF scenePoint = scenePos();

    {
        // Scoped: a copy of the sibling list still alive when this one joins
        // would make the parent copy its whole list.
        auto survives = [&](AppInstance* r) {
            // A reference is kept if it is the new parent or one of its direct children; without a
            // new parent none is kept.
            return !r || r == newParent || (newParent && r->parentInstance() == newParent);
        };
        if (!survives(xRef))
            setXRef(nullptr);
        if (!survives(yRef))
            setYRef(nullptr);
        if (!survives(wRef))
            setWRef(nullptr);
        if (!survives(hRef))
            setHRef(nullptr);
    }

    const QList<AppInstance*> xs = xDependents;
    for (AppInstance* d : xs) {
        // Dependents under another parent than the old one keep their reference to this instance.
        if (d->parentInstance() != oldParent)
            continue;
        if (d->xRef == this)
            d->setXRef(nullptr);
        if (d->wRef == this)
            d->setWRef(nullptr);
    }
    const QList<AppInstance*> ys = yDependents;
    for (AppInstance* d : ys) {
        if (d->parentInstance() != oldParent)
            continue;
        if (d->yRef == this)
            d->setYRef(nullptr);
        if (d->hRef == this)
            d->setHRef(nullptr);
    }

    // The scene reports this to both parents through itemChange, which keeps their child lists
    // right.
    setParentItem(newParent);
    // Restores the place on the canvas; an instance that is not modifiable keeps its old position
    // relative to the parent instead.
    setScenePos(scenePoint);
}

void AppInstance::positionChanged()
{
    // Also reached from a move inside this instance's own pass: the guard
    // it holds then must outlive this step.
    AppInstance* parent = parentInstance();
    const bool heldX = xGuard;
    xGuard = true;
    const QList<AppInstance*> xs = xDependents;
    for (AppInstance* d : xs) {
        // A child that refers to this instance needs no pass, as its coordinates start here and it
        // moves along anyway.
        if (d->parentInstance() != parent)
            continue;
        const double dx = d->layoutX();
        d->moveBy(dx, 0);
    }
    xGuard = heldX;

    const bool heldY = yGuard;
    yGuard = true;
    const QList<AppInstance*> ys = yDependents;
    for (AppInstance* d : ys) {
        if (d->parentInstance() != parent)
            continue;
        const double dy = d->layoutY();
        d->moveBy(0, dy);
    }
    yGuard = heldY;
}

// ---- graphics item -------------------------------------------------------------------

QRectF AppInstance::boundingRect() const
{
    const double w = qMax(0.0, size.width());
    const double h = qMax(0.0, size.height());
    // The frame's line is centred on the edge and reaches half a pixel outside, so a width of 100
    // needs -0.5 to 100.5.
    if (flags() & ItemIsSelectable)
        return QRectF(-0.5, -0.5, w + 1, h + 1);
    return QRectF(0, 0, w, h);
}

void AppInstance::drawContent(QPainter* painter, const QPointF& at)
{
    LayoutHost* host = layoutHost();
    if (!host)
        return;
    // Counted here and not in drawFrameContent, because the scene's frame loop calls that directly
    // after counting its items in one go.
    host->countInstanceRender();
    drawFrameContent(painter, at, host->renderMethod());
}

void AppInstance::drawFrameContent(QPainter* painter, const QPointF& at, int method) const
{
    // An image or pixmap that fits goes whole: the raster engine blits that
    // straight, while a source rectangle takes its slower path.
    const double w = qMax(0.0, size.width());
    const double h = qMax(0.0, size.height());
    switch (method) {
    case 0:
        if (!image.isNull()) {
            // A larger image is cut and not scaled: 120 by 50 in an instance of 100 by 50 shows
            // its left 100 pixels.
            if (image.width() <= w && image.height() <= h)
                painter->drawImage(at, image);
            else
                painter->drawImage(at, image, QRectF(0, 0, w, h));
        }
        break;
    case 1:
        if (!pixmap.isNull()) {
            if (pixmap.width() <= w && pixmap.height() <= h)
                painter->drawPixmap(at, pixmap);
            else
                painter->drawPixmap(at, pixmap, QRectF(0, 0, w, h));
        }
        break;
    default:
        break;
    }
}

void AppInstance::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    Q_UNUSED(widget)
    const double w = qMax(0.0, size.width());
    const double h = qMax(0.0, size.height());
    const QRectF part(0, 0, w, h);
    drawContent(painter, QPointF(0, 0));

    // Editing marks, on the canvas only (frames render with editMode off).
    const AppGraphicsScene* canvas = qobject_cast<const AppGraphicsScene*>(scene());
    if (!canvas || !canvas->editMode)
        return;
    // The view does not save the painter's state around items.
    const QPen oldPen = painter->pen();
    const QBrush oldBrush = painter->brush();
    painter->setPen(QPen(QColor(200, 200, 200, 128)));
    painter->setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    painter->drawRect(part);
    if (pixmap.isNull()) {
        painter->drawLine(QPointF(0, 0), QPointF(w, h));
        painter->drawLine(QPointF(0, h), QPointF(w, 0));
    }
    if (option && (option->state & QStyle::State_Selected)) {
        // A solid white line under the black dashes keeps the mark visible on any ground.
        QPen frame(Qt::white);
        frame.setWidth(1);
        painter->setPen(frame);
        painter->drawRect(part);
        frame.setColor(Qt::black);
        frame.setDashPattern({3, 2});
        // The offset runs from 0 to 4 within a second and the pattern is 3 + 2 = 5 long, so the
        // dashes advance a step every 200 ms and wrap without a jump.
        frame.setDashOffset(QTime::currentTime().msec() / 200);
        painter->setPen(frame);
        painter->drawRect(part);
        // Started by the first selected paint; timerEvent stops it once the selection is gone.
        if (selectTimer == 0)
            selectTimer = startTimer(200, Qt::CoarseTimer);
    }
    painter->setPen(oldPen);
    painter->setBrush(oldBrush);
}

void AppInstance::timerEvent(QTimerEvent* event)
{
    if (selectTimer == 0 || event->timerId() != selectTimer)
        return;
    if (isSelected()) {
        update();
    } else {
        killTimer(selectTimer);
        selectTimer = 0;
    }
}

// ---- canvas editing ------------------------------------------------------------------

int AppInstance::edgesAt(const QPointF& p) const
{
    // The bits are 1 top, 2 bottom, 4 left and 8 right. At 100 by 50 the point (0, 0) gives 5 and
    // (99.5, 20) gives 8; a width of 2 or less can give left and right together.
    int edges = 0;
    if (p.x() <= 1)
        edges |= 4;
    if (p.y() <= 1)
        edges |= 1;
    if (p.x() >= truncate(size.width()) - 1)
        edges |= 8;
    if (p.y() >= truncate(size.height()) - 1)
        edges |= 2;
    return edges;
}

void AppInstance::setEdgeCursor(int edges)
{
    if (!modifiable) {
        setCursor(Qt::ForbiddenCursor);
    } else {
        // 5 is top left and 10 bottom right; 6 is bottom left and 9 top right. No edge, or two
        // opposite ones, gets the open hand.
        switch (edges) {
        case 1:
        case 2:
            setCursor(Qt::SizeVerCursor);
            break;
        case 4:
        case 8:
            setCursor(Qt::SizeHorCursor);
            break;
        case 5:
        case 10:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case 6:
        case 9:
            setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            setCursor(Qt::OpenHandCursor);
            break;
        }
    }
    update();
}

void AppInstance::requestDetailsRefresh()
{
    // The panel shows the selected instance, so changes to others need no refresh.
    if (layoutHost() && isSelected())
        layoutHost()->refreshInstanceDetails();
}

void AppInstance::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    if (isSelected())
        setEdgeCursor(edgesAt(event->pos()));
}

void AppInstance::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    Q_UNUSED(event)
    unsetCursor();
}

void AppInstance::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (!modifiable) {
        QGraphicsItem::mousePressEvent(event);
        return;
    }
    // Settled at the press and kept until the release, so the resize goes on when the mouse leaves
    // the edge.
    resizeEdges = edgesAt(event->pos());
    if (resizeEdges != 0) {
        // A resize: the selection stays as it is and nothing starts moving.
        setEdgeCursor(resizeEdges);
        return;
    }
    setCursor(Qt::ClosedHandCursor);
    QGraphicsItem::mousePressEvent(event);
}

void AppInstance::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mouseReleaseEvent(event);
    resizeEdges = 0;
    unsetCursor();
}

void AppInstance::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!modifiable)
        return;
    if (resizeEdges == 0) {
        dragSelected(event);
        return;
    }

    const QPointF oldPos = scenePos();
    const double oldW = size.width();
    const double oldH = size.height();
    resizeToMouse(event->scenePos());

    if (scenePos().x() != oldPos.x())
        layoutX();
    if (scenePos().y() != oldPos.y())
        layoutY();
    // Compared in whole pixels, as the layout pass does.
    if (truncate(size.width()) != truncate(oldW))
        layoutX();
    if (truncate(size.height()) != truncate(oldH))
        layoutY();

    const QPointF now = scenePos();
    // A drag that had no effect must not mark the layout as modified.
    if (qAbs(now.x() - oldPos.x()) <= 1e-12 && qAbs(now.y() - oldPos.y()) <= 1e-12
        && qFuzzyCompare(size.width(), oldW) && qFuzzyCompare(size.height(), oldH))
        return;
    markLayoutModified();
    requestDetailsRefresh();
}

void AppInstance::dragSelected(QGraphicsSceneMouseEvent* event)
{
    // The base class moves the whole selection, so the loop below has to lay out each selected
    // instance and not just this one.
    QGraphicsItem::mouseMoveEvent(event);
    if (QGraphicsScene* s = scene()) {
        const QList<QGraphicsItem*> selected = s->selectedItems();
        for (QGraphicsItem* item : selected) {
            if (AppInstance* inst = dynamic_cast<AppInstance*>(item)) {
                const double c = inst->layoutY();
                const double d = inst->layoutX();
                inst->moveBy(d, c);
            }
        }
    }
    markLayoutModified();
    requestDetailsRefresh();
}

// Each grabbed edge follows the mouse; a size given in other units turns
// into pixels as soon as the user drags it.
void AppInstance::resizeToMouse(const QPointF& mouse)
{
    if (resizeEdges & 8) {
        // Units 4 take the modifier as the size itself, which works without a reference.
        if (!wRef && wUnits != 4)
            setWUnits(4);
        // The left edge stays: an item at 100 with the mouse at 260 gets a width of 160.
        const double wanted = mouse.x() - scenePos().x();
        const int m0 = truncMod(wMod);
        wMod = modFor(Qt::Horizontal, wUnits, m0, wanted);
        if (truncMod(wMod) != m0) {
            const double d = layoutX();
            moveBy(d, 0);
        }
    }
    if (resizeEdges & 2) {
        if (!hRef && hUnits != 4)
            setHUnits(4);
        const double wanted = mouse.y() - scenePos().y();
        const int m0 = truncMod(hMod);
        hMod = modFor(Qt::Vertical, hUnits, m0, wanted);
        if (truncMod(hMod) != m0)
            layoutY();
    }
    if (resizeEdges & 1) {
        // The bottom edge stays: at y 100 with height 50 and the mouse at 90, diff is 10, the item
        // moves to 90 and 60 is wanted.
        const int diff = truncate(scenePos().y() - mouse.y());
        const double wanted = diff + truncate(size.height());
        if (!hRef && hUnits != 4)
            setHUnits(4);
        // Moved before modFor, which reads the scene position and needs the new one for units 2
        // and 3.
        moveBy(0, -diff);
        hMod = modFor(Qt::Vertical, hUnits, truncMod(hMod), wanted);
        layoutY();
    }
    if (resizeEdges & 4) {
        const int diff = truncate(scenePos().x() - mouse.x());
        const double wanted = diff + truncate(size.width());
        if (!wRef && wUnits != 4)
            setWUnits(4);
        moveBy(-diff, 0);
        wMod = modFor(Qt::Horizontal, wUnits, truncMod(wMod), wanted);
        layoutX();
    }
}

void AppInstance::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    Q_UNUSED(event)
    focusSetupItem();
}

void AppInstance::keyPressEvent(QKeyEvent* event)
{
    if (!modifiable)
        return;
    switch (event->key()) {
    // Posted and not done at once, because this handler still runs on the instance that would be
    // deleted.
    case Qt::Key_Delete:
        if (LayoutHost* host = layoutHost())
            QCoreApplication::postEvent(host->eventTarget(), new EventDestroyInstance(id),
                                        EventDestroyInstance::priority());
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        moveBy(event->key() == Qt::Key_Left ? -1 : 1, 0);
        // A size measured from the position, as in units 2 and 3, has to be worked out again after
        // the step.
        layoutX();
        markLayoutModified();
        requestDetailsRefresh();
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        moveBy(0, event->key() == Qt::Key_Up ? -1 : 1);
        layoutY();
        markLayoutModified();
        requestDetailsRefresh();
        break;
    default:
        break;
    }
}

QVariant AppInstance::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // Counted for any kind of change, so the scene's draw list may be rebuilt without need but
    // does not go stale.
    ++itemRevision_;
    if (change == ItemPositionChange) {
        if (!modifiable)
            return pos();
        // The scene uses the returned value as the new position; returning pos() above is what
        // refuses a move.
        const QPointF p = value.toPointF();
        return QPointF(roundValue(p.x()), roundValue(p.y()));
    }
    if (change == ItemPositionHasChanged) {
        positionChanged();
    } else if (change == ItemChildAddedChange) {
        if (AppInstance* child = dynamic_cast<AppInstance*>(value.value<QGraphicsItem*>()))
            kids_.add(child);
    } else if (change == ItemChildRemovedChange) {
        kids_.remove(value.value<QGraphicsItem*>());
    } else if (change == ItemZValueHasChanged) {
        // The parent keeps the order of its children, so its list is the one to sort again.
        if (AppInstance* p = parentInstance())
            p->kids_.reorder();
    } else if (change == ItemVisibleHasChanged) {
        if (layoutHost() && layoutHost()->instanceTree())
            layoutHost()->instanceTree()->instanceChanged(this);
        // Requests made while hidden were dropped, so the image may be out of date.
        if (value.toBool())
            requestRender();
    }
    return QGraphicsItem::itemChange(change, value);
}

QSizeF AppInstance::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const
{
    Q_UNUSED(constraint)
    if (which == Qt::PreferredSize)
        return pluginSize;
    // The upper limit is the current device's size; whatever is neither preferred nor maximum gets
    // 0 by 0.
    if (which == Qt::MaximumSize) {
        const AppDevice* device = AppDevice::current();
        return QSizeF(device->width, device->height);
    }
    return QSizeF(0, 0);
}

void AppInstance::updateGeometry()
{
    QGraphicsLayoutItem::updateGeometry();
    requestRender();
}
