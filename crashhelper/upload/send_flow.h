#pragma once

#include "crashhelper/upload/upload_types.h"

#include <QString>

namespace ql {

struct BundleContext;

// How a send ended for the user; the values are stored as integers.
enum class SendOutcome { Sent = 0, Queued = 1, Failed = 2, Cancelled = 3 };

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
// nested event loops of the network waits (the window runs them on a worker
// thread). Nothing fails loudly: every outcome, with its French
// message, comes back in the result, and the attempt is recorded in the
// report's state.json (writes that fail leave the previous file in place).

// Builds the upload-minimal bundle of `crashId`, zips it into its exports
// folder, uploads it and records the outcome. An accepted report's folder is
// removed, after `control` has let go of it; when that fails the report is
// resolved as "uploaded" instead. A cancel through `control` stops the
// bundle, the archiver, the challenge or curl, removes the bundle and the
// archive, and records the attempt as "failed" with "Envoi annule." (the
// application does not retry a send the user stopped): outcome Cancelled.
// A cancel that comes after the service accepted the report changes nothing.
SendResult sendReport(const QString &crashId, const BundleContext &bundleContext,
                      const UploadProgressObserver &observer = {},
                      const JobControl &control = {});

// sendReport with the bundle context captured for the report. True exactly
// when it was sent; `messageOut` receives the result's message in every case.
bool sendReportFromWindow(const QString &crashId, QString *messageOut = nullptr);

} // namespace ql
