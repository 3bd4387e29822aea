#pragma once

#include "crashhelper/bundle/bundle_types.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ql {

struct BundleContext;
struct PendingCrashReport;

// Machine-readable summary written as manifest.json at the top of a bundle.
struct BundleManifest {
    qint32 schemaVersion = 2;
    QString bundleProfile;
    QString crashId;
    QString appName;
    QString appVersion;
    QString buildCommitSha;
    QString buildPipelineId;
    QString buildChannel;
    QString buildDateUtc;
    QString status;
    QDateTime crashTimeUtc;
    QDateTime bundlePreparedAtUtc;
    QString exceptionCode;
    QString exceptionAddress;
    QString fingerprint;
    QString faultingModule;
    QJsonArray topFrames;
    qint64 uptimeMs = -1;
    QStringList launchArgs;
    QJsonObject runtimeContext;
    QJsonObject files;

    QJsonObject toJson() const;
};

BundleManifest buildManifest(const PendingCrashReport &report, BundleProfile profile,
                             const BundleContext &context);

// normalizedTopFrames() of `frames` with the text rules applied to every
// frame before and after it is normalised: a frame's text comes from the
// crash handler and can hold what a log line holds, and normalising keeps
// only the part after the last slash, which could cut a credential loose
// from the word that marks it.
QJsonArray redactedTopFrames(const QJsonArray &frames, int limit);

// issue_template.md of a full-support bundle.
QString issueTemplateText(const PendingCrashReport &report, const BundleManifest &manifest,
                          const QString &issuesUrl);

// QL_CRASH_ISSUES_URL, else the "crashReporter/issuesUrl" setting, else the
// scheme and host of the crash service's address (no path).
QString issuesUrl();

// Address of the crash service, under which its endpoints lie: the
// "crashReporter/serviceUrl" setting when set, else the build-time fallback;
// no trailing slash.
QString crashServiceRootUrl();

} // namespace ql
