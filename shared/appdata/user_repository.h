#pragma once

#include "shared/appdata/user.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace ql {

// Loads the application's users.json, repairs its records on the way in
// (duplicate or missing logins, avatars, dates, schema version), keys them by
// lower-case login and rewrites the file when a repair was made. Lives for one
// look-up on the thread that creates it. A rewrite keeps every member and
// element the application wrote that the repair did not change; a file that
// failed to load is never rewritten. Only a regular file is opened, so a
// FIFO or device in its place cannot block the load.
class UserRepository final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserRepository)

public:
    // What a load does with its repairs: the application writes them back
    // (and moves legacy settings keys); the crash helper, which only reads
    // the application's files, keeps them in memory.
    enum class Repairs { WriteBack, InMemoryOnly };

    // An empty path means the default users file. Loads at once.
    explicit UserRepository(const QString &usersFilePath = QString(), QObject *parent = nullptr);
    UserRepository(const QString &usersFilePath, Repairs repairs, QObject *parent = nullptr);

    QString filePath() const { return m_usersFilePath; }

    // False (with a warning in ql.core.user_repository) for a missing path, an
    // unreadable file or a document that is not an array; a missing file is
    // an empty, successful load.
    bool load();

    // Loads from the content of a users file, repaired as load() repairs it,
    // without writing anything; `repaired` tells whether load() would then
    // rewrite the file.
    bool loadContent(const QByteArray &content, bool *repaired = nullptr);

    std::optional<User> findUser(const QString &login) const;
    // Sorted by login, without regard to case.
    QList<User> allUsers() const;

    // Writes all users atomically; false with a French `errorMessage` (when
    // given) on failure, the previous file then staying untouched.
    bool save(QString *errorMessage = nullptr) const;
    // What save() writes.
    QByteArray content() const;

    // `base` (default "user") when free or equal to `ignoredLogin`, else the
    // first free of base2 ... base9999; empty when all are taken.
    QString makeUniqueLogin(const QString &base, const QString &ignoredLogin = QString()) const;

private:
    QString m_usersFilePath;
    Repairs m_repairs = Repairs::WriteBack;
    QHash<QString, User> m_users;
    // Each user's object as read, so a rewrite keeps members this record does not know.
    QHash<QString, QJsonObject> m_sourceObjects;
    // Array elements that yield no user, written back unchanged.
    QJsonArray m_unusedElements;
    bool m_loadFailed = false;
};

// "<first>.<last>" normalised; "user" when nothing is left.
QString suggestLogin(const QString &firstName, const QString &lastName);

// Lower-case ASCII letters and digits separated by single dots, accents removed.
QString normalizeLoginPart(const QString &text);

// <appDataRoot>/users/avatars, created; empty when there is no root.
QString avatarsDirectory();

// <appDataRoot>/users.json; empty when there is no root.
QString usersFilePath();

} // namespace ql
