/*
 * Keeps the refusals of a plug-in file in the settings, under the group PluginInfo gives for that
 * file. Reading goes through all(), which merges the two older keys with the per-revision entries
 * into a sorted list without duplicates; the single lookups pick from that list. Reading leaves
 * the older keys where they are. The two writers first move them into the group, then change one
 * entry and sync.
 */
#include "RefusedRevision.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <climits>

#include "PluginInfo.h"

namespace {

// One refusal per revision: "refused/<revision>" holds its reason.
const QString refusedGroup = QStringLiteral("/refused");
// Older settings kept one refusal in these two keys.
const QString revisionKey = QStringLiteral("/refusedrevision");
const QString reasonKey = QStringLiteral("/refusedreason");

// A revision as the settings hold it; 0 for anything that is not one
// (a hand-edited number too large for an int included).
int revisionValue(const QString& text)
{
    // Parsed wider than int so that a large number is rejected, not wrapped: "4294967303" gives 0,
    // where a plain cast to int would give 7.
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    return ok && value > 0 && value <= INT_MAX ? int(value) : 0;
}

// The older keys, moved into the group: later writes touch only it.
void moveOlderKeys(QSettings& settings, const QString& group)
{
    if (!settings.contains(group + revisionKey))
        return;
    const int revision = revisionValue(settings.value(group + revisionKey).toString());
    const QString key = group + refusedGroup + QLatin1Char('/') + QString::number(revision);
    // An entry already in the group keeps its reason. An unusable older revision (0 here) is not
    // copied, but its keys are still removed below.
    if (revision > 0 && !settings.contains(key))
        settings.setValue(key, settings.value(group + reasonKey).toString());
    settings.remove(group + revisionKey);
    settings.remove(group + reasonKey);
}

} // namespace

QList<RefusedRevision> RefusedRevision::all(const QFileInfo& file)
{
    QSettings settings;
    const QString group = PluginInfo::settingsGroup(file);
    QList<RefusedRevision> list;
    if (settings.contains(group + revisionKey)) {
        RefusedRevision r;
        r.revision = revisionValue(settings.value(group + revisionKey).toString());
        r.reason = settings.value(group + reasonKey).toString();
        if (r.revision > 0)
            list << r;
    }
    // The older keys are read before this point because keys are relative to the group from here
    // on.
    settings.beginGroup(group + refusedGroup);
    for (const QString& key : settings.childKeys()) {
        RefusedRevision r;
        r.revision = revisionValue(key);
        // The same revision can turn up twice, from the older key or as "7" and "07"; the first
        // one listed stays.
        if (r.revision <= 0 || std::any_of(list.cbegin(), list.cend(), [&r](const RefusedRevision& o) {
                return o.revision == r.revision;
            }))
            continue;
        r.reason = settings.value(key).toString();
        list << r;
    }
    // Sorted by number, since as text "10" comes before "9"; newestAbove() relies on the highest
    // being last.
    std::sort(list.begin(), list.end(),
              [](const RefusedRevision& a, const RefusedRevision& b) { return a.revision < b.revision; });
    return list;
}

RefusedRevision RefusedRevision::of(const QFileInfo& file, int revision)
{
    for (const RefusedRevision& r : all(file)) {
        if (r.revision == revision)
            return r;
    }
    return RefusedRevision();
}

RefusedRevision RefusedRevision::newestAbove(const QFileInfo& file, int above)
{
    const QList<RefusedRevision> list = all(file);
    // With 4 and 9 refused, above 5 gives 9, and above 9 gives revision 0.
    return !list.isEmpty() && list.last().revision > above ? list.last() : RefusedRevision();
}

void RefusedRevision::remember(const QFileInfo& file, int revision, const QString& reason)
{
    if (revision <= 0)
        return;
    QSettings settings;
    const QString group = PluginInfo::settingsGroup(file);
    moveOlderKeys(settings, group);
    settings.setValue(group + refusedGroup + QLatin1Char('/') + QString::number(revision), reason);
    settings.sync();
}

void RefusedRevision::forget(const QFileInfo& file, int revision)
{
    QSettings settings;
    const QString group = PluginInfo::settingsGroup(file);
    const QString key = group + refusedGroup + QLatin1Char('/') + QString::number(revision);
    const bool older = settings.contains(group + revisionKey)
                       && revisionValue(settings.value(group + revisionKey).toString()) == revision;
    // Nothing is written when the revision was not refused.
    if (!older && !settings.contains(key))
        return;
    // After the move one remove() covers both places, and an older refusal of another revision
    // survives as a group entry.
    moveOlderKeys(settings, group);
    settings.remove(key);
    settings.sync();
}
