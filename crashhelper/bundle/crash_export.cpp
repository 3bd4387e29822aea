#include "crashhelper/bundle/crash_export.h"

#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ql {

namespace {

// Removes what a stopped export left behind. A link is removed itself:
// deleting through it would empty a folder elsewhere.
void removeLeftover(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction()) {
        if (!QFile::remove(path))
            QDir().rmdir(path);
    } else if (info.isDir()) {
        QDir(path).removeRecursively();
    } else if (info.exists()) {
        QFile::remove(path);
    }
}

// Whether `path` is `folder` or lies below it. Each ancestor is compared as
// a file-system entry, so links, relative forms and the platform's case rules
// are taken into account.
bool isSameOrInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QFileInfo target(folder);
    QString current = QFileInfo(path).absoluteFilePath();
    for (;;) {
        if (QFileInfo(current) == target)
            return true;
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            return false;
        current = parent;
    }
}

QString insideCrashFolderText(const QString &path)
{
    return QStringLiteral("Impossible d'exporter dans le dossier du rapport de crash: %1.")
        .arg(QDir::toNativeSeparators(path));
}

// The export exists: the local report goes, or is marked exported when it cannot.
QString finishExport(const QString &crashId, const QString &path, QString *errorText)
{
    const CrashReportStore &store = CrashReportStore::instance();
    QString removalError;
    if (!store.deleteReport(crashId, &removalError)) {
        store.resolveReport(crashId, QStringLiteral("exported"));
        if (!removalError.trimmed().isEmpty())
            setErrorText(errorText, removalError);
    }
    return path;
}

} // namespace

QString exportCrash(const QString &crashId, const QString &destinationFolder,
                    const BundleContext &bundleContext, const CancelFlag &cancelFlag,
                    QString *errorText)
{
    QString root = QDir::fromNativeSeparators(destinationFolder.trimmed());
    if (root.isEmpty())
        root = defaultExportRoot();
    // The crash folder is removed at the end, and the export with it.
    if (isSameOrInside(root, crashDirectory(crashId.trimmed()))) {
        setErrorText(errorText, insideCrashFolderText(root));
        return {};
    }

    const PendingCrashReport report = buildSupportBundle(
            crashId, bundleContext, BundleProfile::FullSupport, cancelFlag, errorText);
    if (!report.isFound())
        return {};
    QDir().mkpath(root);

    const QString archive = archivePathFor(report.crashId, root);
    if (compressFolder(report.bundleDir, archive, cancelFlag, errorText))
        return finishExport(report.crashId, archive, errorText);

    if (isCancellationRequested(cancelFlag)) {
        QFile::remove(archive);
        removeLeftover(report.bundleDir);
        setErrorText(errorText, exportCancelledText());
        return {};
    }

    // A failed archiver may have left a partial archive beside the folder copy.
    QFile::remove(archive);
    const QString copy = joinPath(root, report.crashId);
    if (isSameOrInside(copy, report.crashDir)) {
        setErrorText(errorText, insideCrashFolderText(copy));
        return {};
    }
    if (!copyPath(report.bundleDir, copy, false, cancelFlag, errorText)) {
        if (isCancellationRequested(cancelFlag)) {
            removeLeftover(copy);
            removeLeftover(report.bundleDir);
        }
        return {};
    }
    if (isCancellationRequested(cancelFlag)) {
        removeLeftover(copy);
        removeLeftover(report.bundleDir);
        setErrorText(errorText, exportCancelledText());
        return {};
    }
    // The compression message stays in errorText as the folder export's warning.
    return finishExport(report.crashId, copy, errorText);
}

} // namespace ql
