#ifndef VX_LGLCDREGISTRY_H
#define VX_LGLCDREGISTRY_H

#include <QString>

// Where the vendor's software keeps its version numbers. On Linux nothing of
// it is installed: every lookup finds nothing. Tests set their own answers.
namespace VX_LgLcdRegistry {

enum Hive { CurrentUser, LocalMachine };

// The value as text, or a null string when the key or value is missing.
typedef QString (*Lookup)(Hive hive, const QString& key, const QString& value);

QString read(Hive hive, const QString& key, const QString& value);
// Null puts the platform's answer back.
void setLookup(Lookup lookup);

} // namespace VX_LgLcdRegistry

#endif // VX_LGLCDREGISTRY_H
