#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// Real file-system faults for tests: work run in a child process under a
// file-size limit or a watchdog, a small file system that can be filled, and
// special files. Where the system has none of these, the functions say so and
// the test skips.
namespace ql::test {

// What became of work run by runInChild.
struct ChildRun {
    bool supported = false; // false where no child can be forked
    bool finished = false;  // the child returned before the timeout
    QByteArray output;      // what the work returned
    QString how;            // how the child ended, for failure messages
};

// Runs `work` in a forked copy of this process and hands back what it
// returned. With `fileSizeLimit` >= 0, files cannot grow past that many bytes
// in the child (SIGXFSZ ignored, so writes fail with EFBIG instead). A child
// still running after `timeoutMs` is killed (finished false): work that would
// block for good cannot hang the test.
ChildRun runInChild(const std::function<QByteArray()> &work, int timeoutMs,
                    qint64 fileSizeLimit = -1);

// Limits every file this process writes to `bytes` (SIGXFSZ ignored, so a
// write past it fails with EFBIG instead of killing the process). False where
// the system has no such limit.
bool limitFileSize(qint64 bytes);

// Inside runInChild's work: lifts the file-size limit again (the disk has
// room once more), so the work can show what happens after a failure.
void liftFileSizeLimit();

// A tmpfs of `bytes` mounted on `folder` (created when missing) for the scope.
class SmallFileSystem final
{
public:
    SmallFileSystem(const QString &folder, qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    // Why it is not mounted.
    QString reason() const { return m_reason; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_reason;
};

// Writes to `path` until the file system is full; true once a write fails.
bool fillFileSystem(const QString &path);

// Creates a FIFO at `path`; false where the system has none.
bool makeFifo(const QString &path);

// Opens the FIFO at `path` for reading for a moment, which releases a writer
// blocked in opening it (a watchdog's way out of a hang).
void openFifoBriefly(const QString &path);

// Makes the existing file `path` impossible to open for reading from the
// calling thread for the scope, also for root: its permission bits cleared
// and, when privileged, the capabilities that bypass them dropped from this
// thread's effective set (raised again at the end). Work run on other
// threads is not affected.
class UnreadableFile final
{
public:
    explicit UnreadableFile(const QString &path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile &) = delete;
    UnreadableFile &operator=(const UnreadableFile &) = delete;

    // False where it could not be done (the test then skips).
    bool isUnreadable() const { return m_unreadable; }

private:
    QString m_path;
    bool m_unreadable = false;
    bool m_droppedCapabilities = false;
    int m_previousPermissions = 0;
};

// Makes the existing regular file `target` read from a file whose reads fail
// with an I/O error although it opens as a regular file (this process's own
// memory file, bound over `target`), for the scope.
class FailingReads final
{
public:
    explicit FailingReads(const QString &target);
    ~FailingReads();
    FailingReads(const FailingReads &) = delete;
    FailingReads &operator=(const FailingReads &) = delete;

    bool isActive() const { return m_active; }
    QString reason() const { return m_reason; }

private:
    QString m_target;
    bool m_active = false;
    QString m_reason;
};

// Sets the modification time of a file or folder (the entry itself, not
// what a link points to), as `touch -d` would.
bool setModificationTime(const QString &path, const QDateTime &time);

} // namespace ql::test
