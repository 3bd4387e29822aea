#pragma once

#include <QString>
#include <QStringList>

class QJsonObject;

namespace ql {

struct PendingCrashReport;

// Pure parts of the best-effort full decode with the console debugger: where
// the debugger and the symbols are, its command line, and the texts the window
// shows. Nothing here fails; missing things give empty text.

// Status keywords and messages stored in analysis.json under fullDecode.
inline constexpr char kFullDecodeRunningMessage[] = "Decodage complet en cours...";
inline constexpr char kFullDecodeCompletedMessage[] = "Decodage complet termine.";
inline constexpr char kFullDecodeNoDumpMessage[] = "Aucun minidump n'est disponible pour ce crash.";
inline constexpr char kFullDecodeNoDebuggerMessage[] =
    "cdb.exe est introuvable. Le decodage complet n'est pas disponible sur ce poste.";
inline constexpr char kFullDecodeStartFailedMessage[] = "Impossible de lancer cdb.exe.";

// Bound of the wait for the debugger process to start.
inline constexpr int kFullDecodeStartTimeoutMs = 5000;

// Native path of the debugger: QL_CDB_PATH, the "crashReporter/cdbPath"
// setting, PATH, then the fixed install folders; each only when it exists.
QString resolveDebuggerPath();

// "<per-user local app data>/crash-symbol-cache" (not created here).
QString symbolCacheFolder();

// The public symbol server: the "crashReporter/symbolServerUrl" setting when
// it is a plain HTTPS URL, else the built-in public server.
QString symbolServerUrl();

// "srv*<cache>*<server>" followed by the report's symbol roots, ';'-separated,
// all in native separators.
QString buildSymbolPath(const PendingCrashReport &report, const QString &cacheFolder);

// The debugger's six arguments: dump, symbol path and the fixed command script.
QStringList fullDecodeArguments(const PendingCrashReport &report, const QString &symbolPath);

// Message of a failed decode: the error output, else the output (both
// trimmed), else "cdb.exe a termine avec le code %1." with the signed code.
QString fullDecodeFailureMessage(const QString &output, const QString &errorOutput, int exitCode);

// "Decodage complet: <status>[\n<message>]", or "...: inconnu" without status.
QString fullDecodeStatusLine(const QJsonObject &analysis);

// What the decode view shows: the output file, else the error file (both
// trimmed), else the stored message.
QString fullDecodeOutputText(const PendingCrashReport &report);

// A whole file decoded as UTF-8 in text mode; empty when it is not a regular
// file (a link or FIFO counts as missing) or cannot be opened.
QString readTextFileOrEmpty(const QString &path);

} // namespace ql
