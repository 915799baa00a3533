#ifndef APPOSXINSTALL_H
#define APPOSXINSTALL_H

#include <QDir>
#include <QString>

class QIODevice;
class QXmlStreamWriter;

// Copies "../Skeleton" next to the program folder into the data folder and
// records what it made in the data folder's ".manifest.xml"; first removes
// what the previous installation recorded, and does nothing when the
// manifest belongs to this build already. Nothing in the program calls it.
void AppOSXInstall();
// The same with the folders given (each absolute).
void AppOSXInstall(const QString& binariesDir, const QString& dataDir);

// Copies one folder level into target and recurses; "rm" and "rmdir"
// entries, relative to dataDir, go to the writer.
void copydir(QXmlStreamWriter& writer, const QDir& source, QString target, const QString& dataDir);

// Reads an old manifest and removes what it recorded, inside dataDir only.
// True when the manifest belongs to this build (nothing was removed).
bool AppOSXInstallRemoveRecorded(QIODevice& manifest, const QString& dataDir);

#endif // APPOSXINSTALL_H
