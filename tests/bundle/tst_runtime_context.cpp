/*
 * Tests how the crash helper assembles a bundle's runtime context: the session users, the startup
 * and crash-loop state, the breadcrumbs and their summary, the startup switches, the build and
 * host details and the screens. Each test points the app-data, shared-data and crash roots at a
 * fresh temporary directory. It writes the users file, startup_state.json or breadcrumbs.jsonl
 * there, sets settings and environment switches, then calls the readers or buildRuntimeContext /
 * captureBundleContext and compares the JSON they produce. Data-driven slots pair a `_data` table
 * with the slot of the same name. The process-wide UserAccess singleton, the default QSettings
 * store and the environment are shared across slots, so init resets the last two before every
 * test.
 */
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "shared/appdata/user.h"
#include "shared/appdata/user_access.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include "ql_build_info.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

using namespace ql;

namespace {

// Every switch the startup code reads, including the reason text; init unsets them all so a value
// set by one row or test cannot carry into the next.
const char *const kSwitches[] = {"QL_FORCE_BOOTSTRAP_FLOW", "QL_FORCE_GUEST_FLOW",
                                 "QL_SAFE_MODE",            "QL_DISABLE_SESSION_RESTORE",
                                 "QL_DISABLE_OPTIONAL_PLUGINS", "QL_SAFE_MODE_REASON"};
// Settings key holding the stored login that the session restore reads and, when it rejects the
// user, removes.
const QString kSessionKey = QStringLiteral("session/currentLogin");

// QJsonDocument::fromJson yields a null document on a parse error, and its object() is empty, so a
// malformed literal here silently becomes {}.
QJsonObject jsonObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonArray jsonArray(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// Compact JSON contains no newlines, so each object fills exactly one line of a .jsonl file; the
// appended '\n' ends that line.
QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A full schemaVersion 2 record as stored in users.json; the bool picks the "inactive" or "active"
// status string.
QJsonObject userRecord(const char *login, const char *first, const char *role, bool inactive)
{
    return {{QStringLiteral("schemaVersion"), 2},
            {QStringLiteral("loginName"), QString::fromUtf8(login)},
            {QStringLiteral("firstName"), QString::fromUtf8(first)},
            {QStringLiteral("lastName"), QStringLiteral("Martin")},
            {QStringLiteral("avatarPath"), QStringLiteral(":/a.png")},
            {QStringLiteral("role"), QString::fromUtf8(role)},
            {QStringLiteral("status"), inactive ? QStringLiteral("inactive") : QStringLiteral("active")},
            {QStringLiteral("createdAt"), QStringLiteral("2024-01-01T00:00:00.000Z")}};
}

// The shape userSummary is expected to produce for a userRecord with the same arguments: only
// login, names, role and status, without schemaVersion, avatarPath or createdAt.
QJsonObject summaryOf(const char *login, const char *first, const char *role, bool inactive)
{
    return {{QStringLiteral("loginName"), QString::fromUtf8(login)},
            {QStringLiteral("firstName"), QString::fromUtf8(first)},
            {QStringLiteral("lastName"), QStringLiteral("Martin")},
            {QStringLiteral("role"), QString::fromUtf8(role)},
            {QStringLiteral("status"), inactive ? QStringLiteral("inactive") : QStringLiteral("active")}};
}

// What startupStateToJson gives for a default StartupState: empty strings for unset ids and
// invalid times, false flags, a zero count and no launch arguments. Missing or unusable fields in
// startup_state.json are expected to come back as these values.
const QJsonObject kDefaultCrashLoop = jsonObject(R"({
    "launchId": "", "launchStartedAtUtc": "", "mainWindowVisibleAtUtc": "", "stableAtUtc": "",
    "mainWindowVisible": false, "stableReached": false, "gracefulExit": false,
    "previousLaunchUnexpected": false, "consecutiveEarlyCrashCount": 0,
    "crashLoopDetected": false, "launchArgs": []})");

} // namespace

// Every test gets its own crash root, data roots and an empty settings store.
// The process-wide UserAccess restores the session on its first use only, so
// the slot that checks that first restore is declared first; later slots
// re-run the restore themselves.
class RuntimeContextTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void firstCaptureRestoresSessionBeforeReadingLogin();
    void sessionUsers_data();
    void sessionUsers();
    void userSummaryOfNoUser();
    void startupStateDefaults_data();
    void startupStateDefaults();
    void startupStateMembers_data();
    void startupStateMembers();
    void startupTimes_data();
    void startupTimes();
    void breadcrumbLines_data();
    void breadcrumbLines();
    void breadcrumbSummary_data();
    void breadcrumbSummary();
    void startupSwitches_data();
    void startupSwitches();
    void contextContents();
    void contextKeepsTheLast256Breadcrumbs();
    void usersFileIsOnlyRead_data();
    void usersFileIsOnlyRead();
    void usersFifoDoesNotBlockTheCapture();
    void screensOfGuiApplication();

private:
    // Builds paths under crashes/runtime inside the temporary directory, the same crash root init
    // exports as QL_CRASH_ROOT, so the readers under test find the files written here.
    QString runtimeFile(const char *name) const
    {
        return m_dir->filePath(QStringLiteral("crashes/runtime/")) + QString::fromUtf8(name);
    }
    // Same path init exports as the app-data root, where the user store looks for users.json.
    QString appDataPath() const { return m_dir->filePath(QStringLiteral("appdata")); }
    // Writes the array as indented JSON into users.json, the file the session restore reads its
    // users from.
    void writeUsers(const QJsonArray &users) const
    {
        QVERIFY(test::writeFile(appDataPath() + QStringLiteral("/users.json"),
                                QJsonDocument(users).toJson()));
    }

    // Optional so init can emplace a new directory per test; emplacing destroys the previous
    // QTemporaryDir, which by default deletes its whole tree.
    std::optional<QTemporaryDir> m_dir;
};

// Set once before any slot runs; startupTimes relies on it, e.g. a stored local 16:05:09 minus the
// three-hour offset becomes 13:05:09.000Z.
void RuntimeContextTest::initTestCase()
{
    // Three hours east of UTC, no daylight saving: local times convert alike everywhere.
    qputenv("TZ", "QLT-3");
}

void RuntimeContextTest::init()
{
    // isValid is false when the directory could not be created, which would make every path below
    // meaningless.
    QVERIFY(m_dir.emplace().isValid());
    // The context later reports these roots back under "paths", which contextContents compares
    // against the same temporary directory.
    qputenv("QUORLANE_APP_DATA_ROOT", QFile::encodeName(appDataPath()));
    qputenv("QUORLANE_SHARED_DATA_ROOT", QFile::encodeName(m_dir->filePath(QStringLiteral("shared"))));
    qputenv("QL_CRASH_ROOT", QFile::encodeName(m_dir->filePath(QStringLiteral("crashes"))));
    // Cleared so a value from the outer environment cannot reach the code under test.
    qunsetenv("QL_CRASH_ISSUES_URL");
    for (const char *name : kSwitches)
        qunsetenv(name);
    // Empties the default settings store, removing any session login and per-user keys left by the
    // previous test.
    QSettings().clear();
}

// No explicit restoreSession here: the capture's first use of UserAccess triggers it. bob is
// stored as the session login but is inactive, so every login and user field comes back empty and
// the settings key is gone.
void RuntimeContextTest::firstCaptureRestoresSessionBeforeReadingLogin()
{
    writeUsers({userRecord("bob", "Bob", "user", true)});
    QSettings().setValue(kSessionKey, QStringLiteral("bob"));

    const BundleContext context = captureBundleContext(PendingCrashReport());

    // The restore finds bob inactive and clears the session before it is read.
    QCOMPARE(context.runtimeContext.value(QLatin1StringView("lastSessionLogin")).toString(), QString());
    // With no last login the "lastSessionUser" member is left out entirely rather than written as
    // an empty object.
    QVERIFY(!context.runtimeContext.contains(QLatin1StringView("lastSessionUser")));
    QCOMPARE(context.runtimeContext.value(QLatin1StringView("currentUser")).toObject(), QJsonObject());
    QCOMPARE(context.currentLogin, QString());
    QCOMPARE(context.lastLogin, QString());
    QVERIFY(!QSettings().contains(kSessionKey));
}

// storedLogin is null when no session is stored; safeMode sets QL_SAFE_MODE; an empty lastUser
// means the "lastSessionUser" member must be absent.
void RuntimeContextTest::sessionUsers_data()
{
    QTest::addColumn<QString>("storedLogin");
    QTest::addColumn<bool>("safeMode");
    QTest::addColumn<QJsonObject>("currentUser");
    QTest::addColumn<QString>("lastLogin");
    QTest::addColumn<QJsonObject>("lastUser");

    const QJsonObject alice = summaryOf("alice", "Alice", "admin", false);
    const QJsonObject carol = summaryOf("carol", "Carol", "dev", true);
    QTest::newRow("active user") << QStringLiteral("alice") << false << alice
                                 << QStringLiteral("alice") << alice;
    // The stored text is trimmed and matched to alice without regard to case. lastSessionLogin
    // keeps the trimmed spelling "Alice", while currentUser is alice's own record.
    QTest::newRow("login in other case, padded") << QStringLiteral("  Alice ") << false << alice
                                                 << QStringLiteral("Alice") << alice;
    // Unlike firstCaptureRestoresSessionBeforeReadingLogin, safe mode keeps an inactive user's
    // login. There is still no current user, but lastSessionUser carries carol's summary with
    // status "inactive".
    QTest::newRow("inactive user kept by safe mode")
        << QStringLiteral("carol") << true << QJsonObject() << QStringLiteral("carol") << carol;
    // An unknown login is kept under safe mode too, but no record matches, so lastSessionUser is
    // absent.
    QTest::newRow("unknown login kept by safe mode")
        << QStringLiteral("ghost") << true << QJsonObject() << QStringLiteral("ghost") << QJsonObject();
    QTest::newRow("no session") << QString() << false << QJsonObject() << QString() << QJsonObject();
}

void RuntimeContextTest::sessionUsers()
{
    QFETCH(QString, storedLogin);
    QFETCH(bool, safeMode);
    QFETCH(QJsonObject, currentUser);
    QFETCH(QString, lastLogin);
    QFETCH(QJsonObject, lastUser);

    writeUsers({userRecord("alice", "Alice", "admin", false), userRecord("carol", "Carol", "dev", true)});
    // isNull rather than isEmpty, so only the "no session" row skips writing the key.
    if (!storedLogin.isNull())
        QSettings().setValue(kSessionKey, storedLogin);
    if (safeMode)
        qputenv("QL_SAFE_MODE", "1");
    // What the first use does at start-up, with this row's store and switches.
    UserAccess::instance().restoreSession();

    const BundleContext context = captureBundleContext(PendingCrashReport());
    const QJsonObject &runtime = context.runtimeContext;
    QCOMPARE(runtime.value(QLatin1StringView("currentUser")).toObject(), currentUser);
    QCOMPARE(runtime.value(QLatin1StringView("lastSessionLogin")).toString(), lastLogin);
    // Presence of the member is tied to a non-empty expected summary, so an empty object written
    // in its place would fail here.
    QCOMPARE(runtime.contains(QLatin1StringView("lastSessionUser")), !lastUser.isEmpty());
    QCOMPARE(runtime.value(QLatin1StringView("lastSessionUser")).toObject(), lastUser);
    // currentLogin comes from the matched user's loginName. For the padded row it is "alice",
    // while lastLogin keeps "Alice".
    QCOMPARE(context.currentLogin, currentUser.value(QLatin1StringView("loginName")).toString());
    QCOMPARE(context.lastLogin, lastLogin);
}

void RuntimeContextTest::userSummaryOfNoUser()
{
    // No user gives an empty object, the same value reported as currentUser when nobody is logged
    // in.
    QCOMPARE(userSummary(std::nullopt), QJsonObject());
}

void RuntimeContextTest::startupStateDefaults_data()
{
    // A null content means no file is written; asFolder puts a directory at the file's path so it
    // cannot be read as a file.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("asFolder");
    QTest::newRow("missing") << QByteArray() << false;
    // Non-null but empty, so a zero-byte file is written, which is distinct from the missing row.
    QTest::newRow("empty") << QByteArray("") << false;
    // Truncated JSON with no closing brace.
    QTest::newRow("garbage") << QByteArray("{\"launchId\": \"x\"") << false;
    // Valid JSON, but the top level is an array, not the object the reader needs.
    QTest::newRow("array") << QByteArray("[{\"launchId\": \"x\"}]") << false;
    QTest::newRow("unreadable folder") << QByteArray() << true;
}

void RuntimeContextTest::startupStateDefaults()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, asFolder);
    const QString path = runtimeFile("startup_state.json");
    if (asFolder)
        QVERIFY(QDir().mkpath(path));
    else if (!content.isNull())
        QVERIFY(test::writeFile(path, content));

    const StartupState state = readStartupState();
    QVERIFY(state.launchId.isEmpty());
    QVERIFY(!state.launchStartedAtUtc.isValid());
    QVERIFY(state.launchArgs.isEmpty());
    // Both the direct conversion and the "crashLoop" member of the built context must fall back to
    // the same defaults.
    QCOMPARE(startupStateToJson(state), kDefaultCrashLoop);
    QCOMPARE(buildRuntimeContext(PendingCrashReport()).value(QLatin1StringView("crashLoop")).toObject(),
             kDefaultCrashLoop);
}

void RuntimeContextTest::startupStateMembers_data()
{
    QTest::addColumn<QJsonObject>("file");
    QTest::addColumn<QJsonObject>("expected");
    // launchId is trimmed of spaces and newline. Times are normalized to UTC with three-digit
    // milliseconds (".5" becomes ".500", no fraction becomes ".000"), and the unknown "extra"
    // member is dropped.
    QTest::newRow("all members") << jsonObject(R"({
        "launchId": "  L-42 \n", "launchStartedAtUtc": "2025-01-31T13:05:09Z",
        "mainWindowVisibleAtUtc": "2025-01-31T13:05:10.5Z", "stableAtUtc": "2025-01-31T13:06:00Z",
        "mainWindowVisible": true, "stableReached": true, "gracefulExit": true,
        "previousLaunchUnexpected": true, "consecutiveEarlyCrashCount": 3,
        "crashLoopDetected": true, "launchArgs": ["--mission", "m1"], "extra": 1})")
                                 << jsonObject(R"({
        "launchId": "L-42", "launchStartedAtUtc": "2025-01-31T13:05:09.000Z",
        "mainWindowVisibleAtUtc": "2025-01-31T13:05:10.500Z", "stableAtUtc": "2025-01-31T13:06:00.000Z",
        "mainWindowVisible": true, "stableReached": true, "gracefulExit": true,
        "previousLaunchUnexpected": true, "consecutiveEarlyCrashCount": 3,
        "crashLoopDetected": true, "launchArgs": ["--mission", "m1"]})");

    // Every wrong-typed member falls back to its default: a numeric time, a "true" string and 1
    // are not accepted. In launchArgs, each non-string entry keeps its place as an empty string,
    // so ["a", 3, null, {...}, "b"] becomes ["a", "", "", "", "b"].
    QJsonObject mistypedExpected = kDefaultCrashLoop;
    mistypedExpected.insert(QStringLiteral("launchArgs"), jsonArray(R"(["a", "", "", "", "b"])"));
    QTest::newRow("mistyped members") << jsonObject(R"({
        "launchId": 7, "launchStartedAtUtc": 1738328709, "mainWindowVisibleAtUtc": true,
        "stableAtUtc": null, "mainWindowVisible": "true", "stableReached": 1,
        "gracefulExit": "yes", "previousLaunchUnexpected": [true],
        "consecutiveEarlyCrashCount": "3", "crashLoopDetected": {},
        "launchArgs": ["a", 3, null, {"x": 1}, "b"]})") << mistypedExpected;
    // 2.5 is not an integer, so the count stays 0; launchArgs given as a string instead of an
    // array yields no arguments.
    QTest::newRow("count not a 32-bit integer")
        << jsonObject(R"({"consecutiveEarlyCrashCount": 2.5, "launchArgs": "--safe"})")
        << kDefaultCrashLoop;
    // The value needs more than 32 bits, so it is rejected and the count stays 0 rather than being
    // truncated.
    QTest::newRow("count beyond 32 bits")
        << jsonObject(R"({"consecutiveEarlyCrashCount": 4294967296})") << kDefaultCrashLoop;
}

void RuntimeContextTest::startupStateMembers()
{
    QFETCH(QJsonObject, file);
    QFETCH(QJsonObject, expected);
    QVERIFY(test::writeJsonFile(runtimeFile("startup_state.json"), file));

    QCOMPARE(startupStateToJson(readStartupState()), expected);
    QCOMPARE(buildRuntimeContext(PendingCrashReport()).value(QLatin1StringView("crashLoop")).toObject(),
             expected);
}

// The stored text goes into all three time members; written is the expected UTC text, or empty
// when the text is not a usable time.
void RuntimeContextTest::startupTimes_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("written");
    const QString moment = QStringLiteral("2025-01-31T13:05:09.000Z");
    // The offset is subtracted: 14:05:09 at +01:00 is 13:05:09 UTC, and in the next row 08:05:09
    // at -05:00 adds five hours to reach the same moment.
    QTest::newRow("offset") << QStringLiteral("2025-01-31T14:05:09+01:00") << moment;
    QTest::newRow("negative offset") << QStringLiteral("2025-01-31T08:05:09-05:00") << moment;
    QTest::newRow("utc") << QStringLiteral("2025-01-31T13:05:09Z") << moment;
    // A time with no offset is read as local time, and the TZ set in initTestCase makes that three
    // hours ahead of UTC.
    QTest::newRow("local time, three hours east") << QStringLiteral("2025-01-31T16:05:09") << moment;
    QTest::newRow("milliseconds kept") << QStringLiteral("2025-01-31T14:05:09.250+01:00")
                                       << QStringLiteral("2025-01-31T13:05:09.250Z");
    // 01:30 at +02:00 minus two hours crosses midnight, so day, month and year all roll back to
    // 23:30 on the previous day.
    QTest::newRow("day changes") << QStringLiteral("2025-01-01T01:30:00+02:00")
                                 << QStringLiteral("2024-12-31T23:30:00.000Z");
    // Unparseable text gives an invalid time, which is written back as an empty string.
    QTest::newRow("not a date") << QStringLiteral("yesterday") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void RuntimeContextTest::startupTimes()
{
    QFETCH(QString, stored);
    QFETCH(QString, written);
    const QJsonObject file{{QStringLiteral("launchStartedAtUtc"), stored},
                           {QStringLiteral("mainWindowVisibleAtUtc"), stored},
                           {QStringLiteral("stableAtUtc"), stored}};
    QVERIFY(test::writeJsonFile(runtimeFile("startup_state.json"), file));

    const StartupState state = readStartupState();
    // A valid time must also be converted to UTC spec, not merely carry an equal instant.
    QCOMPARE(state.launchStartedAtUtc.isValid(), !written.isEmpty());
    if (state.launchStartedAtUtc.isValid())
        QCOMPARE(state.launchStartedAtUtc.timeSpec(), Qt::UTC);
    const QJsonObject json = startupStateToJson(state);
    for (const char *key : {"launchStartedAtUtc", "mainWindowVisibleAtUtc", "stableAtUtc"})
        QCOMPARE(json.value(QLatin1StringView(key)).toString(), written);
}

void RuntimeContextTest::breadcrumbLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QJsonArray>("expected");

    // 300 lines with seq 0 to 299; last256 holds seq 44 to 299, since 300 - 256 = 44.
    QByteArray many;
    QJsonArray last256;
    for (int i = 0; i < 300; ++i) {
        const QJsonObject crumb{{QStringLiteral("seq"), i},
                                {QStringLiteral("category"), QStringLiteral("ui")},
                                {QStringLiteral("at"), QStringLiteral("2025-01-31T13:05:09.000Z")}};
        many += jsonLine(crumb);
        if (i >= 300 - 256)
            last256.append(crumb);
    }
    QTest::newRow("300 lines keep the last 256") << many << 256 << last256;

    QByteArray mixed;
    QJsonArray ten;
    // None of these lines is a JSON object: blanks, whitespace, non-JSON, an array, a number, a
    // string, a truncated object, null and a lone CR. None of them may count toward the limit.
    const QByteArray noise[] = {"", "   \t", "not json at all", "[1, 2]", "42", "\"text\"",
                                "{\"category\": \"ui\", \"act", "null", "\r"};
    for (int i = 0; i < 10; ++i) {
        const QJsonObject crumb{{QStringLiteral("seq"), i},
                                {QStringLiteral("details"), QJsonObject{{QStringLiteral("n"), i}}}};
        // Each real crumb is padded with spaces and ends in CRLF, so the reader has to strip
        // surrounding whitespace, including the \r, before parsing.
        mixed += "  " + QJsonDocument(crumb).toJson(QJsonDocument::Compact) + " \r\n";
        // i % 9 cycles through the noise lines; with ten crumbs the empty line follows both seq 0
        // and seq 9.
        mixed += noise[i % std::size(noise)] + '\n';
        ten.append(crumb);
    }
    QTest::newRow("blank and garbage lines do not count") << mixed << 256 << ten;
    // A limit of 0 or below is treated as 1, so only the last crumb is returned.
    QTest::newRow("limit below one reads one") << mixed << 0 << QJsonArray{ten.last()};
    QTest::newRow("negative limit reads one") << mixed << -3 << QJsonArray{ten.last()};
    QTest::newRow("limit above the count") << mixed << 11 << ten;
    // The newest three are kept and returned in file order: seq 7, 8, 9.
    QTest::newRow("limit inside the count") << mixed << 3
                                            << QJsonArray{ten.at(7), ten.at(8), ten.at(9)};

    const QJsonObject huge{{QStringLiteral("blob"), QString(200000, QLatin1Char('x'))}};
    // A 200000-character line followed by a last line with no trailing newline; both entries must
    // be read.
    QTest::newRow("no line length limit") << QByteArray(jsonLine(huge) + "{\"seq\": 1}") << 256
                                          << QJsonArray{huge, QJsonObject{{QStringLiteral("seq"), 1}}};
    QTest::newRow("no file") << QByteArray() << 256 << QJsonArray();
}

void RuntimeContextTest::breadcrumbLines()
{
    QFETCH(QByteArray, content);
    QFETCH(int, limit);
    QFETCH(QJsonArray, expected);
    // Null content means no breadcrumbs file exists.
    if (!content.isNull())
        QVERIFY(test::writeFile(runtimeFile("breadcrumbs.jsonl"), content));

    QCOMPARE(readBreadcrumbs(limit), expected);
}

void RuntimeContextTest::breadcrumbSummary_data()
{
    QTest::addColumn<QJsonArray>("breadcrumbs");
    QTest::addColumn<QJsonObject>("expected");

    // The later page-changed overwrites lastPage, while the auth action is tracked on its own key
    // and survives.
    QTest::newRow("later page wins, auth kept") << jsonArray(R"([
        {"category": "ui", "action": "page-changed", "details": {"page": "A"}},
        {"category": "auth", "action": "login-ok"},
        {"category": "ui", "action": "page-changed", "details": {"page": "B"}}])")
                                                << jsonObject(R"({"lastPage": "B", "lastAuthAction": "login-ok"})");
    // Category and action must match exactly in lower case; every entry here differs in case, so
    // nothing is recorded.
    QTest::newRow("category and action compared with case") << jsonArray(R"([
        {"category": "UI", "action": "page-changed", "details": {"page": "A"}},
        {"category": "ui", "action": "Page-Changed", "details": {"page": "B"}},
        {"category": "Mission", "action": "start"},
        {"category": "AUTH", "action": "logout"},
        {"category": "Device", "action": "selected-interfaces", "details": {"types": ["usb"]}}])")
                                                            << QJsonObject();
    // A page-changed without details.page removes lastPage, and a selected-interfaces without
    // details.types removes selectedInterfaces, leaving an empty summary.
    QTest::newRow("page or types without value removes it") << jsonArray(R"([
        {"category": "ui", "action": "page-changed", "details": {"page": "A"}},
        {"category": "device", "action": "selected-interfaces", "details": {"types": ["usb"]}},
        {"category": "ui", "action": "page-changed", "details": {"pages": "B"}},
        {"category": "device", "action": "selected-interfaces", "details": {}}])")
                                                            << QJsonObject();
    // Trace: lastPage becomes A, then is removed; interfaces are set, then removed by the entry
    // with no details; finally lastPage becomes the object {"id": 3}, copied as-is whatever its
    // type.
    QTest::newRow("a later one sets it again") << jsonArray(R"([
        {"category": "ui", "action": "page-changed", "details": {"page": "A"}},
        {"category": "ui", "action": "page-changed", "details": {}},
        {"category": "device", "action": "selected-interfaces", "details": {"types": ["usb", "serial"]}},
        {"category": "device", "action": "selected-interfaces"},
        {"category": "ui", "action": "page-changed", "details": {"page": {"id": 3}}}])")
                                                                              << jsonObject(R"({"lastPage": {"id": 3}})");
    // An explicit null types value is a present value, so it replaces the list instead of removing
    // the key.
    QTest::newRow("interfaces of any type") << jsonArray(R"([
        {"category": "device", "action": "selected-interfaces", "details": {"types": ["usb"]}},
        {"category": "device", "action": "selected-interfaces", "details": {"types": null}}])")
                                            << jsonObject(R"({"selectedInterfaces": null})");
    // A mission or auth entry without a string action still sets its key, to the empty string.
    QTest::newRow("mission and auth without action") << jsonArray(R"([
        {"category": "mission", "action": "start"},
        {"category": "mission"},
        {"category": "auth", "action": 5}])")
                                                     << jsonObject(R"({"lastMissionAction": "", "lastAuthAction": ""})");
    // Non-object entries are skipped. String details hold no page, so lastPage is never set. Array
    // details do not stop the mission action "abort" from being recorded.
    QTest::newRow("malformed entries") << jsonArray(R"([
        "ui", 3, null,
        {"category": "ui", "action": "page-changed", "details": "page"},
        {"category": "mission", "action": "abort", "details": [1]}])")
                                       << jsonObject(R"({"lastMissionAction": "abort"})");
    QTest::newRow("none") << QJsonArray() << QJsonObject();
}

void RuntimeContextTest::breadcrumbSummary()
{
    QFETCH(QJsonArray, breadcrumbs);
    QFETCH(QJsonObject, expected);
    QCOMPARE(summarizeBreadcrumbs(breadcrumbs), expected);
}

void RuntimeContextTest::startupSwitches_data()
{
    QTest::addColumn<QStringList>("environment");
    // forceBootstrapFlow, forceGuestFlow, safeMode, disableSessionRestore, disableOptionalPlugins
    QTest::addColumn<QList<bool>>("flags");
    QTest::addColumn<QString>("reason");

    QTest::newRow("none") << QStringList() << QList<bool>{false, false, false, false, false} << QString();
    // "yes" turns safe mode on, and safe mode forces both disable flags true although they are set
    // to "0" and "off". The reason is trimmed of spaces and tab, and the two force flags stay
    // false.
    QTest::newRow("safe mode overrides the others")
        << QStringList{QStringLiteral("QL_SAFE_MODE=yes"), QStringLiteral("QL_DISABLE_SESSION_RESTORE=0"),
                       QStringLiteral("QL_DISABLE_OPTIONAL_PLUGINS=off"),
                       QStringLiteral("QL_SAFE_MODE_REASON=  crash loop \t")}
        << QList<bool>{false, false, true, true, true} << QStringLiteral("crash loop");
    // Forcing the bootstrap flow also implies the guest flow and disables session restore.
    QTest::newRow("bootstrap alone") << QStringList{QStringLiteral("QL_FORCE_BOOTSTRAP_FLOW=1")}
                                     << QList<bool>{true, true, false, true, false} << QString();
    // Accepted spellings seen across these rows: 1, yes, TRUE and " On " (trimmed, any case).
    QTest::newRow("guest alone") << QStringList{QStringLiteral("QL_FORCE_GUEST_FLOW=TRUE")}
                                 << QList<bool>{false, true, false, false, false} << QString();
    QTest::newRow("session restore alone") << QStringList{QStringLiteral("QL_DISABLE_SESSION_RESTORE= On ")}
                                           << QList<bool>{false, false, false, true, false} << QString();
    QTest::newRow("optional plug-ins alone") << QStringList{QStringLiteral("QL_DISABLE_OPTIONAL_PLUGINS=1")}
                                             << QList<bool>{false, false, false, false, true} << QString();
    // "2" and "enabled" are not accepted as on, and a reason of only spaces becomes empty.
    QTest::newRow("values that are not switches")
        << QStringList{QStringLiteral("QL_SAFE_MODE=2"), QStringLiteral("QL_FORCE_BOOTSTRAP_FLOW=enabled"),
                       QStringLiteral("QL_SAFE_MODE_REASON=   ")}
        << QList<bool>{false, false, false, false, false} << QString();
}

void RuntimeContextTest::startupSwitches()
{
    QFETCH(QStringList, environment);
    QFETCH(QList<bool>, flags);
    QFETCH(QString, reason);
    for (const QString &entry : environment) {
        // Splits at the first '=', so the value keeps any spaces or later '=' characters as
        // written.
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        qputenv(entry.left(equals).toLatin1().constData(), entry.mid(equals + 1).toUtf8());
    }

    // The "startup" object carries all five flags plus the reason; "safeMode" repeats the
    // safe-mode subset with the flag named "active".
    const QJsonObject expectedStartup{{QStringLiteral("forceBootstrapFlow"), flags.at(0)},
                                      {QStringLiteral("forceGuestFlow"), flags.at(1)},
                                      {QStringLiteral("safeMode"), flags.at(2)},
                                      {QStringLiteral("safeModeReason"), reason},
                                      {QStringLiteral("disableSessionRestore"), flags.at(3)},
                                      {QStringLiteral("disableOptionalPlugins"), flags.at(4)}};
    const QJsonObject expectedSafeMode{{QStringLiteral("active"), flags.at(2)},
                                       {QStringLiteral("reason"), reason},
                                       {QStringLiteral("disableSessionRestore"), flags.at(3)},
                                       {QStringLiteral("disableOptionalPlugins"), flags.at(4)}};
    QCOMPARE(safeModeState(), expectedSafeMode);
    const QJsonObject context = buildRuntimeContext(PendingCrashReport());
    QCOMPARE(context.value(QLatin1StringView("startup")).toObject(), expectedStartup);
    QCOMPARE(context.value(QLatin1StringView("safeMode")).toObject(), expectedSafeMode);
}

void RuntimeContextTest::contextContents()
{
    // Two breadcrumbs and a startup state with only launchId and crashLoopDetected set are written
    // before building the context.
    const QJsonArray crumbs = jsonArray(R"([
        {"category": "mission", "action": "start", "details": {"id": "m1"}},
        {"category": "ui", "action": "page-changed", "details": {"page": "Carte"}}])");
    QByteArray lines;
    for (const QJsonValue &crumb : crumbs)
        lines += jsonLine(crumb.toObject());
    QVERIFY(test::writeFile(runtimeFile("breadcrumbs.jsonl"), lines));
    QVERIFY(test::writeJsonFile(runtimeFile("startup_state.json"),
                                jsonObject(R"({"launchId": "L-1", "crashLoopDetected": true})")));
    PendingCrashReport report;
    report.crashId = QStringLiteral("c1");
    // Arbitrary nested metadata, which must come back unchanged as "crashRawMetadata".
    report.metadata = jsonObject(R"({"appVersion": "9.9.9", "topFrames": ["a!b"], "nested": {"k": [1, 2]}})");

    const QJsonObject context = buildRuntimeContext(report);

    QCOMPARE(context.value(QLatin1StringView("applicationName")).toString(), QStringLiteral("Quorlane"));
    QCOMPARE(context.value(QLatin1StringView("applicationVersion")).toString(),
             QString::fromUtf8(build::kVersion));
    QCOMPARE(context.value(QLatin1StringView("buildCommitSha")).toString(),
             QString::fromUtf8(build::kSourceRevision));
    QCOMPARE(context.value(QLatin1StringView("buildPipelineId")).toString(),
             QString::fromUtf8(build::kPipelineId));
    QCOMPARE(context.value(QLatin1StringView("buildChannel")).toString(), QString::fromUtf8(build::kChannel));
    QCOMPARE(context.value(QLatin1StringView("buildDateUtc")).toString(),
             QString::fromUtf8(build::kBuildTimeUtc));
    QCOMPARE(context.value(QLatin1StringView("processId")).toInteger(), QCoreApplication::applicationPid());
    QCOMPARE(context.value(QLatin1StringView("qtVersion")).toString(), QString::fromLatin1(qVersion()));
    // Only the type is checked, since these values depend on the host.
    for (const char *key : {"locale", "prettyProductName", "productType", "kernelType", "cpuArchitecture"})
        QVERIFY2(context.value(QLatin1StringView(key)).isString(), key);
    const QJsonArray languages = context.value(QLatin1StringView("uiLanguages")).toArray();
    // Language tags must use '-' rather than '_' between their parts.
    for (const QJsonValue &language : languages)
        QVERIFY(!language.toString().contains(QLatin1Char('_')));

    const QJsonObject paths = context.value(QLatin1StringView("paths")).toObject();
    QCOMPARE(paths.value(QLatin1StringView("crashRoot")).toString(), m_dir->filePath(QStringLiteral("crashes")));
    QCOMPARE(paths.value(QLatin1StringView("appDataRoot")).toString(), appDataPath());
    // The shared data root reported is the exported root plus an organization and application
    // subpath, not the exported root itself.
    const QString shared = m_dir->filePath(QStringLiteral("shared/Tolvark/Quorlane"));
    QCOMPARE(paths.value(QLatin1StringView("sharedDataRoot")).toString(), shared);
    // Building the context creates both data directories.
    QVERIFY(QFileInfo(appDataPath()).isDir());
    QVERIFY(QFileInfo(shared).isDir());
    const QString documents =
        QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QCOMPARE(paths.value(QLatin1StringView("exportRoot")).toString(),
             documents + QStringLiteral("/QuorlaneCrashReports"));
    QCOMPARE(defaultExportRoot(), documents + QStringLiteral("/QuorlaneCrashReports"));
    // The export root is reported but building the context does not create it.
    QVERIFY(!QFileInfo::exists(defaultExportRoot()));

    // Only the two members present in the file differ from the defaults.
    QJsonObject crashLoop = kDefaultCrashLoop;
    crashLoop.insert(QStringLiteral("launchId"), QStringLiteral("L-1"));
    crashLoop.insert(QStringLiteral("crashLoopDetected"), true);
    QCOMPARE(context.value(QLatin1StringView("crashLoop")).toObject(), crashLoop);

    QCOMPARE(context.value(QLatin1StringView("launchArgsCurrentProcess")).toArray(),
             QJsonArray::fromStringList(QCoreApplication::arguments()));
    QCOMPARE(context.value(QLatin1StringView("libraryPaths")).toArray(),
             QJsonArray::fromStringList(QCoreApplication::libraryPaths()));

    // No session was stored in this test, so there is no current user, the last login is empty and
    // lastSessionUser is absent.
    QCOMPARE(context.value(QLatin1StringView("currentUser")).toObject(), QJsonObject());
    QCOMPARE(context.value(QLatin1StringView("lastSessionLogin")).toString(), QString());
    QVERIFY(!context.contains(QLatin1StringView("lastSessionUser")));

    QCOMPARE(context.value(QLatin1StringView("breadcrumbs")).toArray(), crumbs);
    QCOMPARE(context.value(QLatin1StringView("breadcrumbSummary")).toObject(),
             jsonObject(R"({"lastMissionAction": "start", "lastPage": "Carte"})"));
    QCOMPARE(context.value(QLatin1StringView("crashRawMetadata")).toObject(), report.metadata);
}

// buildRuntimeContext passes a limit of 256: of 300 lines numbered 0 to 299, n 44 through 299
// remain.
void RuntimeContextTest::contextKeepsTheLast256Breadcrumbs()
{
    QByteArray lines;
    for (int n = 0; n < 300; ++n)
        lines += jsonLine({{QStringLiteral("category"), QStringLiteral("ui")},
                           {QStringLiteral("n"), n}});
    QVERIFY(test::writeFile(runtimeFile("breadcrumbs.jsonl"), lines));

    const QJsonArray kept =
        buildRuntimeContext(PendingCrashReport()).value(QLatin1StringView("breadcrumbs")).toArray();
    QCOMPARE(kept.size(), 256);
    QCOMPARE(kept.first().toObject().value(QLatin1StringView("n")).toInt(), 44);
    QCOMPARE(kept.last().toObject().value(QLatin1StringView("n")).toInt(), 299);
}

void RuntimeContextTest::usersFileIsOnlyRead_data()
{
    QTest::addColumn<QByteArray>("users");
    // Each of these would be repaired by a load that writes back.
    QTest::newRow("duplicate login before a genuine bob2") << QByteArray(R"([
        {"schemaVersion": 2, "loginName": "bob", "avatarPath": ":/a.png", "createdAt": "2024-01-01T00:00:00.000Z", "updatedAt": "2024-01-01T00:00:00.000Z"},
        {"schemaVersion": 2, "loginName": "BOB", "avatarPath": ":/a.png", "createdAt": "2024-01-01T00:00:00.000Z", "updatedAt": "2024-01-01T00:00:00.000Z"},
        {"schemaVersion": 2, "loginName": "bob2", "avatarPath": ":/a.png", "createdAt": "2024-01-01T00:00:00.000Z", "updatedAt": "2024-01-01T00:00:00.000Z"}
    ])");
    // Schema 1 and a missing avatar need upgrading. The badge exceeds the 64-bit integer range, so
    // JSON parsing holds it as a double and writing it back would change its text.
    QTest::newRow("big number, old schema, no avatar") << QByteArray(R"([
        {"schemaVersion": 1, "loginName": "bob", "badge": 12345678901234567890}
    ])");
}

// The application's users file is read, never written: repairs stay in memory,
// the file keeps every byte and no folder is added beside it.
void RuntimeContextTest::usersFileIsOnlyRead()
{
    QFETCH(QByteArray, users);
    const QString usersFile = appDataPath() + QStringLiteral("/users.json");
    QVERIFY(test::writeFile(usersFile, users));
    // A sibling backup file whose bytes and presence must also survive, so the file-list
    // comparison below catches any backup rotation.
    QVERIFY(test::writeFile(appDataPath() + QStringLiteral("/users.json.backup"), "kept"));
    QSettings().setValue(kSessionKey, QStringLiteral("bob"));
    // A per-user key that must outlive the restore; comparing allKeys catches any key added or
    // removed.
    QSettings().setValue(QStringLiteral("maps/last/bob/zoom"), 12);
    QSettings().sync();
    const QStringList before = test::filesUnder(appDataPath());
    const QStringList keysBefore = QSettings().allKeys();

    // bob is found, so the session login is kept and lastSessionUser is present, while everything
    // on disk and in settings must stay as before.
    UserAccess::instance().restoreSession();
    const BundleContext context = captureBundleContext(PendingCrashReport());

    QCOMPARE(context.runtimeContext.value(QLatin1StringView("lastSessionLogin")).toString(),
             QStringLiteral("bob"));
    QVERIFY(context.runtimeContext.contains(QLatin1StringView("lastSessionUser")));
    QCOMPARE(test::readFile(usersFile), users);
    QCOMPARE(test::filesUnder(appDataPath()), before);
    QCOMPARE(QSettings().allKeys(), keysBefore);
}

// A FIFO in place of the users file would hold an open for good; the capture
// runs in a child process that is killed if it hangs.
void RuntimeContextTest::usersFifoDoesNotBlockTheCapture()
{
    // The app-data root is only exported by init, not created, so it must exist before the FIFO
    // can be made inside it.
    QVERIFY(QDir().mkpath(appDataPath()));
    if (!test::makeFifo(appDataPath() + QStringLiteral("/users.json")))
        QSKIP("no FIFO on this system");
    QSettings().setValue(kSessionKey, QStringLiteral("bob"));
    QSettings().sync();

    // The lambda's returned bytes become run.output; the child process keeps a blocking open from
    // stalling this test process.
    const test::ChildRun run = test::runInChild(
            [] {
                UserAccess::instance().restoreSession();
                const BundleContext context = captureBundleContext(PendingCrashReport());
                return context.runtimeContext.value(QLatin1StringView("lastSessionLogin"))
                        .toString()
                        .toUtf8();
            },
            20000);
    if (!run.supported)
        QSKIP("no child process can be forked here");
    // finished is false when the child had to be killed or failed, and run.how explains why in the
    // failure message.
    QVERIFY2(run.finished, qPrintable(run.how));
    // No user could be read: the restore cleared the session.
    QCOMPARE(run.output, QByteArray());
}

void RuntimeContextTest::screensOfGuiApplication()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The test needs at least one screen to compare against.
    QVERIFY(!screens.isEmpty());

    const QJsonObject context = buildRuntimeContext(PendingCrashReport());
    QVERIFY(context.contains(QLatin1StringView("screens")));
    const QJsonArray listed = context.value(QLatin1StringView("screens")).toArray();
    // One entry per QScreen, in the same order as QGuiApplication::screens.
    QCOMPARE(listed.size(), screens.size());
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QJsonObject screen = listed.at(i).toObject();
        QCOMPARE(screen.value(QLatin1StringView("name")).toString(), screens.at(i)->name());
        // The -1 default makes a missing member fail the comparison instead of reading as 0.
        QCOMPARE(screen.value(QLatin1StringView("width")).toInt(-1), screens.at(i)->geometry().width());
        QCOMPARE(screen.value(QLatin1StringView("height")).toInt(-1), screens.at(i)->geometry().height());
        QVERIFY(screen.value(QLatin1StringView("width")).toInt() > 0);
        QCOMPARE(screen.value(QLatin1StringView("devicePixelRatio")).toDouble(),
                 screens.at(i)->devicePixelRatio());
    }
}

// The generated moc file is included after it because the Q_OBJECT class is declared in this
// source file.
QL_TEST_MAIN(RuntimeContextTest)
#include "tst_runtime_context.moc"
