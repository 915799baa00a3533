/*
 * Implements the GUI-side half of an object pair: it registers itself under its AppId and agrees
 * on the setup items with the plug-in-side half through queued messages. requestSetupItems() and
 * the arrival of EventObjectCreated may come in either order, and the later one sends the request
 * to enumerate. Each item then arrives as an EventSetupItem, EventSetupItemEnum closes the list
 * and makes this side send its values back, and EventSetupComplete updates the panel and sets
 * setupDone. That flag decides whether a later refresh counts as a new value or still as part of
 * the definition.
 */
#include "AppObject.h"

#include "AppGlobals.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "LibSetupItem.h"
#include "LogHtml.h"
#include "RawInputRouter.h"
#include "CoreHost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "vx_api5plugin.h"

// The id is allocated here but leads to this object only after init(); until then messages posted
// to it do not arrive here.
AppObject::AppObject(QObject* parent)
    : QObject(parent)
    , id(AppId::allocate())
{
    // By method index: no slot object per instance, which loading
    // thousands of instances would otherwise make.
    static const int signal = QObject::staticMetaObject.indexOfSignal("objectNameChanged(QString)");
    // Looked up by text: if followRename is renamed or its parameter changes, this string must
    // follow, or the index becomes -1 and renames no longer reach the registry.
    static const int slot = AppObject::staticMetaObject.indexOfSlot("followRename(QString)");
    QMetaObject::connect(this, signal, this, slot, Qt::DirectConnection);
    // The raw-input model, below this layer, hands its inputs on through it.
    static const bool routed = RawInputRouter::install();
    Q_UNUSED(routed);
}

void AppObject::followRename(const QString& name)
{
    id.renameAppObject(this, name);
}

AppObject::~AppObject()
{
    // Owners call term() first; should one forget, the registry must not
    // keep pointing at a deleted object.
    id.clearAppObject(this);
}

void AppObject::init()
{
    setupWanted = false;
    setupDone = false;
    id.setAppObject(this);
}

// Empty hook for subclasses, called by eventSetupComplete() while setupDone is still false.
void AppObject::setupComplete()
{
}

// Tells the plug-in side to go, then withdraws this half. termGuiSide() alone does the second step
// without sending a message.
void AppObject::term()
{
    if (id.hasLibObject())
        postToTwin(new EventObjectDestroy(), EventObjectDestroy::priority());
    termGuiSide();
}

void AppObject::termGuiSide()
{
    setupWanted = false;
    setupDone = false;
    twinCreated = false;
    if (id.hasAppObject())
        id.clearAppObject(this);
    else
        qWarning() << "AppObject::term()" << metaObject()->className() << objectName() << "not initialized";
}

// Built from the parents' names. An object whose parent is no AppObject answers "/" and its own
// name does not appear.
QString AppObject::path() const
{
    const AppObject* p = qobject_cast<const AppObject*>(parent());
    if (!p)
        return QStringLiteral("/");
    return p->path() + QLatin1Char('/') + objectName();
}

void AppObject::setObjectName(const QString& name)
{
    QString n = name;
    // The slash separates the levels in path(), so one inside a name would look like an extra
    // level: "a/b" becomes "a-b".
    n.replace(QLatin1Char('/'), QLatin1Char('-'));
    QObject::setObjectName(n);
}

void AppObject::requestSetupItems()
{
    setupDone = false;
    setupWanted = true;
    // Without a plug-in object the wish stays noted in setupWanted, and event() sends the request
    // when EventObjectCreated arrives.
    if (twinCreated)
        postToTwin(new EventSetupItemEnum(), EventSetupItemEnum::priority());
}

void AppObject::postToTwin(QEvent* message, int priority)
{
    id.postLibEvent(message, priority);
}

void AppObject::focusSetupItem()
{
    for (AppSetupItem* item : qAsConst(setupItems)) {
        if (item->requestFocus())
            return;
    }
}

void AppObject::forwardRawInput(EventRawInput* event)
{
    if (!event)
        return;
    for (const AppSetupItem* item : qAsConst(setupItems)) {
        if (item->type != VX_SETUP_INPUTSTATE && item->type != VX_SETUP_INPUTVALUE)
            continue;
        if (item->extraStr != event->control)
            continue;
        // An extraInt of 0 accepts any flags; otherwise the values must be equal, not just share
        // bits: 2 does not accept 3.
        if (item->extraInt != 0 && item->extraInt != event->flags)
            continue;
        // A new event for each matching item, because the queue takes ownership of what is posted
        // while the received event stays with its sender.
        id.postLibEvent(new EventRawInput(id, event->devid, event->control, event->item, event->val, event->flags),
                        EventRawInput::priority());
    }
}

// Also tidies up: once the setup is done, items the plug-in did not enumerate are dropped from
// setupItems. Before that they are only left out of the result, since their definition may still
// arrive. The loop runs over a copy because the list shrinks meanwhile.
QList<AppSetupItem*> AppObject::panelSetupItems()
{
    QList<AppSetupItem*> shown;
    const QList<AppSetupItem*> snapshot = setupItems;
    for (AppSetupItem* item : snapshot) {
        if (item->type != VX_SETUP_NONE && item->enumerated)
            shown.append(item);
        else if (setupDone)
            setupItems.removeAll(item);
    }
    return shown;
}

AppSetupItem* AppObject::findSetupItem(const QString& name) const
{
    for (AppSetupItem* item : setupItems) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

bool AppObject::event(QEvent* event)
{
    // False for an unknown user event lets a subclass such as AppLibrary handle it after calling
    // this method.
    if (int(event->type()) < int(QEvent::User))
        return QObject::event(event);
    if (id == 0) {
        EventBase::debugDeadEvent("AppObject::event() : dead event", event, this);
        return true;
    }

    const QEvent::Type type = event->type();
    if (type == EventSetupItemRefresh::type()) {
        eventSetupItemRefresh(event);
    } else if (type == EventObjectCreated::type()) {
        setupDone = false;
        twinCreated = true;
        if (setupWanted)
            postToTwin(new EventSetupItemEnum(), EventSetupItemEnum::priority());
    } else if (type == EventSetupItem::type()) {
        eventSetupItem(event);
    } else if (type == EventSetupItemEnum::type()) {
        eventSetupItemEnum();
    } else if (type == EventSetupComplete::type()) {
        eventSetupComplete();
    } else if (type == EventLayoutLoad::type()) {
        eventLayoutLoad(event);
    } else {
        return false;
    }
    return true;
}

void AppObject::eventSetupItemRefresh(QEvent* event)
{
    const LibSetupItem& record = static_cast<EventSetupItemRefresh*>(event)->item;
    AppSetupItem* item = findSetupItem(record.name);
    if (!item)
        return;
    // Before the setup is done the record only completes the item's definition; afterwards it is a
    // change made by the plug-in. A name that is not in the list is ignored.
    if (setupDone)
        item->refreshFromLib(record);
    else
        item->mergeDefinition(record);
}

void AppObject::eventSetupItem(QEvent* event)
{
    setupDone = false;
    const LibSetupItem& record = static_cast<EventSetupItem*>(event)->item;
    if (verboseLoadLogging)
        LogHtml::debug(
            QStringLiteral("<span style=\"background-color: #f0f0f0;\">Loading</span> <tt>%1</tt> "
                           "AppObject::eventSetupItem() for <tt>%2</tt>")
                .arg(LogHtml::escaped(objectName()), LogHtml::escaped(record.name)));
    if (AppSetupItem* item = findSetupItem(record.name)) {
        // Enumerated items line up behind the others, in the plug-in's order.
        setupItems.removeOne(item);
        setupItems.append(item);
        item->mergeDefinition(record);
        return;
    }
    if (AppSetupItem* item = AppSetupItem::fromLib(this, record))
        setupItems.append(item);
}

// The plug-in has named all its items. Each valid, enumerated one is sent back with the value held
// here, which is how restored settings reach the plug-in; the closing message is posted after
// them.
void AppObject::eventSetupItemEnum()
{
    setupDone = false;
    if (verboseLoadLogging)
        LogHtml::debug(
            QStringLiteral("<span style=\"background-color: #f0f0f0;\">Loading</span> <tt>%1</tt> "
                           "Setup item enumeration complete")
                .arg(LogHtml::escaped(objectName())));
    const QList<AppSetupItem*> snapshot = setupItems;
    for (AppSetupItem* item : snapshot) {
        if (item->type == VX_SETUP_NONE) {
            qDebug("%s \"%s\": setup item \"%s\" (%s) is invalid", metaObject()->className(),
                   objectName().toLocal8Bit().constData(), item->objectName().toLocal8Bit().constData(),
                   AppSetupItem::mimeTypeOf(0));
            continue;
        }
        if (!item->enumerated) {
            qDebug() << objectName() << "has unused setup item" << item->objectName();
            continue;
        }
        LibSetupItem record(item);
        // The value is cleared in the copy that is sent; the item itself keeps it.
        if (item->flags & VX_FLAG_NOSAVE_DATA)
            record.value = QVariant();
        if (item->flags & VX_FLAG_NOSAVE_LINK) {
            // Null paths: the plug-in keeps its own.
            record.publish = QString();
            record.link = QString();
        }
        postToTwin(new EventSetupItemRefresh(record), EventSetupItemRefresh::priority());
        item->requestPublish();
    }
    postToTwin(new EventSetupComplete(id), EventSetupComplete::priority());
    if (CoreHost* host = coreHost())
        QCoreApplication::postEvent(host->eventTarget(), new EventSetupComplete(id), EventSetupComplete::priority());
}

void AppObject::eventSetupComplete()
{
    if (verboseLoadLogging)
        LogHtml::debug(
            QStringLiteral("<span style=\"background-color: #f0f0f0;\">Loading</span> <tt>%1</tt> "
                           "AppObject::eventSetupComplete()")
                .arg(LogHtml::escaped(objectName())));
    const QList<AppSetupItem*> snapshot = setupItems;
    for (AppSetupItem* item : snapshot) {
        if (item->type != VX_SETUP_NONE && item->enumerated) {
            item->refreshUI();
            item->publish();
        }
    }
    setupComplete();
    // Set last, so that refreshes handled during the steps above still merge as definitions and
    // panelSetupItems() does not yet drop anything.
    setupDone = true;
}

void AppObject::eventLayoutLoad(QEvent* event)
{
    AppState* state = AppState::instance();
    CoreHost* host = coreHost();
    if (!host || !state)
        return;
    const QString requested = static_cast<EventLayoutLoad*>(event)->path;
    // A relative path is resolved against the data folder, an absolute one is used as it is. With
    // the data folder /d, "a/b.x" opens b.x in /d/a.
    const QFileInfo file(QDir(state->dirData()).absoluteFilePath(requested));
    if (!file.exists()) {
        qDebug() << objectName() << "tried to load nonexistant layout" << requested;
        return;
    }
    host->openRequestedLayout(file.absolutePath(), file.fileName());
}
