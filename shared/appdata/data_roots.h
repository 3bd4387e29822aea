#pragma once

#include <QString>

// Where the Quorlane application keeps its per-user and machine-wide data.
// Every call recomputes from the environment and the standard locations;
// nothing is cached, so tests and the application see changes at once.
namespace ql {

// The platform's writable per-user application data folder (what
// appDataRoot() uses when QUORLANE_APP_DATA_ROOT is not set). Not created.
QString platformAppDataLocation();

// QUORLANE_APP_DATA_ROOT (trimmed) or the platform location; the folder is
// created (failure ignored). Empty only when no standard location exists.
QString appDataRoot();

// <appDataRoot>/<login trimmed, lower-cased>; empty for a blank login, a login
// that is not a plain folder name, or when there is no root. Not created.
QString userDataDirectory(const QString &login);

// QUORLANE_SHARED_DATA_ROOT, else PROGRAMDATA, else the platform fallback,
// followed by the organisation and application names. Created on every call;
// empty (after a warning in ql.core.user_context) when it cannot be created.
QString sharedDataRoot();

} // namespace ql
