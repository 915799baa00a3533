/*
 * Carries values between setup items that name the same path. A publisher's publishing signal
 * enters the path's relay and leaves it for the subscribers' published slots, while a subscriber's
 * requestPublishing travels the other way to the publishers. The item methods defined here convert
 * a received value to the receiving item's type, pass it on under that item's own publish path if
 * something changed, and then inform its library and refresh its widgets. The connections are
 * direct, so a whole chain of items is updated inside the first emit.
 */
#include "AppSetupLink.h"

#include "AppGlobals.h"
#include "AppLibrary.h"
#include "AppSetupItem.h"
#include "LibSetupItem.h"
#include "AppHost.h"

#include <QHash>
#include <QSet>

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
QHash<QString, AppSetupLink*>& linkIndex()
{
    static QHash<QString, AppSetupLink*> index;
    return index;
}

// Items passing a received value on right now. An item met again on the way
// does not publish a second time, so cycles of links come to an end.
QSet<const AppSetupItem*>& republishing()
{
    static QSet<const AppSetupItem*> items;
    return items;
}

// Types that hand on their first two limits together with an int value.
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
    // operator[] inserts a null entry for a new path, and the reference lets it be filled in
    // place. Nothing may insert into the hash in between, as a rehash would leave the reference
    // dangling.
    AppSetupLink*& slot = linkIndex()[path];
    if (!slot)
        slot = new AppSetupLink(path, linkParent());
    return slot;
}

void AppSetupLink::attachPublisher(AppSetupItem* item, const QString& path)
{
    AppSetupLink* l = link(path);
    if (!item || !l)
        return;
    // Not unique connections: attaching an item twice to one path would deliver each value twice,
    // while a single detach drops both.
    connect(item, &AppSetupItem::publishing, l, &AppSetupLink::publishing, Qt::DirectConnection);
    connect(l, &AppSetupLink::requestPublishing, item, &AppSetupItem::publish, Qt::DirectConnection);
}

void AppSetupLink::detachPublisher(AppSetupItem* item, const QString& path)
{
    AppSetupLink* l = link(path);
    if (!item || !l)
        return;
    disconnect(item, &AppSetupItem::publishing, l, &AppSetupLink::publishing);
    disconnect(l, &AppSetupLink::requestPublishing, item, &AppSetupItem::publish);
}

void AppSetupLink::attachSubscriber(AppSetupItem* item, const QString& path)
{
    AppSetupLink* l = link(path);
    if (!item || !l)
        return;
    // Signals are chained to signals and the relay stores no value, so a new subscriber receives
    // nothing until someone publishes or a request is sent.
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
        // Whatever follows a common ';' is ignored, so "text/plain;a" matches "text/plain;b".
        if (a.at(i) == QLatin1Char(';'))
            return true;
    }
    // One string is a prefix of the other here, so an empty type matches every type.
    return true;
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
    // An item without a subscribe path ignores a value that still reaches it.
    if (!subscribePath.isEmpty())
        takeValueFrom(asi);
}

void AppSetupItem::takeValueFrom(const AppSetupItem* publisher)
{
    if (!publisher || publisher == this || publisher->type == VX_SETUP_NONE)
        return;

    // Value, limits and list are saved before the conversion, because the test for a change below
    // compares all three.
    const QVariant oldValue = value;
    qint32 oldLimits[4];
    std::memcpy(oldLimits, limits, sizeof limits);
    const QStringList oldList = list;

    const QVariant& in = publisher->value;
    switch (type) {
    case VX_SETUP_NONE:
    case VX_SETUP_LAST:
        return;
    case VX_SETUP_INTEGER:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
        // toInt gives 0 for text that is not a number. Limits are taken over only from another int
        // type, since those of other types need not fit.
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
            std::memcpy(limits, publisher->limits, sizeof limits);
        break;
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32:
        // A publisher of another type leaves the image as it was, yet the library and widgets are
        // still informed below.
        if (isImageType(publisher->type))
            value = in;
        break;
    default:
        if (LibSetupItem::isTextType(type))
            value = in.toString();
        break;
    }

    // Passing on only what changed, and never twice on one path through a
    // chain, ends every cycle of links.
    const bool changed = value.userType() != oldValue.userType() || value != oldValue
                         || std::memcmp(oldLimits, limits, sizeof limits) != 0 || oldList != list;
    // The item stays marked for the length of the emit, because direct connections can bring a
    // cycle back here before it returns. If integer items A and B follow each other and A sends 5,
    // B changes and sends it back; A already holds the int 5 and emits nothing.
    if (changed && !publishPath.isEmpty() && !republishing().contains(this)) {
        republishing().insert(this);
        emit publishing(this);
        republishing().remove(this);
    }
    // Runs even when nothing changed, and after the emit, so items further down the chain have
    // taken the value before this item's library hears of it.
    informLib();
    refreshUI();
}

QString AppSetupItem::sourcePath() const
{
    // An empty result means that the item is not offered as a source.
    if ((flags & VX_FLAG_NOPUBLISH) || !enumerated || !parent() || objectName().isEmpty())
        return QString();
    // A publish path with a leading slash places the item in the source tree itself; any other
    // alias leaves it at its own path.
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
    // This item is the possible source and must be enumerated; the other one is the subscriber, on
    // which no such demand is made.
    return other && other != this && enumerated && isMimeCompatible(other->mimeType);
}

bool AppSetupItem::isPublisherFor(const AppSetupItem* other) const
{
    // Without the test for an empty subscribe path, two items with no paths at all would count as
    // linked.
    return other && other != this && enumerated && !other->subscribePath.isEmpty()
           && other->subscribePath == publishPath;
}

QString AppSetupItem::sourceIconResource() const
{
    const QString plain = QStringLiteral(":/vistrum/images/source.png");
    AppHost* host = appHost();
    if (!host || (flags & VX_FLAG_NOSUBSCRIBE) || subscribePath.isEmpty())
        return plain;
    const QList<AppLibrary*> libs = host->libraries();
    // The search covers the items at any depth below each library and stops at the first
    // publisher, as one is enough for green.
    for (AppLibrary* lib : libs) {
        const QList<AppSetupItem*> items = lib->findChildren<AppSetupItem*>();
        for (const AppSetupItem* item : items) {
            if (item->isPublisherFor(this))
                return QStringLiteral(":/vistrum/images/sourcegreen.png");
        }
    }
    // Red stands for a subscribed path that no item of the libraries publishes.
    return QStringLiteral(":/vistrum/images/sourcered.png");
}
