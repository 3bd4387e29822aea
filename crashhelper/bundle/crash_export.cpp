#include "crashhelper/bundle/crash_export.h"

#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/platform/file_removal.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace ql {

namespace {

// Removes what a stopped export left behind. A link is removed itself:
// deleting through it would empty a folder elsewhere.
void removeLeftover(const QString &path)
{
    platform::removeTreeNoFollow(path);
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

QString writeFailureText(const QString &path)
{
    return QStringLiteral("Impossible d'ecrire %1.").arg(QDir::toNativeSeparators(path));
}

// The outermost folder of `root` that does not exist yet (empty when `root`
// exists), so that a stopped export can take back the folders it created.
QString firstMissingFolder(const QString &root)
{
    QString missing;
    QString current = QFileInfo(root).absoluteFilePath();
    while (!QFileInfo::exists(current) && !QFileInfo(current).isSymLink()) {
        missing = current;
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    return missing;
}

// `root` and its parents up to `outermost`, innermost first: the folders an
// export created for its destination.
QStringList createdFolders(const QString &root, const QString &outermost)
{
    QStringList folders;
    if (outermost.isEmpty())
        return folders;
    QString current = QFileInfo(root).absoluteFilePath();
    for (;;) {
        folders.append(current);
        const QString parent = QFileInfo(current).absolutePath();
        if (current == outermost || parent == current)
            return folders;
        current = parent;
    }
}

// A new, empty folder beside the plain-folder export where the copy is made,
// so that a stopped copy never touches a folder of the same name that was
// already there. Empty when none can be made.
QString makeStagingFolder(const QString &root, const QString &crashId)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QStringLiteral(".%1.partial-%2")
                                 .arg(crashId, QUuid::createUuid().toString(QUuid::Id128).left(8));
        if (QDir(root).mkdir(name))
            return joinPath(root, name);
    }
    return {};
}

// Moves everything in `from` into the existing folder `to`, replacing files
// of the same name, as a copy over it would. False at the first entry that
// cannot be moved.
bool moveEntriesInto(const QString &from, const QString &to, QString *errorText)
{
    const QFileInfoList entries = QDir(from).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString target = joinPath(to, entry.fileName());
        const QFileInfo existing(target);
        const bool existingIsFolder = existing.isDir() && !existing.isSymLink();
        const bool entryIsFolder = entry.isDir() && !entry.isSymLink();
        if (entryIsFolder && existingIsFolder) {
            if (!moveEntriesInto(entry.filePath(), target, errorText))
                return false;
            continue;
        }
        const bool moved = !existingIsFolder
            && (!(existing.exists() || existing.isSymLink())
                || platform::removeFileNoFollow(target))
            && (entryIsFolder ? QDir().rename(entry.filePath(), target)
                              : QFile::rename(entry.filePath(), target));
        if (!moved) {
            setErrorText(errorText, writeFailureText(target));
            return false;
        }
    }
    return true;
}

// Puts the finished copy at `copy`: renamed into place, or merged into a
// folder of that name that was already there.
bool publishFolder(const QString &staging, const QString &copy, QString *errorText)
{
    const QFileInfo existing(copy);
    if (!existing.exists() && !existing.isSymLink() && QDir().rename(staging, copy))
        return true;
    if (!existing.isDir() || existing.isSymLink()) {
        setErrorText(errorText, writeFailureText(copy));
        return false;
    }
    if (!moveEntriesInto(staging, copy, errorText))
        return false;
    platform::removeTreeNoFollow(staging);
    return true;
}

QString insideCrashFolderText(const QString &path)
{
    return QStringLiteral("Impossible d'exporter dans le dossier du rapport de crash: %1.")
        .arg(QDir::toNativeSeparators(path));
}

// The export exists: the local report goes, or is marked exported when it cannot.
QString finishExport(const QString &crashId, const QString &path, const JobControl &control,
                     QString *errorText)
{
    const CrashReportStore &store = CrashReportStore::instance();
    QString removalError;
    control.prepareRemoval();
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
                    QString *errorText, ExportLeftovers *leftovers)
{
    JobControl control;
    control.cancelFlag = cancelFlag;
    return exportCrash(crashId, destinationFolder, bundleContext, control, errorText, leftovers);
}

QString exportCrash(const QString &crashId, const QString &destinationFolder,
                    const BundleContext &bundleContext, const JobControl &control,
                    QString *errorText, ExportLeftovers *leftovers)
{
    const CancelFlag &cancelFlag = control.cancelFlag;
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
    const QString outermostCreated = firstMissingFolder(root);
    QDir().mkpath(root);
    // Ends a stopped export; `staging` is an unfinished folder copy.
    const auto abandon = [&](const QString &staging) {
        const bool cancelled = isCancellationRequested(cancelFlag);
        ExportLeftovers left;
        if (!staging.isEmpty())
            left.paths.append(staging);
        if (cancelled) {
            left.paths.append(report.bundleDir);
            setErrorText(errorText, exportCancelledText());
        }
        left.emptyFolders = createdFolders(root, outermostCreated);
        if (leftovers)
            *leftovers = left;
        else
            removeExportLeftovers(left);
        return QString();
    };

    // compressFolder leaves nothing of a failed run, and an archive of that
    // name already in the folder stays whole until a new one replaces it.
    const QString archive = archivePathFor(report.crashId, root);
    if (compressFolder(report.bundleDir, archive, cancelFlag, errorText))
        return finishExport(report.crashId, archive, control, errorText);
    if (isCancellationRequested(cancelFlag))
        return abandon({});

    const QString copy = joinPath(root, report.crashId);
    if (isSameOrInside(copy, report.crashDir)) {
        setErrorText(errorText, insideCrashFolderText(copy));
        return abandon({});
    }
    // The copy is made aside and put in place only once complete.
    const QString staging = makeStagingFolder(root, report.crashId);
    if (staging.isEmpty()) {
        setErrorText(errorText, writeFailureText(copy));
        return abandon({});
    }
    if (!copyPath(report.bundleDir, staging, false, cancelFlag, errorText)
        || isCancellationRequested(cancelFlag) || !publishFolder(staging, copy, errorText))
        return abandon(staging);
    // The compression message stays in errorText as the folder export's warning.
    return finishExport(report.crashId, copy, control, errorText);
}

void removeExportLeftovers(const ExportLeftovers &leftovers)
{
    for (const QString &path : leftovers.paths)
        removeLeftover(path);
    for (const QString &folder : leftovers.emptyFolders) {
        if (!QDir().rmdir(folder))
            return;
    }
}

} // namespace ql
