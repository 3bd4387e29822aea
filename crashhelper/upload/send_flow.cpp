/*
 * Carries out one send of a stored crash report: it marks the state as started, builds the upload
 * archive, hands it to CrashUploadClient and records the outcome. Before each state write the
 * report is reloaded from the store, so each write starts from the file as it is at that moment. A
 * stop during either stage removes the send's files and records a failed attempt. A successful
 * upload deletes the report folder; if that deletion fails, the upload state is cleared and the
 * report is resolved as uploaded.
 */
#include "crashhelper/upload/send_flow.h"

#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "crashhelper/upload/crash_upload_client.h"
#include "crashhelper/upload/upload_preparation.h"
#include "shared/appdata/file_safety.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace ql {

namespace {

// Keys of the report's state JSON. kSuppressPrompt is true while a send is started or queued, and
// false once it has failed or was stopped.
const QString kUploadAccepted = QStringLiteral("uploadAccepted");
const QString kUploadQueued = QStringLiteral("uploadQueued");
const QString kAttemptAt = QStringLiteral("lastUploadAttemptAtUtc");
const QString kOutcome = QStringLiteral("lastUploadOutcome");
const QString kHttpStatus = QStringLiteral("lastUploadHttpStatus");
const QString kErrorCode = QStringLiteral("lastUploadErrorCode");
const QString kMessage = QStringLiteral("lastUploadMessage");
const QString kSuppressPrompt = QStringLiteral("suppressNextLaunchPrompt");

// Writes `state` as the state file of `report`, loaded just before. A report
// that was not found gets nothing: writing would bring a removed folder back.
void writeState(const PendingCrashReport &report, const QJsonObject &state)
{
    if (report.isFound())
        writeJsonAtomicallyInside(report.crashDir, report.statePath, state);
}

// State and metadata only: the parsed analysis (the whole crash log) is read
// once, for the payload.
PendingCrashReport reload(const QString &crashId, ReportParts parts = {})
{
    return CrashReportStore::instance().loadReport(crashId, parts);
}

void progress(const UploadProgressObserver &observer, UploadStage stage, const QString &text,
              int percent)
{
    CrashUploadClient::reportProgress(observer, stage, text, percent);
}

} // namespace

namespace {

// What a stopped send made in the crash folder goes again: the folder is
// left as the user had it, but for the recorded attempt.
void removeSendProducts(const QString &crashId)
{
    const PendingCrashReport report = CrashReportStore::instance().loadReport(crashId, {});
    if (!report.isFound())
        return;
    if (isPlainFile(report.archivePath))
        QFile::remove(report.archivePath);
    // QDir::rmdir removes the exports folder only when it is empty, so anything else left inside
    // keeps it in place.
    if (isPlainDirectory(report.exportsDir))
        QDir().rmdir(report.exportsDir);
    if (isPlainDirectory(report.bundleDir))
        QDir(report.bundleDir).removeRecursively();
}

// Records a send the user stopped as a failed attempt: the application does
// not retry it by itself.
SendResult cancelledSend(const QString &crashId, const UploadProgressObserver &observer)
{
    // Files go first and the report is reloaded afterwards, so the state write reflects the folder
    // after removal.
    removeSendProducts(crashId);
    const PendingCrashReport current = reload(crashId);
    QJsonObject state = current.state;
    state.insert(kAttemptAt, currentIsoTimestampUtc());
    state.insert(kUploadQueued, false);
    state.insert(kOutcome, QStringLiteral("failed"));
    state.insert(kMessage, sendCancelledText());
    state.insert(kSuppressPrompt, false);
    writeState(current, state);
    progress(observer, UploadStage::Failed, sendCancelledText(), 100);
    SendResult result;
    result.outcome = SendOutcome::Cancelled;
    result.message = sendCancelledText();
    return result;
}

} // namespace

SendResult sendReport(const QString &crashId, const BundleContext &bundleContext,
                      const UploadProgressObserver &observer, const JobControl &control)
{
    const CrashReportStore &store = CrashReportStore::instance();
    SendResult result;

    const PendingCrashReport initial = store.loadReport(crashId, {});
    if (!initial.isFound()) {
        result.message = QStringLiteral("Crash introuvable: %1").arg(crashId);
        return result;
    }
    // The store's identifier is the trimmed one; removal takes it as given.
    const QString id = initial.crashId;

    // Before building, the report is marked accepted, not queued, started and prompt-suppressed,
    // so it reads as in progress while the archive and upload run.
    QJsonObject state = initial.state;
    state.insert(kUploadAccepted, true);
    state.insert(kUploadQueued, false);
    state.insert(kAttemptAt, currentIsoTimestampUtc());
    state.insert(kOutcome, QStringLiteral("started"));
    state.insert(kSuppressPrompt, true);
    writeState(initial, state);

    progress(observer, UploadStage::Preparing, QStringLiteral("Preparation du bundle de crash..."),
             5);
    QString archiveError;
    const QString archivePath =
        makeUploadArchive(id, bundleContext, QString(), observer, control.cancelFlag, &archiveError);
    // Cancellation is checked before the archive result, so a stop during building is recorded as
    // cancelled even if a path came back.
    if (control.isCancelled())
        return cancelledSend(id, observer);
    if (!archivePath.isEmpty())
        progress(observer, UploadStage::Preparing,
                 QStringLiteral("Bundle de crash pret pour l'envoi."), 25);

    // A path that names a directory counts as no archive.
    if (archivePath.isEmpty() || QFileInfo(archivePath).isDir()) {
        const QString message = archiveError.isEmpty()
            ? QStringLiteral("L'archive zip n'a pas pu etre generee, l'envoi automatique est "
                             "indisponible.")
            : archiveError;
        const PendingCrashReport current = reload(id);
        state = current.state;
        state.insert(kUploadQueued, false);
        state.insert(kOutcome, QStringLiteral("failed"));
        state.insert(kMessage, message);
        state.insert(kSuppressPrompt, false);
        writeState(current, state);
        // The failure is reported at 15 percent, below the 25 that a ready archive reaches.
        progress(observer, UploadStage::Failed, message, 15);
        result.message = message;
        return result;
    }

    // Only this load reads the analysis, which the payload needs; the stored archivePath is
    // replaced with the archive just built.
    PendingCrashReport toUpload = reload(id, ReportPart::Analysis);
    toUpload.archivePath = archivePath;
    const UploadResult upload =
        CrashUploadClient().uploadReport(toUpload, observer, control.cancelFlag);
    if (upload.outcome == UploadOutcome::Cancelled)
        return cancelledSend(id, observer);

    const PendingCrashReport current = reload(id);
    state = current.state;
    state.insert(kAttemptAt, currentIsoTimestampUtc());
    state.insert(kHttpStatus, upload.httpStatus);
    state.insert(kErrorCode, upload.errorCode);
    state.insert(kMessage, upload.message);
    result.message = upload.message;
    result.ticketNumber = upload.ticketNumber;
    result.alreadyProcessed = upload.alreadyProcessed;

    switch (upload.outcome) {
    case UploadOutcome::Uploaded: {
        result.outcome = SendOutcome::Sent;
        QString removalError;
        control.prepareRemoval();
        // On success no state is written, because the folder and its state file are gone.
        result.folderRemoved = store.deleteReport(id, &removalError);
        if (!result.folderRemoved) {
            // The folder survives: it must no longer read as pending.
            CrashReportStore::clearUploadState(state);
            writeState(current, state);
            store.resolveReport(id, QStringLiteral("uploaded"));
            result.removalError = removalError.trimmed();
        }
        break;
    }
    // The report stays queued with its prompt suppressed, and an empty message gets a default
    // text.
    case UploadOutcome::RetryLater:
        state.insert(kUploadQueued, true);
        state.insert(kOutcome, QStringLiteral("queued"));
        state.insert(kSuppressPrompt, true);
        writeState(current, state);
        result.outcome = SendOutcome::Queued;
        if (result.message.isEmpty())
            result.message =
                QStringLiteral("Le rapport de crash sera retente automatiquement plus tard.");
        break;
    case UploadOutcome::Cancelled: // handled above
    case UploadOutcome::Failed:
    case UploadOutcome::InvalidSecret:
    case UploadOutcome::TooLarge:
    case UploadOutcome::NotConfigured:
        // Every non-retryable outcome unqueues the report and lets the prompt show again on the
        // next launch.
        state.insert(kUploadQueued, false);
        state.insert(kOutcome, QStringLiteral("failed"));
        state.insert(kSuppressPrompt, false);
        writeState(current, state);
        result.outcome = SendOutcome::Failed;
        break;
    }
    return result;
}

namespace {

// The context reads the session, the settings and the screens: GUI thread only.
BundleContext bundleContextFor(const QString &crashId)
{
    // An unknown crash id yields an empty context, and sendReport then reports the crash as not
    // found.
    const PendingCrashReport report = CrashReportStore::instance().loadReport(crashId, {});
    return report.isFound() ? captureBundleContext(report) : BundleContext{};
}

} // namespace

// Captures the context and runs the whole send on the calling thread with the default observer and
// control. It returns true only for Sent, which includes a sent report whose folder could not be
// removed.
bool sendReportFromWindow(const QString &crashId, QString *messageOut)
{
    const BundleContext bundleContext = bundleContextFor(crashId);
    const SendResult result = sendReport(crashId, bundleContext);
    if (messageOut)
        *messageOut = result.message;
    return result.outcome == SendOutcome::Sent;
}

} // namespace ql
