#include "crashhelper/platform/child_process.h"

#include <QObject>
#include <QProcess>

#include <windows.h>

namespace ql::platform {

namespace {

// One job for the helper's whole life: its handle is never closed by hand,
// so it closes when the helper ends, however it ends, and the system then
// kills every process assigned to it.
HANDLE helperJob()
{
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

} // namespace

void endWithThisProcess(QProcess &process)
{
    // started() is emitted from within start(), right after the process was
    // created: it joins the job before the caller waits for it.
    QObject::connect(&process, &QProcess::started, &process, [&process] {
        const HANDLE job = helperJob();
        if (!job)
            return;
        const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                         DWORD(process.processId()));
        if (!child)
            return;
        AssignProcessToJobObject(job, child);
        CloseHandle(child);
    }, Qt::DirectConnection);
}

bool isProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!handle)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(handle, &code) || code == STILL_ACTIVE;
    CloseHandle(handle);
    return running;
}

} // namespace ql::platform
