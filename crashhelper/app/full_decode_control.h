#pragma once

#include <QProcess>
#include <QString>

namespace ql {

class CrashHelperWindow;

// Drives the window's single best-effort decode. Failures never become
// dialogs: they are recorded as the "unavailable" or "failed" state. Only a
// failed write of analysis.json is shown, in a warning box.

// Starts the debugger for the window's report unless the report was not
// found or a decode already runs. Blocks at most 5 s waiting for the start.
void startFullDecode(CrashHelperWindow &window);

// Ends a running decode at once and waits for the debugger to be gone, so
// its output files are closed (on Windows an open file cannot be removed).
// Nothing is recorded and the window is not refreshed.
void stopFullDecode(CrashHelperWindow &window);

// Records the end of the debugger ("completed" or "failed"), then forgets the
// process and refreshes the window. `cdbPath` and `symbolPath` are those of the start.
void onFullDecodeFinished(CrashHelperWindow &window, const QString &cdbPath,
                          const QString &symbolPath, int exitCode,
                          QProcess::ExitStatus exitStatus);

// Writes one decode state into analysis.json, then reloads and refreshes the window.
void setFullDecodeState(CrashHelperWindow &window, const QString &status,
                        const QString &message, const QString &cdbPath,
                        const QString &symbolPath);

} // namespace ql
