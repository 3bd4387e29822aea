#include "crashhelper/bundle/archive_compression.h"

#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/platform/console_text.h"
#include "crashhelper/platform/file_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

namespace ql {

namespace {

constexpr int kStartTimeoutMs = 5000;
// Bounds how late a cancellation is noticed; waking this often costs nothing.
constexpr int kWaitSliceMs = 50;
constexpr int kKillTimeoutMs = 5000;

void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

// The archiver's name comes from the platform ("PowerShell" on Windows), so
// the same two messages serve every system.
QString startFailureText(const QString &archiver)
{
    return QStringLiteral("Impossible de lancer la compression %1.").arg(archiver);
}

QString failureText(const QString &archiver, const QString &detail)
{
    // One pass, so a "%1" in the archiver's own message is kept as written.
    return QStringLiteral("Compression %1 impossible: %2").arg(archiver, detail);
}

QStringList entryNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                  | QDir::System);
}

// Removes what a stopped or failed archiver left in the archive's folder:
// the partial archive, and its temporary files that were not there before
// it started (`before`). Only plain files of the archiver's name pattern go;
// nothing else in a folder the user chose is touched.
void removeArchiverLeftovers(const QString &archivePath, const QStringList &before,
                             const QString &temporaryFilePattern)
{
    platform::removeFileNoFollow(archivePath);
    if (temporaryFilePattern.isEmpty())
        return;
    const QString folder = QFileInfo(archivePath).absolutePath();
    const QRegularExpression pattern(
            QRegularExpression::wildcardToRegularExpression(temporaryFilePattern));
    const QSet<QString> existed(before.cbegin(), before.cend());
    for (const QString &name : entryNames(folder)) {
        if (existed.contains(name) || !pattern.match(name).hasMatch())
            continue;
        const QFileInfo entry(folder + QLatin1Char('/') + name);
        if (entry.isFile() && !entry.isSymLink())
            QFile::remove(entry.filePath());
    }
}

// Asks the archiver to end, so it may clean up after itself, then kills it.
void stopArchiver(QProcess &process, int endGraceMs)
{
    if (endGraceMs > 0) {
        process.terminate();
        if (process.waitForFinished(endGraceMs))
            return;
    }
    process.kill();
    process.waitForFinished(kKillTimeoutMs);
}

} // namespace

bool compressFolder(const QString &sourceFolder, const QString &archivePath,
                    const CancelFlag &cancelFlag, QString *errorText)
{
    if (isCancellationRequested(cancelFlag)) {
        setError(errorText, exportCancelledText());
        return false;
    }

    // A failed run must never leave an older archive looking like its result.
    platform::removeFileNoFollow(archivePath);

    const platform::ArchiverCommand command = platform::archiverCommand(sourceFolder, archivePath);
    // What the folder held before, so that only the archiver's own leftovers go.
    const QStringList before = entryNames(QFileInfo(archivePath).absolutePath());
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        setError(errorText, startFailureText(command.displayName));
        return false;
    }
    // Nothing is written to the archiver; older PowerShell waits for the end
    // of its input before it exits, so the input is closed at once.
    process.closeWriteChannel();

    // No overall limit: a large bundle may take long. The slices only bound
    // how late a cancellation is noticed.
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(kWaitSliceMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (isCancellationRequested(cancelFlag)) {
            setError(errorText, exportCancelledText());
            stopArchiver(process, command.endGraceMs);
            removeArchiverLeftovers(archivePath, before, command.temporaryFilePattern);
            return false;
        }
    }

    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail =
                platform::decodeArchiverMessages(process.readAllStandardError()).trimmed();
        setError(errorText, failureText(command.displayName, detail));
        removeArchiverLeftovers(archivePath, before, command.temporaryFilePattern);
        return false;
    }
    if (!QFileInfo(archivePath).isFile()) {
        removeArchiverLeftovers(archivePath, before, command.temporaryFilePattern);
        return false;
    }
    return true;
}

} // namespace ql
