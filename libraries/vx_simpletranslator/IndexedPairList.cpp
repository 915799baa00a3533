/*
 * Keeps two parallel string lists in step: append() adds to both or to neither. Lookups are linear
 * and compare exactly, case included.
 */
#include "IndexedPairList.h"

bool IndexedPairList::containsCode(const QString& code) const
{
    return codes.contains(code, Qt::CaseSensitive);
}

void IndexedPairList::clear()
{
    codes.clear();
    names.clear();
}

bool IndexedPairList::append(const QString& code, const QString& name)
{
    if (codes.contains(code, Qt::CaseSensitive) || names.contains(name, Qt::CaseSensitive))
        return false;
    codes.append(code);
    names.append(name);
    return true;
}
