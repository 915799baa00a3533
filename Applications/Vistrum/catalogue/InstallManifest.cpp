/*
 * Collects the builds and created paths recorded in an XML document, and turns a recorded path
 * into a real one. One forward pass in read() replaces both lists, and installedBy() searches the
 * first. The paths stay raw text until a caller passes each through pathInside(), which uses
 * neither list.
 */
#include "InstallManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

QString InstallManifest::read(QIODevice& device)
{
    changesets.clear();
    entries.clear();
    QXmlStreamReader xml(&device);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        // A missing attribute is kept as an empty string; pathInside() refuses an empty name.
        if (xml.name() == QLatin1String("vistrum"))
            changesets << attributes.value(QLatin1String("changeset")).toString();
        else if (xml.name() == QLatin1String("rm"))
            entries << Entry{File, attributes.value(QLatin1String("name")).toString()};
        else if (xml.name() == QLatin1String("rmdir"))
            entries << Entry{Folder, attributes.value(QLatin1String("name")).toString()};
    }
    return xml.hasError() ? xml.errorString() : QString();
}

bool InstallManifest::installedBy(const QString& changeset) const
{
    return changesets.contains(changeset, Qt::CaseSensitive);
}

QString InstallManifest::pathInside(const QString& name, const QString& dataDir)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return QString();
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return QString();
    const QString base = QFileInfo(dataDir).canonicalFilePath();
    if (base.isEmpty())
        return QString();
    const QString last = parts.takeLast();
    // Resolves links in every part but the last. A parent that does not exist resolves to an empty
    // path and is refused.
    const QString parent = QFileInfo(base + QLatin1Char('/') + parts.join(QLatin1Char('/'))).canonicalFilePath();
    // The added slash keeps siblings out: with base /data, /data2/x begins with /data but not with
    // /data/.
    if (parent.isEmpty() || (parent != base && !parent.startsWith(base + QLatin1Char('/'))))
        return QString();
    return parent + QLatin1Char('/') + last;
}
