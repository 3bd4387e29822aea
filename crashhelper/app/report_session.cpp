#include "crashhelper/app/report_session.h"

#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/analysis/full_decode.h"
#include "crashhelper/app/report_job.h"
#include "crashhelper/bundle/crash_export.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/json_io.h"
#include "crashhelper/upload/send_flow.h"

#include "shared/appdata/file_safety.h"

#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace ql {

namespace {

bool removesFolder(ReportSession::Activity activity)
{
    return activity == ReportSession::Activity::Sending
        || activity == ReportSession::Activity::Exporting
        || activity == ReportSession::Activity::Deleting;
}

} // namespace

void startExportJob(ReportJob &job, const PendingCrashReport &report,
                    const QString &destinationFolder)
{
    Q_ASSERT(QThread::currentThread() == job.thread());
    // The context reads the session, the settings and the screens: GUI thread only.
    const BundleContext context = captureBundleContext(report);
    const QString crashId = report.crashId;
    // What a stopped export leaves is removed after the outcome is shown.
    auto leftovers = std::make_shared<ExportLeftovers>();
    job.start<ExportJobResult>(
        [crashId, destinationFolder, context, leftovers](const JobControl &control) {
            ExportJobResult result;
            result.archivePath = exportCrash(crashId, destinationFolder, context, control,
                                             &result.errorMessage, leftovers.get());
            result.canceled = control.isCancelled() && result.archivePath.isEmpty();
            return result;
        },
        [leftovers] { removeExportLeftovers(*leftovers); });
}

void startPreviewJob(ReportJob &job, const PendingCrashReport &report)
{
    Q_ASSERT(QThread::currentThread() == job.thread());
    const BundleContext context = captureBundleContext(report);
    const QString crashId = report.crashId;
    job.start<PreviewJobResult>([crashId, context](const JobControl &control) {
        PreviewJobResult result;
        result.preview = previewUpload(crashId, context, control.cancelFlag, &result.errorText);
        return result;
    });
}

ReportSession::ReportSession(const QString &crashId, QObject *parent)
    : QObject(parent), m_crashId(crashId.trimmed())
{
}

ReportSession::~ReportSession()
{
    for (const auto &waiting : std::as_const(m_waitingJobs)) {
        if (waiting.first)
            waiting.first->cancel();
    }
    if (m_job)
        m_job->cancel();
    // The debugger must not outlive the session, nor report to it.
    stopFullDecode();
    // Decode states still to write go on in order after the one under way,
    // unless a job that may remove the folder is still running.
    if (!m_writes.isEmpty() && !removesFolder(m_activity)) {
        QThreadPool::globalInstance()->start(
            [crashId = m_crashId, writes = m_writes, previous = m_lastWrite]() mutable {
                previous.waitForFinished();
                for (const DecodeWrite &write : writes)
                    applyWrite(crashId, write);
            });
    }
}

void ReportSession::open(QString *errorText)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Not visible yet: a failure to record this stays silent.
    // The analysis is rebuilt from the folder just below: the old one is not
    // read, and the report comes back from the record without a second load.
    CrashReportStore::instance().recordHelperAction(m_crashId, QStringLiteral("presented"),
                                                    nullptr, ReportPart::Manifest, &m_report);
    if (!m_report.isFound())
        return;
    QJsonObject written;
    if (refreshAnalysis(m_report, errorText, &written)) {
        m_report.analysis = written;
        m_report.parts |= ReportPart::Analysis;
    } else {
        m_report = CrashReportStore::instance().loadReport(m_crashId);
    }
}

void ReportSession::openForView()
{
    Q_ASSERT(QThread::currentThread() == thread());
    CrashReportStore::instance().recordHelperAction(m_crashId, QStringLiteral("presented"),
                                                    nullptr, ReportPart::Manifest, &m_report);
    if (!m_report.isFound())
        return;
    DecodeWrite write;
    write.analysisMembers = analysisMembers(m_report);
    m_report.analysis = analysisAsWritten(m_report, write.analysisMembers);
    m_report.parts |= ReportPart::Analysis;
    m_writesHeld = true;
    m_writes.prepend(write);
}

void ReportSession::releaseWrites()
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_writesHeld = false;
    pump();
}

void ReportSession::reloadState()
{
    const PendingCrashReport fresh = CrashReportStore::instance().loadReport(m_crashId, {});
    if (!fresh.isFound()) {
        m_report = {};
        return;
    }
    // What was not read again is what nobody changed.
    const PendingCrashReport previous = std::exchange(m_report, fresh);
    m_report.analysis = previous.analysis;
    m_report.manifest = previous.manifest;
    m_report.parts = previous.parts;
}

bool ReportSession::recordAction(const QString &action, QString *errorText)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QString error;
    const bool recorded =
        CrashReportStore::instance().recordHelperAction(m_crashId, action, &error);
    reloadState();
    // Without a folder there is nothing to record into, and nothing to say.
    if (recorded || !m_report.isFound())
        return true;
    setErrorText(errorText, error);
    return false;
}

ReportJob *ReportSession::currentJob() const
{
    return m_job;
}

ReportJob *ReportSession::createJob(Activity activity, std::function<void(ReportJob &)> begin)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto *job = new ReportJob(this);
    connect(job, &ReportJob::finished, this, [this, job] { onJobFinished(job); });
    QPointer<ReportJob> guarded(job);
    m_waitingJobs.append({guarded, [this, guarded, activity, begin = std::move(begin)] {
                              m_activity = activity;
                              m_job = guarded;
                              // The folder may go: the debugger goes first.
                              if (removesFolder(activity))
                                  guarded->setBeforeRemoval([this] { stopFullDecode(); });
                              begin(*guarded);
                          }});
    pump();
    return job;
}

ReportJob *ReportSession::startSend()
{
    return createJob(Activity::Sending, [this](ReportJob &job) {
        // Captured now, for the report as it is when the send begins.
        const BundleContext context =
            m_report.isFound() ? captureBundleContext(m_report) : BundleContext{};
        const QString crashId = m_crashId;
        job.start<SendResult>([crashId, context](const JobControl &control) {
            const UploadProgressObserver observer = [control](const UploadProgress &progress) {
                control.report(progress.text, progress.percent);
            };
            return sendReport(crashId, context, observer, control);
        });
    });
}

ReportJob *ReportSession::startExport(const QString &destinationFolder)
{
    return createJob(Activity::Exporting, [this, destinationFolder](ReportJob &job) {
        startExportJob(job, m_report, destinationFolder);
    });
}

ReportJob *ReportSession::startPreview()
{
    return createJob(Activity::Previewing,
                     [this](ReportJob &job) { startPreviewJob(job, m_report); });
}

ReportJob *ReportSession::startDelete()
{
    return createJob(Activity::Deleting, [this](ReportJob &job) {
        // A running debugger holds its output files open inside the folder.
        stopFullDecode();
        const QString crashId = m_crashId;
        job.start<DeleteJobResult>([crashId](const JobControl &) {
            DeleteJobResult result;
            result.removed = CrashReportStore::instance().deleteReport(crashId, &result.errorText);
            return result;
        });
    });
}

void ReportSession::onJobFinished(ReportJob *job)
{
    if (job == m_job) {
        m_job = nullptr;
        const bool mayHaveRemoved = removesFolder(m_activity);
        m_activity = Activity::Idle;
        if (mayHaveRemoved) {
            reloadState();
            // Nothing is left to write into.
            if (!m_report.isFound())
                m_writes.clear();
        }
    }
    job->deleteLater();
    pump();
    Q_EMIT reportChanged();
}

void ReportSession::queueWrite(const DecodeWrite &write)
{
    if (!m_report.isFound())
        return;
    m_writes.append(write);
    pump();
}

ReportSession::WriteOutcome ReportSession::applyWrite(const QString &crashId,
                                                      const DecodeWrite &write)
{
    WriteOutcome outcome;
    // The update rebuilds the document from the folder: the old one is not read.
    const PendingCrashReport report = CrashReportStore::instance().loadReport(crashId, {});
    if (!report.isFound()) {
        outcome.folderGone = true;
        return outcome;
    }
    if (!write.analysisMembers.isEmpty()) {
        outcome.written =
            writeAnalysis(report, write.analysisMembers, &outcome.errorText, &outcome.analysis);
        outcome.wholeAnalysis = true;
    } else {
        QString status = write.status;
        QString message = write.message;
        if (write.fromFinish) {
            const QString output = readTextFileOrEmpty(report.fullDecodePath);
            const QString errorOutput = readTextFileOrEmpty(report.fullDecodeStderrPath);
            if (write.exitStatus == QProcess::NormalExit && write.exitCode == 0
                && !output.trimmed().isEmpty()) {
                status = QStringLiteral("completed");
                message = QString::fromLatin1(kFullDecodeCompletedMessage);
            } else {
                status = QStringLiteral("failed");
                message = fullDecodeFailureMessage(output, errorOutput, write.exitCode);
            }
        }
        outcome.written = updateFullDecode(report, status, message, write.cdbPath,
                                           write.symbolPath, &outcome.errorText, &outcome.analysis);
    }
    // A folder removed by another program meanwhile is no failure to show.
    if (!outcome.written && !isPlainDirectory(report.crashDir)) {
        outcome.folderGone = true;
        outcome.errorText.clear();
    }
    return outcome;
}

void ReportSession::pump()
{
    if (m_job)
        return;
    // Decode states first, in order, unless a job that may remove the folder
    // is about to start: they must not run together.
    if (m_writeInFlight)
        return;
    // Held for the first frame; a job waits for the folder to be complete.
    if (m_writesHeld && !m_waitingJobs.isEmpty())
        m_writesHeld = false;
    if (m_writesHeld)
        return;
    if (!m_writes.isEmpty()) {
        const DecodeWrite write = m_writes.takeFirst();
        m_writeInFlight = true;
        auto *watcher = new QFutureWatcher<WriteOutcome>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            const WriteOutcome outcome = watcher->result();
            watcher->deleteLater();
            m_writeInFlight = false;
            if (outcome.folderGone) {
                m_writes.clear();
                reloadState();
            } else if (outcome.written && m_report.isFound()) {
                m_report.analysis = outcome.analysis;
                m_report.parts |= ReportPart::Analysis;
            } else if (outcome.wholeAnalysis && m_report.isFound()) {
                // The window shows the report as the folder holds it.
                m_report = CrashReportStore::instance().loadReport(m_crashId);
            }
            if (!outcome.errorText.isEmpty())
                Q_EMIT warningRaised(outcome.errorText);
            // The analysis file written as the view already shows it: nothing changed.
            if (!(outcome.wholeAnalysis && outcome.written))
                Q_EMIT reportChanged();
            pump();
        });
        const QFuture<WriteOutcome> future = QtConcurrent::run(
            QThreadPool::globalInstance(),
            [crashId = m_crashId, write] { return applyWrite(crashId, write); });
        m_lastWrite = QFuture<void>(future);
        watcher->setFuture(future);
        return;
    }
    while (!m_waitingJobs.isEmpty()) {
        auto [job, begin] = m_waitingJobs.takeFirst();
        if (!job)
            continue;
        begin();
        return;
    }
}

} // namespace ql
