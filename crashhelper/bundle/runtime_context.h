#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class QIODevice;

namespace ql {

struct PendingCrashReport;
struct User;

// What the export and the send flow capture on the GUI thread and hand to
// the bundle builder. An empty runtime context makes the builder compute it.
struct BundleContext {
    QJsonObject runtimeContext;
    QString currentLogin;
    QString lastLogin;
};

// The application's start-up bookkeeping, read from startup_state.json.
struct StartupState {
    QString launchId;
    QDateTime launchStartedAtUtc;
    QDateTime mainWindowVisibleAtUtc;
    QDateTime stableAtUtc;
    bool mainWindowVisible = false;
    bool stableReached = false;
    bool gracefulExit = false;
    bool previousLaunchUnexpected = false;
    qint32 consecutiveEarlyCrashCount = 0;
    bool crashLoopDetected = false;
    QStringList launchArgs;
};

// Runtime context of the helper process for `report` (only its metadata is
// used). GUI thread: it reads the screens and restores the user session.
QJsonObject buildRuntimeContext(const PendingCrashReport &report);

// Runtime context first, then the current and last session logins.
BundleContext captureBundleContext(const PendingCrashReport &report);

// Never fails: a missing or malformed file gives the defaults.
StartupState readStartupState();
// The same from the file's content.
StartupState parseStartupState(const QByteArray &content);
QJsonObject startupStateToJson(const StartupState &state);

// The last max(limit, 1) breadcrumb objects, oldest first, under the
// process-wide breadcrumb lock.
QJsonArray readBreadcrumbs(int limit);
// The same from an open device holding breadcrumbs.jsonl, without the lock.
QJsonArray readBreadcrumbs(QIODevice &device, int limit);
QJsonObject summarizeBreadcrumbs(const QJsonArray &breadcrumbs);

QJsonObject safeModeState();
QJsonObject userSummary(const std::optional<User> &user);

// Default export folder: "QuorlaneCrashReports" in the documents folder, or
// in the home folder when the platform names no documents folder. Not created.
QString defaultExportRoot();

} // namespace ql
