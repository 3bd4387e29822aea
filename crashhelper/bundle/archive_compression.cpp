#include "crashhelper/bundle/archive_compression.h"

#include "crashhelper/platform/archiver_command.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace ql {

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kWaitSliceMs = 200;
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

} // namespace

bool compressFolder(const QString &sourceFolder, const QString &archivePath,
                    const CancelFlag &cancelFlag, QString *errorText)
{
    if (isCancellationRequested(cancelFlag)) {
        setError(errorText, exportCancelledText());
        return false;
    }

    // A failed run must never leave an older archive looking like its result.
    QFile::remove(archivePath);

    const platform::ArchiverCommand command = platform::archiverCommand(sourceFolder, archivePath);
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
            process.kill();
            process.waitForFinished(kKillTimeoutMs);
            QFile::remove(archivePath);
            return false;
        }
    }

    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        setError(errorText, failureText(command.displayName, detail));
        return false;
    }
    return QFileInfo(archivePath).isFile();
}

} // namespace ql
