#pragma once

#include <QString>
#include <QStringList>

class QJsonObject;

namespace ql {

struct PendingCrashReport;

// Where the crashed application, its plug-ins and its program databases live,
// worked out from the crash metadata's command line and the helper's own
// folder. Every call looks at the disk anew; nothing fails, missing things
// only give empty results or false. Paths use forward slashes and are cleaned.
//
// The forms with `helperDir` take the helper's folder explicitly; the others
// use helperExecutableDirectory().

// The metadata's `launchArgs` array as texts, in order and untrimmed (a
// non-text element gives empty text); empty when missing or not an array.
QStringList launchArgumentList(const QJsonObject &metadata);

// Folder of the running helper's executable.
QString helperExecutableDirectory();

// The recorded program when it exists, else the application executable beside
// the helper when that exists, else the recorded program anyway; empty when
// nothing was recorded and nothing lies beside the helper.
QString applicationExecutablePath(const PendingCrashReport &report);
QString applicationExecutablePath(const PendingCrashReport &report, const QString &helperDir);

// The recorded command line without the program itself.
QStringList restartArguments(const PendingCrashReport &report);

// Folder of the application executable, or the helper's folder when none is known.
QString applicationDirectory(const PendingCrashReport &report);
QString applicationDirectory(const PendingCrashReport &report, const QString &helperDir);

// The two plug-in families below and beside `baseFolder`, neither cleaned nor
// checked; empty for a blank base.
QStringList pluginSymbolFolders(const QString &baseFolder);

// Trimmed, cleaned paths that exist, each kept once ignoring letter case, in
// the order first met.
QStringList existingUniqueFolders(const QStringList &paths);

// Existing folders to search for program databases: the application folder,
// the helper's folder and the plug-in folders of both.
QStringList symbolRoots(const PendingCrashReport &report);
QStringList symbolRoots(const PendingCrashReport &report, const QString &helperDir);

// Whether `folder` directly holds a regular file "<moduleBaseName>*.pdb"
// (any ".pdb" for a blank base name), ignoring letter case.
bool hasProgramDatabase(const QString &folder, const QString &moduleBaseName);

} // namespace ql
