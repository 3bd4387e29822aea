#pragma once

#include <QJsonObject>

namespace ql {

struct BundleContext;

// The two snapshots a full-support bundle builds rather than copies. Both
// read on the calling thread and never fail: what cannot be read is absent.

// Every key of the application's settings store, redacted, nested by group
// ("crashReporter/issuesUrl" becomes crashReporter.issuesUrl); a later key
// replaces an earlier one it collides with.
QJsonObject settingsSnapshot();

// currentLogin, lastLogin and allUsers (each user redacted) from the users
// file, loaded through the user repository with its repairs.
QJsonObject usersSnapshot(const BundleContext &context);

} // namespace ql
