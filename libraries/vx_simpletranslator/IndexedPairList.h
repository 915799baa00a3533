#ifndef INDEXEDPAIRLIST_H
#define INDEXEDPAIRLIST_H

#include <QString>
#include <QStringList>

#include "vx_simpletranslator_global.h"

// Language codes with their display names: entry i is codes[i], names[i].
class VX_SIMPLETRANSLATOR_EXPORT IndexedPairList
{
public:
    bool containsCode(const QString& code) const;
    void clear();
    // Refuses (false, nothing changed) a code or a name already listed.
    bool append(const QString& code, const QString& name);

    QStringList codes;
    QStringList names;
};

#endif // INDEXEDPAIRLIST_H
