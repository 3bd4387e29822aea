/*
 * Waits within a bound for a POSIX process to end. It first rejects a pid that does not fit pid_t
 * or names no process. Where the kernel offers pidfd_open, it polls that descriptor until it turns
 * readable or the deadline runs out. Otherwise it probes the process at most every 50 ms.
 */
#include "crashhelper/platform/process_wait.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <limits>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace ql {
namespace {

bool processExists(pid_t pid)
{
    // Signal 0 sends nothing and only checks the target; EPERM means the process exists but
    // belongs to another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

#if defined(SYS_pidfd_open)
// Returns -1 when the kernel has no pidfd support or the process is gone.
int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
#endif

ProcessWaitResult pollUntilGone(pid_t pid, QDeadlineTimer deadline)
{
    while (processExists(pid)) {
        if (deadline.hasExpired())
            return ProcessWaitResult::TimedOut;
        // Sleeps 50 ms, or less near the end: with 30 ms left it sleeps 30.
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(50, deadline.remainingTime())));
    }
    return ProcessWaitResult::Ended;
}

} // namespace

ProcessWaitResult waitForProcessEnd(quint32 pid, int timeoutMs)
{
    if (pid == 0 || pid > static_cast<quint32>(std::numeric_limits<pid_t>::max()))
        return ProcessWaitResult::Failed;
    const auto target = static_cast<pid_t>(pid);
    if (!processExists(target))
        return ProcessWaitResult::Failed;

    QDeadlineTimer deadline(qMax(0, timeoutMs));
#if defined(SYS_pidfd_open)
    const int fd = openPidFd(target);
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        int rc = 0;
        do {
            const qint64 remaining = deadline.remainingTime();
            // Each retry after EINTR recomputes the remaining time, so interruptions never stretch
            // the total bound.
            rc = ::poll(&entry, 1, static_cast<int>(qMax<qint64>(0, remaining)));
        } while (rc < 0 && errno == EINTR && !deadline.hasExpired());
        ::close(fd);
        if (rc > 0)
            return ProcessWaitResult::Ended;
        // A poll error that comes after the deadline still counts as a timeout.
        return rc == 0 || deadline.hasExpired() ? ProcessWaitResult::TimedOut
                                                : ProcessWaitResult::Failed;
    }
#endif
    return pollUntilGone(target, deadline);
}

} // namespace ql
