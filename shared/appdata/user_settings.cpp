/*
 * Builds the "userContext/<login>" key names and moves a user's legacy settings groups under them.
 * migrateLegacyUserSettings walks a fixed table of legacy group patterns; each group that holds
 * anything is copied recursively by copySettingsGroup without overwriting, then removed.
 * childrenOf lists one level of a group by entering and leaving it, so the settings object's
 * current group is unchanged for callers.
 */
#include "shared/appdata/user_settings.h"

#include <QSettings>
#include <QStringList>

namespace ql {

namespace {

struct GroupChildren {
    QStringList keys;
    QStringList groups;
};

GroupChildren childrenOf(QSettings &settings, const QString &group)
{
    // Relative to the current group; the group is left again before returning, so later keys are
    // not written inside it.
    settings.beginGroup(group);
    GroupChildren children{settings.childKeys(), settings.childGroups()};
    settings.endGroup();
    return children;
}

} // namespace

QString userContextGroup(const QString &login)
{
    const QString name = login.trimmed().toLower();
    if (name.isEmpty())
        return {};
    return QStringLiteral("userContext/%1").arg(name);
}

QString userContextKey(const QString &login, const QString &subKey)
{
    const QString group = userContextGroup(login);
    if (group.isEmpty())
        return {};
    if (subKey.trimmed().isEmpty())
        return group;
    return QStringLiteral("%1/%2").arg(group, subKey);
}

bool settingsGroupHasContent(QSettings &settings, const QString &group)
{
    const GroupChildren children = childrenOf(settings, group);
    return !children.keys.isEmpty() || !children.groups.isEmpty();
}

void copySettingsGroup(QSettings &settings, const QString &fromGroup, const QString &toGroup,
                       bool overwrite)
{
    const GroupChildren children = childrenOf(settings, fromGroup);
    for (const QString &key : children.keys) {
        const QString target = QStringLiteral("%1/%2").arg(toGroup, key);
        // Without overwrite, a key already at the target keeps its value over the legacy one.
        if (!overwrite && settings.contains(target))
            continue;
        settings.setValue(target, settings.value(QStringLiteral("%1/%2").arg(fromGroup, key)));
    }
    for (const QString &group : children.groups) {
        // Recurses into each sub-group, so the whole subtree is copied.
        copySettingsGroup(settings, QStringLiteral("%1/%2").arg(fromGroup, group),
                          QStringLiteral("%1/%2").arg(toGroup, group), overwrite);
    }
}

void migrateLegacyUserSettings(const QString &login)
{
    const QString name = login.trimmed().toLower();
    // A blank login moves nothing and opens no settings.
    if (name.isEmpty())
        return;

    static const struct {
        const char *legacyFormat;
        const char *subKey;
    } moves[] = {
        {"control/classIdMenu/%1", "control/classIdMenu"},
        {"control/sidebar/%1", "control/sidebar"},
        {"control/view/%1", "control/view"},
        {"control/pageSettings/%1", "control/pageSettings"},
        {"control/pageMap/%1", "control/pageMap"},
        {"maps/last/%1", "maps/last"},
    };

    QSettings settings;
    for (const auto &move : moves) {
        // Example: login " Alice " gives "control/sidebar/alice", moved to
        // "userContext/alice/control/sidebar".
        const QString legacyGroup = QString::fromLatin1(move.legacyFormat).arg(name);
        // Empty legacy groups are skipped, so no copy or removal is made for them.
        if (!settingsGroupHasContent(settings, legacyGroup))
            continue;
        copySettingsGroup(settings, legacyGroup,
                          userContextKey(name, QString::fromLatin1(move.subKey)), false);
        // Removed after the copy, so a later run finds nothing to move.
        settings.remove(legacyGroup);
    }
    // Writes the changes out at once; the sync status is not checked.
    settings.sync();
}

} // namespace ql
