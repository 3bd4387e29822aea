#pragma once

#include <QString>

class QSettings;

// Naming of the per-user settings groups of the application's settings store
// ("userContext/<login>") and the one-time move of the legacy per-user groups
// into them. Settings operations report no errors; a failed sync is silent.
namespace ql {

// "userContext/<login trimmed, lower-cased>"; empty for a blank login.
QString userContextGroup(const QString &login);

// "<group>/<subKey>" with the sub-key untrimmed; the group alone when the
// sub-key is blank; empty when the group is empty.
QString userContextKey(const QString &login, const QString &subKey);

// Moves the six legacy per-user groups of `login` under its userContext group
// without overwriting keys already there, removes the legacy groups and syncs.
void migrateLegacyUserSettings(const QString &login);

// True when `group` holds at least one key or sub-group.
bool settingsGroupHasContent(QSettings &settings, const QString &group);

// Copies every key below `fromGroup` to the same place below `toGroup`;
// existing target keys are kept unless `overwrite` is set.
void copySettingsGroup(QSettings &settings, const QString &fromGroup, const QString &toGroup,
                       bool overwrite);

} // namespace ql
