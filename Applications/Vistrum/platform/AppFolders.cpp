/*
 * Works out the program's folders as texts ending in "/". current() takes a snapshot, so an
 * override set later shows only in objects made after it.
 */
#include "AppFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "VX_Logger.h"

namespace {

QString g_binariesOverride;
QString g_dataOverride;

QString withSlash(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

} // namespace

void AppFolders::setOverride(const QString& binaries, const QString& data)
{
    g_binariesOverride = binaries;
    g_dataOverride = data;
}

AppFolders AppFolders::current()
{
    AppFolders folders;
    folders.binaries_ = withSlash(g_binariesOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                                               : g_binariesOverride);
    // binaries_ already ends in "/", so the plug-in folder is the same text.
    folders.plugins_ = withSlash(folders.binaries_);
    folders.data_ = withSlash(g_dataOverride.isEmpty() ? VX_Logger::dataPath() : g_dataOverride);
    QDir().mkpath(folders.data_); // failure is silent; the folder text stands regardless
    return folders;
}

void AppFolders::setLayout(const QString& dir, const QString& file)
{
    // From "/l/" and "sub/a.x" come the folder "/l/sub/" and the file "a.x"; an absolute file name
    // ignores dir.
    const QFileInfo info(QDir::cleanPath(QDir(dir).filePath(file)));
    layout_ = withSlash(QDir::cleanPath(info.absolutePath()));
    layoutFile_ = info.fileName();
}
