/*
 * Holds the process-wide current user and rebuilds it from the settings store. restoreSession
 * reads the stored login, first moving a legacy whole-record entry to the login key, then looks
 * the login up in a repository that keeps its repairs in memory and adopts the user only when
 * active. Environment switches can skip the restore before the settings are opened. An unknown or
 * inactive login clears both session keys.
 */
#include "shared/appdata/user_access.h"

#include "shared/appdata/env_flags.h"
#include "shared/appdata/user_repository.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcUser, "ql.core.user")

namespace ql {

namespace {

const QLatin1StringView kCurrentLoginKey("session/currentLogin");
const QLatin1StringView kLegacyUserKey("session/userJson");

// The login of the legacy whole-record entry, moved to the current key; the
// entry itself goes either way.
QString takeLegacySessionLogin(QSettings &settings)
{
    // An absent key gives an empty byte array, so with no legacy entry nothing is written or
    // removed.
    const QByteArray bytes = settings.value(kLegacyUserKey).toByteArray();
    if (bytes.isEmpty())
        return {};
    QString login;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        login = User::fromJson(document.object()).loginName;
        if (!login.isEmpty())
            settings.setValue(kCurrentLoginKey, login);
    }
    // Removed even when the JSON did not parse or held no login, so an unusable entry is not read
    // again at the next start.
    settings.remove(kLegacyUserKey);
    return login;
}

} // namespace

UserAccess::UserAccess()
{
    restoreSession();
}

UserAccess &UserAccess::instance()
{
    // A function-local static, so it is constructed on the first call only, and the session
    // restore in the constructor runs then.
    static UserAccess access;
    return access;
}

const User *UserAccess::currentUser() const
{
    // The pointer stays valid until the next restoreSession resets the optional.
    return m_currentUser ? &*m_currentUser : nullptr;
}

QString UserAccess::currentLogin() const
{
    return m_currentUser ? m_currentUser->loginName : QString();
}

void UserAccess::restoreSession()
{
    // Reset first, so a skipped or failed restore leaves no user rather than the previous one.
    m_currentUser.reset();

    // These checks return before QSettings is opened, so the stored session is kept for a later
    // normal start.
    if (isEnvFlagSet("QL_FORCE_BOOTSTRAP_FLOW") || isEnvFlagSet("QL_FORCE_GUEST_FLOW")) {
        qCInfo(lcUser) << "Session restore skipped by guest startup override";
        return;
    }
    if (isEnvFlagSet("QL_SAFE_MODE") || isEnvFlagSet("QL_DISABLE_SESSION_RESTORE")) {
        qCInfo(lcUser) << "Session restore skipped by safe mode";
        return;
    }

    QSettings settings;
    // Trimmed, so a whitespace-only value counts as no login and the legacy entry is tried
    // instead.
    QString login = settings.value(kCurrentLoginKey).toString().trimmed();
    if (login.isEmpty())
        login = takeLegacySessionLogin(settings);
    if (login.isEmpty())
        return;

    // The crash helper only reads the application's users file.
    const UserRepository repository(QString(), UserRepository::Repairs::InMemoryOnly);
    const std::optional<User> user = repository.findUser(login);
    if (user && user->isActive()) {
        m_currentUser = *user;
        qCInfo(lcUser).noquote() << "Session restored for" << login;
        return;
    }
    // Reached for an unknown or inactive login; clearing the keys stops every later start from
    // looking it up again.
    clearStoredSession();
}

void UserAccess::clearStoredSession()
{
    QSettings settings;
    settings.remove(kCurrentLoginKey);
    settings.remove(kLegacyUserKey);
}

} // namespace ql
