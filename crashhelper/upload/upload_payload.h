#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace ql {

struct PendingCrashReport;

// The JSON document that describes a report to the crash service. Empty with
// "Archive crash introuvable." when no file exists at `archivePath`. May
// create the installation identifier in the settings store.
QJsonObject buildUploadPayload(const PendingCrashReport &report, const QString &archivePath,
                               const QString &sha256, QString *errorText = nullptr);

// 64 lower-case hex digits, or empty when the file cannot be read.
QString sha256OfFile(const QString &path);

QString uploadBuildLabel(const PendingCrashReport &report);
QString crashSummaryText(const PendingCrashReport &report);
// The metadata's frames (else the analysis's), normalised and redacted: at
// most 8 texts of at most 400 characters.
QJsonArray uploadTopFrames(const PendingCrashReport &report);

// "crashReporter/installationId", created (lower-case UUID) when missing.
QString installationId();

// White-space runs collapsed to one blank, trimmed, cut to `limit`; the
// fallback (never cut) when nothing is left.
QString cleanSingleLine(const QString &text, int limit, const QString &fallback);
// CR LF turned into LF, trimmed, cut to `limit`; the fallback when empty.
QString cleanMultiLine(const QString &text, int limit, const QString &fallback);

} // namespace ql
