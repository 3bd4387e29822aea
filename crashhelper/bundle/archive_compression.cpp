#include "crashhelper/bundle/archive_compression.h"

#include "crashhelper/bundle/work_folders.h"
#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/platform/child_process.h"
#include "crashhelper/platform/console_text.h"
#include "crashhelper/platform/file_copy.h"
#include "crashhelper/platform/file_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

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

    // The archive is made in a folder of its own beside the target, where the
    // archiver also puts its temporaries, and replaces the target only once
    // complete: an archive already there stays whole when this run fails, and
    // a killed helper leaves nothing but that folder, which a later start
    // removes.
    const QString archiveFolder = QFileInfo(archivePath).absolutePath();
    const StagingFolder staging(archiveFolder);
    if (!staging.isValid()) {
        setError(errorText, QStringLiteral("Impossible d'ecrire %1.")
                                    .arg(QDir::toNativeSeparators(archivePath)));
        return false;
    }
    const QString stagedArchive =
            staging.path() + QLatin1Char('/') + QFileInfo(archivePath).fileName();

    const platform::ArchiverCommand command =
            platform::archiverCommand(sourceFolder, stagedArchive);
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);
    platform::endWithThisProcess(process);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        setError(errorText, startFailureText(command.displayName));
        return false;
    }
    // Nothing is written to the archiver; older PowerShell waits for the end
    // of its input before it exits, so the input is closed at once.
    process.closeWriteChannel();

    // No overall limit: a large bundle may take long. The slices only bound
    // how late a cancellation is noticed; one made while the archiver was
    // starting is seen before the first.
    while (process.state() != QProcess::NotRunning) {
        if (isCancellationRequested(cancelFlag)) {
            setError(errorText, exportCancelledText());
            stopArchiver(process, command.endGraceMs);
            return false;
        }
        if (process.waitForFinished(kWaitSliceMs))
            break;
    }

    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail =
                platform::decodeArchiverMessages(process.readAllStandardError()).trimmed();
        setError(errorText, failureText(command.displayName, detail));
        return false;
    }
    const QFileInfo staged(stagedArchive);
    if (!staged.isFile() || staged.isSymLink())
        return false;
    if (!platform::replaceFile(stagedArchive, archivePath)) {
        setError(errorText, QStringLiteral("Impossible d'ecrire %1.")
                                    .arg(QDir::toNativeSeparators(archivePath)));
        return false;
    }
    return true;
}

} // namespace ql
