/*
 * Gives tests a recording end for either side of an object pair, without a real plug-in or GUI
 * object behind it. Both recorders override event(), note the type name of every event from
 * QEvent::User up, keep the payload of a few types and consume the event; lower types go to
 * QObject. A test lets posted events through with pumpEvents(), reads the lists and calls forget()
 * before the next step.
 */
#ifndef TESTTWINS_H
#define TESTTWINS_H

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include "AppObject.h"
#include "AppSetupItem.h"
#include "EventBase.h"
#include "Events.h"
#include "LibObject.h"
#include "LibSetupItem.h"

// Stands in for the plug-in side of an object pair on the test's thread:
// registers under the id and records what reaches it.
class TwinRecorder : public LibObject
{
public:
    explicit TwinRecorder(AppId id_)
        : LibObject(id_, QStringLiteral("twin"), nullptr)
    {
        id.setLibObject(this);
    }
    ~TwinRecorder() override
    {
        // Unregistered while the object is still whole; the id is then emptied, so the base
        // destructor finds none to work with.
        id.clearLibObject(this);
        id = AppId();
    }

    QStringList names;
    QList<LibSetupItem> refreshes;
    // Copies owned by this list; forget() deletes them, so no pointer from it may be kept past
    // that call.
    QList<EventRawInput*> inputs;

    void forget()
    {
        names.clear();
        refreshes.clear();
        // Deleted before the list is cleared, while the pointers are still known.
        qDeleteAll(inputs);
        inputs.clear();
    }

protected:
    bool event(QEvent* e) override
    {
        if (int(e->type()) < int(QEvent::User))
            return QObject::event(e);
        names << EventBase::typeName(e->type());
        if (e->type() == EventSetupItemRefresh::type())
            refreshes << static_cast<EventSetupItemRefresh*>(e)->item;
        if (e->type() == EventRawInput::type()) {
            const EventRawInput* r = static_cast<EventRawInput*>(e);
            // Qt deletes a posted event once it is delivered, so the input is copied rather than
            // its pointer kept.
            inputs << new EventRawInput(r->id, r->devid, r->control, r->item, r->val, r->flags);
        }
        return true;
    }
};

// Stands in for the GUI side: records what the plug-in side posts.
class AppRecorder : public AppObject
{
public:
    explicit AppRecorder(QObject* parent = nullptr)
        : AppObject(parent)
    {
    }

    QStringList names;
    QList<LibSetupItem> items;
    QStringList classesLoaded;
    QStringList classesRemoved;

    void forget()
    {
        names.clear();
        items.clear();
        classesLoaded.clear();
        classesRemoved.clear();
    }

protected:
    bool event(QEvent* e) override
    {
        // Qt's own events, deferred deletion among them, still need their normal handling and stay
        // out of the record.
        if (int(e->type()) < int(QEvent::User))
            return QObject::event(e);
        names << EventBase::typeName(e->type());
        if (e->type() == EventSetupItem::type())
            items << static_cast<EventSetupItem*>(e)->item;
        if (e->type() == EventClassLoaded::type())
            classesLoaded << static_cast<EventClassLoaded*>(e)->id;
        if (e->type() == EventClassRemoved::type())
            classesRemoved << static_cast<EventClassRemoved*>(e)->id;
        return true;
    }
};

// An item as the settings store or a layout file would restore it.
inline AppSetupItem* restored(AppObject* owner, const QString& name, int type, const QVariant& value)
{
    AppSetupItem* item = new AppSetupItem(owner);
    item->setObjectName(name);
    item->setType(type);
    // Fields are set directly, and the item is added to the owner's list by hand; its place there
    // is the order of the calls.
    item->value = value;
    owner->setupItems.append(item);
    return item;
}

// Keeps the list's order and repeated names, so a comparison checks both.
inline QStringList namesOf(const QList<AppSetupItem*>& items)
{
    QStringList names;
    for (const AppSetupItem* item : items)
        names << item->objectName();
    return names;
}

// Delivers posted events only, without timers or window system input. The fixed five rounds leave
// room for replies and still end if two objects keep answering each other across rounds.
inline void pumpEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

#endif // TESTTWINS_H
