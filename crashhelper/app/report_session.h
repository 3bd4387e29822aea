#pragma once

#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/upload_preparation.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>

namespace ql {

class ReportJob;

// The one owner of a crash folder in this process. It holds the loaded
// report, the debugger run and the folder's jobs (send, export, preview,
// delete), and decides what may overlap:
// - one job at a time; a job asked for while another runs starts after it;
// - the debugger is stopped before anything removes the folder (on Windows
//   it holds its output files open);
// - decode-state writes (they rewrite analysis.json, the whole crash log)
//   run on a worker, one after another, never while a job that may remove
//   the folder runs; those that would land after a removal are dropped.
// Views (the window, the dialogs) ask it and show its jobs; everything here
// runs on the GUI thread, and nothing here waits for a worker.
class ReportSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportSession)

public:
    enum class Activity { Idle, Sending, Exporting, Previewing, Deleting };

    explicit ReportSession(const QString &crashId, QObject *parent = nullptr);
    // Cancels the jobs and stops the debugger; waits for neither's work.
    ~ReportSession() override;

    const QString &crashId() const { return m_crashId; }
    const PendingCrashReport &report() const { return m_report; }

    // Records "presented", writes the immediate analysis and loads the
    // report. `errorText` gets the analysis write failure, if any.
    void open(QString *errorText);
    // The same for a view that shows the report before the analysis file is
    // written: the analysis is worked out in memory, and its file is the
    // first write of the queue, held (with the decode states after it) until
    // releaseWrites(), until the decode starts or until a job asks for the
    // folder. A failed write is told through warningRaised.
    void openForView();
    void releaseWrites();

    // Records `action` in the state file; only the state is read again.
    // False with the error text when the write failed while the folder is
    // there; a folder that is gone takes nothing and reports nothing.
    bool recordAction(const QString &action, QString *errorText = nullptr);

    Activity activity() const { return m_activity; }
    ReportJob *currentJob() const;

    // Each creates the job at once; it starts as soon as nothing else runs on
    // the folder. The job belongs to the session and is deleted after its
    // finished() signal. Results: SendResult, ExportJobResult, PreviewJobResult,
    // DeleteJobResult (below).
    ReportJob *startSend();
    ReportJob *startExport(const QString &destinationFolder);
    ReportJob *startPreview();
    ReportJob *startDelete();

    // The best-effort full decode: one attempt per session, later calls do
    // nothing.
    void startFullDecode();
    // Ends a running decode at once and waits for the debugger to be gone.
    // Nothing is recorded.
    void stopFullDecode();
    bool isFullDecodeRunning() const { return m_debugger != nullptr; }
    bool isFullDecodeAttempted() const { return m_decodeAttempted; }
    // Records the end of the debugger ("completed" or "failed").
    void onFullDecodeFinished(const QString &cdbPath, const QString &symbolPath, int exitCode,
                              QProcess::ExitStatus exitStatus);
    // Decode-state writes queued or under way.
    bool hasPendingWrites() const { return m_writeInFlight || !m_writes.isEmpty(); }

Q_SIGNALS:
    // The report changed (a decode state, a job's end): views refresh.
    void reportChanged();
    // A decode-state write failed; the text says why.
    void warningRaised(const QString &text);

private:
    // One decode state to record. With `fromFinish` the status and message
    // are worked out from the debugger's outputs, on the worker.
    struct DecodeWrite {
        QString status;
        QString message;
        QString cdbPath;
        QString symbolPath;
        bool fromFinish = false;
        int exitCode = 0;
        QProcess::ExitStatus exitStatus = QProcess::NormalExit;
        // Set for the immediate analysis itself: these members are written.
        QJsonObject analysisMembers;
    };
    struct WriteOutcome {
        bool written = false;
        bool folderGone = false;
        bool wholeAnalysis = false; // the immediate analysis, not a decode state
        QJsonObject analysis;
        QString errorText;
    };
    static WriteOutcome applyWrite(const QString &crashId, const DecodeWrite &write);

    ReportJob *createJob(Activity activity, std::function<void(ReportJob &)> begin);
    void onJobFinished(ReportJob *job);
    void queueWrite(const DecodeWrite &write);
    void pump();
    void reloadState();

    const QString m_crashId;
    PendingCrashReport m_report;
    Activity m_activity = Activity::Idle;
    QPointer<ReportJob> m_job;
    // Jobs asked for while another ran, with what starts them.
    QList<std::pair<QPointer<ReportJob>, std::function<void()>>> m_waitingJobs;
    QList<DecodeWrite> m_writes;
    bool m_writeInFlight = false;
    bool m_writesHeld = false;
    QFuture<void> m_lastWrite;
    QProcess *m_debugger = nullptr;
    bool m_decodeAttempted = false;
};

// The export's result; `errorMessage` may accompany a produced path as a warning.
struct ExportJobResult {
    QString archivePath;
    QString errorMessage;
    bool canceled = false;
};

// The preview's result: what a send would upload, or why it could not be shown.
struct PreviewJobResult {
    UploadPreview preview;
    QString errorText;
};

// The delete's result.
struct DeleteJobResult {
    bool removed = false;
    QString errorText;
};

// The jobs themselves, for views that run one without a session (a dialog
// opened on its own): each captures what it needs on the calling (GUI)
// thread and starts `job`.
void startExportJob(ReportJob &job, const PendingCrashReport &report,
                    const QString &destinationFolder);
void startPreviewJob(ReportJob &job, const PendingCrashReport &report);

} // namespace ql
