#include "crashhelper/app/full_decode_control.h"

#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/analysis/full_decode.h"
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/platform/child_process.h"

#include "shared/appdata/file_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ql {
namespace {

void forgetProcess(QProcess *&process)
{
    if (process) {
        process->disconnect();
        process->deleteLater();
        process = nullptr;
    }
}

// The outputs are truncated at each start: a link or special file in their
// place is removed rather than written through (a FIFO would block the start).
bool prepareOutputFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (isPlainFile(path))
        return true;
    return QFile::remove(path) || QDir().rmdir(path);
}

} // namespace

void stopFullDecode(CrashHelperWindow &window)
{
    QProcess *process = window.m_fullDecodeProcess;
    if (!process)
        return;
    process->disconnect();
    process->kill();
    process->waitForFinished(3000);
    forgetProcess(window.m_fullDecodeProcess);
}

void setFullDecodeState(CrashHelperWindow &window, const QString &status,
                        const QString &message, const QString &cdbPath,
                        const QString &symbolPath)
{
    // A folder removed meanwhile (deleted, or exported by the export job while
    // the window's copy of the report still said "found") has no document
    // left to update, and writing would bring part of it back.
    // The update rebuilds the document from the folder: the old one is not read.
    window.reloadReport(ReportParts());
    if (window.report().isFound()) {
        QString errorText;
        QJsonObject written;
        const bool updated = updateFullDecode(window.report(), status, message, cdbPath,
                                              symbolPath, &errorText, &written);
        if (!errorText.isEmpty())
            showCrashWarning(&window, errorText);
        if (updated)
            window.reloadReport(written);
        else
            window.reloadReport();
    }
    window.refresh();
}

void startFullDecode(CrashHelperWindow &window)
{
    const PendingCrashReport &report = window.report();
    if (!report.isFound() || window.m_fullDecodeProcess)
        return;

    if (!hasDumpFile(report)) {
        setFullDecodeState(window, QStringLiteral("unavailable"),
                           QString::fromLatin1(kFullDecodeNoDumpMessage), {}, {});
        return;
    }
    const QString cdb = resolveDebuggerPath();
    if (cdb.isEmpty()) {
        setFullDecodeState(window, QStringLiteral("unavailable"),
                           QString::fromLatin1(kFullDecodeNoDebuggerMessage), {}, {});
        return;
    }

    // Failures are ignored: the debugger then reports the problem itself.
    const QString cache = symbolCacheFolder();
    QDir().mkpath(cache);
    if (isAnalysisFolderUsable(report))
        QDir().mkpath(report.analysisDir);
    const QString symbols = buildSymbolPath(report, cache);

    // Outputs that would land outside the crash folder, or block, stop the
    // attempt before the debugger starts.
    if (!isAnalysisFolderUsable(report) || !prepareOutputFile(report.fullDecodePath)
        || !prepareOutputFile(report.fullDecodeStderrPath)) {
        setFullDecodeState(window, QStringLiteral("failed"),
                           QString::fromLatin1(kFullDecodeStartFailedMessage), cdb, symbols);
        return;
    }

    setFullDecodeState(window, QStringLiteral("running"),
                       QString::fromLatin1(kFullDecodeRunningMessage), cdb, symbols);

    // The state write reloaded the report; take the paths from the fresh one.
    const PendingCrashReport &current = window.report();
    auto *process = new QProcess(&window);
    window.m_fullDecodeProcess = process;
    process->setProgram(cdb);
    process->setArguments(fullDecodeArguments(current, symbols));
    process->setStandardOutputFile(current.fullDecodePath, QIODevice::Truncate);
    process->setStandardErrorFile(current.fullDecodeStderrPath, QIODevice::Truncate);
    platform::endWithThisProcess(*process);
    QObject::connect(process, &QProcess::finished, &window,
                     [&window, cdb, symbols](int exitCode, QProcess::ExitStatus exitStatus) {
                         onFullDecodeFinished(window, cdb, symbols, exitCode, exitStatus);
                     });

    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(kFullDecodeStartTimeoutMs)) {
        setFullDecodeState(window, QStringLiteral("failed"),
                           QString::fromLatin1(kFullDecodeStartFailedMessage), cdb, symbols);
        forgetProcess(window.m_fullDecodeProcess);
        // The state write above loaded this same operation's document.
        window.reloadReport(window.report().analysis);
        window.refresh();
    }
}

void onFullDecodeFinished(CrashHelperWindow &window, const QString &cdbPath,
                          const QString &symbolPath, int exitCode,
                          QProcess::ExitStatus exitStatus)
{
    // A running send copies the analysis folder and may remove the crash
    // folder: the decode's outcome is written once the send has ended.
    if (window.isSendRunning()) {
        window.runAfterSend([&window, cdbPath, symbolPath, exitCode, exitStatus] {
            onFullDecodeFinished(window, cdbPath, symbolPath, exitCode, exitStatus);
        });
        return;
    }
    const PendingCrashReport &report = window.report();
    const QString output = readTextFileOrEmpty(report.fullDecodePath);
    const QString errorOutput = readTextFileOrEmpty(report.fullDecodeStderrPath);
    if (exitStatus == QProcess::NormalExit && exitCode == 0 && !output.trimmed().isEmpty()) {
        setFullDecodeState(window, QStringLiteral("completed"),
                           QString::fromLatin1(kFullDecodeCompletedMessage), cdbPath, symbolPath);
    } else {
        setFullDecodeState(window, QStringLiteral("failed"),
                           fullDecodeFailureMessage(output, errorOutput, exitCode), cdbPath,
                           symbolPath);
    }
    forgetProcess(window.m_fullDecodeProcess);
    window.reloadReport(window.report().analysis);
    window.refresh();
}

} // namespace ql
