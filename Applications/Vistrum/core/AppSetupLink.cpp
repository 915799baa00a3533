#include "AppSetupLink.h"

#include "AppGlobals.h"
#include "AppSetupItem.h"
#include "CoreHost.h"
#include "LibSetupItem.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <cstring>

#include "vx_api5plugin.h"

namespace {

// Never deleted: links live as long as the program.
QObject* linkParent()
{
    static QObject* parent = [] {
        QObject* p = new QObject();
        p->setObjectName(QStringLiteral("links"));
        return p;
    }();
    return parent;
}

// Paths to links; the children of linkParent, found without a scan.
// Never deleted either: items struck off while the program ends find it there.
QHash<QString, AppSetupLink*>& linkIndex()
{
    static QHash<QString, AppSetupLink*>* index = new QHash<QString, AppSetupLink*>();
    return *index;
}

// Publishers whose path has no link yet, in the order they came: first as
// they came (a layout read offers thousands, and filing each under its
// path would cost more than all the rest of it), filed under their paths
// the first time a link is made.
struct Waiting
{
    QVector<AppSetupItem*> unfiled; // struck-off ones leave null places
    int holes = 0;
    QHash<QString, QVarLengthArray<AppSetupItem*, 1>> byPath;
};

Waiting& waiting()
{
    static Waiting* state = new Waiting();
    return *state;
}

// Items passing a received value on right now. An item met again on the way
// does not publish a second time, so cycles of links come to an end.
QSet<const AppSetupItem*>& republishing()
{
    static QSet<const AppSetupItem*> items;
    return items;
}

struct Suspension
{
    int depth = 0;
    quint64 sequence = 0;
    quint64 began = 0; // sequence when the outermost suspension began
    QHash<QString, quint64> pending; // path -> when last used
};

Suspension& suspension()
{
    static Suspension state;
    return state;
}

// Longest chain of items passing a value on, one link after the other.
const int maxChain = 256;

bool isIntType(int t)
{
    return t == VX_SETUP_INTEGER || t == VX_SETUP_SLIDER || t == VX_SETUP_PROGRESS;
}

bool isListType(int t)
{
    return t == VX_SETUP_LIST || t == VX_SETUP_LISTBOX;
}

bool isImageType(int t)
{
    return t == VX_SETUP_PNG || t == VX_SETUP_ARGB32;
}

} // namespace

AppSetupLink::AppSetupLink(const QString& path, QObject* parent)
    : QObject(parent)
{
    setObjectName(path);
}

AppSetupLink* AppSetupLink::link(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    AppSetupLink*& slot = linkIndex()[path];
    if (slot)
        return slot;
    AppSetupLink* l = new AppSetupLink(path, linkParent());
    slot = l;

    fileWaiting();
    Waiting& w = waiting();
    const auto it = w.byPath.find(path);
    if (it == w.byPath.end())
        return l;
    const QVarLengthArray<AppSetupItem*, 1> items = *it;
    w.byPath.erase(it);
    // What they offered while publishing was suspended is still to pass,
    // as of the last offer, as if they had been wired all along.
    quint64 lastOffer = 0;
    for (AppSetupItem* item : items) {
        l->wirePublisher(item);
        lastOffer = qMax(lastOffer, item->quietPublish_);
    }
    Suspension& state = suspension();
    if (state.depth > 0 && lastOffer > state.began)
        state.pending.insert(path, lastOffer);
    return l;
}

void AppSetupLink::fileWaiting()
{
    Waiting& w = waiting();
    for (AppSetupItem* item : qAsConst(w.unfiled)) {
        if (!item)
            continue;
        item->waitSlot_ = -1;
        w.byPath[item->publishPath].append(item);
    }
    w.unfiled.clear();
    w.holes = 0;
}

void AppSetupLink::strikeWaiting(AppSetupItem* item)
{
    Waiting& w = waiting();
    if (item->waitSlot_ >= 0) {
        w.unfiled[item->waitSlot_] = nullptr;
        item->waitSlot_ = -1;
        // Closed up once the places are mostly empty: a whole layout going
        // costs one pass per halving, not one per item.
        if (++w.holes > 32 && w.holes * 2 > w.unfiled.size()) {
            int kept = 0;
            for (AppSetupItem* p : qAsConst(w.unfiled)) {
                if (!p)
                    continue;
                p->waitSlot_ = kept;
                w.unfiled[kept++] = p;
            }
            w.unfiled.resize(kept);
            w.holes = 0;
        }
        return;
    }
    const auto it = w.byPath.find(item->publishPath);
    if (it == w.byPath.end())
        return;
    for (int i = it->size() - 1; i >= 0; --i) {
        if (it->at(i) == item) {
            it->remove(i);
            break;
        }
    }
    if (it->isEmpty())
        w.byPath.erase(it);
}

void AppSetupLink::wirePublisher(AppSetupItem* item)
{
    connect(item, &AppSetupItem::publishing, this, &AppSetupLink::publishing, Qt::DirectConnection);
    connect(this, &AppSetupLink::requestPublishing, item, &AppSetupItem::publish, Qt::DirectConnection);
    item->publishWired_ = true;
    // Destroyed items leave empty places; they go once they are the most.
    int alive = 0;
    for (const QPointer<AppSetupItem>& p : qAsConst(publishers_))
        alive += p ? 1 : 0;
    if (publishers_.size() > 16 && alive * 2 < publishers_.size())
        publishers_.removeAll(QPointer<AppSetupItem>());
    publishers_.append(item);
}

void AppSetupLink::attachPublisher(AppSetupItem* item, const QString& path)
{
    if (!item || path.isEmpty())
        return;
    if (AppSetupLink* l = linkIndex().value(path)) {
        l->wirePublisher(item);
        return;
    }
    Waiting& w = waiting();
    item->publishWired_ = false;
    item->waitSlot_ = w.unfiled.size();
    w.unfiled.append(item);
}

void AppSetupLink::detachPublisher(AppSetupItem* item, const QString& path)
{
    if (!item || path.isEmpty())
        return;
    if (!item->publishWired_) {
        strikeWaiting(item);
        return;
    }
    item->publishWired_ = false;
    AppSetupLink* l = linkIndex().value(path);
    if (!l)
        return;
    disconnect(item, &AppSetupItem::publishing, l, &AppSetupLink::publishing);
    disconnect(l, &AppSetupLink::requestPublishing, item, &AppSetupItem::publish);
    for (int i = l->publishers_.size() - 1; i >= 0; --i) {
        if (l->publishers_.at(i) == item) {
            l->publishers_.remove(i);
            break;
        }
    }
}

void AppSetupLink::attachSubscriber(AppSetupItem* item, const QString& path)
{
    AppSetupLink* l = link(path);
    if (!item || !l)
        return;
    connect(item, &AppSetupItem::requestPublishing, l, &AppSetupLink::requestPublishing, Qt::DirectConnection);
    connect(l, &AppSetupLink::publishing, item, &AppSetupItem::published, Qt::DirectConnection);
}

void AppSetupLink::detachSubscriber(AppSetupItem* item, const QString& path)
{
    AppSetupLink* l = link(path);
    if (!item || !l)
        return;
    disconnect(item, &AppSetupItem::requestPublishing, l, &AppSetupLink::requestPublishing);
    disconnect(l, &AppSetupLink::publishing, item, &AppSetupItem::published);
}

bool AppSetupLink::mimeCompatible(const QString& a, const QString& b)
{
    const int n = qMin(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        if (a.at(i) != b.at(i))
            return a.at(i) == QLatin1Char('*') || b.at(i) == QLatin1Char('*');
        if (a.at(i) == QLatin1Char(';'))
            return true;
    }
    return true;
}

void AppSetupLink::suspendPublishing()
{
    Suspension& state = suspension();
    if (state.depth++ == 0)
        state.began = state.sequence;
}

void AppSetupLink::resumePublishing()
{
    Suspension& state = suspension();
    if (state.depth <= 0 || --state.depth > 0)
        return;
    QVector<QPair<quint64, QString>> order;
    order.reserve(state.pending.size());
    for (auto it = state.pending.cbegin(); it != state.pending.cend(); ++it)
        order.append(qMakePair(it.value(), it.key()));
    state.pending.clear();
    std::sort(order.begin(), order.end());
    for (const auto& entry : qAsConst(order)) {
        if (AppSetupLink* l = linkIndex().value(entry.second))
            l->publishOnce();
    }
}

bool AppSetupLink::publishingSuspended()
{
    return suspension().depth > 0;
}

void AppSetupLink::notePending(const QString& path)
{
    if (!path.isEmpty())
        suspension().pending.insert(path, ++suspension().sequence);
}

void AppSetupLink::notePublished(AppSetupItem* item)
{
    if (item->publishPath.isEmpty())
        return;
    if (item->publishWired_)
        notePending(item->publishPath);
    else
        item->quietPublish_ = ++suspension().sequence;
}

void AppSetupLink::publishOnce()
{
    publishers_.removeAll(QPointer<AppSetupItem>());
    // What a subscriber takes depends on the publisher's type only (its
    // value, limits, list or image), so the last one of each type decides.
    QHash<int, int> lastOfType;
    for (int i = 0; i < publishers_.size(); ++i) {
        const AppSetupItem* p = publishers_.at(i);
        if (p->type != VX_SETUP_NONE && !p->publishPath.isEmpty())
            lastOfType.insert(p->type, i);
    }
    QVector<int> picked = lastOfType.values().toVector();
    std::sort(picked.begin(), picked.end());
    // Copies: a subscriber may change the list while values pass.
    QVector<QPointer<AppSetupItem>> chosen;
    for (int i : qAsConst(picked))
        chosen.append(publishers_.at(i));
    for (const QPointer<AppSetupItem>& p : qAsConst(chosen)) {
        if (p)
            emit publishing(p);
    }
}

void AppSetupLink::requestPublish()
{
    emit requestPublishing();
}

void AppSetupLink::publish(const AppSetupItem* asi)
{
    emit publishing(asi);
}

// ---- the items' side of the links --------------------------------------------

void AppSetupItem::published(const AppSetupItem* asi)
{
    if (!subscribePath.isEmpty())
        takeValueFrom(asi);
}

void AppSetupItem::takeValueFrom(const AppSetupItem* publisher)
{
    if (!publisher || publisher == this || publisher->type == VX_SETUP_NONE)
        return;

    const QVariant oldValue = value;
    const SetupLimits oldLimits = limits;
    const QStringList oldList = list;

    const QVariant& in = publisher->value;
    switch (type) {
    case VX_SETUP_NONE:
    case VX_SETUP_LAST:
        return;
    case VX_SETUP_INTEGER:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
        value = in.toInt();
        if (isIntType(publisher->type)) {
            limits[0] = publisher->limits[0];
            limits[1] = publisher->limits[1];
        }
        break;
    case VX_SETUP_BOOLEAN:
        value = in.toBool();
        break;
    case VX_SETUP_COLOR:
        value = in.toInt();
        break;
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX:
        value = in.toInt();
        if (isListType(publisher->type))
            list = publisher->list;
        break;
    case VX_SETUP_FRACTION:
        value = in.toDouble();
        if (publisher->type == VX_SETUP_FRACTION)
            limits = publisher->limits;
        break;
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32:
        if (isImageType(publisher->type))
            value = in;
        break;
    default:
        if (LibSetupItem::isTextType(type))
            value = in.toString();
        break;
    }

    // Passing on only what changed, and never twice on one path through a
    // chain, ends every cycle of links. An item never passes a value back
    // onto the path it came from (every subscriber there has it already),
    // and a chain stops after maxChain links, so that no layout, however
    // its items are linked, nests signals without bound.
    const bool changed = value.userType() != oldValue.userType() || value != oldValue
                         || oldLimits != limits || oldList != list;
    if (changed && !publishPath.isEmpty() && publishPath != subscribePath && !republishing().contains(this)
        && republishing().size() < maxChain) {
        republishing().insert(this);
        emit publishing(this);
        republishing().remove(this);
    }
    informLib();
    refreshUI();
}

QString AppSetupItem::sourcePath() const
{
    if ((flags & VX_FLAG_NOPUBLISH) || !enumerated || !parent() || objectName().isEmpty())
        return QString();
    if (publishPath.startsWith(QLatin1Char('/')))
        return publishPath;
    return path();
}

bool AppSetupItem::isMimeCompatible(const QString& mime) const
{
    return AppSetupLink::mimeCompatible(mimeType, mime);
}

bool AppSetupItem::isCompatibleWith(const AppSetupItem* other) const
{
    return other && other != this && enumerated && isMimeCompatible(other->mimeType);
}

bool AppSetupItem::isPublisherFor(const AppSetupItem* other) const
{
    return other && other != this && enumerated && !other->subscribePath.isEmpty()
           && other->subscribePath == publishPath;
}

QString AppSetupItem::sourceIconResource() const
{
    const QString plain = QStringLiteral(":/vistrum/images/source.png");
    CoreHost* host = coreHost();
    if (!host || (flags & VX_FLAG_NOSUBSCRIBE) || subscribePath.isEmpty())
        return plain;
    const QList<QObject*> libs = host->libraryObjects();
    for (const QObject* lib : libs) {
        const QList<AppSetupItem*> items = lib->findChildren<AppSetupItem*>();
        for (const AppSetupItem* item : items) {
            if (item->isPublisherFor(this))
                return QStringLiteral(":/vistrum/images/sourcegreen.png");
        }
    }
    return QStringLiteral(":/vistrum/images/sourcered.png");
}
