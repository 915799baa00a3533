#include "RefusedRevision.h"

#include <QFileInfo>
#include <QSettings>

#include "PluginInfo.h"

namespace {

const QString revisionKey = QStringLiteral("/refusedrevision");
const QString reasonKey = QStringLiteral("/refusedreason");

} // namespace

RefusedRevision RefusedRevision::of(const QFileInfo& file)
{
    const QSettings settings;
    const QString group = PluginInfo::settingsGroup(file);
    RefusedRevision r;
    bool ok = false;
    r.revision = settings.value(group + revisionKey).toInt(&ok);
    if (!ok || r.revision < 0)
        r.revision = 0;
    r.reason = r.revision > 0 ? settings.value(group + reasonKey).toString() : QString();
    return r;
}

void RefusedRevision::remember(const QFileInfo& file, int revision, const QString& reason)
{
    QSettings settings;
    const QString group = PluginInfo::settingsGroup(file);
    settings.setValue(group + revisionKey, revision);
    settings.setValue(group + reasonKey, reason);
    settings.sync();
}

void RefusedRevision::forget(const QFileInfo& file)
{
    QSettings settings;
    const QString group = PluginInfo::settingsGroup(file);
    if (!settings.contains(group + revisionKey))
        return;
    settings.remove(group + revisionKey);
    settings.remove(group + reasonKey);
    settings.sync();
}
