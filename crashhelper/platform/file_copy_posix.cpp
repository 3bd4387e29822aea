#include "crashhelper/platform/file_copy.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ql::platform {

namespace {

// Large enough for the kernel's copy to run at full speed, small enough for a
// cancellation to be seen within a few milliseconds.
constexpr size_t kChunk = 8 * 1024 * 1024;
constexpr size_t kBufferSize = 256 * 1024;

bool isCancelled(const std::atomic_bool *cancel)
{
    return cancel && cancel->load();
}

enum class OpenResult { Opened, NotPlain, Unreadable };

// A regular file that is not a link, opened without blocking (a FIFO would
// otherwise wait for a writer in open()). NotPlain for no file, a link or a
// special file; Unreadable for a regular file that is there but cannot be
// opened (permissions, an I/O error): that is a failure, never "missing".
OpenResult openPlainDescriptor(const QByteArray &path, struct stat *info, int *fd)
{
    *fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        const int openError = errno;
        if (openError == ENOENT || openError == ENOTDIR || openError == ELOOP
            || openError == ENXIO)
            return OpenResult::NotPlain;
        struct stat entry;
        if (::lstat(path.constData(), &entry) == 0 && !S_ISREG(entry.st_mode))
            return OpenResult::NotPlain;
        return OpenResult::Unreadable;
    }
    if (::fstat(*fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(*fd);
        *fd = -1;
        return OpenResult::NotPlain;
    }
    // Regular files ignore the flag, but later reads should not see it.
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    return OpenResult::Opened;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

enum class Step { Done, More, ReadFailed, WriteFailed, Unsupported };

// One bounded step of the kernel-side copy. `Unsupported` asks for the next
// method; it is only returned before any byte was moved by this method.
Step kernelCopyStep(int in, int out, bool useCopyRange, bool started)
{
    ssize_t moved;
    do {
        moved = useCopyRange ? ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0)
                             : ::sendfile(out, in, nullptr, kChunk);
    } while (moved < 0 && errno == EINTR);
    if (moved > 0)
        return Step::More;
    if (moved == 0)
        return Step::Done;
    if (!started
        && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP
            || errno == EBADF || errno == EPERM))
        return Step::Unsupported;
    // Without a way to tell which side failed, a write-side errno decides.
    if (errno == EFBIG || errno == ENOSPC || errno == EDQUOT || errno == EROFS)
        return Step::WriteFailed;
    return Step::ReadFailed;
}

FileCopyStatus copyData(int in, int out, const std::atomic_bool *cancel)
{
    for (const bool useCopyRange : {true, false}) {
        bool started = false;
        for (;;) {
            if (isCancelled(cancel))
                return FileCopyStatus::Cancelled;
            const Step step = kernelCopyStep(in, out, useCopyRange, started);
            if (step == Step::Done)
                return FileCopyStatus::Copied;
            if (step == Step::ReadFailed)
                return FileCopyStatus::ReadFailed;
            if (step == Step::WriteFailed)
                return FileCopyStatus::WriteFailed;
            if (step == Step::Unsupported)
                break;
            started = true;
        }
        // A method that moved nothing left both offsets at the start.
    }

    QByteArray buffer(kBufferSize, Qt::Uninitialized);
    for (;;) {
        if (isCancelled(cancel))
            return FileCopyStatus::Cancelled;
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FileCopyStatus::ReadFailed;
        if (got == 0)
            return FileCopyStatus::Copied;
        if (!writeAll(out, buffer.constData(), size_t(got)))
            return FileCopyStatus::WriteFailed;
    }
}

} // namespace

FileCopyStatus copyPlainFile(const QString &source, const QString &target,
                             const std::atomic_bool *cancel)
{
    struct stat info;
    int in = -1;
    switch (openPlainDescriptor(QFile::encodeName(source), &info, &in)) {
    case OpenResult::Opened:
        break;
    case OpenResult::NotPlain:
        return FileCopyStatus::SourceMissing;
    case OpenResult::Unreadable:
        return FileCopyStatus::ReadFailed;
    }

    // A short name beside the target: the target's own name plus a suffix
    // would not fit when that name is near the 255-byte limit. Its form is
    // that of an interrupted save's leftover, never taken for data.
    QByteArray temporary =
            QFile::encodeName(QFileInfo(target).absolutePath()) + "/ql.tmp.XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return FileCopyStatus::WriteFailed;
    }
    // The copy keeps the source's permission bits, as cp and QFile::copy do.
    ::fchmod(out, info.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID));

    FileCopyStatus status = copyData(in, out, cancel);
    ::close(in);
    if (::close(out) != 0 && status == FileCopyStatus::Copied)
        status = FileCopyStatus::WriteFailed;
    if (status == FileCopyStatus::Copied && isCancelled(cancel))
        status = FileCopyStatus::Cancelled;
    if (status == FileCopyStatus::Copied
        && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        status = FileCopyStatus::WriteFailed;
    if (status != FileCopyStatus::Copied)
        ::unlink(temporary.constData());
    return status;
}

bool openPlainFile(QFile *file, const QString &path)
{
    struct stat info;
    int fd = -1;
    if (openPlainDescriptor(QFile::encodeName(path), &info, &fd) != OpenResult::Opened)
        return false;
    file->setFileName(path);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool replaceFile(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace ql::platform
