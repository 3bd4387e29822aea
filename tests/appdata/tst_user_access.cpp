/*
 * Tests UserAccess, the process-wide holder of the signed-in user, together with the isEnvFlagSet
 * rule for switch values. Each test points the data root at a fresh temporary folder, clears the
 * switches and the QSettings store, then writes a users file and session keys and calls
 * restoreSession on the one shared instance. restoreSession reads session/currentLogin, or
 * converts the older session/userJson entry into it, then looks the login up in the users file and
 * either sets the current user or clears the stored session. Info messages in the ql.core.user
 * category are captured to show which path was taken.
 */
#include "shared/appdata/env_flags.h"
#include "shared/appdata/user_access.h"
#include "tests/appdata/message_capture.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

using namespace ql;

namespace {

const QString kUserCategory = QStringLiteral("ql.core.user");
const QString kCurrentLoginKey = QStringLiteral("session/currentLogin");
const QString kLegacyKey = QStringLiteral("session/userJson");
// These switches change how restoreSession behaves. init unsets all of them, so a switch set by
// one test row does not leak into the next.
const char *const kSwitches[] = {"QL_FORCE_BOOTSTRAP_FLOW", "QL_FORCE_GUEST_FLOW", "QL_SAFE_MODE",
                                 "QL_DISABLE_SESSION_RESTORE"};

// Builds a schema 2 users-file record for login, with status inactive or active as requested.
QJsonObject record(const QString &login, bool inactive = false)
{
    return {{QStringLiteral("schemaVersion"), 2},
            {QStringLiteral("loginName"), login},
            {QStringLiteral("avatarPath"), QStringLiteral(":/a.png")},
            {QStringLiteral("status"), inactive ? QStringLiteral("inactive") : QStringLiteral("active")},
            {QStringLiteral("createdAt"), QStringLiteral("2024-01-01T00:00:00.000Z")}};
}

} // namespace

// The process-wide instance is created once; each test sets up the settings
// store and users file, then runs the restore again.
class UserAccessTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void envFlag_data();
    void envFlag();
    void instanceIsUnique();
    void startupSwitches_data();
    void startupSwitches();
    void legacyEntryBecomesCurrentLogin();
    void legacyEntryThatIsNotAnObject();
    void unknownOrInactiveUserClearsSession_data();
    void unknownOrInactiveUserClearsSession();
    void emptySessionTouchesNothing();
    void clearStoredSession();

private:
    // The users file lives in root, the folder that init names in QUORLANE_APP_DATA_ROOT.
    QString usersFile() const { return m_dir->filePath(QStringLiteral("root/users.json")); }
    void writeUsers(const QJsonArray &users) const
    {
        QVERIFY(test::writeFile(usersFile(), QJsonDocument(users).toJson()));
    }

    // Optional so that init can replace the folder for each test; emplace destroys the previous
    // QTemporaryDir, which deletes its contents.
    std::optional<QTemporaryDir> m_dir;
};

void UserAccessTest::init()
{
    QVERIFY(m_dir.emplace().isValid());
    // QFile::encodeName converts the path to the local 8-bit encoding that an environment variable
    // holds.
    qputenv("QUORLANE_APP_DATA_ROOT", QFile::encodeName(m_dir->filePath(QStringLiteral("root"))));
    for (const char *name : kSwitches)
        qunsetenv(name);
    // Clears the session keys left behind by earlier tests before this one writes its own.
    QSettings().clear();
}

// A flag is true only for 1, true, yes or on, in any case and with surrounding whitespace. Other
// text such as 2 or enabled, an empty value and an unset variable all read as false.
void UserAccessTest::envFlag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("set");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << QByteArray("1") << true << true;
    QTest::newRow("true any case") << QByteArray("TRUE") << true << true;
    QTest::newRow("yes padded") << QByteArray("  yes\t") << true << true;
    QTest::newRow("On") << QByteArray(" On ") << true << true;
    QTest::newRow("2") << QByteArray("2") << true << false;
    QTest::newRow("enabled") << QByteArray("enabled") << true << false;
    QTest::newRow("empty") << QByteArray() << true << false;
    QTest::newRow("unset") << QByteArray() << false << false;
}

void UserAccessTest::envFlag()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, set);
    QFETCH(bool, expected);
    if (set)
        qputenv("QL_TEST_SWITCH", value);
    else
        qunsetenv("QL_TEST_SWITCH");
    QCOMPARE(isEnvFlagSet("QL_TEST_SWITCH"), expected);
    // The byte-name and QString-name overloads must agree in every row.
    QCOMPARE(isEnvFlagSet(QStringLiteral("QL_TEST_SWITCH")), expected);
    qunsetenv("QL_TEST_SWITCH");
}

// Both calls must return the same object, so a user restored in one test remains in the instance
// until the next call to restoreSession.
void UserAccessTest::instanceIsUnique()
{
    QCOMPARE(&UserAccess::instance(), &UserAccess::instance());
}

void UserAccessTest::startupSwitches_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("message");
    // These are the exact info texts restoreSession logs for each outcome. The restored text uses
    // the login as stored in settings, "Bob", not the lower-cased login.
    const QString guest = QStringLiteral("Session restore skipped by guest startup override");
    const QString safe = QStringLiteral("Session restore skipped by safe mode");
    const QString restored = QStringLiteral("Session restored for Bob");
    QTest::newRow("no switch") << QByteArray() << QByteArray() << restored;
    QTest::newRow("safe mode On") << QByteArray("QL_SAFE_MODE") << QByteArray(" On ") << safe;
    // "2" is not a flag value, so safe mode stays off and the session is restored.
    QTest::newRow("safe mode 2") << QByteArray("QL_SAFE_MODE") << QByteArray("2") << restored;
    QTest::newRow("session restore disabled") << QByteArray("QL_DISABLE_SESSION_RESTORE")
                                              << QByteArray("yes") << safe;
    QTest::newRow("bootstrap flow") << QByteArray("QL_FORCE_BOOTSTRAP_FLOW") << QByteArray("true") << guest;
    QTest::newRow("guest flow") << QByteArray("QL_FORCE_GUEST_FLOW") << QByteArray("1") << guest;
}

// A first restore with no switch proves the session is valid, and "Bob" in settings matches the
// lower-case login "bob" in the file. The second restore then runs with one switch set and must
// log exactly one info message.
void UserAccessTest::startupSwitches()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(QString, message);
    writeUsers({record(QStringLiteral("bob"))});
    QSettings().setValue(kCurrentLoginKey, QStringLiteral("Bob"));
    UserAccess &access = UserAccess::instance();
    access.restoreSession();
    QCOMPARE(access.currentLogin(), QStringLiteral("bob"));

    // The switch is left set here; init unsets it before the next row.
    if (!name.isEmpty())
        qputenv(name.constData(), value);
    // A bootstrap switch also beats safe mode.
    if (name == "QL_FORCE_BOOTSTRAP_FLOW")
        qputenv("QL_SAFE_MODE", "1");

    test::MessageCapture capture;
    access.restoreSession();
    QCOMPARE(capture.texts(QtInfoMsg, kUserCategory), QStringList{message});

    const bool restored = message.startsWith(QLatin1StringView("Session restored"));
    // A skipped restore also drops the user restored by the first call, so currentUser and
    // currentLogin reflect only the most recent restore.
    QCOMPARE(access.currentUser() != nullptr, restored);
    QCOMPARE(access.currentLogin(), restored ? QStringLiteral("bob") : QString());
    if (restored)
        QCOMPARE(access.currentUser()->loginName, QStringLiteral("bob"));
    // A skipped restore leaves the stored session for the application.
    QCOMPARE(QSettings().value(kCurrentLoginKey).toString(), QStringLiteral("Bob"));
}

// The legacy entry holds a whole JSON record, but only its loginName is kept. The name is trimmed
// but not lower-cased, written as session/currentLogin, and the legacy key is then removed.
void UserAccessTest::legacyEntryBecomesCurrentLogin()
{
    writeUsers({record(QStringLiteral("bob"))});
    QJsonObject legacy = record(QStringLiteral(" Bob "));
    legacy.insert(QStringLiteral("firstName"), QStringLiteral("Robert"));
    QSettings().setValue(kLegacyKey, QJsonDocument(legacy).toJson(QJsonDocument::Compact));

    UserAccess &access = UserAccess::instance();
    access.restoreSession();

    QSettings settings;
    QCOMPARE(settings.value(kCurrentLoginKey).toString(), QStringLiteral("Bob"));
    QVERIFY(!settings.contains(kLegacyKey));
    QVERIFY(access.currentUser());
    QCOMPARE(access.currentLogin(), QStringLiteral("bob"));
    // The record comes from the users file, not from the legacy entry.
    QCOMPARE(access.currentUser()->firstName, QString());
}

// A legacy entry that parses to an array rather than an object is removed, and no current login is
// produced from it.
void UserAccessTest::legacyEntryThatIsNotAnObject()
{
    writeUsers({record(QStringLiteral("bob"))});
    QSettings().setValue(kLegacyKey, QByteArray("[\"bob\"]"));
    UserAccess::instance().restoreSession();
    QSettings settings;
    QVERIFY(!settings.contains(kLegacyKey));
    QVERIFY(!settings.contains(kCurrentLoginKey));
    QVERIFY(!UserAccess::instance().currentUser());
}

// The rows cover an inactive stored user, a login missing from the file, the same case reached
// through the legacy entry, and no users file at all. Each must end with no current user and both
// session keys removed.
void UserAccessTest::unknownOrInactiveUserClearsSession_data()
{
    QTest::addColumn<QJsonArray>("users");
    QTest::addColumn<bool>("viaLegacyEntry");
    QTest::newRow("inactive") << QJsonArray{record(QStringLiteral("bob"), true)} << false;
    QTest::newRow("unknown") << QJsonArray{record(QStringLiteral("carol"))} << false;
    QTest::newRow("unknown from legacy entry") << QJsonArray{record(QStringLiteral("carol"))} << true;
    QTest::newRow("no users file") << QJsonArray{} << false;
}

void UserAccessTest::unknownOrInactiveUserClearsSession()
{
    QFETCH(QJsonArray, users);
    QFETCH(bool, viaLegacyEntry);
    if (!users.isEmpty())
        writeUsers(users);
    QSettings settings;
    if (viaLegacyEntry) {
        settings.setValue(kLegacyKey, QJsonDocument(record(QStringLiteral("bob"))).toJson());
    } else {
        settings.setValue(kCurrentLoginKey, QStringLiteral("bob"));
        // When a current login is already stored, a leftover legacy entry is removed as well.
        settings.setValue(kLegacyKey, QByteArray("{\"loginName\": \"bob\"}"));
    }
    // This unrelated session key shows that clearing removes only the two login keys.
    settings.setValue(QStringLiteral("session/window"), 1);

    UserAccess &access = UserAccess::instance();
    access.restoreSession();
    QVERIFY(!access.currentUser());
    QCOMPARE(access.currentLogin(), QString());
    QVERIFY(!settings.contains(kCurrentLoginKey));
    QVERIFY(!settings.contains(kLegacyKey));
    QCOMPARE(settings.value(QStringLiteral("session/window")).toInt(), 1);
}

// The blank login trims to nothing and counts as no session, so restoreSession logs nothing and
// leaves the blank value in settings as it was written.
void UserAccessTest::emptySessionTouchesNothing()
{
    // The users file needs a repair; with no session it is not even loaded.
    const QByteArray users = QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("pseudo"), QStringLiteral("bob")}}})
                                 .toJson(QJsonDocument::Compact);
    QVERIFY(test::writeFile(usersFile(), users));
    QSettings().setValue(kCurrentLoginKey, QStringLiteral("   "));

    test::MessageCapture capture;
    UserAccess::instance().restoreSession();
    QVERIFY(!UserAccess::instance().currentUser());
    QVERIFY(capture.texts(QtInfoMsg, kUserCategory).isEmpty());
    QCOMPARE(test::readFile(usersFile()), users);
    QCOMPARE(QSettings().value(kCurrentLoginKey).toString(), QStringLiteral("   "));
}

// clearStoredSession removes session/currentLogin and session/userJson and leaves other keys under
// session in place.
void UserAccessTest::clearStoredSession()
{
    QSettings settings;
    settings.setValue(kCurrentLoginKey, QStringLiteral("bob"));
    settings.setValue(kLegacyKey, QByteArray("{}"));
    settings.setValue(QStringLiteral("session/window"), 1);
    UserAccess::instance().clearStoredSession();
    QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("session/window")});
}

QL_TEST_GUILESS_MAIN(UserAccessTest)
#include "tst_user_access.moc"
