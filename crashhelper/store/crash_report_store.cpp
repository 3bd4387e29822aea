#include "crashhelper/store/crash_report_store.h"

#include "crashhelper/analysis/frames.h"
#include "crashhelper/platform/file_removal.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/json_io.h"
#include "shared/appdata/file_safety.h"

#include <QDir>
#include <QFileInfo>

namespace ql {
namespace {

const QString kFingerprint = QStringLiteral("fingerprint");
const QString kStatus = QStringLiteral("status");

QString notFoundText(const QString &crashId)
{
    return QStringLiteral("Crash introuvable: %1").arg(crashId);
}

// Removes from `folder` the named entries and the atomic writer's temporaries,
// then `folder` itself when nothing else is left in it. A link in place of
// `folder` is removed itself. False when `folder` stays.
bool removeOwnEntries(const QString &folder, const QStringList &names)
{
    const QFileInfo info(folder);
    if (info.isSymLink() || info.isJunction() || !info.exists())
        return platform::removeTreeNoFollow(folder);
    if (!info.isDir())
        return false; // a file of that name is not the layout's folder
    bool removed = true;
    for (const QString &name : names)
        removed = platform::removeTreeNoFollow(joinPath(folder, name)) && removed;
    const QStringList entries = QDir(folder).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : entries) {
        if (isAtomicSaveLeftover(name))
            removed = platform::removeTreeNoFollow(joinPath(folder, name)) && removed;
    }
    return QDir().rmdir(folder) && removed;
}

// A file of a crash sub-folder; nothing when the sub-folder is a link, so an
// outside folder never stands in for raw/, analysis/ or bundle/.
QJsonObject readJsonInside(const QString &folder, const QString &path)
{
    return isPlainDirectory(folder) ? readJsonObject(path) : QJsonObject();
}

// An identifier's "yyyyMMdd_hhmmss" read directly when it is exactly that,
// as local time: the framework's format parser costs more than the rest of
// a report made in memory. Anything else, a local time that a clock change
// skips among them, is invalid here and left to the framework.
QDateTime plainIdentifierTime(QStringView text)
{
    if (text.size() != 15 || text.at(8) != u'_')
        return {};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (i != 8 && (c < u'0' || c > u'9'))
            return {};
    }
    const auto number = [text](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i)
            value = value * 10 + (text.at(i).unicode() - u'0');
        return value;
    };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(9, 2), number(11, 2), number(13, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    const QDateTime local(date, time);
    if (!local.isValid() || local.date() != date || local.time() != time)
        return {};
    return local;
}

} // namespace

QDateTime parseCaptureTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};

    const QDateTime iso = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (iso.isValid())
        return iso.toUTC();

    const QString name = trimmed.left(15);
    QDateTime fromName = plainIdentifierTime(name);
    if (!fromName.isValid())
        fromName = QDateTime::fromString(name, QStringLiteral("yyyyMMdd_hhmmss"));
    return fromName.isValid() ? fromName.toUTC() : QDateTime();
}

const CrashReportStore &CrashReportStore::instance()
{
    static const CrashReportStore store;
    return store;
}

namespace {

// The record's identity and paths; nothing is read.
PendingCrashReport reportPaths(const QString &id)
{
    PendingCrashReport report;
    report.crashId = id;
    report.folderName = id;
    report.crashDir = crashDirectory(id);
    report.rawDir = joinPath(report.crashDir, QStringLiteral("raw"));
    report.analysisDir = joinPath(report.crashDir, QStringLiteral("analysis"));
    report.bundleDir = joinPath(report.crashDir, QStringLiteral("bundle"));
    report.exportsDir = joinPath(report.crashDir, QStringLiteral("exports"));
    report.rawMetadataPath = joinPath(report.rawDir, QStringLiteral("crash.json"));
    report.statePath = joinPath(report.crashDir, QStringLiteral("state.json"));
    report.dumpPath = joinPath(report.rawDir, QStringLiteral("crash.dmp"));
    report.logPath = joinPath(report.rawDir, QStringLiteral("crash.log"));
    report.analysisPath = joinPath(report.analysisDir, QStringLiteral("analysis.json"));
    report.fullDecodePath = joinPath(report.analysisDir, QStringLiteral("full_decode.txt"));
    report.fullDecodeStderrPath =
        joinPath(report.analysisDir, QStringLiteral("full_decode.stderr.txt"));
    report.manifestPath = joinPath(report.bundleDir, QStringLiteral("manifest.json"));
    report.archivePath = archivePathFor(id, report.exportsDir);
    return report;
}

// What the record derives from its metadata and state once they are read.
void completeReport(PendingCrashReport &report)
{
    if (!report.metadata.isEmpty()
        && report.metadata.value(kFingerprint).toString().trimmed().isEmpty())
        report.metadata.insert(kFingerprint, computeFingerprint(report.metadata));

    report.status = report.state.value(kStatus).toString().trimmed();
    if (report.status.isEmpty())
        report.status = QStringLiteral("pending");

    report.capturedAtUtc =
        parseCaptureTime(report.metadata.value(QStringLiteral("capturedAtUtc")).toString());
    if (!report.capturedAtUtc.isValid())
        report.capturedAtUtc = parseCaptureTime(report.crashId);
}

} // namespace

PendingCrashReport CrashReportStore::loadReport(const QString &crashId, ReportParts parts) const
{
    const QString id = crashId.trimmed();
    if (!isValidCrashId(id))
        return {};

    PendingCrashReport report = reportPaths(id);
    if (!isPlainDirectory(report.crashDir))
        return {};

    report.parts = parts;
    report.metadata = readJsonInside(report.rawDir, report.rawMetadataPath);
    report.state = readJsonObject(report.statePath);
    if (parts.testFlag(ReportPart::Analysis))
        report.analysis = readJsonInside(report.analysisDir, report.analysisPath);
    if (parts.testFlag(ReportPart::Manifest))
        report.manifest = readJsonInside(report.bundleDir, report.manifestPath);
    completeReport(report);

    if (parts.testFlag(ReportPart::Manifest) && report.manifest.isEmpty()
        && report.metadata.contains(kFingerprint))
        report.manifest.insert(kFingerprint, report.metadata.value(kFingerprint).toString());

    return report;
}

PendingCrashReport reportFromObjects(const QString &crashId, const QJsonObject &metadata,
                                     const QJsonObject &state)
{
    const QString id = crashId.trimmed();
    if (!isValidCrashId(id))
        return {};
    PendingCrashReport report = reportPaths(id);
    report.metadata = metadata;
    report.state = state;
    completeReport(report);
    return report;
}

QJsonObject stateWithHelperAction(QJsonObject state, const QString &action)
{
    if (state.value(kStatus).toString().trimmed().isEmpty())
        state.insert(kStatus, QStringLiteral("pending"));
    const QString presentedKey = QStringLiteral("helperPresentedAtUtc");
    if (state.value(presentedKey).toString().trimmed().isEmpty())
        state.insert(presentedKey, currentIsoTimestampUtc());
    const QString trimmedAction = action.trimmed();
    state.insert(QStringLiteral("helperLastAction"),
                 trimmedAction.isEmpty() ? QStringLiteral("presented") : trimmedAction);
    state.insert(QStringLiteral("suppressNextLaunchPrompt"), true);
    return state;
}

bool CrashReportStore::recordHelperAction(const QString &crashId, const QString &action,
                                          QString *errorText, ReportParts parts,
                                          PendingCrashReport *recorded) const
{
    // Only the state is changed: the other parts are read only when asked for.
    PendingCrashReport report = loadReport(crashId, parts);
    if (!report.isFound()) {
        setErrorText(errorText, notFoundText(crashId));
        if (recorded)
            *recorded = report;
        return false;
    }

    const QJsonObject state = stateWithHelperAction(report.state, action);
    const bool written =
            writeJsonAtomicallyInside(report.crashDir, report.statePath, state, errorText);
    if (recorded) {
        // As a load after the write would give it; a failed write changed nothing.
        if (written) {
            report.state = state;
            completeReport(report);
        }
        *recorded = report;
    }
    return written;
}

bool CrashReportStore::resolveReport(const QString &crashId, const QString &status,
                                     QString *errorText) const
{
    // The manifest is read again below, only when it is there.
    const PendingCrashReport report = loadReport(crashId, {});
    if (!report.isFound()) {
        setErrorText(errorText, notFoundText(crashId));
        return false;
    }

    const QString trimmedStatus = status.trimmed();
    const QString newStatus = trimmedStatus.isEmpty() ? QStringLiteral("dismissed") : trimmedStatus;
    const QString resolvedAt = currentIsoTimestampUtc();
    const QString resolvedKey = QStringLiteral("resolvedAtUtc");

    QJsonObject state = report.state;
    state.insert(kStatus, newStatus);
    state.insert(resolvedKey, resolvedAt);
    clearUploadState(state);
    if (!writeJsonAtomicallyInside(report.crashDir, report.statePath, state, errorText))
        return false;

    if (isPlainDirectory(report.bundleDir) && isPlainFile(report.manifestPath)) {
        QJsonObject manifest = readJsonObject(report.manifestPath);
        manifest.insert(kStatus, newStatus);
        manifest.insert(resolvedKey, resolvedAt);
        // The state is what the application reads; a stale manifest is harmless.
        writeJsonAtomicallyInside(report.crashDir, report.manifestPath, manifest);
    }
    return true;
}

void CrashReportStore::clearUploadState(QJsonObject &state)
{
    static const char *const keys[] = {"uploadQueued",        "lastUploadAttemptAtUtc",
                                       "lastUploadOutcome",   "lastUploadHttpStatus",
                                       "lastUploadErrorCode", "lastUploadMessage"};
    for (const char *key : keys)
        state.remove(QLatin1StringView(key));
}

bool CrashReportStore::deleteReport(const QString &crashId, QString *errorText) const
{
    // Trimmed like loadReport, so what the window shows is what it removes.
    const QString id = crashId.trimmed();
    if (!isValidCrashId(id))
        return true;
    const QString folder = crashDirectory(id);
    const QFileInfo info(folder);
    // A link in place of the crash folder is removed itself, never followed:
    // its target lies outside the crash root.
    if (info.isSymLink() || info.isJunction()) {
        if (QFile::remove(folder) || QDir().rmdir(folder))
            return true;
    } else if (!info.isDir()) {
        return true;
    } else {
        // Only what makes a crash folder goes; anything else that the folder
        // holds (a user's files, when the crash root is set to a folder of
        // theirs) stays, and with it the folder.
        const QString raw = joinPath(folder, QStringLiteral("raw"));
        const QString analysis = joinPath(folder, QStringLiteral("analysis"));
        const bool rawRemoved = removeOwnEntries(
                raw, {QStringLiteral("crash.json"), QStringLiteral("crash.dmp"),
                      QStringLiteral("crash.log")});
        const bool analysisRemoved = removeOwnEntries(
                analysis, {QStringLiteral("analysis.json"), QStringLiteral("full_decode.txt"),
                           QStringLiteral("full_decode.stderr.txt")});
        // The helper builds these two; whatever they hold is its own.
        const auto removeBuilt = [&folder](const char *name) {
            const QString path = joinPath(folder, QString::fromLatin1(name));
            const QFileInfo built(path);
            return built.isDir() || built.isSymLink() || built.isJunction() || !built.exists()
                    ? platform::removeTreeNoFollow(path)
                    : false;
        };
        const bool bundleRemoved = removeBuilt("bundle");
        const bool exportsRemoved = removeBuilt("exports");
        if (removeOwnEntries(folder, {QStringLiteral("state.json")}) && rawRemoved
            && analysisRemoved && bundleRemoved && exportsRemoved)
            return true;
    }
    setErrorText(errorText,
                 QStringLiteral("Impossible de supprimer %1.").arg(QDir::toNativeSeparators(folder)));
    return false;
}

} // namespace ql
