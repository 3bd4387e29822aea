#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QString>

namespace ql {

enum class UserRole : int { User = 0, Dev = 1, Admin = 2 };

// The Quorlane application's record of one local account, also the element
// format of users.json. salt and passwordHash are carried through unchanged;
// nothing here verifies a password. Reading never fails: missing or mistyped
// members give defaults.
struct User {
    qint32 schemaVersion = 2;
    QString loginName;
    QString firstName;
    QString lastName;
    QString avatarPath;
    QDate birthDate;
    QString sex;
    UserRole role = UserRole::User;
    bool inactive = false;
    QMap<QString, bool> permissionOverrides;
    QString salt;
    QString passwordHash;
    QDateTime createdAt;
    QDateTime updatedAt;

    static User fromJson(const QJsonObject &object);
    // Writes the legacy duplicates ("pseudo", "image", "level") too, so older
    // versions of the application still read the record.
    QJsonObject toJson() const;

    bool isActive() const { return !inactive; }
};

// "user", "dev" or "admin"; any unknown value reads as "user".
QString roleName(UserRole role);
// "inactive" or "active".
QString statusName(bool inactive);

} // namespace ql

Q_DECLARE_METATYPE(ql::User)
