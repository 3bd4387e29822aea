#include "crashhelper/upload/send_flow.h"

#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "crashhelper/upload/crash_upload_client.h"
#include "crashhelper/upload/upload_preparation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QMetaObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace ql {

namespace {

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
        writeJsonAtomically(report.statePath, state);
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

// Bundles and zips the report; the archive's path, or empty with `errorText`
// (possibly empty itself) when either step failed.
QString makeArchive(const QString &crashId, const BundleContext &bundleContext,
                    const UploadProgressObserver &observer, QString *errorText)
{
    return makeUploadArchive(crashId, bundleContext, QString(), observer, {}, errorText);
}

} // namespace

SendResult sendReport(const QString &crashId, const BundleContext &bundleContext,
                      const UploadProgressObserver &observer)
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
    const QString archivePath = makeArchive(id, bundleContext, observer, &archiveError);
    if (!archivePath.isEmpty())
        progress(observer, UploadStage::Preparing,
                 QStringLiteral("Bundle de crash pret pour l'envoi."), 25);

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
        progress(observer, UploadStage::Failed, message, 15);
        result.message = message;
        return result;
    }

    PendingCrashReport toUpload = reload(id, ReportPart::Analysis);
    toUpload.archivePath = archivePath;
    const UploadResult upload = CrashUploadClient().uploadReport(toUpload, observer);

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
    case UploadOutcome::Failed:
    case UploadOutcome::InvalidSecret:
    case UploadOutcome::TooLarge:
    case UploadOutcome::NotConfigured:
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
    const PendingCrashReport report = CrashReportStore::instance().loadReport(crashId, {});
    return report.isFound() ? captureBundleContext(report) : BundleContext{};
}

} // namespace

bool sendReportFromWindow(const QString &crashId, QString *messageOut)
{
    const BundleContext bundleContext = bundleContextFor(crashId);
    const SendResult result = sendReport(crashId, bundleContext);
    if (messageOut)
        *messageOut = result.message;
    return result.outcome == SendOutcome::Sent;
}

QFuture<SendResult> startSendReport(const QString &crashId, QObject *receiver,
                                    const UploadProgressObserver &onProgress)
{
    const BundleContext bundleContext = bundleContextFor(crashId);
    UploadProgressObserver relay;
    if (onProgress && receiver) {
        relay = [receiver, onProgress](const UploadProgress &progress) {
            QMetaObject::invokeMethod(
                receiver, [onProgress, progress] { onProgress(progress); }, Qt::QueuedConnection);
        };
    }
    return QtConcurrent::run(QThreadPool::globalInstance(), [crashId, bundleContext, relay] {
        return sendReport(crashId, bundleContext, relay);
    });
}

} // namespace ql
