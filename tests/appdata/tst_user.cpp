/*
 * Tests how User reads a JSON record with fromJson, how it writes one with toJson, and how
 * roleName names roles. The reading tests pass hand-written JSON through parse and check the
 * fields that result, including fallbacks to the older members pseudo, level and image and the
 * defaults for missing or mistyped values. The writing tests build a User in code and check which
 * members toJson emits and which it omits, and that its time text matches what QDateTime itself
 * produces. roundTrip links the two directions: writing, reading and writing again must give the
 * same object.
 */
#include "shared/appdata/user.h"
#include "tests/support/test_environment.h"

#include <QJsonDocument>

using namespace ql;

namespace {

// Malformed JSON or a top-level array gives an empty object, because QJsonDocument::object()
// returns one for any document that is not an object. A bad literal here therefore shows up as a
// default User rather than as a failure.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class UserTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsMembers_data();
    void readsMembers();
    void readsOnlyBooleanOverrides();
    void trimsNamesButNotSecrets();
    void readsDates_data();
    void readsDates();
    void writesLegacyDuplicates();
    void omitsEmptyOptionalMembers();
    void writesTimesAsTheFrameworkDoes_data();
    void writesTimesAsTheFrameworkDoes();
    void roundTrip();
    void names_data();
    void names();
};

// Each row gives a JSON record and the values fromJson should produce: the login name, the schema
// version, the role as roleName text, the inactive flag and the avatar path. Rows that omit a
// member show its default: version 1, role "user", active and an empty avatar.
void UserTest::readsMembers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("schemaVersion");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("inactive");
    QTest::addColumn<QString>("avatar");

    QTest::newRow("only pseudo") << QByteArray(R"({"pseudo": "Marc"})") << QStringLiteral("Marc") << 1
                                 << QStringLiteral("user") << false << QString();
    // loginName is trimmed, so " alice " becomes "alice", and it takes precedence over pseudo.
    QTest::newRow("login wins over pseudo")
        << QByteArray(R"({"loginName": " alice ", "pseudo": "x", "schemaVersion": 2})")
        << QStringLiteral("alice") << 2 << QStringLiteral("user") << false << QString();
    // A loginName that is present but empty stays empty and is not replaced by pseudo; only a
    // loginName that is not a string falls back, as the next row shows.
    QTest::newRow("empty login stays empty") << QByteArray(R"({"loginName": "", "pseudo": "x"})")
                                             << QString() << 1 << QStringLiteral("user") << false
                                             << QString();
    QTest::newRow("login of wrong type") << QByteArray(R"({"loginName": 7, "pseudo": "Zoe"})")
                                         << QStringLiteral("Zoe") << 1 << QStringLiteral("user")
                                         << false << QString();
    QTest::newRow("newer schema") << QByteArray(R"({"schemaVersion": 3})") << QString() << 3
                                  << QStringLiteral("user") << false << QString();
    // The version is taken only from a JSON number; the string "2" leaves the default of 1.
    QTest::newRow("schema as text") << QByteArray(R"({"schemaVersion": "2"})") << QString() << 1
                                    << QStringLiteral("user") << false << QString();
    // Role text is matched in any case and written back in lower case, so "ADMIN" reads as admin.
    QTest::newRow("role any case") << QByteArray(R"({"role": "ADMIN"})") << QString() << 1
                                   << QStringLiteral("admin") << false << QString();
    QTest::newRow("legacy level") << QByteArray(R"({"level": "Dev"})") << QString() << 1
                                  << QStringLiteral("dev") << false << QString();
    QTest::newRow("role wins over level") << QByteArray(R"({"role": "dev", "level": "admin"})")
                                          << QString() << 1 << QStringLiteral("dev") << false << QString();
    // A role name other than user, dev or admin falls back to "user"; a status other than inactive
    // likewise reads as active, as two rows further down show.
    QTest::newRow("unknown role") << QByteArray(R"({"role": "root"})") << QString() << 1
                                  << QStringLiteral("user") << false << QString();
    QTest::newRow("inactive any case") << QByteArray(R"({"status": "Inactive"})") << QString() << 1
                                       << QStringLiteral("user") << true << QString();
    QTest::newRow("unknown status") << QByteArray(R"({"status": "disabled"})") << QString() << 1
                                    << QStringLiteral("user") << false << QString();
    // The legacy image member is trimmed in the same way as loginName.
    QTest::newRow("legacy image") << QByteArray(R"({"image": " C:/a/face.png "})") << QString() << 1
                                  << QStringLiteral("user") << false << QStringLiteral("C:/a/face.png");
    QTest::newRow("avatar wins over image")
        << QByteArray(R"({"avatarPath": ":/x.png", "image": "y.png"})") << QString() << 1
        << QStringLiteral("user") << false << QStringLiteral(":/x.png");
}

// isActive() is checked against the inactive field so that the two cannot disagree in any row.
void UserTest::readsMembers()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, login);
    QFETCH(int, schemaVersion);
    QFETCH(QString, role);
    QFETCH(bool, inactive);
    QFETCH(QString, avatar);

    const User user = User::fromJson(parse(json.constData()));
    QCOMPARE(user.loginName, login);
    QCOMPARE(user.schemaVersion, schemaVersion);
    QCOMPARE(roleName(user.role), role);
    QCOMPARE(user.inactive, inactive);
    QCOMPARE(user.isActive(), !inactive);
    QCOMPARE(user.avatarPath, avatar);
}

// Only members whose value is a JSON boolean are kept in permissionOverrides. The string "yes" and
// the number 1 are dropped, not converted, which leaves export and delete.
void UserTest::readsOnlyBooleanOverrides()
{
    const User user = User::fromJson(parse(R"({"permissionOverrides": {"export": true,
        "delete": false, "upload": "yes", "admin": 1}})"));
    const QMap<QString, bool> expected{{QStringLiteral("export"), true},
                                       {QStringLiteral("delete"), false}};
    QCOMPARE(user.permissionOverrides, expected);
}

// Name fields and sex are trimmed on read, while salt and passwordHash keep their spaces exactly,
// both when read and when toJson writes salt back.
void UserTest::trimsNamesButNotSecrets()
{
    const User user = User::fromJson(
        parse(R"({"firstName": " Ann ", "lastName": "Lee ", "sex": " f", "salt": " s1 ", "passwordHash": "h "})"));
    QCOMPARE(user.firstName, QStringLiteral("Ann"));
    QCOMPARE(user.lastName, QStringLiteral("Lee"));
    QCOMPARE(user.sex, QStringLiteral("f"));
    QCOMPARE(user.salt, QStringLiteral(" s1 "));
    QCOMPARE(user.passwordHash, QStringLiteral("h "));
    QCOMPARE(user.toJson().value(QLatin1StringView("salt")).toString(), QStringLiteral(" s1 "));
}

// Dates are written back in UTC with three millisecond digits, whatever offset they were read
// with. For example, 12:11:12.345+02:00 becomes 10:11:12.345Z, and a time without milliseconds
// gains .000.
void UserTest::readsDates_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QString>("updatedAt");

    QTest::newRow("offset written in UTC")
        << QByteArray(R"({"createdAt": "2025-03-04T12:11:12.345+02:00", "updatedAt": "2025-03-05T00:00:00Z"})")
        << QStringLiteral("2025-03-04T10:11:12.345Z") << QStringLiteral("2025-03-05T00:00:00.000Z");
    // A missing or unreadable updatedAt takes the value of createdAt.
    QTest::newRow("update defaults to creation")
        << QByteArray(R"({"createdAt": "2025-03-04T10:11:12Z"})")
        << QStringLiteral("2025-03-04T10:11:12.000Z") << QStringLiteral("2025-03-04T10:11:12.000Z");
    QTest::newRow("unreadable update") << QByteArray(R"({"createdAt": "2025-03-04T10:11:12Z", "updatedAt": "soon"})")
                                       << QStringLiteral("2025-03-04T10:11:12.000Z")
                                       << QStringLiteral("2025-03-04T10:11:12.000Z");
    // An empty createdAt and a non-string updatedAt both count as missing, so neither member is
    // written.
    QTest::newRow("no dates") << QByteArray(R"({"createdAt": "", "updatedAt": 5})") << QString() << QString();
}

void UserTest::readsDates()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, createdAt);
    QFETCH(QString, updatedAt);

    const QJsonObject written = User::fromJson(parse(json.constData())).toJson();
    QCOMPARE(written.value(QLatin1StringView("createdAt")).toString(), createdAt);
    QCOMPARE(written.value(QLatin1StringView("updatedAt")).toString(), updatedAt);
    // value() on an absent member also returns an empty string, so only this contains check
    // distinguishes an omitted createdAt from an empty one.
    QCOMPARE(written.contains(QLatin1StringView("createdAt")), !createdAt.isEmpty());
}

// A User built in code is written with schemaVersion 2, and each renamed member is written under
// its older name as well (pseudo, image, level), so readers of either name find the same value.
// The inactive flag becomes status "inactive" and birthDate becomes an ISO date.
void UserTest::writesLegacyDuplicates()
{
    User user;
    user.loginName = QStringLiteral("bob");
    user.avatarPath = QStringLiteral(":/a.png");
    user.role = UserRole::Admin;
    user.inactive = true;
    user.birthDate = QDate(1990, 2, 3);
    user.permissionOverrides.insert(QStringLiteral("export"), false);

    const QJsonObject json = user.toJson();
    QCOMPARE(json.value(QLatin1StringView("schemaVersion")).toInt(), 2);
    QCOMPARE(json.value(QLatin1StringView("loginName")).toString(), QStringLiteral("bob"));
    QCOMPARE(json.value(QLatin1StringView("pseudo")).toString(), QStringLiteral("bob"));
    QCOMPARE(json.value(QLatin1StringView("avatarPath")).toString(), QStringLiteral(":/a.png"));
    QCOMPARE(json.value(QLatin1StringView("image")).toString(), QStringLiteral(":/a.png"));
    QCOMPARE(json.value(QLatin1StringView("role")).toString(), QStringLiteral("admin"));
    QCOMPARE(json.value(QLatin1StringView("level")).toString(), QStringLiteral("admin"));
    QCOMPARE(json.value(QLatin1StringView("status")).toString(), QStringLiteral("inactive"));
    QCOMPARE(json.value(QLatin1StringView("birthDate")).toString(), QStringLiteral("1990-02-03"));
    const QJsonObject overrides{{QStringLiteral("export"), false}};
    QCOMPARE(json.value(QLatin1StringView("permissionOverrides")).toObject(), overrides);
}

// February 30 yields an invalid QDate, which is omitted just like the empty overrides and the
// unset times. Status and role are still written, with the defaults active and user.
void UserTest::omitsEmptyOptionalMembers()
{
    User user;
    user.birthDate = QDate(2025, 2, 30); // invalid
    const QJsonObject json = user.toJson();
    for (const char *member : {"permissionOverrides", "birthDate", "createdAt", "updatedAt"})
        QVERIFY2(!json.contains(QLatin1StringView(member)), member);
    QCOMPARE(json.value(QLatin1StringView("status")).toString(), QStringLiteral("active"));
    QCOMPARE(json.value(QLatin1StringView("role")).toString(), QStringLiteral("user"));
}

// The rows cover boundaries where hand-written formatting can diverge: a leap day, whole seconds,
// an offset that moves the UTC time into the previous year, local time, years with fewer than four
// digits, the step from year 9999 to 10000, and a year before 1.
void UserTest::writesTimesAsTheFrameworkDoes_data()
{
    // The times are formatted without the framework; the text must be its own.
    QTest::addColumn<QDateTime>("moment");
    QTest::newRow("utc") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC);
    QTest::newRow("no milliseconds") << QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // At +01:00, 00:30:05.007 on 1 January 2025 is 23:30:05.007Z on 31 December 2024.
    QTest::newRow("offset across a year")
        << QDateTime(QDate(2025, 1, 1), QTime(0, 30, 5, 7), Qt::OffsetFromUTC, 3600);
    QTest::newRow("local") << QDateTime(QDate(2025, 7, 14), QTime(12, 0, 1, 20));
    QTest::newRow("first year") << QDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 1), Qt::UTC);
    QTest::newRow("three-digit year") << QDateTime(QDate(999, 12, 31), QTime(9, 8, 7, 60), Qt::UTC);
    // Adding one millisecond for updatedAt carries this moment into the year 10000.
    QTest::newRow("last four-digit second")
        << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    QTest::newRow("five-digit year") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    // At -02:00, 23:00 is 01:00Z on 1 January 10000.
    QTest::newRow("offset into a five-digit year")
        << QDateTime(QDate(9999, 12, 31), QTime(23, 0), Qt::OffsetFromUTC, -7200);
    QTest::newRow("before the era") << QDateTime(QDate(-1, 6, 1), QTime(1, 2, 3), Qt::UTC);
}

// updatedAt is set one millisecond later than createdAt, so each member is checked against its own
// expected text and the two cannot be mistaken for each other.
void UserTest::writesTimesAsTheFrameworkDoes()
{
    QFETCH(QDateTime, moment);
    // A row whose QDateTime failed to construct could make both sides empty and pass by accident,
    // so validity is checked first.
    QVERIFY(moment.isValid());
    User user;
    user.createdAt = moment;
    user.updatedAt = moment.addMSecs(1);
    const QJsonObject json = user.toJson();
    QCOMPARE(json.value(QLatin1StringView("createdAt")).toString(),
             moment.toUTC().toString(Qt::ISODateWithMs));
    QCOMPARE(json.value(QLatin1StringView("updatedAt")).toString(),
             moment.addMSecs(1).toUTC().toString(Qt::ISODateWithMs));
}

// Fills every field, including a non-ASCII first name and times with milliseconds, then requires
// fromJson(toJson()) to write identical JSON. The copy reads schemaVersion 2 because toJson writes
// 2 even for a user built in code.
void UserTest::roundTrip()
{
    User user;
    user.loginName = QStringLiteral("elodie.martin");
    user.firstName = QStringLiteral("\u00c9lodie");
    user.lastName = QStringLiteral("Martin");
    user.avatarPath = QStringLiteral("C:/avatars/e.png");
    user.birthDate = QDate(1988, 12, 31);
    user.sex = QStringLiteral("F");
    user.role = UserRole::Dev;
    user.permissionOverrides.insert(QStringLiteral("upload"), true);
    user.salt = QStringLiteral("c2FsdA==");
    user.passwordHash = QStringLiteral("abc123");
    user.createdAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    user.updatedAt = QDateTime(QDate(2024, 6, 7), QTime(8, 9, 10, 11), Qt::UTC);

    const User copy = User::fromJson(user.toJson());
    QCOMPARE(copy.toJson(), user.toJson());
    QCOMPARE(copy.schemaVersion, 2);
    QCOMPARE(copy.createdAt, user.createdAt);
    QCOMPARE(copy.birthDate, user.birthDate);
    QCOMPARE(copy.role, UserRole::Dev);
}

// Values are stored as int and cast to UserRole in names(), so rows can use 7 and -1, values
// outside 0 to 2 that roleName must map to "user".
void UserTest::names_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::newRow("user") << 0 << QStringLiteral("user");
    QTest::newRow("dev") << 1 << QStringLiteral("dev");
    QTest::newRow("admin") << 2 << QStringLiteral("admin");
    QTest::newRow("out of range") << 7 << QStringLiteral("user");
    QTest::newRow("negative") << -1 << QStringLiteral("user");
}

void UserTest::names()
{
    QFETCH(int, role);
    QFETCH(QString, name);
    QCOMPARE(roleName(static_cast<UserRole>(role)), name);
}

QL_TEST_GUILESS_MAIN(UserTest)
#include "tst_user.moc"
