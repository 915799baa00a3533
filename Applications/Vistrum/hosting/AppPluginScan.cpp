#include "AppPluginScan.h"

#include "EndCharge.h"

#include "AppLibrary.h"
#include "FileTrust.h"
#include "HostFit.h"
#include "PluginFileCheck.h"
#include "PluginInfo.h"
#include "UpdateLimits.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QSettings>

#include <algorithm>

namespace {

// The start test: enabled, and a file this host can start.
bool passesStartTest(const PluginInfo& info)
{
    return info.enabled() && HostFit::of(info).fits();
}

bool isKnownFile(const QList<AppLibrary*>& known, const QFileInfo& entry)
{
    return std::any_of(known.cbegin(), known.cend(),
                       [&entry](const AppLibrary* lib) { return lib->pluginInfo.fileInfo() == entry; });
}

// What the scan does with a library file by its signature.
enum class Admission { Start, ListOnly, Corrupted, Refused };

Admission admission(const PluginInfo& info)
{
    if (info.signatureState() == PluginInfo::NotRead)
        return Admission::Refused;
    switch (FileTrust::of(info).outcome()) {
    case FileTrust::Outcome::Verified:
    case FileTrust::Outcome::TrustedByDigest:
        return Admission::Start;
    case FileTrust::Outcome::Untrusted:
        // Listed, stopped, so the user can trust it in the plug-in panel.
        return Admission::ListOnly;
    case FileTrust::Outcome::Corrupted:
        // Listed, stopped, with the reason, so the user sees it; never started.
        return Admission::Corrupted;
    }
    return Admission::Refused;
}

// The scan's one line for a file it does not start as it is.
void logAdmission(Admission admitted, const QFileInfo& entry, const QString& error, const QString& reason)
{
    switch (admitted) {
    case Admission::Start:
        break;
    case Admission::ListOnly:
        qWarning() << "untrusted plugin" << entry.fileName() << ":" << (error.isEmpty() ? reason : error);
        break;
    case Admission::Corrupted:
        qWarning() << entry.completeBaseName() << "is corrupted:" << error;
        break;
    case Admission::Refused:
        qWarning() << "failed to examine" << entry.fileName() << ":" << error;
        break;
    }
}

} // namespace

bool AppPluginScan::mayLoadByHand(const AppLibrary* lib)
{
    return FileTrust::of(lib->pluginInfo).mayStart();
}

QString AppPluginScan::untrustedReason(const PluginInfo& info)
{
    const int state = info.signatureState();
    if ((state != PluginInfo::NoSignature && state != PluginInfo::BlankSignature)
        || FileTrust::of(info).outcome() != FileTrust::Outcome::Untrusted)
        return QString();
    return QStringLiteral("not signed, and not trusted");
}

bool AppPluginScan::readDescription(const QFileInfo& entry, PluginInfo* info, QString* error)
{
    const QString path = entry.absoluteFilePath();
    const QPair<qint64, QDateTime> stamp(entry.size(), entry.metadataChangeTime());
    if (noDescriptionFiles_.contains(path) && noDescriptionFiles_.value(path) == stamp)
        return false;
    // Plug-ins are tens of kilobytes, and no update installs one past
    // its entry limit: a file far larger is no plug-in, and reading it
    // whole would hold the window for seconds.
    if (entry.size() > UpdateLimits::PluginEntry) {
        noDescriptionFiles_.insert(path, stamp);
        qWarning() << entry.fileName() << "is not read as a plug-in: its" << entry.size()
                   << "bytes are more than any plug-in's" << UpdateLimits::PluginEntry;
        return false;
    }
    *error = info->read(entry);
    // A description's start tag counts only with an id and a revision.
    if (info->xmlOffset() < 0) {
        noDescriptionFiles_.insert(path, stamp);
        // What the user loaded does not vanish from the list without a word.
        if (QSettings().value(PluginInfo::settingsGroup(entry) + QStringLiteral("/enabled")).toBool())
            qWarning() << entry.fileName() << "is enabled, but no plug-in description is found in it:" << *error;
        return false;
    }
    noDescriptionFiles_.remove(path);
    return true;
}

bool AppPluginScan::step(QObject* root, const QString& folder, QList<AppLibrary*> known)
{
    if (!root)
        return false;
    if (!cleanedFolders_.contains(folder)) {
        cleanedFolders_.insert(folder);
        PluginFileCheck::removeStaleCopies(folder);
    }
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    // A listed file that changed since it was read is shown as it is now;
    // a running one is what it was when it started.
    for (AppLibrary* lib : qAsConst(known)) {
        if (!lib->libThread())
            PluginFileCheck::refresh(lib->pluginInfo);
    }
    for (const QFileInfo& entry : entries) {
        if (!QLibrary::isLibrary(entry.fileName()))
            continue;
        if (isKnownFile(known, entry))
            continue;

        PluginInfo info;
        QString error;
        if (!readDescription(entry, &info, &error))
            continue;
        const QString path = entry.absoluteFilePath();
        const QString base = entry.completeBaseName();
        const HostFit fit = HostFit::of(info);
        if (fit.outcome() == HostFit::Outcome::OtherApiMajor) {
            qWarning() << base << "uses API" << info.apiMajor() << "while this Vistrum requires API" << VX_API_MAJOR;
            continue;
        }
        if (info.signatureState() == PluginInfo::Signed)
            error = info.verify();

        const Admission admitted = admission(info);
        logAdmission(admitted, entry, error, AppPluginScan::untrustedReason(info));
        if (admitted == Admission::Refused)
            continue;
        const bool corrupted = admitted == Admission::Corrupted;
        const bool listOnly = admitted != Admission::Start;

        // Listed with the reason, so the user sees why it never starts.
        const QString cannotStart = fit.loaderRefuses() ? QStringLiteral("it ") + fit.reason() : QString();
        if (!cannotStart.isEmpty())
            qWarning() << base << "can't be started here:" << cannotStart;
        AppLibrary* lib = new AppLibrary(info, root);
        if (corrupted)
            lib->setError(error);
        else if (!cannotStart.isEmpty())
            lib->setError(cannotStart);
        lib->init();
        known.append(lib);

        if (listOnly || !passesStartTest(lib->pluginInfo)) {
            // Disabled after a crash that ended the program: why it waits for the user.
            if (!listOnly && !lib->pluginInfo.enabled() && lib->crashCount != 0) {
                qWarning() << lib->objectName() << "is not started: disabled with" << lib->crashCount.load()
                           << "crashes counted";
                // The row says why, until a start by hand.
                const QString why = EndCharge::reasonOf(lib->pluginInfo);
                if (!why.isEmpty())
                    lib->setError(why);
            }
            continue;
        }
        lib->crashCount = 0;
        if (lib->mayStart())
            lib->request(AppLibrary::Load);
        return true;
    }
    return false;
}
