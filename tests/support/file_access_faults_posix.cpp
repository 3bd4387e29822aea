/*
 * Makes a file fail for one scope, either to open or to read. UnreadableFile clears the file's
 * permission bits and, when running as root, drops this thread's capabilities that override them,
 * then confirms the effect with a real open. FailingReads bind-mounts this process's memory file
 * over a target. Each destructor undoes only the steps its constructor recorded as done.
 */
#include "tests/support/file_faults.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ql::test {
namespace {

// CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER are all numbered below 32, so the first
// 32-bit word of the capability data holds them.
constexpr unsigned kOverrides =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool changeEffectiveOverrides(bool raise)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Only capabilities still in the permitted set are raised; asking for others would make capset
    // fail.
    if (raise)
        data[0].effective |= kOverrides & data[0].permitted;
    else
        data[0].effective &= ~kOverrides;
    // The raw call changes this thread only; that is what the scope promises.
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool opensForReading(const QString &path)
{
    // O_NONBLOCK keeps the probe from waiting when the path is a FIFO with no writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

UnreadableFile::UnreadableFile(const QString &path)
    : m_path(path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    m_previousPermissions = int(info.st_mode & 07777);
    if (::chmod(QFile::encodeName(path).constData(), 0) != 0)
        return;
    // Root passes permission checks through these capabilities, so cleared bits alone would leave
    // the file readable.
    if (::geteuid() == 0)
        m_droppedCapabilities = changeEffectiveOverrides(false);
    m_unreadable = !opensForReading(path);
}

UnreadableFile::~UnreadableFile()
{
    // Capabilities come back first, so CAP_FOWNER is available when restoring the mode of a file
    // this thread does not own.
    if (m_droppedCapabilities)
        changeEffectiveOverrides(true);
    ::chmod(QFile::encodeName(m_path).constData(), mode_t(m_previousPermissions));
}

FailingReads::FailingReads(const QString &target)
    : m_target(target)
{
    // Reading this process's memory from offset 0 meets the unmapped first
    // pages: EIO, every time, after a successful open of a regular file.
    const QByteArray memory = "/proc/" + QByteArray::number(qint64(::getpid())) + "/mem";
    // A bind mount needs mount privilege; without it, the reason text carries the system's error.
    if (::mount(memory.constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                nullptr)
        != 0) {
        m_reason = QStringLiteral("no bind mount here (%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_active = true;
}

FailingReads::~FailingReads()
{
    if (m_active)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}

} // namespace ql::test
