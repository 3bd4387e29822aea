#pragma once

#include "crashhelper/bundle/bundle_types.h"
#include "crashhelper/upload/upload_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ql {

struct BundleContext;
struct PendingCrashReport;

// The steps a send takes to prepare what it uploads, shared with the preview
// that shows the user exactly that before anything is sent. All run on the
// calling thread; failures come back as empty results with a French
// `errorText` (possibly empty for the archive step, as the archiver reports).

// Builds the upload-minimal bundle of `crashId` and zips it. With an empty
// `workFolder` the bundle goes into the crash folder's own bundle folder and
// the archive into its exports folder (the send); otherwise both go into
// `workFolder` ("bundle" and "<crashId>.zip"). The archive's path, or empty.
QString makeUploadArchive(const QString &crashId, const BundleContext &bundleContext,
                          const QString &workFolder, const UploadProgressObserver &observer,
                          const CancelFlag &cancelFlag, QString *errorText);

// Hashes the archive and builds the compact payload text sent twice, byte
// for byte, by the challenge and the submit. False with the message on failure.
bool prepareUploadPayload(const PendingCrashReport &report, const QString &archivePath,
                          QByteArray *payloadJson, QString *errorText);

// One file of the bundle, path relative to the bundle with '/'.
struct UploadPreviewFile {
    QString path;
    qint64 sizeBytes = 0;
};

// What a send of the report would upload, as built now.
struct UploadPreview {
    QByteArray payloadJson;           // compact, as the service receives it
    QList<UploadPreviewFile> files;   // the archive's files, sorted by path
    QString archiveFileName;
    qint64 archiveSizeBytes = 0;

    bool isEmpty() const { return payloadJson.isEmpty(); }
    bool fitsServiceLimit() const { return archiveSizeBytes <= kMaxUploadArchiveBytes; }
};

// Prepares the upload of `crashId` exactly as a send does, in a temporary
// folder that is removed before returning: nothing is sent and nothing is
// left behind (the crash folder is not touched; the installation identifier
// is created when missing, as the send would). Needs no application secret.
UploadPreview previewUpload(const QString &crashId, const BundleContext &bundleContext,
                            const CancelFlag &cancelFlag = {}, QString *errorText = nullptr);

} // namespace ql
