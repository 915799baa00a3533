#include "AppObject.h"

#include "Events.h"

#include <QDebug>

AppObject::AppObject(QObject* parent)
    : QObject(parent)
    , id(AppId::allocate())
{
}

AppObject::~AppObject() = default;

void AppObject::init()
{
    id.setAppObject(this);
}

void AppObject::term()
{
    if (id.hasLibObject())
        id.postLibEvent(new EventObjectDestroy(), EventObjectDestroy::priority());
    if (id.hasAppObject())
        id.clearAppObject(this);
    else
        qWarning() << "AppObject::term()" << metaObject()->className() << objectName() << "not initialized";
}
