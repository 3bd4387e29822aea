/*
 * POSIX side of the fault helpers. runInChild forks, runs the work under an optional file-size
 * limit and collects its bytes through a pipe while polling for the child's end. The other
 * functions mount a size-limited tmpfs, fill a file system until ENOSPC, make and release FIFOs,
 * and set modification times without following links. limitFileSize affects the whole calling
 * process, which is why runInChild applies it only in the child.
 */
#include "tests/support/file_faults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ql::test {
namespace {

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A short write advances by the amount taken; an error other than EINTR gives up and
        // leaves the rest unsent.
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            done += n;
    }
}

// Takes what is in the pipe now (the read end does not block).
void drain(int fd, QByteArray *bytes)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the child closed its end; a negative result with EAGAIN means the pipe is
        // empty for now.
        if (n <= 0)
            return;
        bytes->append(buffer, n);
    }
}

} // namespace

ChildRun runInChild(const std::function<QByteArray()> &work, int timeoutMs, qint64 fileSizeLimit)
{
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Exit code 3 tells the parent the limit could not be set, and finished then stays false.
        if (fileSizeLimit >= 0 && !limitFileSize(fileSizeLimit))
            ::_exit(3);
        writeAll(fds[1], work());
        ::close(fds[1]);
        // No exit handlers: they would clean up the parent's temporary folders.
        ::_exit(0);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    run.supported = true;

    // The read end was made non-blocking above, so drain returns at once on an empty pipe and the
    // loop keeps checking the clock.
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    QByteArray output;
    // waitpid with WNOHANG returns 0 while the child still runs; the loop ends once the child has
    // been reaped.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Read as it comes, so a large answer cannot fill the pipe and stall the child.
        drain(fds[0], &output);
        // Example: with timeoutMs 500, the kill comes on the first check after 500 ms, about 10 ms
        // late at most plus one drain. Output read so far is dropped.
        if (clock.elapsed() > timeoutMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(fds[0]);
            run.how = QStringLiteral("killed after %1 ms").arg(timeoutMs);
            return run;
        }
        QThread::msleep(10);
    }
    // finished requires a normal exit with status 0; a child ended by a signal reports "signal N"
    // in how.
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.how = WIFEXITED(status) ? QStringLiteral("exit code %1").arg(WEXITSTATUS(status))
                                : QStringLiteral("signal %1").arg(WTERMSIG(status));
    // Picks up bytes written between the last poll and the exit.
    drain(fds[0], &output);
    run.output = output;
    ::close(fds[0]);
    return run;
}

SmallFileSystem::SmallFileSystem(const QString &folder, qint64 bytes)
    : m_folder(folder)
{
    QDir().mkpath(folder);
    // Example: bytes 65536 gives the mount option "size=65536".
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData())
        == 0) {
        m_mounted = true;
        return;
    }
    m_reason = QStringLiteral("no tmpfs can be mounted here (%1)")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH unmounts even while files inside are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool fillFileSystem(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A file system that is already full can refuse even the new file; that also counts as full.
    if (fd < 0)
        return errno == ENOSPC;
    const QByteArray block(4096, 'f');
    bool full = false;
    // At most 1<<20 blocks of 4096 bytes (4 GiB) are written, so a file system that never fills
    // cannot keep the loop going forever.
    for (int i = 0; i < 1 << 20 && !full; ++i) {
        if (::write(fd, block.constData(), size_t(block.size())) < 0)
            full = errno == ENOSPC;
    }
    // The last page may still take single bytes.
    for (int i = 0; i < 1 << 16 && ::write(fd, "f", 1) == 1; ++i) {
    }
    ::close(fd);
    return full;
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

} // namespace ql::test

namespace ql::test {

bool limitFileSize(qint64 bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes and the hard limit stays, so liftFileSizeLimit can raise the
    // soft limit back to it.
    limit.rlim_cur = rlim_t(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void liftFileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Raises the soft limit to the hard limit that limitFileSize left in place.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

void openFifoBriefly(const QString &path)
{
    // A non-blocking open for reading succeeds with no writer present; holding it for 200 ms gives
    // a writer blocked in open time to complete.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QThread::msleep(200);
    if (fd >= 0)
        ::close(fd);
}

bool setModificationTime(const QString &path, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // The access time is left unchanged. Example: 1500 ms becomes 1 second and 500000000
    // nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000L}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace ql::test
