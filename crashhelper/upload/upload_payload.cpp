#include "crashhelper/upload/upload_payload.h"

#include "crashhelper/analysis/frames.h"
#include "crashhelper/bundle/bundle_manifest.h"
#include "crashhelper/platform/sha256.h"
#include "crashhelper/bundle/redaction.h"
#include "crashhelper/store/crash_report_store.h"
#include "ql_build_info.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>

namespace ql {

namespace {

constexpr int kMaxTopFrames = 8;
constexpr int kMaxFrameChars = 400;
constexpr int kMaxStackPreviewChars = 4000;
// How much of the crash log is redacted at first for the stack preview.
constexpr qsizetype kStackHeadChars = 64 * 1024;

QString helperBuildVersion()
{
    return QString::fromLatin1(build::kVersion);
}

// A missing key, or one holding anything but text, reads as empty text so
// that the field takes its fallback.
QString textMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1StringView(key));
    return value.isString() ? value.toString() : QString();
}

QString metadataText(const PendingCrashReport &report, const char *key, int limit,
                     const QString &fallback)
{
    return cleanSingleLine(textMember(report.metadata, key), limit, fallback);
}

QString occurredAt(const PendingCrashReport &report)
{
    const QDateTime when = report.capturedAtUtc.isValid() ? report.capturedAtUtc.toUTC()
                                                          : QDateTime::currentDateTimeUtc();
    return when.toString(Qt::ISODateWithMs);
}

// The crash log as the service sees it: redacted like every text of a
// bundle, then cleaned and cut. A log can be tens of MiB while the preview
// keeps 4000 characters, so only a head of it, cut at a line end far beyond
// the preview, is redacted, and more only when that head is too short.
QString stackPreview(const QString &stackText, const QString &fallback)
{
    for (qsizetype budget = kStackHeadChars;; budget *= 2) {
        const qsizetype lineEnd =
            budget < stackText.size() ? stackText.indexOf(QLatin1Char('\n'), budget) : -1;
        if (lineEnd < 0)
            return cleanMultiLine(redactText(stackText), kMaxStackPreviewChars, fallback);
        const QString head = redactText(stackText.first(lineEnd + 1));
        // More than the preview once its blanks are trimmed: the rest of the
        // log could change what the preview keeps only through one secret
        // spread over tens of thousands of blanks.
        if (cleanMultiLine(head, kMaxStackPreviewChars + 1, QString()).size() > kMaxStackPreviewChars)
            return cleanMultiLine(head, kMaxStackPreviewChars, fallback);
    }
}

} // namespace

QString cleanSingleLine(const QString &text, int limit, const QString &fallback)
{
    // simplified() collapses every Unicode white-space run, line breaks included.
    const QString cleaned = text.simplified();
    return cleaned.isEmpty() ? fallback : cleaned.left(limit);
}

QString cleanMultiLine(const QString &text, int limit, const QString &fallback)
{
    // A lone CR stays: only Windows line ends are folded.
    const QString cleaned =
        QString(text).replace(QLatin1StringView("\r\n"), QLatin1StringView("\n")).trimmed();
    return cleaned.isEmpty() ? fallback : cleaned.left(limit);
}

QString sha256OfFile(const QString &path)
{
    return QString::fromLatin1(platform::sha256OfFileDigest(path).toHex());
}

QString uploadBuildLabel(const PendingCrashReport &report)
{
    const QJsonObject &metadata = report.metadata;
    const QString appBuild = textMember(metadata, "appBuild").trimmed();
    if (!appBuild.isEmpty())
        return appBuild.left(120);

    QString label = textMember(metadata, "appVersion").trimmed();
    if (label.isEmpty())
        label = helperBuildVersion();
    const QString commit = textMember(metadata, "buildCommitSha").trimmed();
    const QString pipeline = textMember(metadata, "buildPipelineId").trimmed();
    if (!commit.isEmpty() && commit.compare(QLatin1StringView("unknown"), Qt::CaseInsensitive) != 0)
        label += QLatin1Char('+') + commit.left(16);
    else if (!pipeline.isEmpty())
        label += QStringLiteral("+pipeline.") + pipeline.left(24);
    return label.left(120);
}

QJsonArray uploadTopFrames(const PendingCrashReport &report)
{
    QJsonArray frames = report.metadata.value(QLatin1StringView("topFrames")).toArray();
    if (frames.isEmpty())
        frames = report.analysis.value(QLatin1StringView("topFrames")).toArray();

    QJsonArray result;
    for (const QJsonValue &frame : redactedTopFrames(frames, kMaxTopFrames)) {
        const QString text = frame.toString().trimmed().left(kMaxFrameChars);
        if (!text.isEmpty())
            result.append(text);
    }
    return result;
}

QString crashSummaryText(const PendingCrashReport &report)
{
    const QJsonValue reason = report.metadata.value(QLatin1StringView("reason"));
    QStringList lines = {
        QStringLiteral("Reason: ") + (reason.isString() ? reason.toString() : QStringLiteral("seh")),
        QStringLiteral("Exception code: ") + textMember(report.metadata, "exceptionCode"),
        QStringLiteral("Faulting module: ") + textMember(report.metadata, "faultingModule"),
    };
    const QJsonArray frames = uploadTopFrames(report);
    if (!frames.isEmpty()) {
        lines.append(QString());
        lines.append(QStringLiteral("Top frames:"));
        for (const QJsonValue &frame : frames)
            lines.append(frame.toString());
    }
    return lines.join(QLatin1Char('\n'));
}

QString installationId()
{
    const QString key = QStringLiteral("crashReporter/installationId");
    QSettings settings;
    QString id = settings.value(key).toString().trimmed();
    if (id.isEmpty()) {
        // A store that cannot be written is not reported: this upload still
        // gets an identifier, the next one a new one.
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        settings.setValue(key, id);
        settings.sync();
    }
    return id;
}

QJsonObject buildUploadPayload(const PendingCrashReport &report, const QString &archivePath,
                               const QString &sha256, QString *errorText)
{
    const QFileInfo archive(archivePath);
    if (!archive.isFile()) {
        if (errorText)
            *errorText = QStringLiteral("Archive crash introuvable.");
        return {};
    }

    // Each fallback builds on the cleaned values before it.
    const QString exceptionCode =
        metadataText(report, "exceptionCode", 80, QStringLiteral("0xC0000005"));
    const QString faultingModule =
        metadataText(report, "faultingModule", 160, QStringLiteral("Quorlane.exe"));
    const QString exceptionType =
        metadataText(report, "exceptionType", 160, QStringLiteral("SEH ") + exceptionCode);
    // The message is the crash handler's free text: redacted before it is cut.
    const QString exceptionMessage =
        cleanSingleLine(redactText(textMember(report.metadata, "exceptionMessage")), 500,
                        exceptionType + QStringLiteral(" in ") + faultingModule);
    const QString preview =
        stackPreview(textMember(report.analysis, "stackText"), crashSummaryText(report));

    const QJsonObject crash{
        {QStringLiteral("occurredAt"), occurredAt(report)},
        {QStringLiteral("exceptionType"), exceptionType},
        {QStringLiteral("exceptionMessage"), exceptionMessage},
        {QStringLiteral("stackPreview"), preview},
        {QStringLiteral("signature"), cleanMultiLine(textMember(report.metadata, "fingerprint"), 8000,
                                                     computeFingerprint(report.metadata))},
        {QStringLiteral("reason"), metadataText(report, "reason", 80, QStringLiteral("seh"))},
        {QStringLiteral("exceptionCode"), exceptionCode},
        {QStringLiteral("exceptionAddress"),
         metadataText(report, "exceptionAddress", 80, QStringLiteral("0x0000000000000000"))},
        {QStringLiteral("faultingModule"), faultingModule},
        {QStringLiteral("topFrames"), uploadTopFrames(report)},
    };

    const QJsonObject artifact{
        {QStringLiteral("fileName"),
         cleanSingleLine(archive.fileName(), 180, QStringLiteral("quorlane-crash.zip"))},
        {QStringLiteral("mimeType"), QStringLiteral("application/zip")},
        {QStringLiteral("sizeBytes"), archive.size()},
        {QStringLiteral("sha256"), sha256},
    };

    const QString version = helperBuildVersion();
    return QJsonObject{
        {QStringLiteral("installationId"), installationId()},
        {QStringLiteral("productVersion"), metadataText(report, "appVersion", 120, version)},
        {QStringLiteral("appBuild"), cleanSingleLine(uploadBuildLabel(report), 120, version)},
        {QStringLiteral("os"),
         cleanSingleLine(QSysInfo::prettyProductName() + QLatin1Char(' ')
                             + QSysInfo::currentCpuArchitecture(),
                         160, QStringLiteral("Windows"))},
        {QStringLiteral("locale"), cleanSingleLine(QLocale().name(), 16, QStringLiteral("fr-FR"))},
        {QStringLiteral("crash"), crash},
        {QStringLiteral("artifact"), artifact},
    };
}

} // namespace ql
