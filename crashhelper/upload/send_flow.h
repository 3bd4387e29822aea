#pragma once

#include "crashhelper/upload/upload_types.h"

#include <QFuture>
#include <QString>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace ql {

struct BundleContext;

// How a send ended for the user; the values are stored as integers.
enum class SendOutcome { Sent = 0, Queued = 1, Failed = 2 };

struct SendResult {
    SendOutcome outcome = SendOutcome::Failed;
    QString message;
    int ticketNumber = -1;
    bool alreadyProcessed = false;
    bool folderRemoved = false;  // after Sent: the crash folder is gone
    QString removalError;        // after Sent with the folder still there
};

// The Send action of the helper, built on the crash report store but kept in
// the upload layer, which the store must not depend on. sendReport and
// sendReportFromWindow run on the calling thread and block it, apart from the
// nested event loops of the network waits; startSendReport runs the same work
// on a worker thread. Nothing fails loudly: every outcome, with its French
// message, comes back in the result, and the attempt is recorded in the
// report's state.json (writes that fail leave the previous file in place).

// Builds the upload-minimal bundle of `crashId`, zips it into its exports
// folder, uploads it and records the outcome. An accepted report's folder is
// removed; when that fails the report is resolved as "uploaded" instead.
SendResult sendReport(const QString &crashId, const BundleContext &bundleContext,
                      const UploadProgressObserver &observer = {});

// sendReport with the bundle context captured for the report. True exactly
// when it was sent; `messageOut` receives the result's message in every case.
bool sendReportFromWindow(const QString &crashId, QString *messageOut = nullptr);

// The window's send without blocking it: the bundle context is captured here,
// on the calling (GUI) thread, then sendReport runs on a worker thread of the
// global pool, whose waits are event loops of that thread. Each progress
// report is handed to `onProgress` on `receiver`'s thread, queued and in
// order, before the future holds its result. `receiver` must outlive the
// work (wait for the future before destroying it).
QFuture<SendResult> startSendReport(const QString &crashId, QObject *receiver,
                                    const UploadProgressObserver &onProgress);

} // namespace ql
