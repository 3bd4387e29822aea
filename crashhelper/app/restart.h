#pragma once

class QWidget;

namespace ql {

struct PendingCrashReport;

// Starts the crashed application again, detached, with its recorded arguments
// and from its own folder; safe mode adds the application's four safe-mode
// switches to the helper's environment. Returns whether the process started.
// When no executable can be located, a warning box parented to `parent` says
// so; a start that fails shows nothing.
bool restartApplication(const PendingCrashReport &report, bool safeMode, QWidget *parent);

} // namespace ql
