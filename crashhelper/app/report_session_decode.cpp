// The session's best-effort decode: the debugger as a child process of the
// session, its states recorded through the session's ordered writes.
#include "crashhelper/app/report_session.h"

#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/analysis/full_decode.h"
#include "crashhelper/platform/child_process.h"

#include "shared/appdata/file_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace ql {
namespace {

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

void ReportSession::stopFullDecode()
{
    Q_ASSERT(QThread::currentThread() == thread());
    QProcess *process = std::exchange(m_debugger, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    process->kill();
    process->waitForFinished(3000);
    process->deleteLater();
}

void ReportSession::startFullDecode()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const PendingCrashReport &report = m_report;
    if (!report.isFound() || m_debugger || m_decodeAttempted)
        return;
    m_decodeAttempted = true;
    // Its states queue behind the analysis file: the view is up, both may go.
    m_writesHeld = false;

    const auto record = [this](const QString &status, const char *message, const QString &cdb,
                               const QString &symbols) {
        DecodeWrite write;
        write.status = status;
        write.message = QString::fromLatin1(message);
        write.cdbPath = cdb;
        write.symbolPath = symbols;
        queueWrite(write);
    };
    if (!hasDumpFile(report)) {
        record(QStringLiteral("unavailable"), kFullDecodeNoDumpMessage, {}, {});
        return;
    }
    const QString cdb = resolveDebuggerPath();
    if (cdb.isEmpty()) {
        record(QStringLiteral("unavailable"), kFullDecodeNoDebuggerMessage, {}, {});
        return;
    }

    // Failures are ignored: the debugger then reports the problem itself.
    // The analysis folder is made inside the crash folder, never the crash
    // folder itself.
    const QString cache = symbolCacheFolder();
    QDir().mkpath(cache);
    if (isAnalysisFolderUsable(report) && !QFileInfo::exists(report.analysisDir))
        QDir(report.crashDir).mkdir(QStringLiteral("analysis"));
    const QString symbols = buildSymbolPath(report, cache);

    // Outputs that would land outside the crash folder, or block, stop the
    // attempt before the debugger starts.
    if (!isAnalysisFolderUsable(report) || !prepareOutputFile(report.fullDecodePath)
        || !prepareOutputFile(report.fullDecodeStderrPath)) {
        record(QStringLiteral("failed"), kFullDecodeStartFailedMessage, cdb, symbols);
        return;
    }

    record(QStringLiteral("running"), kFullDecodeRunningMessage, cdb, symbols);

    auto *process = new QProcess(this);
    m_debugger = process;
    process->setProgram(cdb);
    process->setArguments(fullDecodeArguments(report, symbols));
    process->setStandardOutputFile(report.fullDecodePath, QIODevice::Truncate);
    process->setStandardErrorFile(report.fullDecodeStderrPath, QIODevice::Truncate);
    platform::endWithThisProcess(*process);
    connect(process, &QProcess::finished, this,
            [this, cdb, symbols](int exitCode, QProcess::ExitStatus exitStatus) {
                onFullDecodeFinished(cdb, symbols, exitCode, exitStatus);
            });

    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(kFullDecodeStartTimeoutMs)) {
        m_debugger = nullptr;
        process->disconnect(this);
        process->deleteLater();
        record(QStringLiteral("failed"), kFullDecodeStartFailedMessage, cdb, symbols);
    }
}

void ReportSession::onFullDecodeFinished(const QString &cdbPath, const QString &symbolPath,
                                         int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_debugger) {
        m_debugger->disconnect(this);
        m_debugger->deleteLater();
        m_debugger = nullptr;
    }
    // The outputs are read and the outcome worked out on the worker, in turn
    // with the other writes: a running send or export may still copy them.
    DecodeWrite write;
    write.cdbPath = cdbPath;
    write.symbolPath = symbolPath;
    write.fromFinish = true;
    write.exitCode = exitCode;
    write.exitStatus = exitStatus;
    queueWrite(write);
}

} // namespace ql
