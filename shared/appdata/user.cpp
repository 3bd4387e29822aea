/*
 * Converts a user record between a User value and its JSON object. fromJson() accepts the current
 * member names and the alternates pseudo, image and level, trims the text fields, and fills in
 * values for members that are missing. toJson() writes each of those values under both names.
 * roleName() and statusName() give the text that toJson() writes, which fromJson() recognises
 * again.
 */
#include "shared/appdata/user.h"

#include "shared/appdata/iso_time.h"

#include <QJsonValue>

namespace ql {

namespace {

// The string of `primary`, or of `fallback` when `primary` is not a string.
QString stringMember(const QJsonObject &object, QLatin1StringView primary,
                     QLatin1StringView fallback)
{
    // A primary member that is present but not a string, such as a number, also falls back; a
    // missing fallback gives an empty string.
    const QJsonValue value = object.value(primary);
    return value.isString() ? value.toString() : object.value(fallback).toString();
}

QDateTime dateTimeMember(const QJsonObject &object, QLatin1StringView name)
{
    const QString text = object.value(name).toString();
    // Text that does not parse also gives an invalid QDateTime.
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
}

} // namespace

User User::fromJson(const QJsonObject &object)
{
    User user;
    // A string such as "2" is not a JSON number, so it also counts as version 1.
    const QJsonValue version = object.value(QLatin1StringView("schemaVersion"));
    // Records written before the member existed are version 1.
    user.schemaVersion = version.isDouble() ? version.toInt(1) : 1;

    user.loginName = stringMember(object, QLatin1StringView("loginName"),
                                  QLatin1StringView("pseudo")).trimmed();
    user.firstName = object.value(QLatin1StringView("firstName")).toString().trimmed();
    user.lastName = object.value(QLatin1StringView("lastName")).toString().trimmed();
    user.avatarPath = stringMember(object, QLatin1StringView("avatarPath"),
                                   QLatin1StringView("image")).trimmed();
    user.sex = object.value(QLatin1StringView("sex")).toString().trimmed();

    // Any other text, such as "user", an empty string or "superadmin", leaves user.role as User
    // sets it by default.
    const QString role = stringMember(object, QLatin1StringView("role"), QLatin1StringView("level"));
    if (role.compare(QLatin1StringView("admin"), Qt::CaseInsensitive) == 0)
        user.role = UserRole::Admin;
    else if (role.compare(QLatin1StringView("dev"), Qt::CaseInsensitive) == 0)
        user.role = UserRole::Dev;

    // A missing or non-string status reads as "active"; only "inactive", in any letter case, marks
    // the user inactive.
    user.inactive = object.value(QLatin1StringView("status"))
                        .toString(QStringLiteral("active"))
                        .compare(QLatin1StringView("inactive"), Qt::CaseInsensitive) == 0;

    const QJsonObject overrides = object.value(QLatin1StringView("permissionOverrides")).toObject();
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        // Values that are not booleans are dropped: {"edit": 1} adds no override.
        if (it.value().isBool())
            user.permissionOverrides.insert(it.key(), it.value().toBool());
    }

    // Salt and hash are kept exactly as stored, without trimming, because any change in them would
    // alter the stored credentials.
    user.salt = object.value(QLatin1StringView("salt")).toString();
    user.passwordHash = object.value(QLatin1StringView("passwordHash")).toString();

    const QString birthDate = object.value(QLatin1StringView("birthDate")).toString();
    // A date that does not parse leaves birthDate invalid, the same as a missing date.
    if (!birthDate.isEmpty())
        user.birthDate = QDate::fromString(birthDate, Qt::ISODate);
    user.createdAt = dateTimeMember(object, QLatin1StringView("createdAt"));
    user.updatedAt = dateTimeMember(object, QLatin1StringView("updatedAt"));
    // A record with only createdAt gets that same moment as updatedAt.
    if (!user.updatedAt.isValid())
        user.updatedAt = user.createdAt;
    return user;
}

QJsonObject User::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1StringView("schemaVersion"), schemaVersion);
    object.insert(QLatin1StringView("loginName"), loginName);
    // Each value is written under both names, so a reader that looks for either name finds it.
    object.insert(QLatin1StringView("pseudo"), loginName);
    object.insert(QLatin1StringView("firstName"), firstName);
    object.insert(QLatin1StringView("lastName"), lastName);
    object.insert(QLatin1StringView("avatarPath"), avatarPath);
    object.insert(QLatin1StringView("image"), avatarPath);
    object.insert(QLatin1StringView("sex"), sex);
    object.insert(QLatin1StringView("role"), roleName(role));
    object.insert(QLatin1StringView("level"), roleName(role));
    object.insert(QLatin1StringView("status"), statusName(inactive));
    // An empty map is left out; fromJson() reads a missing member as no overrides.
    if (!permissionOverrides.isEmpty()) {
        QJsonObject overrides;
        for (auto it = permissionOverrides.constBegin(); it != permissionOverrides.constEnd(); ++it)
            overrides.insert(it.key(), it.value());
        object.insert(QLatin1StringView("permissionOverrides"), overrides);
    }
    object.insert(QLatin1StringView("salt"), salt);
    object.insert(QLatin1StringView("passwordHash"), passwordHash);
    // An invalid date is left out rather than written as empty text, and fromJson() reads the
    // missing member back as invalid.
    if (birthDate.isValid())
        object.insert(QLatin1StringView("birthDate"), birthDate.toString(Qt::ISODate));
    if (createdAt.isValid())
        object.insert(QLatin1StringView("createdAt"), isoUtcText(createdAt));
    if (updatedAt.isValid())
        object.insert(QLatin1StringView("updatedAt"), isoUtcText(updatedAt));
    return object;
}

QString roleName(UserRole role)
{
    // The cases use the enum's numbers, 1 for dev and 2 for admin; every other value, one out of
    // range included, gives "user".
    switch (static_cast<int>(role)) {
    case 1:
        return QStringLiteral("dev");
    case 2:
        return QStringLiteral("admin");
    default:
        return QStringLiteral("user");
    }
}

QString statusName(bool inactive)
{
    return inactive ? QStringLiteral("inactive") : QStringLiteral("active");
}

} // namespace ql
