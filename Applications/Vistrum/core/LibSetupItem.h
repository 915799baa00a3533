#ifndef LIBSETUPITEM_H
#define LIBSETUPITEM_H

#include <QString>
#include <QStringList>
#include <QVariant>

// One setup item as a plain value, carried between the threads inside
// EventSetupItem and EventSetupItemRefresh. Owns all of its fields.
class LibSetupItem
{
public:
    LibSetupItem();

    QString name;
    QVariant value;      // invalid when there is none
    int type;            // vx_setup_type_t code
    qint32 param[4];     // the plug-in's param words, unchanged
    QString mime;
    QString publish;
    QString link;        // null: the plug-in's link is left alone
    int flags;
    QString extraStr;
    int extraInt;
    QString help;
    QStringList list;
};

#endif // LIBSETUPITEM_H
