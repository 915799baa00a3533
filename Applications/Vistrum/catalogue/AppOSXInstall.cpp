#include "AppOSXInstall.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "AppState.h"
#include "BuildInfo.h"

namespace {

QString withSlash(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// The path of a recorded name inside the data folder, or empty when the
// name leaves it: absolute names, "..", or a folder on the way that is a
// link to elsewhere. The last part itself is not resolved, so a link there
// is the link, never what it points to.
QString recordedPath(const QString& name, const QString& dataDir)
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
    const QString parent = QFileInfo(withSlash(dataDir) + parts.join(QLatin1Char('/'))).canonicalFilePath();
    if (parent.isEmpty() || (parent != base && !parent.startsWith(base + QLatin1Char('/'))))
        return QString();
    return parent + QLatin1Char('/') + last;
}

QString relativeTo(const QString& dataDir, const QString& path)
{
    return QDir(dataDir).relativeFilePath(path);
}

} // namespace

bool AppOSXInstallRemoveRecorded(QIODevice& manifest, const QString& dataDir)
{
    QXmlStreamReader xml(&manifest);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        if (xml.name() == QLatin1String("vistrum")) {
            if (xml.attributes().value(QLatin1String("changeset")) == BuildInfo::changeset())
                return true;
        } else if (xml.name() == QLatin1String("rm")) {
            const QString path = recordedPath(name, dataDir);
            if (path.isEmpty()) {
                qDebug() << "AppOSXInstall refused to remove" << name;
                continue;
            }
            const QFileInfo info(path);
            // A link is removed itself; a folder is no file to remove.
            const bool removed = (info.isSymLink() || (info.exists() && !info.isDir())) && QFile::remove(path);
            if (!removed)
                qDebug() << "AppOSXInstall failed to remove old file" << path;
        } else if (xml.name() == QLatin1String("rmdir")) {
            const QString path = recordedPath(name, dataDir);
            if (path.isEmpty()) {
                qDebug() << "AppOSXInstall refused to remove" << name;
                continue;
            }
            const QFileInfo info(path);
            if (info.isSymLink() || !QDir().rmdir(path))
                qDebug() << "AppOSXInstall failed to remove old directory" << name;
        }
    }
    if (xml.hasError())
        qWarning() << "AppOSXInstall found an error in .manifest.xml:" << xml.errorString();
    return false;
}

void copydir(QXmlStreamWriter& writer, const QDir& source, QString target, const QString& dataDir)
{
    target = withSlash(target);
    bool created = false;
    if (!QFileInfo::exists(target)) {
        created = QDir().mkpath(target);
    }
    const QFileInfoList entries = source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot,
                                                       QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            copydir(writer, QDir(entry.filePath()), target + entry.fileName(), dataDir);
        } else if (entry.isFile()) {
            const QString to = target + entry.fileName();
            if (QFile::copy(entry.filePath(), to)) {
                writer.writeEmptyElement(QStringLiteral("rm"));
                writer.writeAttribute(QStringLiteral("name"), relativeTo(dataDir, to));
            } else {
                qDebug() << "AppOSXInstall failed to copy" << entry.filePath() << "to" << to;
            }
        } else {
            qDebug() << "AppOSXInstall don't know what to do with" << entry.filePath();
        }
    }
    if (created) {
        writer.writeEmptyElement(QStringLiteral("rmdir"));
        writer.writeAttribute(QStringLiteral("name"), relativeTo(dataDir, target));
    }
}

void AppOSXInstall(const QString& binariesDir, const QString& dataDir)
{
    const QString skeleton = withSlash(binariesDir) + QStringLiteral("../Skeleton");
    if (!QFileInfo(skeleton).isDir()) {
        qDebug() << "AppOSXInstall can't find ../Skeleton";
        return;
    }
    const QString manifestPath = withSlash(dataDir) + QStringLiteral(".manifest.xml");
    {
        QFile old(manifestPath);
        if (old.open(QIODevice::ReadOnly)) {
            if (AppOSXInstallRemoveRecorded(old, dataDir))
                return;
        }
    }
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "AppOSXInstall can't create manifest" << manifestPath;
        return;
    }
    QXmlStreamWriter writer(&manifest);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("vistrum"));
    writer.writeAttribute(QStringLiteral("version"), BuildInfo::appVersion());
    writer.writeAttribute(QStringLiteral("changeset"), BuildInfo::changeset());
    writer.writeAttribute(QStringLiteral("installed"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    copydir(writer, QDir(skeleton), dataDir, dataDir);
    writer.writeEndElement();
    writer.writeEndDocument();
    manifest.close();
}

void AppOSXInstall()
{
    const AppState* state = AppState::instance();
    if (!state)
        return;
    AppOSXInstall(state->dirBinaries(), state->dirData());
}
