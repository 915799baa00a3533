/*
 * Turns the charge a previous run left on disk into settings the next start reads. The settle step
 * names the charge file, takes the charge, lets the update verdict deal with it first, and
 * otherwise disables the plug-in and stores a sentence saying why. That sentence goes under the
 * plug-in's settings group, where the row's text is later read back.
 */
#include "EndCharge.h"

#include <QDebug>
#include <QFileInfo>
#include <QSettings>

#include "CrashCharge.h"
#include "CrashGuard.h"
#include "PluginInfo.h"
#include "UpdateVerdict.h"

namespace {

const QString reasonKey = QStringLiteral("/endreason");

QString textOf(const CrashCharge::Record& charge)
{
    const QString how = charge.inLoader ? QString::fromLatin1(CrashGuard::crashText(charge.signal))
                                              + QStringLiteral(" while its file was loaded")
                                        : QString::fromLatin1(CrashGuard::crashText(charge.signal))
                                              + QStringLiteral(" on a thread of its own");
    // A negative time means none is known and drops the phrase; 1500 ms gives " 1.5 s after its
    // start".
    const QString when = charge.ms >= 0 ? QStringLiteral(" %1 s after its start").arg(double(charge.ms) / 1000.0, 0, 'f', 1)
                                        : QString();
    const QString kept = charge.counted ? QStringLiteral("the settings and any unsaved layout were kept")
                                        : QStringLiteral("the program ended before it could keep its settings");
    return QStringLiteral("\"%1\" ended the program%2: it %3 (signal %4); %5; not started until loaded by hand")
        .arg(charge.name, when, how)
        .arg(charge.signal)
        .arg(kept);
}

} // namespace

QString EndCharge::filePath()
{
    const QFileInfo settings(QSettings().fileName());
    // Only the last suffix is replaced: settings in a.b.conf give a.b.ended in the same folder.
    return settings.absolutePath() + QLatin1Char('/') + settings.completeBaseName() + QStringLiteral(".ended");
}

void EndCharge::settle(const QString& folder)
{
    // Named before anything of a plug-in runs; what is there is the last run's.
    CrashCharge::setFile(filePath());
    CrashCharge::Record charge;
    const bool charged = CrashCharge::take(&charge);
    // An update whose start never finished, or whose new revision was on
    // probation, is judged before anything loads.
    bool judged = false;
    // Called without a charge too, since an update can be left open by a run that charged nobody.
    // A charge judged here must not also disable the plug-in below.
    UpdateVerdict::recover(folder, charged ? &charge : nullptr, &judged);
    if (!charged || judged)
        return;
    const QString group = QStringLiteral("plugins/") + charge.name;
    QSettings settings;
    // Counted already when the end could run.
    if (!charge.counted)
        settings.setValue(group + QStringLiteral("/crashes"), settings.value(group + QStringLiteral("/crashes"), 0u).toUInt() + 1);
    // Written whether or not the crash was counted before, as the count and the flag are separate
    // settings.
    settings.setValue(group + QStringLiteral("/enabled"), false);
    const QString why = textOf(charge);
    settings.setValue(group + reasonKey, why);
    qWarning().noquote() << why;
}

QString EndCharge::reasonOf(const PluginInfo& info)
{
    return QSettings().value(PluginInfo::settingsGroup(info.fileInfo()) + reasonKey).toString();
}
