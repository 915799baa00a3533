#ifndef LIBSETUPITEM_H
#define LIBSETUPITEM_H

#include <QString>
#include <QStringList>
#include <QVariant>

#include "SetupLimits.h"
#include "vx_api5plugin.h"

class AppSetupItem;

// One setup item as a plain value, carried between the threads inside
// EventSetupItem and EventSetupItemRefresh. Owns all of its fields and keeps
// no pointer into plug-in memory.
class LibSetupItem
{
public:
    LibSetupItem();
    // From a plug-in's record (plug-in thread).
    explicit LibSetupItem(const vx_setup_item_t* rec);
    // From the GUI-side item, to send its state to the plug-in (GUI thread).
    explicit LibSetupItem(const AppSetupItem* item);

    // Brings the value into the item's range before it goes to the GUI side.
    void clampValue();
    // Bytes the plug-in's text buffer needs for this value (0: no text item,
    // null record or another name).
    unsigned bufferSize(const vx_setup_item_t* rec) const;
    // Writes value and link into the plug-in's record; true when the plug-in
    // should be told (something changed, or the extra integer is not 0).
    bool fillItem(vx_setup_item_t* rec) const;

    // The param words read as limits.
    int intMin() const { return param.intMin(); }
    int intMax() const { return param.intMax(); }
    double doubleMin() const { return param.doubleMin(); }
    double doubleMax() const { return param.doubleMax(); }

    static bool isTextType(int type);

    QString name;
    QVariant value;      // invalid when there is none
    int type;            // vx_setup_type_t code
    SetupLimits param;   // the plug-in's param words, unchanged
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
