#pragma once

// Pieces the export tests share: a stand-in archiver and cancellations that
// land at a chosen moment of a running operation.
#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/bundle/bundle_types.h"
#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/platform/platform_names.h"
#include "tests/support/fake_programs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace ql::test {

// The archiver's file name as the export looks it up on PATH. Windows starts
// it by its full path in the system folder (see installFakeArchiver).
inline QString archiverFileName()
{
    const QString program =
        QFileInfo(platform::archiverCommand(QString(), QString()).program).fileName();
    return program.endsWith(platform::executableSuffix()) ? program
                                                          : program + platform::executableSuffix();
}

// Puts a copy of the test tool, under the archiver's name, in `binDir` and
// makes that folder (with the Qt binaries) the whole PATH; the tool does what
// `mode` says (QL_TEST_TOOL_MODE). False when the copy cannot be made.
inline bool installFakeArchiver(const QString &binDir, const QByteArray &mode)
{
    if (!installFakeProgram(binDir, archiverFileName()))
        return false;
    setSearchPath({binDir});
    // Windows starts PowerShell by its full path below SystemRoot: a system
    // folder of the test's own, inside `binDir`, holds a copy there too.
    if (QDir::isAbsolutePath(platform::archiverCommand(QString(), QString()).program)) {
        qputenv("SystemRoot", QFile::encodeName(QDir::toNativeSeparators(binDir + QStringLiteral("/root"))));
        const QFileInfo program(platform::archiverCommand(QString(), QString()).program);
        if (!installFakeProgram(program.absolutePath(), program.fileName()))
            return false;
    }
    qputenv("QL_TEST_TOOL_MODE", mode);
    return true;
}

// Leaves no archiver to start: `emptyFolder` (created) is the whole PATH and,
// where the archiver is started by its full path below SystemRoot, the
// system folder too. False when the folder cannot be created.
inline bool removeArchiver(const QString &emptyFolder)
{
    if (!setEmptySearchPath(emptyFolder))
        return false;
    if (QDir::isAbsolutePath(platform::archiverCommand(QString(), QString()).program))
        qputenv("SystemRoot", QFile::encodeName(QDir::toNativeSeparators(emptyFolder)));
    return true;
}

// installFakeArchiver and removeArchiver change PATH and SystemRoot; this
// puts both back as they were when it was made.
class ArchiverEnvironment final
{
public:
    ArchiverEnvironment()
        : m_path(qgetenv("PATH")), m_systemRoot(qgetenv("SystemRoot")),
          m_hadSystemRoot(qEnvironmentVariableIsSet("SystemRoot"))
    {
    }
    void restore() const
    {
        qputenv("PATH", m_path);
        if (m_hadSystemRoot)
            qputenv("SystemRoot", m_systemRoot);
        else
            qunsetenv("SystemRoot");
    }

private:
    QByteArray m_path;
    QByteArray m_systemRoot;
    bool m_hadSystemRoot;
};

// Whether the system's archiver is there and makes an archive of a small
// folder: Wine, for one, ships a powershell.exe that only stands in for the
// real one and archives nothing.
inline bool systemArchiverWorks()
{
    if (QStandardPaths::findExecutable(platform::archiverCommand({}, {}).program).isEmpty())
        return false;
    const QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("source"));
    const QString archive = scratch.filePath(QStringLiteral("probe.zip"));
    QFile file(source + QStringLiteral("/probe.txt"));
    if (!scratch.isValid() || !QDir().mkpath(source) || !file.open(QIODevice::WriteOnly)
        || file.write("probe") != 5)
        return false;
    file.close();
    return compressFolder(source, archive, makeCancelFlag(), nullptr) && QFileInfo(archive).isFile();
}

// Entry names of a zip archive read back with `unzip`, with '/' separators,
// sorted; "<unzip failed>" when it cannot be listed.
inline QStringList archiveEntries(const QString &unzip, const QString &archive)
{
    QProcess process;
    process.start(unzip, {QStringLiteral("-Z1"), archive});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {QStringLiteral("<unzip failed>")};
    QStringList entries = QString::fromUtf8(process.readAllStandardOutput())
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &entry : entries)
        entry = entry.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    entries.sort();
    return entries;
}

// Sets `flag` from a second thread as soon as `condition` holds (checked
// every 200 microseconds).
class CancelWhen final
{
public:
    CancelWhen(const CancelFlag &flag, std::function<bool()> condition)
        : m_thread([this, flag, condition = std::move(condition)] {
              while (!m_stop && !condition())
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              if (!m_stop)
                  flag->store(true);
          })
    {
    }
    ~CancelWhen()
    {
        m_stop = true;
        m_thread.join();
    }
    CancelWhen(const CancelWhen &) = delete;
    CancelWhen &operator=(const CancelWhen &) = delete;

private:
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

// Sets `flag` from a second thread as soon as `path` exists.
class CancelWhenExists final
{
public:
    CancelWhenExists(const CancelFlag &flag, const QString &path)
        : m_canceller(flag, [path] { return QFileInfo::exists(path); })
    {
    }

private:
    CancelWhen m_canceller;
};

// Whether the archiver has begun `archive`: a file of that name in the folder
// of its own that the compression makes beside the archive.
inline bool isBeingArchived(const QString &archive)
{
    const QFileInfo target(archive);
    const QStringList staging = QDir(target.absolutePath())
                                        .entryList({QStringLiteral(".ql-archive-*")},
                                                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &folder : staging) {
        if (QFileInfo::exists(target.absolutePath() + QLatin1Char('/') + folder + QLatin1Char('/')
                              + target.fileName()))
            return true;
    }
    return false;
}

// Names in `folder`, hidden ones included, sorted.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                  | QDir::System, QDir::Name);
}

// Writes to the named pipe at `path` from a second thread: once the operation
// under test opens it for reading, sets `flag`, writes a line holding a secret
// and closes it, so the cancellation lands inside the read. When the pipe was
// never read, the destructor opens it itself to release the writer.
class CancelWhenPipeOpened final
{
public:
    CancelWhenPipeOpened(const CancelFlag &flag, const QString &path)
        : m_path(path), m_thread([this, flag, path] {
              QFile pipe(path);
              if (pipe.open(QIODevice::WriteOnly)) {
                  flag->store(true);
                  pipe.write("password=late\n");
              }
              m_written = true;
          })
    {
    }
    ~CancelWhenPipeOpened()
    {
        if (!m_written) {
            QFile pipe(m_path);
            if (pipe.open(QIODevice::ReadOnly))
                pipe.readAll();
        }
        m_thread.join();
    }
    CancelWhenPipeOpened(const CancelWhenPipeOpened &) = delete;
    CancelWhenPipeOpened &operator=(const CancelWhenPipeOpened &) = delete;

private:
    QString m_path;
    std::atomic_bool m_written{false};
    std::thread m_thread;
};

} // namespace ql::test
