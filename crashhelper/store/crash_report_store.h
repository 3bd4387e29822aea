#pragma once

#include <QDateTime>
#include <QFlags>
#include <QJsonObject>
#include <QString>

namespace ql {

// The parts of a report that loadReport reads beyond crash.json and
// state.json, which it always reads. analysis.json holds the whole crash log,
// so callers that do not show or send the analysis leave it out.
enum class ReportPart : unsigned { Analysis = 0x1, Manifest = 0x2 };
Q_DECLARE_FLAGS(ReportParts, ReportPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(ReportParts)
inline constexpr ReportParts kAllReportParts = ReportParts(ReportPart::Analysis) | ReportPart::Manifest;

// Everything known about one crash folder, loaded anew after every change.
// An empty `crashId` means the folder was not found; such a record has every
// text empty, an invalid time and four empty objects.
struct PendingCrashReport {
    QString crashId;
    QString status;
    QDateTime capturedAtUtc;
    QString folderName;
    QString crashDir;
    QString rawDir;
    QString analysisDir;
    QString bundleDir;
    QString exportsDir;
    QString rawMetadataPath;
    QString statePath;
    QString dumpPath;
    QString logPath;
    QString analysisPath;
    QString fullDecodePath;
    QString fullDecodeStderrPath;
    QString manifestPath;
    QString archivePath;
    QJsonObject metadata;
    QJsonObject state;
    QJsonObject analysis;
    QJsonObject manifest;
    // Which of `analysis` and `manifest` were read: a part left out is an
    // empty object that says nothing about the file.
    ReportParts parts;

    bool isFound() const { return !crashId.isEmpty(); }
};

// Capture time from ISO 8601 text, or from a "yyyyMMdd_hhmmss" prefix read as
// local time; always returned in UTC, invalid when neither form parses.
QDateTime parseCaptureTime(const QString &text);

// The record of `crashId` (trimmed) from its crash metadata and state as
// already parsed: paths, fingerprint, status and capture time as loadReport
// derives them; nothing is read. No report for an invalid identifier.
PendingCrashReport reportFromObjects(const QString &crashId, const QJsonObject &metadata,
                                     const QJsonObject &state);

// `state` with the helper's last action recorded, as recordHelperAction
// writes it ("presented" when blank; the first presentation time is kept).
QJsonObject stateWithHelperAction(QJsonObject state, const QString &action);

// Stateless service over the crash folders; safe from any thread. Operations
// that can fail return false and set `errorText` (when given) to a French message.
class CrashReportStore final
{
public:
    static const CrashReportStore &instance();

    // Reads the folder of `crashId` (trimmed); never writes. A part not in
    // `parts` stays an empty object. Links and special files inside the crash
    // folder read as missing; a link in place of the crash folder is no report.
    PendingCrashReport loadReport(const QString &crashId,
                                  ReportParts parts = kAllReportParts) const;

    // Records the helper's last action in state.json ("presented" when blank).
    // With `recorded`, hands back the report as loadReport(crashId, parts)
    // would read it after the write, without reading it again.
    bool recordHelperAction(const QString &crashId, const QString &action,
                            QString *errorText = nullptr, ReportParts parts = {},
                            PendingCrashReport *recorded = nullptr) const;

    // Marks the report resolved ("dismissed" when `status` is blank), drops
    // the upload bookkeeping and mirrors status and time into the manifest.
    bool resolveReport(const QString &crashId, const QString &status,
                       QString *errorText = nullptr) const;

    // Removes the six upload bookkeeping keys; `uploadAccepted` stays.
    static void clearUploadState(QJsonObject &state);

    // Removes the crash folder of `crashId` (trimmed): what the crash folder
    // layout names (raw files, analysis, bundle, exports, state, the writer's
    // temporaries), then the folder once empty. Anything else stays, links
    // are never followed, and the removal then fails with "Impossible de
    // supprimer %1.". An invalid identifier
    // or a missing folder is a success.
    bool deleteReport(const QString &crashId, QString *errorText = nullptr) const;
};

} // namespace ql
