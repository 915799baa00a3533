#ifndef LIBCLASS_H
#define LIBCLASS_H

#include <QString>

#include "vx_api5plugin.h"

class QObject;

// One layout class a plug-in offers, as read from its class list on the
// plug-in thread. The plug-in's record is not owned.
class LibClass
{
public:
    // The id is the owner's name, "/" and the record's own id (just the
    // record's id without an owner).
    LibClass(const vx_class* record, const QObject* owner);

    const vx_class* record;
    QString id;
    QString path;
    QString name;
    int width;
    int height;
};

#endif // LIBCLASS_H
