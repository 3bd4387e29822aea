/*
 * Works out the folders that hold the application's per-user data and its machine-wide data, each
 * from an environment override first and a platform location second. appDataRoot() feeds
 * userDataDirectory(), which adds a checked login below it. sharedDataRoot() builds
 * base/organisation/application on its own and reports a folder it cannot create through
 * lcUserContext.
 */
#include "shared/appdata/data_roots.h"

#include "shared/appdata/platform_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

// Used only for the warning sharedDataRoot() gives when it cannot create its folder.
Q_LOGGING_CATEGORY(lcUserContext, "ql.core.user_context")

namespace ql {

QString platformAppDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString appDataRoot()
{
    // Trimming makes a value of only spaces count as unset.
    QString root = qEnvironmentVariable("QUORLANE_APP_DATA_ROOT").trimmed();
    if (root.isEmpty())
        root = platformAppDataLocation();
    if (root.isEmpty())
        return {};
    // Forward slashes make the later filePath() joins use one separator.
    root = QDir::fromNativeSeparators(root);
    // A folder that cannot be created shows up later as failed file access.
    QDir().mkpath(root);
    return root;
}

QString userDataDirectory(const QString &login)
{
    // Lower-casing maps " Bob" and "bob" to the same folder.
    const QString name = login.trimmed().toLower();
    // A login comes from files anyone can edit; it must not lead out of the root.
    if (name.isEmpty() || name == QLatin1StringView(".") || name == QLatin1StringView("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    const QString root = appDataRoot();
    if (root.isEmpty())
        return {};
    // For example, root "/home/u/.local/share/Quorlane" and login " Bob " give
    // "/home/u/.local/share/Quorlane/bob".
    return QDir(root).filePath(name);
}

QString sharedDataRoot()
{
    QString base = qEnvironmentVariable("QUORLANE_SHARED_DATA_ROOT").trimmed();
    if (base.isEmpty())
        base = qEnvironmentVariable("PROGRAMDATA").trimmed();
    if (base.isEmpty())
        base = appdata_platform::fallbackProgramDataFolder();

    const QString organisation = QCoreApplication::organizationName().trimmed();
    QString application = QCoreApplication::applicationName().trimmed();
    // Without this name the path would stop at the organisation folder, or at the base folder
    // itself.
    if (application.isEmpty())
        application = QStringLiteral("Quorlane");

    QString path = QDir::fromNativeSeparators(base);
    // With no organisation the path is base/application, for example "/var/lib/Quorlane".
    if (!organisation.isEmpty())
        path = QDir(path).filePath(organisation);
    path = QDir(path).filePath(application);

    if (!QDir().mkpath(path)) {
        qCWarning(lcUserContext).noquote().nospace()
            << "Unable to create shared data root path=" << path;
        return {};
    }
    return path;
}

} // namespace ql
