/*
 * Resolves locations in a chain: the recorded launch arguments give the executable path, the
 * executable gives the application folder, and that folder plus the helper's folder give the
 * candidate symbol roots. Each overload without `helperDir` forwards to the one with it, passing
 * helperExecutableDirectory(), so both forms give the same answers.
 */
#include "crashhelper/analysis/app_locations.h"

#include "crashhelper/platform/platform_names.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace ql {

QStringList launchArgumentList(const QJsonObject &metadata)
{
    const QJsonValue value = metadata.value(QLatin1StringView("launchArgs"));
    if (!value.isArray())
        return {};
    QStringList arguments;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &entry : array)
        arguments.append(entry.isString() ? entry.toString() : QString());
    return arguments;
}

QString helperExecutableDirectory()
{
    // Qt reports native separators on Windows; converting to forward slashes keeps later joins and
    // case-insensitive comparisons consistent.
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath());
}

QString applicationExecutablePath(const PendingCrashReport &report)
{
    return applicationExecutablePath(report, helperExecutableDirectory());
}

QString applicationExecutablePath(const PendingCrashReport &report, const QString &helperDir)
{
    const QStringList arguments = launchArgumentList(report.metadata);
    // A relative first argument is checked against the helper's current working folder, not the
    // crashed program's.
    if (!arguments.isEmpty() && QFileInfo::exists(arguments.first()))
        return QDir::cleanPath(arguments.first());

    // The crashed program may have moved (an update, another drive letter):
    // the helper is normally installed beside the application.
    if (!helperDir.isEmpty()) {
        const QString besideHelper = joinPath(helperDir, platform::applicationExecutableName());
        if (QFileInfo::exists(besideHelper))
            return QDir::cleanPath(besideHelper);
    }

    // Even a missing recorded path is returned, so callers can still take a base name from it.
    return arguments.isEmpty() ? QString() : QDir::cleanPath(arguments.first());
}

QStringList restartArguments(const PendingCrashReport &report)
{
    const QStringList arguments = launchArgumentList(report.metadata);
    // ["app.exe", "--safe"] gives ["--safe"]; an empty list or one holding only the program gives
    // nothing.
    return arguments.size() < 2 ? QStringList() : arguments.mid(1);
}

QString applicationDirectory(const PendingCrashReport &report)
{
    return applicationDirectory(report, helperExecutableDirectory());
}

QString applicationDirectory(const PendingCrashReport &report, const QString &helperDir)
{
    const QString executable = applicationExecutablePath(report, helperDir);
    // With no known executable this returns `helperDir` itself, which may be empty.
    if (executable.isEmpty())
        return helperDir;
    return QFileInfo(executable).absolutePath();
}

QStringList pluginSymbolFolders(const QString &baseFolder)
{
    if (baseFolder.trimmed().isEmpty())
        return {};
    // The "../" entries stay uncleaned here; existingUniqueFolders resolves them, e.g.
    // "C:/App/bin/../plugins/geoservices" becomes "C:/App/plugins/geoservices".
    static const char *const relativeFolders[] = {"plugins/DeviceInterface", "plugins/geoservices",
                                                  "../plugins/DeviceInterface",
                                                  "../plugins/geoservices"};
    QStringList folders;
    for (const char *relative : relativeFolders)
        folders.append(joinPath(baseFolder, QString::fromLatin1(relative)));
    return folders;
}

QStringList existingUniqueFolders(const QStringList &paths)
{
    QStringList kept;
    for (const QString &path : paths) {
        const QString cleaned = QDir::cleanPath(path.trimmed());
        if (cleaned.isEmpty() || !QFileInfo::exists(cleaned))
            continue;
        // The application ships on Windows, where letter case names the same folder.
        if (kept.contains(cleaned, Qt::CaseInsensitive))
            continue;
        // The first spelling met wins, so earlier candidates set the case kept.
        kept.append(cleaned);
    }
    return kept;
}

QStringList symbolRoots(const PendingCrashReport &report)
{
    return symbolRoots(report, helperExecutableDirectory());
}

QStringList symbolRoots(const PendingCrashReport &report, const QString &helperDir)
{
    const QString appDir = applicationDirectory(report, helperDir);
    QStringList candidates;
    // The application folder goes first so it wins duplicates; when it equals `helperDir`, the
    // helper entries are dropped.
    candidates.append(appDir);
    candidates.append(pluginSymbolFolders(appDir));
    candidates.append(helperDir);
    candidates.append(pluginSymbolFolders(helperDir));
    return existingUniqueFolders(candidates);
}

bool hasProgramDatabase(const QString &folder, const QString &moduleBaseName)
{
    // An empty path would otherwise mean the current folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QString base = moduleBaseName.trimmed();
    // The base name is a prefix: "app" matches "app.pdb" and also "appcore.pdb".
    const QString pattern = base.isEmpty() ? QStringLiteral("*.pdb") : base + QStringLiteral("*.pdb");
    // Without QDir::CaseSensitive the name filter ignores letter case.
    QDirIterator entries(folder, {pattern}, QDir::Files | QDir::NoSymLinks);
    // Only the folder's direct entries are searched, since no subdirectory flag is passed.
    return entries.hasNext();
}

} // namespace ql
