#include "crashhelper/store/crash_locations.h"

#include <QDir>
#include <QStandardPaths>

namespace ql {

bool isValidCrashId(const QString &crashId)
{
    return !crashId.isEmpty() && crashId != QLatin1StringView(".")
        && crashId != QLatin1StringView("..") && !crashId.contains(QLatin1Char('/'))
        && !crashId.contains(QLatin1Char('\\'));
}

QString joinPath(const QString &parent, const QString &child)
{
    if (parent.isEmpty() || QDir::isAbsolutePath(child))
        return child;
    if (child.isEmpty())
        return parent;
    if (parent.endsWith(QLatin1Char('/')))
        return parent + child;
    return parent + QLatin1Char('/') + child;
}

QString localAppDataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.trimmed().isEmpty())
        base = QDir::tempPath();
    return QDir::fromNativeSeparators(base);
}

QString crashRoot()
{
    const QString fromEnvironment = qEnvironmentVariable("QL_CRASH_ROOT").trimmed();
    if (!fromEnvironment.isEmpty())
        return QDir::fromNativeSeparators(fromEnvironment);

    return joinPath(localAppDataFolder(), QStringLiteral("crashes"));
}

QString crashDirectory(const QString &crashId)
{
    return isValidCrashId(crashId) ? joinPath(crashRoot(), crashId) : QString();
}

namespace {
QString crashSubdirectory(const QString &crashId, const char *name)
{
    const QString folder = crashDirectory(crashId);
    return folder.isEmpty() ? QString() : joinPath(folder, QString::fromLatin1(name));
}
} // namespace

QString rawDirectory(const QString &crashId) { return crashSubdirectory(crashId, "raw"); }
QString analysisDirectory(const QString &crashId) { return crashSubdirectory(crashId, "analysis"); }
QString bundleDirectory(const QString &crashId) { return crashSubdirectory(crashId, "bundle"); }
QString exportsDirectory(const QString &crashId) { return crashSubdirectory(crashId, "exports"); }

QString runtimeDirectory() { return joinPath(crashRoot(), QStringLiteral("runtime")); }
QString startupStatePath() { return joinPath(runtimeDirectory(), QStringLiteral("startup_state.json")); }
QString breadcrumbsPath() { return joinPath(runtimeDirectory(), QStringLiteral("breadcrumbs.jsonl")); }

QString archivePathFor(const QString &crashId, const QString &folder)
{
    if (!isValidCrashId(crashId))
        return {};
    return joinPath(folder, QStringLiteral("%1.zip").arg(crashId));
}

} // namespace ql
