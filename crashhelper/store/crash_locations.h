#pragma once

#include <QString>

// Where crash folders live. Every function only builds paths (forward
// slashes) and never touches the disk. An invalid crash identifier names no
// folder: the functions that take one then return empty text.
namespace ql {

// One path component that names the same folder on every system: not empty,
// not ending in '.' or ' ' (so neither "." nor ".."), not a reserved name of
// the crash root, not a Windows device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0-COM9 and LPT0-LPT9 with the superscripts 1-3 counted as digits,
// with or without an extension, any case), and without control
// characters or any of / \ : < > " | ? *. The identifier is taken as given:
// callers trim it first.
bool isValidCrashId(const QString &crashId);

// Folder names of the crash root that belong to the application ("runtime").
bool isReservedCrashRootName(const QString &name);

// The per-user local data folder of the application identity, or the
// system's temporary folder when the platform has none. Not created here.
QString localAppDataFolder();

// QL_CRASH_ROOT when set, else "<local app data>/crashes"; resolved anew at every call.
QString crashRoot();

QString crashDirectory(const QString &crashId);
QString rawDirectory(const QString &crashId);
QString analysisDirectory(const QString &crashId);
QString bundleDirectory(const QString &crashId);
QString exportsDirectory(const QString &crashId);
QString runtimeDirectory();
QString startupStatePath();
QString breadcrumbsPath();

// "<folder>/<crashId>.zip".
QString archivePathFor(const QString &crashId, const QString &folder);

// Directory join: `child` appended after one '/', an absolute `child` wins.
QString joinPath(const QString &parent, const QString &child);

} // namespace ql
