/*
 * Installs the skeleton tree into the data folder and keeps a manifest there, so that a later
 * build can take out what this one put in. The entry point gets both folders from AppState and
 * hands them to the overload that does the work. That one opens the old manifest, has its recorded
 * entries removed, and only then truncates the file, since the old list would be lost otherwise.
 * copydir then recurses through the skeleton and streams one element for each file or folder it
 * really made.
 */
#include "AppOSXInstall.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include "AppState.h"
#include "BuildInfo.h"
#include "InstallManifest.h"

namespace {

QString withSlash(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

QString relativeTo(const QString& dataDir, const QString& path)
{
    return QDir(dataDir).relativeFilePath(path);
}

} // namespace

bool AppOSXInstallRemoveRecorded(QIODevice& device, const QString& dataDir)
{
    InstallManifest manifest;
    const QString error = manifest.read(device);
    if (manifest.installedBy(BuildInfo::changeset()))
        return true;
    // Entries are taken in manifest order, and copydir writes a folder's entry after its contents,
    // so a folder is normally empty when its turn comes. rmdir() refuses a folder that still holds
    // something, which keeps files the user put there.
    for (const InstallManifest::Entry& entry : qAsConst(manifest.entries)) {
        const QString path = InstallManifest::pathInside(entry.name, dataDir);
        if (path.isEmpty()) {
            qDebug() << "AppOSXInstall refused to remove" << entry.name;
            continue;
        }
        // exists() and isDir() look at a link's target, so a dangling link would seem missing;
        // isSymLink() is therefore asked first.
        const QFileInfo info(path);
        if (entry.kind == InstallManifest::File) {
            // A link is removed itself; a folder is no file to remove.
            const bool removed = (info.isSymLink() || (info.exists() && !info.isDir())) && QFile::remove(path);
            if (!removed)
                qDebug() << "AppOSXInstall failed to remove old file" << path;
        } else if (info.isSymLink() || !QDir().rmdir(path)) {
            qDebug() << "AppOSXInstall failed to remove old directory" << entry.name;
        }
    }
    if (!error.isEmpty())
        qWarning() << "AppOSXInstall found an error in .manifest.xml:" << error;
    return false;
}

void copydir(QXmlStreamWriter& writer, const QDir& source, QString target, const QString& dataDir)
{
    target = withSlash(target);
    bool created = false;
    // Only a folder made here gets an "rmdir" entry below; one that was there before is not
    // recorded as ours.
    if (!QFileInfo::exists(target)) {
        created = QDir().mkpath(target);
    }
    const QFileInfoList entries = source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot,
                                                       QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // A link to a folder is not followed: isFile() is false for it too, so it ends in the last
        // branch and is only logged. A link to a file is copied as the file it points to.
        if (entry.isDir() && !entry.isSymLink()) {
            copydir(writer, QDir(entry.filePath()), target + entry.fileName(), dataDir);
        } else if (entry.isFile()) {
            const QString to = target + entry.fileName();
            // QFile::copy() never overwrites. A file already at the target stays as it is and gets
            // no "rm" entry, so the next removal leaves it alone.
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
        // The block closes the old manifest before the same path is opened for writing.
        QFile old(manifestPath);
        if (old.open(QIODevice::ReadOnly)) {
            if (AppOSXInstallRemoveRecorded(old, dataDir))
                return;
        }
    }
    QFile manifest(manifestPath);
    // Opened before anything is copied: without a manifest nothing is installed that could not be
    // recorded.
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
