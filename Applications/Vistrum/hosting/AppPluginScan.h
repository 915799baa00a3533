#ifndef APPPLUGINSCAN_H
#define APPPLUGINSCAN_H

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

class AppLibrary;
class PluginInfo;
class QFileInfo;
class QObject;

// The scan of the plug-in folder: each library file not yet known is read,
// admitted by its signature (listed and stopped when untrusted or
// corrupted) and, when it passes the start test, started.
class AppPluginScan
{
public:
    // One scan step: every new file of folder up to the first library that
    // passes the start test, which is started; true when there was one.
    // The libraries made are children of root; known are those it has.
    bool step(QObject* root, const QString& folder, QList<AppLibrary*> known);
    // The plug-in panel's own test of a load: a verified file, or one the
    // user trusts.
    static bool mayLoadByHand(const AppLibrary* lib);
    // Why a file without a signature is only listed: it is not trusted
    // either. Empty for any other file.
    static QString untrustedReason(const PluginInfo& info);

private:
    // Reads a new file's description into info (error: the reading's
    // complaint); false when it holds none, which is told once per change.
    bool readDescription(const QFileInfo& entry, PluginInfo* info, QString* error);
    // Library files that held no description when the scan last read them
    // (or were too large to be read), with their size and change time then:
    // read again, and told again, only once changed, so that a large one is
    // not read at every step of the start-up.
    QMap<QString, QPair<qint64, QDateTime>> noDescriptionFiles_;
    // Folders whose copies left by an earlier run were removed.
    QSet<QString> cleanedFolders_;
};

#endif // APPPLUGINSCAN_H
