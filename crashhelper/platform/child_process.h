#pragma once

#include <QtGlobal>

class QProcess;

// Child processes that must not outlive the helper: an upload still running
// after the helper was killed would finish a send whose state says
// "started", an archiver would keep writing into the user's folder.
namespace ql::platform {

// Ends `process` together with the helper, also when the helper is killed:
// on Linux the child asks the kernel for SIGKILL when its parent dies, on
// Windows it joins a job object that kills its processes once the helper's
// handle to it closes. Call before start(). The thread that starts the
// process must outlive it (Linux ties the signal to that thread), as every
// caller that waits for its child does.
void endWithThisProcess(QProcess &process);

// Whether a process with the id `pid` runs now. Errs on the side of
// "running" when that cannot be told.
bool isProcessRunning(qint64 pid);

} // namespace ql::platform
