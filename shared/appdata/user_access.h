#pragma once

#include "shared/appdata/user.h"

#include <QObject>
#include <QString>

#include <optional>

namespace ql {

// The process's current Quorlane user. Created on the first instance() call,
// which restores the application's last session from the settings store
// unless a start-up switch forbids it. The restore may rewrite the session
// keys and, through the repository, the users file; it reports no errors.
class UserAccess final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserAccess)

public:
    static UserAccess &instance();

    // None until a session is restored.
    const User *currentUser() const;
    QString currentLogin() const;

    // Drops the current user, then takes the last session user when it is
    // known and active; otherwise the stored session is cleared.
    void restoreSession();
    // Removes "session/currentLogin" and the legacy "session/userJson".
    void clearStoredSession();

Q_SIGNALS:
    void userLoggedIn(const ql::User &user);
    void userLoggedOut();
    void currentUserChanged();

private:
    UserAccess();

    std::optional<User> m_currentUser;
};

} // namespace ql
