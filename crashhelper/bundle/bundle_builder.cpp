#include "crashhelper/bundle/bundle_builder.h"

#include "crashhelper/bundle/bundle_manifest.h"
#include "crashhelper/bundle/bundle_snapshots.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/platform/file_removal.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "shared/appdata/data_roots.h"
#include "shared/appdata/file_safety.h"
#include "shared/logging/log_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ql {

namespace {

// Removes the bundle folder. A link in it or in its place is removed itself:
// deleting through it would empty a folder outside the crash folder.
bool removeBundleFolder(const QString &path)
{
    return platform::removeTreeNoFollow(path);
}

// The current log of the process's log manager; without one (always so in
// the helper) the application's default log in its platform data folder.
QString applicationLogPath()
{
    if (const LogManager *manager = LogManager::instance())
        return manager->logFilePath();
    return joinPath(QDir::fromNativeSeparators(platformAppDataLocation()),
                    QStringLiteral("logs/quorlane.log"));
}

// One build: the loaded report, its profile and where a cancellation lands.
struct BundleRun {
    PendingCrashReport report;
    BundleProfile profile;
    const CancelFlag &cancelFlag;
    QString *errorText;

    bool fullSupport() const { return profile == BundleProfile::FullSupport; }
    QString path(const char *relative) const
    {
        return joinPath(report.bundleDir, QString::fromLatin1(relative));
    }

    // True (after removing the bundle and setting the error) when cancelled.
    bool abortOnCancellation() const
    {
        if (!isCancellationRequested(cancelFlag))
            return false;
        setErrorText(errorText, exportCancelledText());
        removeBundleFolder(report.bundleDir);
        return true;
    }

    // A mandatory copy failed: its message stands; a cancelled build still
    // leaves no bundle behind.
    void mandatoryFailed() const
    {
        if (isCancellationRequested(cancelFlag))
            removeBundleFolder(report.bundleDir);
    }

    bool copyRawText(const QString &source, const char *target) const;
    bool copyLogs() const;
    bool copyConfigFolders(const BundleContext &context) const;
    void writeIssueTemplate(const BundleManifest &manifest) const;
};

// A raw text file of the crash folder: as written for an export, redacted
// for an upload. A missing one is nothing to copy.
bool BundleRun::copyRawText(const QString &source, const char *target) const
{
    if (fullSupport() || !isPlainFile(source))
        return copyFileIfExists(source, path(target), cancelFlag, errorText);
    return copyRedactedFile(source, path(target), cancelFlag, errorText);
}

// Best effort: a log that cannot be copied is left out. False when cancelled.
bool BundleRun::copyLogs() const
{
    const QString logPath = applicationLogPath();
    const auto copyLog = [this](const QString &source) {
        if (!QFileInfo::exists(source))
            return true;
        const QString target = joinPath(path("logs"), QFileInfo(source).fileName());
        return copyRedactedFile(source, target, cancelFlag) || !abortOnCancellation();
    };
    if (!copyLog(logPath))
        return false;
    for (int n = 1; n <= 7; ++n) {
        if (abortOnCancellation() || !copyLog(QStringLiteral("%1.%2").arg(logPath, QString::number(n))))
            return false;
    }
    return !abortOnCancellation();
}

// Best effort: the data roots and the current and last users' folders.
bool BundleRun::copyConfigFolders(const BundleContext &context) const
{
    const auto copyFolder = [this](const QString &source, const char *target) {
        if (source.isEmpty())
            return true;
        // These folders lie outside the crash root and may themselves be
        // links set up by the user; the copy below them follows none.
        const QString resolved = QFileInfo(source).canonicalFilePath();
        if (resolved.isEmpty())
            return true;
        const QString to = joinPath(path("snapshots/config"), QString::fromLatin1(target));
        return copyPath(resolved, to, true, cancelFlag) || !abortOnCancellation();
    };
    if (!copyFolder(appDataRoot(), "appdata") || !copyFolder(sharedDataRoot(), "shared"))
        return false;

    const QString current = context.currentLogin.trimmed();
    if (!current.isEmpty() && !copyFolder(userDataDirectory(current), "pluginContext_current"))
        return false;
    const QString last = context.lastLogin.trimmed();
    if (!last.isEmpty() && last.compare(current, Qt::CaseInsensitive) != 0
        && !copyFolder(userDataDirectory(last), "pluginContext_last"))
        return false;
    return true;
}

// Best effort, but never left half written.
void BundleRun::writeIssueTemplate(const BundleManifest &manifest) const
{
    writeFileAtomicallyInside(report.bundleDir, path("issue_template.md"),
                              issueTemplateText(report, manifest, issuesUrl()).toUtf8());
}

} // namespace

PendingCrashReport buildSupportBundle(const QString &crashId, const BundleContext &context,
                                      BundleProfile profile, const CancelFlag &cancelFlag,
                                      QString *errorText)
{
    return buildSupportBundleInto(crashId, context, profile, QString(), cancelFlag, errorText);
}

PendingCrashReport buildSupportBundleInto(const QString &crashId, const BundleContext &context,
                                          BundleProfile profile, const QString &bundleDir,
                                          const CancelFlag &cancelFlag, QString *errorText)
{
    // The analysis is copied as a file; its parsed form is never needed here.
    BundleRun run{CrashReportStore::instance().loadReport(crashId, {}), profile, cancelFlag,
                  errorText};
    if (!run.report.isFound()) {
        setErrorText(errorText, QStringLiteral("Crash introuvable: %1").arg(crashId));
        return {};
    }
    if (!bundleDir.isEmpty()) {
        run.report.bundleDir = bundleDir;
        run.report.manifestPath = joinPath(bundleDir, QStringLiteral("manifest.json"));
    }
    const PendingCrashReport &report = run.report;

    const auto resetFailed = [&] {
        setErrorText(
                errorText,
                QStringLiteral("Impossible de reinitialiser le bundle du crash %1.").arg(crashId));
        return PendingCrashReport();
    };
    // Each folder is made on its own, never a missing parent: a crash folder
    // removed meanwhile makes the build fail instead of coming back.
    const auto makeFolder = [](const QString &folder) {
        return QDir().mkdir(folder) || isPlainDirectory(folder);
    };
    if (!removeBundleFolder(report.bundleDir))
        return resetFailed();
    // A folder that holds the bundle and is there but cannot take it (read
    // only) lets the first write say what failed.
    if (!makeFolder(report.bundleDir)
        && !isPlainDirectory(QFileInfo(report.bundleDir).absolutePath()))
        return resetFailed();
    if (run.abortOnCancellation())
        return {};

    QList<const char *> folders{"raw", "analysis"};
    if (run.fullSupport())
        folders << "logs" << "snapshots" << "snapshots/config" << "snapshots/users";
    else
        folders << "snapshots";
    folders << "snapshots/runtime";
    for (const char *folder : folders)
        makeFolder(run.path(folder));
    if (run.abortOnCancellation())
        return {};

    // The dump travels unchanged: it is what the crash service decodes. The
    // export keeps the raw log and metadata as written; what is sent leaves
    // the machine only redacted, like every other text of the bundle.
    // Only files reached without a link count; a linked raw/ holds nothing.
    const auto inCrashFolder = [&report](const QString &path) {
        return isPlainFileUnder(report.crashDir, path) ? path : QString();
    };
    if (!run.copyRawText(inCrashFolder(report.logPath), "raw/crash.log")
        || !copyFileIfExists(inCrashFolder(report.dumpPath), run.path("raw/crash.dmp"),
                             cancelFlag, errorText)
        || !run.copyRawText(inCrashFolder(report.rawMetadataPath), "raw/crash.json")
        || !copyPath(report.analysisDir, run.path("analysis"), true, cancelFlag, errorText)) {
        run.mandatoryFailed();
        return {};
    }

    if (run.fullSupport()) {
        if (!run.copyLogs())
            return {};
        if (!writeJsonAtomicallyInside(report.bundleDir, run.path("snapshots/settings.json"),
                                       settingsSnapshot(), errorText))
            return {};
    }

    const auto inCrashRoot = [](const QString &path) {
        return isPlainFileUnder(crashRoot(), path) ? path : QString();
    };
    if ((!copyRedactedFile(inCrashRoot(breadcrumbsPath()),
                           run.path("snapshots/runtime/breadcrumbs.jsonl"), cancelFlag)
         && run.abortOnCancellation())
        || (!copyRedactedFile(inCrashRoot(startupStatePath()),
                              run.path("snapshots/runtime/startup_state.json"), cancelFlag)
            && run.abortOnCancellation()))
        return {};

    if (run.fullSupport()) {
        if (!run.copyConfigFolders(context) || run.abortOnCancellation())
            return {};
        if (!writeJsonAtomicallyInside(report.bundleDir,
                                       run.path("snapshots/users/users_snapshot.json"),
                                       usersSnapshot(context), errorText))
            return {};
    }

    const BundleManifest manifest = buildManifest(report, profile, context);
    const QJsonObject manifestJson = manifest.toJson();
    if (!writeJsonAtomicallyInside(report.bundleDir, report.manifestPath, manifestJson, errorText))
        return {};
    if (run.fullSupport())
        run.writeIssueTemplate(manifest);

    PendingCrashReport result = report;
    result.manifest = manifestJson;
    return result;
}

} // namespace ql
