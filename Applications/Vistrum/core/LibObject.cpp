#include "LibObject.h"

LibObject::LibObject(AppId id_, const QString& name, void* obj_, QObject* parent)
    : QObject(parent)
    , id(id_)
    , obj(obj_)
{
    if (!name.isEmpty()) {
        QString n = name;
        n.replace(QLatin1Char('/'), QLatin1Char('-'));
        setObjectName(n);
    }
}

LibObject::~LibObject() = default;

QString LibObject::init()
{
    id.setLibObject(this);
    return QString();
}

void LibObject::term()
{
    // A newer twin may already hold the entry: clear only our own.
    id.clearLibObject(this);
    id = AppId();
}
