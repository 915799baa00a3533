/*
 * Routes read() through one replaceable function pointer, which starts at, and falls back to, a
 * stub returning a null string.
 */
#include "VX_LgLcdRegistry.h"

namespace VX_LgLcdRegistry {

static QString platformLookup(Hive, const QString&, const QString&)
{
    return QString();
}

static Lookup current = platformLookup;

QString read(Hive hive, const QString& key, const QString& value)
{
    return current(hive, key, value);
}

void setLookup(Lookup lookup)
{
    current = lookup ? lookup : platformLookup;
}

} // namespace VX_LgLcdRegistry
