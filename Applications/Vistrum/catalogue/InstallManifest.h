#ifndef INSTALLMANIFEST_H
#define INSTALLMANIFEST_H

#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// The data folder's ".manifest.xml" as read back: which build installed
// and what that installation created. Reading changes no file; the names
// are as recorded and must go through pathInside before anything is done
// with them.
class InstallManifest
{
public:
    enum Kind { File, Folder };
    struct Entry
    {
        Kind kind;
        QString name;
    };

    // Reads until the end or the first error; what came before an error
    // stays. Returns the reader's error text, empty when the whole
    // document was read.
    QString read(QIODevice& device);

    // True when a "vistrum" element names this changeset (compared
    // case-sensitively): that build's installation is in place.
    bool installedBy(const QString& changeset) const;

    // The path of a recorded name inside dataDir, or empty when the name
    // leaves it: absolute names, "." or "..", or a folder on the way that
    // links elsewhere. The last part is not resolved, so a link there is
    // the link itself.
    static QString pathInside(const QString& name, const QString& dataDir);

    // The "changeset" of every "vistrum" element.
    QStringList changesets;
    // "rm" and "rmdir" in document order.
    QList<Entry> entries;
};

#endif // INSTALLMANIFEST_H
