/*
 * Opens the process with only the right to wait on it, then waits up to `timeoutMs`. A negative
 * bound becomes zero, which checks once without waiting; any result but signalled or timed out is
 * Failed.
 */
#include "crashhelper/platform/process_wait.h"

#include <windows.h>

namespace ql {

ProcessWaitResult waitForProcessEnd(quint32 pid, int timeoutMs)
{
    if (pid == 0)
        return ProcessWaitResult::Failed;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return ProcessWaitResult::Failed;
    const DWORD bound = timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs);
    const DWORD rc = WaitForSingleObject(process, bound);
    CloseHandle(process);
    switch (rc) {
    case WAIT_OBJECT_0:
        return ProcessWaitResult::Ended;
    case WAIT_TIMEOUT:
        return ProcessWaitResult::TimedOut;
    default:
        return ProcessWaitResult::Failed;
    }
}

} // namespace ql
