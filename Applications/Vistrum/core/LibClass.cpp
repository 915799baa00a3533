/*
 * Copies a plug-in's class record into Qt strings and sizes; a null record leaves the strings
 * null, and a width or height of 0 or less becomes 24.
 */
#include "LibClass.h"

#include <QObject>

LibClass::LibClass(const vx_class* record_, const QObject* owner)
    : record(record_)
    , width(24)
    , height(24)
{
    if (!record)
        return;
    const QString own = QString::fromUtf8(record->id ? record->id : "");
    id = owner ? owner->objectName() + QLatin1Char('/') + own : own;
    if (record->path)
        path = QString::fromUtf8(record->path);
    if (record->name)
        name = QString::fromUtf8(record->name);
    if (record->width > 0)
        width = record->width;
    if (record->height > 0)
        height = record->height;
}
