#include "crashhelper/bundle/bundle_manifest.h"

#include "crashhelper/analysis/app_locations.h"
#include "crashhelper/analysis/frames.h"
#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"

#include "ql_build_info.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <cmath>

namespace ql {

namespace {

// A metadata member that is a JSON string wins, even when empty.
QString metadataTextOr(const QJsonObject &metadata, const char *key, const QString &fallback)
{
    const QJsonValue value = metadata.value(QLatin1StringView(key));
    return value.isString() ? value.toString() : fallback;
}

QString metadataText(const QJsonObject &metadata, const char *key)
{
    return metadata.value(QLatin1StringView(key)).toString();
}

// Truncated toward zero; -1 for anything that is not a number a 64-bit
// integer can hold, and for a negative fraction such as -0.5, which would
// otherwise truncate to a valid 0 and be written as an uptime.
qint64 metadataUptimeMs(const QJsonObject &metadata)
{
    const QJsonValue value = metadata.value(QLatin1StringView("uptimeMs"));
    if (!value.isDouble() || (value.toDouble() < 0 && value.toDouble() > -1))
        return -1;
    const double truncated = std::trunc(value.toDouble());
    // 2^63 is exactly representable; anything at or beyond it would overflow.
    if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0
        || truncated < -9223372036854775808.0)
        return -1;
    return qint64(truncated);
}

QJsonObject bundleFiles(BundleProfile profile)
{
    QJsonObject files{{QStringLiteral("raw"), QStringLiteral("raw")},
                      {QStringLiteral("analysis"), QStringLiteral("analysis")},
                      {QStringLiteral("runtime"), QStringLiteral("snapshots/runtime")}};
    if (profile == BundleProfile::FullSupport) {
        files.insert(QLatin1StringView("logs"), QStringLiteral("logs"));
        files.insert(QLatin1StringView("settings"), QStringLiteral("snapshots/settings.json"));
        files.insert(QLatin1StringView("config"), QStringLiteral("snapshots/config"));
        files.insert(QLatin1StringView("users"),
                     QStringLiteral("snapshots/users/users_snapshot.json"));
        files.insert(QLatin1StringView("issueTemplate"), QStringLiteral("issue_template.md"));
    }
    return files;
}

QString withoutTrailingSlashes(QString url)
{
    url = url.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// Scheme and host (with a port when one is given) of the service address:
// its path and any user credentials stay out of the issue template.
QString serviceRootAddress(const QString &serviceUrl)
{
    const QUrl url(serviceUrl);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return serviceUrl;
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                        | QUrl::RemoveFragment)
            .toString();
}

} // namespace

QJsonObject BundleManifest::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1StringView("schemaVersion"), schemaVersion);
    object.insert(QLatin1StringView("bundleProfile"), bundleProfile);
    object.insert(QLatin1StringView("crashId"), crashId);
    object.insert(QLatin1StringView("appName"), appName);
    object.insert(QLatin1StringView("appVersion"), appVersion);
    object.insert(QLatin1StringView("buildCommitSha"), buildCommitSha);
    object.insert(QLatin1StringView("buildPipelineId"), buildPipelineId);
    object.insert(QLatin1StringView("buildChannel"), buildChannel);
    object.insert(QLatin1StringView("buildDateUtc"), buildDateUtc);
    object.insert(QLatin1StringView("status"), status);
    // An invalid time gives the empty string.
    object.insert(QLatin1StringView("crashTimeUtc"), isoTimestampUtc(crashTimeUtc));
    object.insert(QLatin1StringView("bundlePreparedAtUtc"), isoTimestampUtc(bundlePreparedAtUtc));
    object.insert(QLatin1StringView("exceptionCode"), exceptionCode);
    object.insert(QLatin1StringView("exceptionAddress"), exceptionAddress);
    object.insert(QLatin1StringView("fingerprint"), fingerprint);
    object.insert(QLatin1StringView("faultingModule"), faultingModule);
    object.insert(QLatin1StringView("topFrames"), topFrames);
    if (uptimeMs >= 0)
        object.insert(QLatin1StringView("uptimeMs"), uptimeMs);
    QJsonArray args;
    for (const QString &arg : launchArgs)
        args.append(arg);
    object.insert(QLatin1StringView("launchArgs"), args);
    object.insert(QLatin1StringView("runtimeContext"), runtimeContext);
    object.insert(QLatin1StringView("files"), files);
    return object;
}

BundleManifest buildManifest(const PendingCrashReport &report, BundleProfile profile,
                             const BundleContext &context)
{
    const QJsonObject &metadata = report.metadata;

    BundleManifest manifest;
    manifest.bundleProfile = bundleProfileName(profile);
    manifest.crashId = report.crashId;
    manifest.appName = metadataTextOr(metadata, "appName", QCoreApplication::applicationName());
    manifest.appVersion = metadataTextOr(metadata, "appVersion", QString::fromUtf8(build::kVersion));
    manifest.buildCommitSha =
        metadataTextOr(metadata, "buildCommitSha", QString::fromUtf8(build::kSourceRevision));
    manifest.buildPipelineId =
        metadataTextOr(metadata, "buildPipelineId", QString::fromUtf8(build::kPipelineId));
    manifest.buildChannel = metadataTextOr(metadata, "buildChannel", QString::fromUtf8(build::kChannel));
    manifest.buildDateUtc =
        metadataTextOr(metadata, "buildDateUtc", QString::fromUtf8(build::kBuildTimeUtc));
    manifest.status = report.status;
    manifest.crashTimeUtc = report.capturedAtUtc;
    manifest.bundlePreparedAtUtc = QDateTime::currentDateTimeUtc();
    manifest.exceptionCode = metadataText(metadata, "exceptionCode");
    manifest.exceptionAddress = metadataText(metadata, "exceptionAddress");
    manifest.fingerprint = metadataText(metadata, "fingerprint");
    manifest.faultingModule = metadataText(metadata, "faultingModule");
    // Frames and launch arguments are the crash handler's free text (a
    // "--password=..." argument among them): redacted like the context below.
    manifest.topFrames =
        redactedTopFrames(metadata.value(QLatin1StringView("topFrames")).toArray(), 8);
    manifest.uptimeMs = metadataUptimeMs(metadata);
    // A secret flag's value may be the next argument ("--password", "hunter2").
    manifest.launchArgs = redactArgumentList(launchArgumentList(metadata));
    // The context carries breadcrumbs, launch arguments and the raw crash
    // metadata: redacted like every snapshot before it leaves the machine.
    // It is captured on the GUI thread by whoever starts the bundle; this
    // runs on workers, which never capture one themselves (an empty one
    // stays empty).
    manifest.runtimeContext = redactJsonObject(context.runtimeContext);
    manifest.files = bundleFiles(profile);
    return manifest;
}

QJsonArray redactedTopFrames(const QJsonArray &frames, int limit)
{
    QJsonArray result;
    for (const QJsonValue &frame : normalizedTopFrames(redactJsonArray(frames), limit))
        result.append(redactText(frame.toString()));
    return result;
}

namespace {

// An address written without its user info (user name and password).
QString withoutUserInfo(const QString &address)
{
    static const QRegularExpression userInfo(
            QStringLiteral(R"(^(\s*[A-Za-z][A-Za-z0-9+.\-]*://)[^/?#\s]*@)"));
    QString result = address;
    return result.replace(userInfo, QStringLiteral("\\1"));
}

} // namespace

QString issueTemplateText(const PendingCrashReport &report, const BundleManifest &manifest,
                          const QString &issuesUrl)
{
    const QString captured = report.capturedAtUtc.isValid() ? isoTimestampUtc(report.capturedAtUtc)
                                                            : QStringLiteral("unknown");
    QStringList lines{QStringLiteral("# Quorlane crash report"),
                      QString(),
                      QStringLiteral("- Crash ID: `%1`").arg(report.crashId),
                      QStringLiteral("- Date UTC: `%1`").arg(captured),
                      QStringLiteral("- Version: `%1`").arg(manifest.appVersion),
                      QStringLiteral("- Commit: `%1`").arg(manifest.buildCommitSha),
                      QStringLiteral("- Exception code: `%1`").arg(manifest.exceptionCode)};
    if (!manifest.fingerprint.isEmpty())
        lines.append(QStringLiteral("- Fingerprint: `%1`").arg(manifest.fingerprint));
    if (!manifest.faultingModule.isEmpty())
        lines.append(QStringLiteral("- Module probable: `%1`").arg(manifest.faultingModule));
    lines << QString() << QStringLiteral("## Reproduction")
          << QStringLiteral("1. Decrire les actions utilisateur avant le crash.")
          << QStringLiteral(
                 "2. Preciser le contexte machine, l'interface selectionnee et la mission active.")
          << QStringLiteral("3. Joindre le zip exporte par Quorlane.") << QString()
          << QStringLiteral("## Depot d'issue")
          << QStringLiteral("Deposez l'issue sur: %1").arg(withoutUserInfo(issuesUrl));
    // The fields come from the crash metadata and the address from the
    // settings: the text leaves the machine like every other text.
    return redactText(lines.join(QLatin1Char('\n')));
}

QString issuesUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("QL_CRASH_ISSUES_URL").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromSettings =
        QSettings().value(QLatin1StringView("crashReporter/issuesUrl")).toString().trimmed();
    if (!fromSettings.isEmpty())
        return fromSettings;
    return serviceRootAddress(crashServiceRootUrl());
}

QString crashServiceRootUrl()
{
    const QString fromSettings = withoutTrailingSlashes(
        QSettings().value(QLatin1StringView("crashReporter/serviceUrl")).toString());
    if (!fromSettings.isEmpty())
        return fromSettings;
    return withoutTrailingSlashes(QString::fromUtf8(build::kCrashServiceRoot));
}

} // namespace ql
