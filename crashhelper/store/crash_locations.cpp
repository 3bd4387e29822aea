#include "crashhelper/store/crash_locations.h"

#include <QDir>
#include <QStandardPaths>

namespace ql {

namespace {

// Windows maps these names to devices in every folder, with any extension:
// COM and LPT with a digit, a superscript one, two or three included.
bool isDeviceName(const QString &crashId)
{
    const QString base = crashId.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const char *const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *name : plain) {
        if (base == QLatin1StringView(name))
            return true;
    }
    if (base.size() == 4 && (base.startsWith(QLatin1StringView("COM"))
                             || base.startsWith(QLatin1StringView("LPT")))) {
        const char16_t digit = base.at(3).unicode();
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2'
            || digit == u'\u00b3';
    }
    return false;
}

} // namespace

bool isReservedCrashRootName(const QString &name)
{
    // Compared without case: a case-insensitive file system opens "Runtime" as "runtime".
    return name.compare(QLatin1StringView("runtime"), Qt::CaseInsensitive) == 0;
}

bool isValidCrashId(const QString &crashId)
{
    if (crashId.isEmpty() || crashId.endsWith(QLatin1Char('.'))
        || crashId.endsWith(QLatin1Char(' ')) || isReservedCrashRootName(crashId)
        || isDeviceName(crashId))
        return false;
    // Also what Windows refuses in a name, so a crash root reads the same everywhere.
    static const QString forbidden = QStringLiteral("/\\:<>\"|?*");
    for (const QChar c : crashId) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c))
            return false;
    }
    return true;
}

QString joinPath(const QString &parent, const QString &child)
{
    // A name with no colon and no leading separator is relative on every
    // system; the framework's own check costs more than the join.
    const bool plainlyRelative = !child.isEmpty() && child.front() != QLatin1Char('/')
        && child.front() != QLatin1Char('\\') && !child.contains(QLatin1Char(':'));
    if (parent.isEmpty() || (!plainlyRelative && QDir::isAbsolutePath(child)))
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
    return joinPath(folder, crashId + QLatin1StringView(".zip"));
}

} // namespace ql
