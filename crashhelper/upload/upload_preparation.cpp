/*
 * Turns a stored crash into what the send uploads: makeUploadArchive builds the upload-minimal
 * bundle and zips it, prepareUploadPayload hashes the zip and serialises the JSON payload once,
 * and previewUpload runs both in a throwaway temporary folder to show the payload and the bundle's
 * file list. Failures return an empty result with French text in errorText; the cancel flag goes
 * to the bundle builder and the compressor, and the preview also checks it between its slower
 * steps.
 */
#include "crashhelper/upload/upload_preparation.h"

#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/work_folders.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "crashhelper/upload/crash_upload_client.h"
#include "crashhelper/upload/upload_payload.h"
#include "shared/appdata/file_safety.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>

namespace ql {

// An empty workFolder builds in the report's own place and zips into its exports folder; a
// non-empty one puts the bundle in workFolder/bundle and the zip directly in workFolder.
QString makeUploadArchive(const QString &crashId, const BundleContext &bundleContext,
                          const QString &workFolder, const UploadProgressObserver &observer,
                          const CancelFlag &cancelFlag, QString *errorText)
{
    const QString bundleDir =
        workFolder.isEmpty() ? QString() : joinPath(workFolder, QStringLiteral("bundle"));
    const PendingCrashReport built = buildSupportBundleInto(
        crashId, bundleContext, BundleProfile::UploadMinimal, bundleDir, cancelFlag, errorText);
    // A bundle that failed or was cancelled ends here, before any progress is reported, with
    // errorText left as the builder set it.
    if (!built.isFound())
        return {};
    CrashUploadClient::reportProgress(observer, UploadStage::Preparing,
                                      QStringLiteral("Compression de l'archive crash..."), 15);
    const QString archiveFolder = workFolder.isEmpty() ? built.exportsDir : workFolder;
    QDir().mkpath(archiveFolder);
    // A link in place of exports/ would have the archive made, and replaced,
    // in whatever folder it points at.
    if (!isPlainDirectory(archiveFolder)) {
        setErrorText(errorText, QStringLiteral("Impossible d'ecrire %1.")
                                        .arg(QDir::toNativeSeparators(archiveFolder)));
        return {};
    }
    const QString archivePath = archivePathFor(built.crashId, archiveFolder);
    // A compression failure, a cancel included, returns an empty path with errorText passed on to
    // the compressor.
    if (!compressFolder(built.bundleDir, archivePath, cancelFlag, errorText))
        return {};
    return archivePath;
}

// The hash is taken first: any length other than 64, such as the empty text of an unreadable file,
// stops before the payload is built.
bool prepareUploadPayload(const PendingCrashReport &report, const QString &archivePath,
                          QByteArray *payloadJson, QString *errorText)
{
    const QString hash = sha256OfFile(archivePath);
    if (hash.size() != 64) {
        setErrorText(errorText, QStringLiteral("Impossible de calculer le SHA-256 du bundle crash."));
        return false;
    }
    QString payloadError;
    const QJsonObject payload = buildUploadPayload(report, archivePath, hash, &payloadError);
    // The builder reports failure through its text rather than only through an empty object, so
    // the text is what is tested.
    if (!payloadError.isEmpty()) {
        setErrorText(errorText, payloadError);
        return false;
    }
    // Built once: the service compares the submit's copy byte for byte.
    *payloadJson = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    return true;
}

// QTemporaryDir removes the work folder, with the bundle and the zip, when `work` goes out of
// scope, on every return path, so nothing the preview makes stays on disk.
UploadPreview previewUpload(const QString &crashId, const BundleContext &bundleContext,
                            const CancelFlag &cancelFlag, QString *errorText)
{
    QTemporaryDir work(workFolderTemplate(previewWorkPrefix()));
    if (!work.isValid()) {
        setErrorText(errorText, QStringLiteral("Impossible de creer un dossier temporaire pour "
                                               "l'apercu: %1")
                                    .arg(work.errorString()));
        return {};
    }
    // Forward slashes, so the joined bundle path below matches the one makeUploadArchive used.
    const QString workFolder = QDir::fromNativeSeparators(work.path());
    QString archiveError;
    const QString archivePath =
        makeUploadArchive(crashId, bundleContext, workFolder, {}, cancelFlag, &archiveError);
    if (archivePath.isEmpty()) {
        // A failure that left no text gets a generic one, so errorText is never empty on this
        // path.
        setErrorText(errorText,
                     archiveError.isEmpty()
                         ? QStringLiteral("L'archive zip n'a pas pu etre generee, l'envoi "
                                          "automatique est indisponible.")
                         : archiveError);
        return {};
    }

    // The tail (the whole analysis, the hash, the payload) takes a while on a
    // large report: a preview nobody looks at any more stops here.
    const auto stopped = [&] {
        if (!isCancellationRequested(cancelFlag))
            return false;
        setErrorText(errorText, exportCancelledText());
        return true;
    };
    if (stopped())
        return {};
    // The report as the send's upload run sees it: loaded after the bundle.
    PendingCrashReport report =
        CrashReportStore::instance().loadReport(crashId, ReportPart::Analysis);
    if (!report.isFound()) {
        setErrorText(errorText, QStringLiteral("Crash introuvable: %1").arg(crashId));
        return {};
    }
    // The payload describes this zip; its absolute path is what gets hashed and measured.
    report.archivePath = archivePath;
    if (stopped())
        return {};
    const QString absoluteArchive = QFileInfo(archivePath).absoluteFilePath();
    UploadPreview preview;
    if (!prepareUploadPayload(report, absoluteArchive, &preview.payloadJson, errorText))
        return {};
    preview.archiveFileName = QFileInfo(archivePath).fileName();
    preview.archiveSizeBytes = QFileInfo(archivePath).size();

    // Lists each file of the bundle, hidden and system files included but not folders, by its path
    // relative to the bundle folder, sorted by plain case-sensitive QString order, so "Z.txt"
    // comes before "a.txt".
    const QString bundleDir = joinPath(workFolder, QStringLiteral("bundle"));
    QDirIterator it(bundleDir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        preview.files.append({QDir(bundleDir).relativeFilePath(path), QFileInfo(path).size()});
    }
    std::sort(preview.files.begin(), preview.files.end(),
              [](const UploadPreviewFile &a, const UploadPreviewFile &b) { return a.path < b.path; });
    return preview;
}

} // namespace ql
