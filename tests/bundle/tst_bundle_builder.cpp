/*
 * Tests for buildSupportBundle and buildSupportBundleInto, run against a crash folder, runtime
 * files, data roots, logs and settings that init lays out under a fresh temporary folder before
 * every test function and data row. Each test builds a bundle in-process through build, or in a
 * child process through runBundleTool, and then checks three things: the files on disk under the
 * bundle folder, the returned PendingCrashReport, and the error text. State shared between tests
 * is m_root, the QSettings store and the platform log folder, which sits outside m_root and so
 * needs its own removal in cleanup. Each data-driven test pairs a _data method, which fills named
 * columns, with a test method that reads them back through QFETCH.
 */
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "shared/appdata/data_roots.h"
#include "shared/logging/log_manager.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/bundle/bundle_tool_run.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

using namespace ql;
using ql::test::CancelWhenExists;
using ql::test::CancelWhenPipeOpened;
using ql::test::filesUnder;
using ql::test::readFile;
using ql::test::readJsonFile;
using ql::test::writeFile;
using ql::test::writeJsonFile;

namespace {

// Crash id that every crash path is built from. The data rows below write '@' where this id goes
// and substitute it when the rows are registered.
const QString kId = QStringLiteral("20250131_140509_a1");
// Binary dump content with an embedded zero byte, non-UTF-8 bytes and a key=value pair. It is used
// to prove that binary files travel byte for byte and are never redacted. The explicit length
// keeps the bytes after the embedded zero, which the char-pointer constructor alone would drop.
const QByteArray kDump("MDMP\x00\x01token=dump\xff\xfe", 18);
// Binary image content built the same way as kDump, with the length given for the same reason. It
// backs the avatar file in the data root, which must be copied unchanged.
const QByteArray kPng("\x89PNG\r\n\x00password=png\xff", 21);

// Turns a raw string literal into bytes so that writeFile receives exactly the text written, with
// no encoding step in between.
QByteArray json(const char *text)
{
    return QByteArray(text);
}

// Builds one user record with the fields of a users.json entry. salt and passwordHash are the
// fields the tests expect to find as "[redacted]" in every snapshot. The same record is reused for
// the legacy session text stored in the settings.
QJsonObject userRecord(const char *login, const char *first, const char *salt, const char *hash)
{
    return QJsonObject{{QStringLiteral("schemaVersion"), 2},
                       {QStringLiteral("loginName"), QString::fromLatin1(login)},
                       {QStringLiteral("firstName"), QString::fromLatin1(first)},
                       {QStringLiteral("avatarPath"), QStringLiteral(":/Avatars/a.png")},
                       {QStringLiteral("salt"), QString::fromLatin1(salt)},
                       {QStringLiteral("passwordHash"), QString::fromLatin1(hash)},
                       {QStringLiteral("createdAt"), QStringLiteral("2025-01-02T03:04:05.000Z")},
                       {QStringLiteral("updatedAt"), QStringLiteral("2025-01-02T03:04:05.000Z")}};
}

} // namespace

// Registers the enum with the meta-type system, so that QTest::addColumn<BundleProfile> and QFETCH
// can store it in data rows.
Q_DECLARE_METATYPE(BundleProfile)

// Support bundles built from a realistic crash folder, runtime files, data
// roots, logs and settings, all under one temporary folder.
class BundleBuilderTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and before every data row of it, so each test starts from
    // the same folders and settings.
    void init();
    void cleanup();

    // Supplies, for each profile, the full sorted list of files in the bundle and its top-level
    // entries.
    void layout_data();
    void layout();
    void redaction_data();
    void redaction();
    void rawTextIsRedactedOnlyWhenSent_data();
    void rawTextIsRedactedOnlyWhenSent();
    void settingsSnapshot();
    void usersSnapshot();
    void returnedReportCarriesManifest_data();
    void returnedReportCarriesManifest();

    void userFolders_data();
    void userFolders();
    void logOfTheLogManager();
    void missingSourcesAreNotErrors();
    void bestEffortFailuresAreSkipped();
    void rebuildReplacesEarlierBundle();
    void crashRootInsideAppDataRoot();
    void linkInPlaceOfBundleIsNotFollowed();
    void linksAndSpecialFilesInCrashFolder_data();
    void linksAndSpecialFilesInCrashFolder();
    void linkedFolderInCrashRoot_data();
    void linkedFolderInCrashRoot();
    void runtimeContextInManifestIsRedacted();

    void notFound();
    void oldBundleCannotBeRemoved();
    void removedHolderOfTheBundleIsNotBroughtBack_data();
    void removedHolderOfTheBundleIsNotBroughtBack();
    void mandatoryCopyFails_data();
    void mandatoryCopyFails();
    void manifestCannotBeWritten();

    void cancelledBeforeStart();
    void cancelledDuringLogCopy();
    void cancelledDuringLargeConfigTree();

private:
    // Maps a relative path into the temporary folder. It needs m_root to be set, which init
    // guarantees before any test body runs.
    QString root(const QString &relative) const { return m_root->filePath(relative); }
    // Path inside this test's crash folder, crashes/<kId>/<relative>.
    QString crash(const QString &relative) const
    {
        return root(QStringLiteral("crashes/") + kId + QLatin1Char('/') + relative);
    }
    // With no argument this gives the bundle folder itself, which is what directory listings and
    // link checks need; otherwise it gives a path inside the bundle.
    QString bundle(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? crash(QStringLiteral("bundle"))
                                  : crash(QStringLiteral("bundle/") + relative);
    }
    // The application's current log at the platform app-data location. That location is not under
    // m_root, so cleanup removes its folder separately.
    QString platformLog() const
    {
        return QDir::fromNativeSeparators(platformAppDataLocation())
                + QStringLiteral("/logs/quorlane.log");
    }
    // Runtime context plus current and last logins. The current login " Alice " carries padding
    // and differs in case from the folder "alice"; usersSnapshot expects it trimmed to "Alice",
    // and userFolders expects it to still select the alice folder.
    BundleContext context() const
    {
        return {QJsonObject{{QStringLiteral("capturedBy"), QStringLiteral("test")}},
                QStringLiteral(" Alice "), QStringLiteral("bob")};
    }
    // Builds the bundle of kId with the shared context. The default flag is the empty CancelFlag
    // that every uncancelled build here uses.
    PendingCrashReport build(BundleProfile profile, QString *error = nullptr,
                             const CancelFlag &flag = {}) const
    {
        return buildSupportBundle(kId, context(), profile, flag, error);
    }

    // Kept optional so that init can emplace a new temporary folder and cleanup can reset it,
    // which deletes the folder and everything in it.
    std::optional<QTemporaryDir> m_root;
};

void BundleBuilderTest::init()
{
    // emplace creates the folder; isValid fails the test at once if it could not be created.
    QVERIFY(m_root.emplace().isValid());
    // Points the data roots at the temporary folder, so the crashes, appdata and shared roots that
    // the builder reads are the ones this method writes below.
    test::useDataRootsUnder(m_root->path());

    // The crash folder as the application's crash handler leaves it.
    QVERIFY(writeFile(crash(QStringLiteral("raw/crash.log")), "boot ok\npassword=hunter2\n"));
    // The raw dump, expected to travel unchanged in both profiles.
    QVERIFY(writeFile(crash(QStringLiteral("raw/crash.dmp")), kDump));
    // Raw metadata. Its token appears verbatim in an exported bundle but not in a sent one, and
    // its fingerprint fp-1 is expected in the manifest.
    QVERIFY(writeFile(crash(QStringLiteral("raw/crash.json")),
                      json(R"({"appVersion": "1.1.5", "token": "raw-token",
                               "fingerprint": "fp-1", "exceptionCode": "0xC0000005",
                               "capturedAtUtc": "2025-01-31T14:05:09Z"})")));
    // sessionToken is redacted in every profile, because analysis files are not raw files (see the
    // redaction rows).
    QVERIFY(writeFile(crash(QStringLiteral("analysis/analysis.json")),
                      json(R"({"fingerprint": "fp-1", "sessionToken": "an-secret"})")));
    QVERIFY(writeFile(crash(QStringLiteral("analysis/notes.json")),
                      json(R"({"token": "notes-token", "note": "kept"})")));
    // A binary analysis file. It shows that binary content in the analysis folder is copied byte
    // for byte too.
    QVERIFY(writeFile(crash(QStringLiteral("analysis/stack.bin")), kDump));
    // With only this file in it, a crash folder is enough for the builds of the bare crash below.
    // layout lists no copy of it in the bundle.
    QVERIFY(writeFile(crash(QStringLiteral("state.json")), json(R"({"status": "pending"})")));

    // Runtime files of the crash root.
    QVERIFY(writeFile(
            root(QStringLiteral("crashes/runtime/breadcrumbs.jsonl")),
            json("{\"category\":\"auth\",\"header\":\"Authorization: Bearer abc.DEF\"}\n")));
    // secretKey must come out redacted in snapshots/runtime.
    QVERIFY(writeFile(root(QStringLiteral("crashes/runtime/startup_state.json")),
                      json(R"({"launchId": "L1", "secretKey": "startup-secret"})")));

    // The application's current log and two rotated ones (.9 is beyond the seven kept).
    QVERIFY(writeFile(platformLog(), "password=log-pw\n"));
    // Rotated log .2 is kept in logs/. The .9 written next is absent from layout's expected list,
    // because only rotations up to seven are collected.
    QVERIFY(writeFile(platformLog() + QStringLiteral(".2"), "token: rot-2\n"));
    QVERIFY(writeFile(platformLog() + QStringLiteral(".9"), "token=rot-9\n"));

    // The application data root, the shared root and the per-user folders.
    QJsonArray users{userRecord("bob", "Bob", "s-bob", "h-bob"),
                     userRecord("alice", "Alice", "s-alice", "h-alice")};
    // The users are written with bob first. usersSnapshot expects them listed as alice then bob.
    QVERIFY(writeFile(root(QStringLiteral("appdata/users.json")), QJsonDocument(users).toJson()));
    // INI content with a password key. Its value is expected to be redacted in the config
    // snapshot.
    QVERIFY(writeFile(root(QStringLiteral("appdata/config/app.ini")),
                      "[net]\npassword = ini-pw\n"));
    // Binary file in the data root, copied as is.
    QVERIFY(writeFile(root(QStringLiteral("appdata/avatar.png")), kPng));
    // A rotated log inside the data root is taken as part of the config snapshot, redacted, and
    // not put in logs/.
    QVERIFY(writeFile(root(QStringLiteral("appdata/logs/quorlane.log.3")), "secret=rot-3\n"));
    // A hidden file in the data root. layout expects no copy of it anywhere in the bundle.
    QVERIFY(writeFile(root(QStringLiteral("appdata/.hidden.txt")), "password=hidden"));
    // This folder matches the current login alice, so it is copied a second time as
    // pluginContext_current.
    QVERIFY(writeFile(root(QStringLiteral("appdata/alice/plugin.json")),
                      json(R"({"apiToken": "alice-token", "layout": "grid"})")));
    // This folder matches the last login bob and becomes pluginContext_last.
    QVERIFY(writeFile(root(QStringLiteral("appdata/bob/notes.txt")), "pwd: bob-pw\n"));
    QVERIFY(writeFile(root(QStringLiteral("appdata/logs/events.jsonl")),
                      "{\"event\":\"login\",\"token\":\"jl-token\"}\n"));
    // The file sits under two nested folders of the shared root but is expected directly under
    // snapshots/config/shared.
    QVERIFY(writeFile(root(QStringLiteral("shared/Tolvark/Quorlane/machine.cfg")),
                      "secret: machine-s\n"));

    // Links from the data root to files that are not the application's.
    QVERIFY(writeFile(root(QStringLiteral("outside/private.txt")), "not for the bundle"));
    // A file link and a folder link from the data root to files outside it. layout expects neither
    // the links nor their targets in the bundle.
    QFile::link(root(QStringLiteral("outside/private.txt")),
                root(QStringLiteral("appdata/file-link.txt")));
    QFile::link(root(QStringLiteral("outside")), root(QStringLiteral("appdata/folder-link")));
    // On Windows QFile::link makes a shell shortcut, an ordinary file for
    // everything but Explorer: no link then.
    for (const char *link : {"appdata/file-link.txt", "appdata/folder-link"}) {
        // Anything that did not come out as a real symbolic link is deleted. This keeps the
        // expected layout the same on every platform.
        if (!QFileInfo(root(QString::fromLatin1(link))).isSymbolicLink())
            QFile::remove(root(QString::fromLatin1(link)));
    }

    // clear drops whatever an earlier run left behind, so the snapshot holds only the keys set
    // here and in the tests.
    QSettings settings;
    settings.clear();
    // Read back as the issue template's last line and kept unredacted in the settings snapshot.
    settings.setValue(QStringLiteral("crashReporter/issuesUrl"),
                      QStringLiteral("https://issues.example/q"));
    // A legacy session record stored as JSON text. Its salt and hash must be redacted while it
    // stays a string.
    settings.setValue(QStringLiteral("session/currentLogin"), QStringLiteral("alice"));
    settings.setValue(QStringLiteral("session/userJson"),
                      QJsonDocument(userRecord("alice", "Alice", "s-legacy", "h-legacy")).toJson());
    // A number under a password-like key. The snapshot is expected to replace it with the string
    // "[redacted]", so its type is not kept.
    settings.setValue(QStringLiteral("network/proxyPassword"), 42);
    // A secret inside free text. Only the value after token= is expected to be replaced.
    settings.setValue(QStringLiteral("ui/lastNote"), QStringLiteral("token=note-token"));
    // Writes the values to storage so that the QSettings the builder opens sees them.
    settings.sync();
}

void BundleBuilderTest::cleanup()
{
    // Empties the settings store again, so the next test starts only from what init writes.
    QSettings().clear();
    // The platform log folder lies outside m_root, so resetting m_root would not remove it.
    QDir(QFileInfo(platformLog()).absolutePath()).removeRecursively();
    // Deletes the temporary folder, including any crash root moved into it.
    m_root.reset();
}

void BundleBuilderTest::layout_data()
{
    QTest::addColumn<BundleProfile>("profile");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("topLevel");

    // Files that both profiles contain, in alphabetical order.
    const QStringList common = {
            QStringLiteral("analysis/analysis.json"),
            QStringLiteral("analysis/notes.json"),
            QStringLiteral("analysis/stack.bin"),
            QStringLiteral("manifest.json"),
            QStringLiteral("raw/crash.dmp"),
            QStringLiteral("raw/crash.json"),
            QStringLiteral("raw/crash.log"),
            QStringLiteral("snapshots/runtime/breadcrumbs.jsonl"),
            QStringLiteral("snapshots/runtime/startup_state.json"),
    };
    // FullSupport adds the issue template, logs, the config tree with the two per-user folders,
    // and the settings and users snapshots.
    QStringList full = common;
    full << QStringLiteral("issue_template.md") << QStringLiteral("logs/quorlane.log")
         << QStringLiteral("logs/quorlane.log.2")
         << QStringLiteral("snapshots/config/appdata/alice/plugin.json")
         << QStringLiteral("snapshots/config/appdata/avatar.png")
         << QStringLiteral("snapshots/config/appdata/bob/notes.txt")
         << QStringLiteral("snapshots/config/appdata/config/app.ini")
         << QStringLiteral("snapshots/config/appdata/logs/events.jsonl")
         << QStringLiteral("snapshots/config/appdata/logs/quorlane.log.3")
         << QStringLiteral("snapshots/config/appdata/users.json")
         << QStringLiteral("snapshots/config/pluginContext_current/plugin.json")
         << QStringLiteral("snapshots/config/pluginContext_last/notes.txt")
         << QStringLiteral("snapshots/config/shared/machine.cfg")
         << QStringLiteral("snapshots/settings.json")
         << QStringLiteral("snapshots/users/users_snapshot.json");
    // Sorting merges the added paths into the alphabetical order of common, which is the order the
    // whole list is compared in.
    full.sort();

    // In FullSupport, rotation .9 and the hidden file are absent and the links are gone. Only the
    // listed entries may appear.
    QTest::newRow("full-support") << BundleProfile::FullSupport << full
                                  << QStringList{QStringLiteral("analysis"),
                                                 QStringLiteral("issue_template.md"),
                                                 QStringLiteral("logs"),
                                                 QStringLiteral("manifest.json"),
                                                 QStringLiteral("raw"),
                                                 QStringLiteral("snapshots")};
    // The minimal profile leaves out logs, the issue template and every config, settings and users
    // snapshot, so snapshots holds only the runtime files.
    QTest::newRow("upload-minimal")
            << BundleProfile::UploadMinimal << common
            << QStringList{QStringLiteral("analysis"), QStringLiteral("manifest.json"),
                           QStringLiteral("raw"), QStringLiteral("snapshots")};
}

void BundleBuilderTest::layout()
{
    QFETCH(BundleProfile, profile);
    QFETCH(QStringList, files);
    QFETCH(QStringList, topLevel);

    // The error starts as a sentinel. A successful build must leave it untouched, not clear it.
    QString error = QStringLiteral("untouched");
    const PendingCrashReport report = build(profile, &error);
    QCOMPARE(report.crashId, kId);
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(filesUnder(bundle()), files);
    // Hidden entries are listed too, so a stray dot-file at the top of the bundle would fail the
    // comparison.
    QCOMPARE(QDir(bundle()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name),
             topLevel);
    // The data outside the bundle is as it was.
    QCOMPARE(readFile(root(QStringLiteral("outside/private.txt"))),
             QByteArray("not for the bundle"));
    // The source dump is unchanged after being copied.
    QCOMPARE(readFile(crash(QStringLiteral("raw/crash.dmp"))), kDump);
}

void BundleBuilderTest::redaction_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QByteArray>("secret");

    // An empty secret marks the files that travel byte for byte.
    const struct {
        // Source path relative to the temporary folder, with '@' standing for the crash id.
        const char *source;
        // Destination path relative to the bundle folder; it also serves as the row name.
        const char *copy;
        const char *secret;
    } rows[] = {
            {"crashes/@/raw/crash.log", "raw/crash.log", ""},
            {"crashes/@/raw/crash.json", "raw/crash.json", ""},
            {"crashes/@/raw/crash.dmp", "raw/crash.dmp", ""},
            {"crashes/@/analysis/stack.bin", "analysis/stack.bin", ""},
            {"appdata/avatar.png", "snapshots/config/appdata/avatar.png", ""},
            {"crashes/@/analysis/analysis.json", "analysis/analysis.json", "an-secret"},
            {"crashes/@/analysis/notes.json", "analysis/notes.json", "notes-token"},
            {"crashes/runtime/breadcrumbs.jsonl", "snapshots/runtime/breadcrumbs.jsonl", "abc.DEF"},
            {"crashes/runtime/startup_state.json", "snapshots/runtime/startup_state.json",
             "startup-secret"},
            {"appdata/config/app.ini", "snapshots/config/appdata/config/app.ini", "ini-pw"},
            {"appdata/logs/quorlane.log.3", "snapshots/config/appdata/logs/quorlane.log.3",
             "rot-3"},
            {"appdata/users.json", "snapshots/config/appdata/users.json", "s-alice"},
            {"appdata/alice/plugin.json", "snapshots/config/pluginContext_current/plugin.json",
             "alice-token"},
            {"appdata/bob/notes.txt", "snapshots/config/pluginContext_last/notes.txt", "bob-pw"},
            {"appdata/logs/events.jsonl", "snapshots/config/appdata/logs/events.jsonl", "jl-token"},
            {"shared/Tolvark/Quorlane/machine.cfg", "snapshots/config/shared/machine.cfg",
             "machine-s"},
    };
    // One row per file. The '@' in the source is replaced by kId before the row is stored.
    for (const auto &row : rows)
        QTest::newRow(row.copy) << QString::fromLatin1(row.source).replace(QLatin1Char('@'), kId)
                                << QString::fromLatin1(row.copy) << QByteArray(row.secret);
}

void BundleBuilderTest::redaction()
{
    QFETCH(QString, source);
    QFETCH(QString, copy);
    QFETCH(QByteArray, secret);

    // Read before the build, so the comparison uses the bytes the builder saw.
    const QByteArray original = readFile(root(source));
    // An empty or missing source would make both branches below pass without proving anything.
    QVERIFY(!original.isEmpty());
    // FullSupport is the export profile, which is why the raw files in the first rows keep their
    // secrets.
    QVERIFY(build(BundleProfile::FullSupport).isFound());
    const QByteArray copied = readFile(bundle(copy));
    if (secret.isEmpty()) {
        QCOMPARE(copied, original);
        return;
    }
    // The secret must really be in the source. Otherwise its absence from the copy would prove
    // nothing.
    QVERIFY(original.contains(secret));
    // On failure this prints the copied text, so the leaked secret can be seen.
    QVERIFY2(!copied.contains(secret), copied.constData());
    // The copy must equal redactFileContent applied to the source path and bytes. The rule is
    // chosen from the path, for example JSON key handling for analysis.json and INI handling for
    // app.ini.
    QCOMPARE(copied, redactFileContent(root(source), original));
}

void BundleBuilderTest::rawTextIsRedactedOnlyWhenSent_data()
{
    QTest::addColumn<BundleProfile>("profile");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArrayList>("secrets"); // empty: the copy is the raw file, byte for byte

    // Each secret sits in a different form in the log written below: key=value, a bearer header,
    // and key: value.
    const QByteArrayList logSecrets{"log-pw", "log-bearer", "log-tk"};
    const QByteArrayList metadataSecrets{"raw-token", "arg-pw", "msg-pw"};
    // The minimal profile is the one sent; the full profile is the one exported.
    const auto sent = BundleProfile::UploadMinimal;
    const auto exported = BundleProfile::FullSupport;
    QTest::newRow("sent crash.log") << sent << QStringLiteral("raw/crash.log") << logSecrets;
    QTest::newRow("sent crash.json") << sent << QStringLiteral("raw/crash.json") << metadataSecrets;
    // Even when sent, the binary dump is expected unchanged.
    QTest::newRow("sent crash.dmp") << sent << QStringLiteral("raw/crash.dmp") << QByteArrayList();
    QTest::newRow("exported crash.log") << exported << QStringLiteral("raw/crash.log") << QByteArrayList();
    QTest::newRow("exported crash.json") << exported << QStringLiteral("raw/crash.json") << QByteArrayList();
    QTest::newRow("exported crash.dmp") << exported << QStringLiteral("raw/crash.dmp") << QByteArrayList();
}

// What is sent leaves the machine redacted, the raw log and metadata too;
// an export keeps them as the crash handler wrote them. The dump is binary
// and always travels unchanged.
void BundleBuilderTest::rawTextIsRedactedOnlyWhenSent()
{
    QFETCH(BundleProfile, profile);
    QFETCH(QString, file);
    QFETCH(QByteArrayList, secrets);

    // Mixed CRLF and LF endings and an upper-case key. Redaction must handle each form while
    // keeping the rest of every line.
    QVERIFY(writeFile(crash(QStringLiteral("raw/crash.log")),
                      "boot ok\r\nlogin PASSWORD=log-pw retry\r\n"
                      "GET /me Authorization: Bearer log-bearer\ntoken: log-tk, done\n"));
    // Secrets in a JSON value, inside an array element, and in free text within a message string.
    QVERIFY(writeFile(crash(QStringLiteral("raw/crash.json")),
                      json(R"({"appVersion": "1.1.5", "token": "raw-token",
                               "launchArgs": ["C:/Quorlane/Quorlane.exe", "--password=arg-pw"],
                               "exceptionMessage": "login failed, password: msg-pw",
                               "capturedAtUtc": "2025-01-31T14:05:09Z"})")));
    // Read after both files were replaced, so the expected copy is built from the new content.
    const QByteArray original = readFile(crash(file));

    QString error;
    // The error is printed if the build reports not found.
    QVERIFY2(build(profile, &error).isFound(), qPrintable(error));
    const QByteArray copied = readFile(bundle(file));
    if (secrets.isEmpty()) {
        QCOMPARE(copied, original);
        return;
    }
    // Each secret must be present in the source and gone from the copy.
    for (const QByteArray &secret : std::as_const(secrets)) {
        QVERIFY(original.contains(secret));
        QVERIFY2(!copied.contains(secret), copied.constData());
    }
    // A sent raw file must match redactFileContent for its crash path exactly, not just lack the
    // secrets.
    QCOMPARE(copied, redactFileContent(crash(file), original));
}

void BundleBuilderTest::settingsSnapshot()
{
    QSettings settings;
    // A value and a group under the same name: the one listed later wins.
    settings.setValue(QStringLiteral("window"), QStringLiteral("flat"));
    // Makes window both a plain value and a group holding zoom.
    settings.setValue(QStringLiteral("window/zoom"), QStringLiteral("2x"));
    // The order of allKeys decides which of the two ends up in the snapshot. The test reads that
    // order from this backend instead of assuming it.
    const QStringList keys = settings.allKeys();
    const bool groupLater =
            keys.indexOf(QStringLiteral("window/zoom")) > keys.indexOf(QStringLiteral("window"));
    // Writes the two keys so that the builder's own settings object sees them.
    settings.sync();

    QVERIFY(build(BundleProfile::FullSupport).isFound());
    const QJsonObject snapshot = readJsonFile(bundle(QStringLiteral("snapshots/settings.json")));

    // A key with nothing secret in it keeps its value.
    QCOMPARE(snapshot.value(QStringLiteral("crashReporter")).toObject(),
             (QJsonObject{
                     {QStringLiteral("issuesUrl"), QStringLiteral("https://issues.example/q")}}));
    // The integer 42 becomes the string "[redacted]", so the value's type changes.
    QCOMPARE(snapshot.value(QStringLiteral("network")).toObject(),
             (QJsonObject{{QStringLiteral("proxyPassword"), QStringLiteral("[redacted]")}}));
    // Only the part after token= is replaced, giving token=[redacted].
    QCOMPARE(snapshot.value(QStringLiteral("ui")).toObject(),
             (QJsonObject{{QStringLiteral("lastNote"), QStringLiteral("token=[redacted]")}}));
    // If zoom is listed after window, window becomes an object with zoom; otherwise it stays the
    // string flat.
    QCOMPARE(snapshot.value(QStringLiteral("window")),
             groupLater ? QJsonValue(QJsonObject{{QStringLiteral("zoom"), QStringLiteral("2x")}})
                        : QJsonValue(QStringLiteral("flat")));

    // The legacy session record stays a text, but without its secrets.
    const QJsonObject session = snapshot.value(QStringLiteral("session")).toObject();
    // The login in the session group is not a secret and is kept.
    QCOMPARE(session.value(QStringLiteral("currentLogin")).toString(), QStringLiteral("alice"));
    // userJson is still a string in the snapshot. It is parsed back here to check the fields
    // inside it.
    const QByteArray userJson = session.value(QStringLiteral("userJson")).toString().toUtf8();
    const QJsonObject legacy = QJsonDocument::fromJson(userJson).object();
    QCOMPARE(legacy.value(QStringLiteral("loginName")).toString(), QStringLiteral("alice"));
    QCOMPARE(legacy.value(QStringLiteral("salt")).toString(), QStringLiteral("[redacted]"));
    QCOMPARE(legacy.value(QStringLiteral("passwordHash")).toString(), QStringLiteral("[redacted]"));
    // QJsonObject::keys is sorted. Exactly these five groups must be present, with nothing added
    // by the builder.
    QCOMPARE(snapshot.keys(),
             (QStringList{QStringLiteral("crashReporter"), QStringLiteral("network"),
                          QStringLiteral("session"), QStringLiteral("ui"),
                          QStringLiteral("window")}));
}

void BundleBuilderTest::usersSnapshot()
{
    // Only FullSupport writes the users snapshot.
    QVERIFY(build(BundleProfile::FullSupport).isFound());
    const QJsonObject snapshot =
            readJsonFile(bundle(QStringLiteral("snapshots/users/users_snapshot.json")));
    // The padded current login from context comes out trimmed with its case kept: " Alice "
    // becomes "Alice".
    QCOMPARE(snapshot.value(QStringLiteral("currentLogin")).toString(), QStringLiteral("Alice"));
    // The last login is recorded as given.
    QCOMPARE(snapshot.value(QStringLiteral("lastLogin")).toString(), QStringLiteral("bob"));

    const QJsonArray users = snapshot.value(QStringLiteral("allUsers")).toArray();
    // Both records of users.json are expected.
    QCOMPARE(users.size(), 2);
    QStringList logins;
    for (const QJsonValue &value : users) {
        const QJsonObject user = value.toObject();
        logins.append(user.value(QStringLiteral("loginName")).toString());
        // Every user's salt and hash are replaced, while the login and first name stay.
        QCOMPARE(user.value(QStringLiteral("salt")).toString(), QStringLiteral("[redacted]"));
        QCOMPARE(user.value(QStringLiteral("passwordHash")).toString(),
                 QStringLiteral("[redacted]"));
        QVERIFY(!user.value(QStringLiteral("firstName")).toString().isEmpty());
    }
    // The snapshot lists alice before bob, although users.json has bob first.
    QCOMPARE(logins, (QStringList{QStringLiteral("alice"), QStringLiteral("bob")}));
}

void BundleBuilderTest::returnedReportCarriesManifest_data()
{
    QTest::addColumn<BundleProfile>("profile");
    // Keys of the manifest's files object. Each key names a group of copied files.
    QTest::addColumn<QStringList>("fileKeys");
    QTest::newRow("full-support")
            << BundleProfile::FullSupport
            << QStringList{QStringLiteral("analysis"),      QStringLiteral("config"),
                           QStringLiteral("issueTemplate"), QStringLiteral("logs"),
                           QStringLiteral("raw"),           QStringLiteral("runtime"),
                           QStringLiteral("settings"),      QStringLiteral("users")};
    QTest::newRow("upload-minimal")
            << BundleProfile::UploadMinimal
            << QStringList{QStringLiteral("analysis"), QStringLiteral("raw"),
                           QStringLiteral("runtime")};
}

void BundleBuilderTest::returnedReportCarriesManifest()
{
    QFETCH(BundleProfile, profile);
    QFETCH(QStringList, fileKeys);

    const PendingCrashReport report = build(profile);
    QCOMPARE(report.crashId, kId);
    // The bundle goes into the crash folder's bundle subfolder.
    QCOMPARE(report.bundleDir, bundle());
    QCOMPARE(report.manifestPath, bundle(QStringLiteral("manifest.json")));

    const QJsonObject manifest = readJsonFile(report.manifestPath);
    // The manifest returned in the report must be the same object that was written to disk.
    QCOMPARE(report.manifest, manifest);
    QCOMPARE(manifest.value(QStringLiteral("crashId")).toString(), kId);
    // The profile is recorded under the name bundleProfileName gives it.
    QCOMPARE(manifest.value(QStringLiteral("bundleProfile")).toString(),
             bundleProfileName(profile));
    // Both crash.json and analysis.json carry fp-1, so this check does not tell which file the
    // value was taken from.
    QCOMPARE(manifest.value(QStringLiteral("fingerprint")).toString(), QStringLiteral("fp-1"));
    // The runtime context is written into the manifest as passed in.
    QCOMPARE(manifest.value(QStringLiteral("runtimeContext")).toObject(), context().runtimeContext);
    // keys() is sorted, so the expected lists are written in alphabetical order.
    QCOMPARE(manifest.value(QStringLiteral("files")).toObject().keys(), fileKeys);

    // The rest of the record is the report as loaded before the build.
    PendingCrashReport loaded = CrashReportStore::instance().loadReport(kId);
    QCOMPARE(report.metadata, loaded.metadata);
    QCOMPARE(report.status, loaded.status);
    QCOMPARE(report.archivePath, loaded.archivePath);

    // In the minimal bundle this file is not there (see layout), and the else branch expects
    // readFile to return empty bytes for it.
    const QByteArray issue = readFile(bundle(QStringLiteral("issue_template.md")));
    if (profile == BundleProfile::FullSupport) {
        QVERIFY(issue.startsWith("# Quorlane crash report"));
        QVERIFY(issue.contains(QByteArray("- Crash ID: `" + kId.toUtf8() + "`")));
        // The template must end with the line built from the crashReporter/issuesUrl setting, with
        // no trailing newline.
        QVERIFY(issue.endsWith("Deposez l'issue sur: https://issues.example/q"));
    } else {
        QVERIFY(issue.isEmpty());
    }
}

void BundleBuilderTest::userFolders_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("folders");
    const QString cur = QStringLiteral("pluginContext_current");
    const QString lst = QStringLiteral("pluginContext_last");
    // A padded last login still finds the folder bob.
    QTest::newRow("both") << QStringLiteral("alice") << QStringLiteral(" bob ")
                          << QStringList{cur, lst};
    // After trimming and case folding both logins name alice, so only the current folder is copied
    // and the last one is not repeated.
    QTest::newRow("same login in another case")
            << QStringLiteral("Alice") << QStringLiteral("alice ") << QStringList{cur};
    // An empty current login gives no current folder, while the last one is still copied.
    QTest::newRow("last only") << QString() << QStringLiteral("bob") << QStringList{lst};
    // Logins that are only whitespace select no folder.
    QTest::newRow("blank logins") << QStringLiteral("  ") << QStringLiteral("\t") << QStringList{};
    // A login with no folder, and a login that would climb out of the data root, both copy
    // nothing.
    QTest::newRow("login naming no folder")
            << QStringLiteral("carol") << QStringLiteral("../outside") << QStringList{};
}

void BundleBuilderTest::userFolders()
{
    QFETCH(QString, current);
    QFETCH(QString, last);
    QFETCH(QStringList, folders);

    // Only the logins change; the runtime context stays the shared one.
    const BundleContext ctx{context().runtimeContext, current, last};
    // Called without a flag or an error pointer, using the builder's defaults.
    QVERIFY(buildSupportBundle(kId, ctx, BundleProfile::FullSupport).isFound());
    QStringList expected = folders;
    // appdata and shared are always there, whatever the logins.
    expected << QStringLiteral("appdata") << QStringLiteral("shared");
    expected.sort();
    // Top-level entries of the config snapshot only.
    QCOMPARE(QDir(bundle(QStringLiteral("snapshots/config")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             expected);
}

void BundleBuilderTest::logOfTheLogManager()
{
    // A log outside the platform location, so a copy of it can only come from the LogManager.
    const QString logPath = root(QStringLiteral("elsewhere/app.log"));
    QVERIFY(writeFile(logPath, "password=manager-pw\n"));
    QVERIFY(writeFile(logPath + QStringLiteral(".1"), "rotated\n"));
    QVERIFY(writeFile(logPath + QStringLiteral(".7"), "oldest\n"));
    // Rotations .1 and .7 are kept and .8 is left out, matching the limit of seven rotations.
    QVERIFY(writeFile(logPath + QStringLiteral(".8"), "dropped\n"));
    // A live LogManager becomes the instance, as checked next. The builder then collects its log
    // files instead of the platform log. It lives only until the end of this test.
    const LogManager manager(logPath);
    QCOMPARE(LogManager::instance(), &manager);

    QVERIFY(build(BundleProfile::FullSupport).isFound());
    // The platform's quorlane.log files from init are absent, so only the manager's log set is
    // taken.
    QCOMPARE(QDir(bundle(QStringLiteral("logs"))).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("app.log"), QStringLiteral("app.log.1"),
                          QStringLiteral("app.log.7")}));
    // The current log is redacted in the logs folder as well.
    QCOMPARE(readFile(bundle(QStringLiteral("logs/app.log"))), QByteArray("password=[redacted]\n"));
}

void BundleBuilderTest::missingSourcesAreNotErrors()
{
    // A second crash whose folder holds only state.json.
    const QString bare = QStringLiteral("bare");
    QVERIFY(writeFile(root(QStringLiteral("crashes/bare/state.json")), "{}"));
    // The platform log, the runtime files and the whole data root are removed, so every optional
    // source is missing.
    QDir(QFileInfo(platformLog()).absolutePath()).removeRecursively();
    QDir(root(QStringLiteral("crashes/runtime"))).removeRecursively();
    QDir(root(QStringLiteral("appdata"))).removeRecursively();

    QString error;
    const PendingCrashReport report =
            buildSupportBundle(bare, context(), BundleProfile::FullSupport, {}, &error);
    QCOMPARE(report.crashId, bare);
    // Missing optional sources add nothing to the error.
    QVERIFY(error.isEmpty());
    const QString folder = root(QStringLiteral("crashes/bare/bundle/"));
    // Each of these subfolders is created even when nothing is copied into it.
    for (const char *sub :
         {"raw", "analysis", "logs", "snapshots/config", "snapshots/users", "snapshots/runtime"})
        QVERIFY2(QFileInfo(folder + QLatin1String(sub)).isDir(), sub);
    QVERIFY(QDir(folder + QStringLiteral("raw")).isEmpty());
    QVERIFY(QDir(folder + QStringLiteral("logs")).isEmpty());
    QVERIFY(QDir(folder + QStringLiteral("snapshots/runtime")).isEmpty());
    // The users snapshot is still written, with an empty allUsers array when users.json is absent.
    QCOMPARE(readJsonFile(folder + QStringLiteral("snapshots/users/users_snapshot.json"))
                     .value(QStringLiteral("allUsers"))
                     .toArray(),
             QJsonArray());

    // A minimal bundle of a crash without its dump keeps the other raw files.
    QFile::remove(crash(QStringLiteral("raw/crash.dmp")));
    // The rebuild replaces the bare-crash checks with one for kId, whose dump was just removed.
    QVERIFY(build(BundleProfile::UploadMinimal).isFound());
    // Only the dump is missing. The log and metadata are still copied and the build succeeds.
    QCOMPARE(QDir(bundle(QStringLiteral("raw"))).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("crash.json"), QStringLiteral("crash.log")}));
}

void BundleBuilderTest::bestEffortFailuresAreSkipped()
{
    // Folders in place of files: they exist but cannot be read as files.
    QFile::remove(root(QStringLiteral("crashes/runtime/startup_state.json")));
    // A folder sitting at a file's path exists but cannot be read as a file. It must be skipped
    // without failing the build.
    QVERIFY(QDir().mkpath(root(QStringLiteral("crashes/runtime/startup_state.json"))));
    // Rotation .3 is made a folder, and .4 is written after it to show that collection goes on
    // past the bad entry.
    QVERIFY(QDir().mkpath(platformLog() + QStringLiteral(".3")));
    QVERIFY(writeFile(platformLog() + QStringLiteral(".4"), "token=rot-4\n"));

    QString error;
    QVERIFY(build(BundleProfile::FullSupport, &error).isFound());
    // Skipped files add nothing to the error either.
    QVERIFY(error.isEmpty());
    // startup_state.json is not copied; the other runtime file still is.
    QCOMPARE(QDir(bundle(QStringLiteral("snapshots/runtime")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("breadcrumbs.jsonl")});
    // The .3 folder is skipped, while .2 and .4 on either side of it are copied.
    QCOMPARE(QDir(bundle(QStringLiteral("logs")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{QStringLiteral("quorlane.log"), QStringLiteral("quorlane.log.2"),
                          QStringLiteral("quorlane.log.4")}));
    // The manifest is written even after skipped copies.
    QVERIFY(QFileInfo::exists(bundle(QStringLiteral("manifest.json"))));
}

void BundleBuilderTest::rebuildReplacesEarlierBundle()
{
    QVERIFY(build(BundleProfile::FullSupport).isFound());
    // A leftover that no build would produce, placed inside the first bundle.
    QVERIFY(writeFile(bundle(QStringLiteral("stray/left-over.txt")), "old"));

    // The second build uses the smaller profile, so anything kept from the first bundle would show
    // up in the listings below.
    QVERIFY(build(BundleProfile::UploadMinimal).isFound());
    // The stray folder and every FullSupport-only entry are gone, so the old bundle was replaced
    // and not merged into.
    QCOMPARE(QDir(bundle()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name),
             (QStringList{QStringLiteral("analysis"), QStringLiteral("manifest.json"),
                          QStringLiteral("raw"), QStringLiteral("snapshots")}));
    // snapshots holds only runtime, with no config, users or settings left over.
    QCOMPARE(QDir(bundle(QStringLiteral("snapshots")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("runtime")});
}

void BundleBuilderTest::crashRootInsideAppDataRoot()
{
    // Where the crash root lies inside the data root, the data root copy must
    // not descend into the bundle it is writing.
    const QString crashRoot = root(QStringLiteral("appdata/crashes"));
    // Moves the crash root, with its crash folder and runtime files, inside the data root.
    QVERIFY(QDir().rename(root(QStringLiteral("crashes")), crashRoot));
    // Points the builder at the moved crash root. The environment variable is read when the build
    // runs.
    qputenv("QL_CRASH_ROOT", crashRoot.toUtf8());

    const PendingCrashReport report = build(BundleProfile::FullSupport);
    QVERIFY(report.isFound());
    const QString appdataCopy = report.bundleDir + QStringLiteral("/snapshots/config/appdata");
    // The data root itself is still copied.
    QVERIFY(QFileInfo::exists(appdataCopy + QStringLiteral("/users.json")));
    // The crashes folder is left out of the data root copy, so the bundle being written is not
    // copied into itself.
    QVERIFY(!QFileInfo::exists(appdataCopy + QStringLiteral("/crashes")));
}

void BundleBuilderTest::linkInPlaceOfBundleIsNotFollowed()
{
    const QString elsewhere = root(QStringLiteral("elsewhere"));
    QVERIFY(writeFile(elsewhere + QStringLiteral("/precious.txt"), "precious"));
    // Puts a folder link where the bundle would go. The test is skipped where links cannot be
    // made.
    if (!QFile::link(elsewhere, bundle()) || !QFileInfo(bundle()).isSymLink())
        QSKIP("symbolic links are not available here");

    QVERIFY(build(BundleProfile::UploadMinimal).isFound());
    // The folder the link points to keeps its content and gains no entries.
    QCOMPARE(readFile(elsewhere + QStringLiteral("/precious.txt")), QByteArray("precious"));
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("precious.txt")});
    // The link is replaced by a real bundle folder.
    QVERIFY(!QFileInfo(bundle()).isSymLink());
    QVERIFY(QFileInfo::exists(bundle(QStringLiteral("manifest.json"))));
}

void BundleBuilderTest::linksAndSpecialFilesInCrashFolder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QString>("copy");
    // Each row names a crash or runtime file to replace, and the bundle path its copy would have.
    // The copy is empty for state.json, which gets no copy.
    const struct {
        const char *file;
        const char *copy;
    } rows[] = {
            {"crashes/@/raw/crash.log", "raw/crash.log"},
            {"crashes/@/raw/crash.dmp", "raw/crash.dmp"},
            {"crashes/@/raw/crash.json", "raw/crash.json"},
            {"crashes/@/state.json", ""},
            {"crashes/runtime/breadcrumbs.jsonl", "snapshots/runtime/breadcrumbs.jsonl"},
            {"crashes/runtime/startup_state.json", "snapshots/runtime/startup_state.json"},
    };
    // Every file is tried twice: once as a link to an outside file, once as a FIFO.
    for (const bool fifo : {false, true}) {
        for (const auto &row : rows)
            QTest::addRow("%s %s", fifo ? "fifo" : "link", row.file)
                    << QString::fromLatin1(row.file).replace(QLatin1Char('@'), kId) << fifo
                    << QString::fromLatin1(row.copy);
    }
}

// A link in place of a crash or runtime file is never followed, and a FIFO
// (or any special file) reads as a missing file instead of blocking the build.
void BundleBuilderTest::linksAndSpecialFilesInCrashFolder()
{
    QFETCH(QString, file);
    QFETCH(bool, fifo);
    QFETCH(QString, copy);
    const QString path = root(file);
    // Removing the file first lets a FIFO or link take its name. The second remove covers the one
    // row whose removal is not asserted.
    QVERIFY(QFile::remove(path) || file.endsWith(QLatin1String("state.json")));
    QFile::remove(path);
    // Distinctive content for the outside file. Any bundle file containing it shows that the link
    // was followed.
    const QByteArray marker("OUTSIDE-7f3a");
    if (fifo) {
        // FIFOs are made with the mkfifo tool found on the PATH. Without it the row is skipped.
        const QString mkfifo = QStandardPaths::findExecutable(QStringLiteral("mkfifo"));
        if (mkfifo.isEmpty() || QProcess::execute(mkfifo, {path}) != 0)
            QSKIP("needs mkfifo");
    } else {
        // The outside file keeps the base name of the file it replaces.
        const QString outside = root(QStringLiteral("outside/") + QFileInfo(file).fileName());
        // The marker is put in the shape of the file it replaces: a breadcrumb line for .jsonl and
        // a JSON object otherwise. That way it would be copied if the link were followed.
        QVERIFY(writeFile(outside, file.endsWith(QLatin1String(".jsonl"))
                                  ? QByteArray("{\"category\":\"auth\",\"action\":\"" + marker + "\"}\n")
                                  : QByteArray("{\"launchId\": \"" + marker + "\"}")));
        if (!QFile::link(outside, path) || !QFileInfo(path).isSymLink())
            QSKIP("symbolic links are not available here");
    }

    // In a child process, so that a build blocked on the FIFO cannot hang
    // the test; it computes the runtime context itself.
    const test::BundleToolRun run =
            test::runBundleTool(0, {QStringLiteral("build"), kId, QStringLiteral("full")}, 60000);
    // A child still running at the deadline means the build blocked, most likely on the FIFO.
    QVERIFY2(run.finished, "the build hung");
    QCOMPARE(run.errorText, QString());
    QCOMPARE(run.exitCode, 0);
    // The replaced file has no copy in the bundle at all, not even an empty one.
    if (!copy.isEmpty())
        QVERIFY(!QFileInfo::exists(bundle(copy)));
    // No file in the bundle may carry the marker, which also covers manifest data taken from these
    // files.
    const QStringList files = filesUnder(bundle());
    QVERIFY(files.contains(QStringLiteral("manifest.json")));
    for (const QString &name : files)
        QVERIFY2(!readFile(bundle(name)).contains(marker), qPrintable(name));
}

void BundleBuilderTest::linkedFolderInCrashRoot_data()
{
    QTest::addColumn<QString>("folder");
    // Replaces the raw folder of the crash with a link.
    QTest::newRow("raw") << QStringLiteral("crashes/@/raw");
    QTest::newRow("analysis") << QStringLiteral("crashes/@/analysis");
    QTest::newRow("runtime") << QStringLiteral("crashes/runtime");
}

// A link in place of a folder of the crash root pulls in nothing from where it
// points, whatever the names of the files there.
void BundleBuilderTest::linkedFolderInCrashRoot()
{
    QFETCH(QString, folder);
    // The '@' in the data row is replaced by kId to get the real folder.
    const QString path = root(QString(folder).replace(QLatin1Char('@'), kId));
    const QString outside = root(QStringLiteral("outside-folder"));
    const QByteArray marker("OUTSIDE-c41d");
    // The outside folder holds a file for every name the builder reads from these folders.
    // Whichever folder is linked, matching names are found there.
    for (const char *name : {"crash.log", "crash.dmp", "crash.json", "analysis.json",
                             "breadcrumbs.jsonl", "startup_state.json"}) {
        QVERIFY(writeFile(outside + QLatin1Char('/') + QLatin1String(name),
                          QByteArray(name).endsWith(".jsonl")
                                  ? QByteArray("{\"action\":\"" + marker + "\"}\n")
                                  : QByteArray("{\"launchId\": \"" + marker + "\"}")));
    }
    // Removes the real folder so that the link can take its path.
    QVERIFY(QDir(path).removeRecursively());
    if (!QFile::link(outside, path) || !QFileInfo(path).isSymLink())
        QSKIP("symbolic links are not available here");

    // Both profiles are built in turn, each replacing the previous bundle.
    for (const BundleProfile profile : {BundleProfile::FullSupport, BundleProfile::UploadMinimal}) {
        QString error;
        const PendingCrashReport report =
                buildSupportBundle(kId, BundleContext(), profile, {}, &error);
        QVERIFY2(report.isFound(), qPrintable(error));
        for (const QString &name : filesUnder(bundle()))
            QVERIFY2(!readFile(bundle(name)).contains(marker), qPrintable(name));
    }
}

void BundleBuilderTest::runtimeContextInManifestIsRedacted()
{
    // A breadcrumb with a token field and a password inside free text.
    QVERIFY(writeFile(root(QStringLiteral("crashes/runtime/breadcrumbs.jsonl")),
                      "{\"category\":\"auth\",\"token\":\"bc-token\",\"note\":\"password=bc-pw\"}\n"));
    // Launch arguments carrying a token in the --key=value form.
    QVERIFY(writeFile(root(QStringLiteral("crashes/runtime/startup_state.json")),
                      R"({"launchId": "L1", "launchArgs": ["--token=arg-token", "--safe"]})"));
    for (const BundleProfile profile : {BundleProfile::FullSupport, BundleProfile::UploadMinimal}) {
        // The context as the GUI thread captures it for a bundle.
        const BundleContext captured =
                captureBundleContext(CrashReportStore::instance().loadReport(kId));
        // A null error pointer must be accepted.
        const PendingCrashReport report = buildSupportBundle(kId, captured, profile, {}, nullptr);
        QVERIFY(report.isFound());
        const QByteArray manifest = readFile(bundle(QStringLiteral("manifest.json")));
        // raw-token comes from crash.json. It must be gone from the manifest even in FullSupport,
        // where the raw file itself keeps it.
        for (const char *secret : {"bc-token", "bc-pw", "arg-token", "raw-token"})
            QVERIFY2(!manifest.contains(secret), secret);
        const QJsonObject context = readJsonFile(bundle(QStringLiteral("manifest.json")))
                                            .value(QStringLiteral("runtimeContext"))
                                            .toObject();
        QCOMPARE(context.value(QStringLiteral("crashRawMetadata"))
                         .toObject()
                         .value(QStringLiteral("token")),
                 QJsonValue(QStringLiteral("[redacted]")));
        // Each launch argument keeps its key, and only the value after = is replaced.
        QCOMPARE(context.value(QStringLiteral("crashLoop"))
                         .toObject()
                         .value(QStringLiteral("launchArgs")),
                 QJsonValue(QJsonArray{QStringLiteral("--token=[redacted]"), QStringLiteral("--safe")}));
        // Breadcrumb fields are redacted by key, just like JSON files.
        QCOMPARE(context.value(QStringLiteral("breadcrumbs")).toArray().first().toObject()
                         .value(QStringLiteral("token")),
                 QJsonValue(QStringLiteral("[redacted]")));
    }
}

void BundleBuilderTest::notFound()
{
    // An id with spaces around it is used exactly as given, not trimmed.
    const QString id = QStringLiteral(" 20250101_000000_zz ");
    QString error;
    const PendingCrashReport report =
            buildSupportBundle(id, context(), BundleProfile::FullSupport, {}, &error);
    QVERIFY(!report.isFound());
    // The error repeats the id verbatim, spaces included, after a fixed prefix.
    QCOMPARE(error, QStringLiteral("Crash introuvable:  20250101_000000_zz "));
    // A failed lookup must not create a folder for the trimmed id.
    QVERIFY(!QFileInfo::exists(root(QStringLiteral("crashes/20250101_000000_zz"))));
}

void BundleBuilderTest::oldBundleCannotBeRemoved()
{
    // The first build leaves a bundle that the second build has to reset.
    QVERIFY(build(BundleProfile::UploadMinimal).isFound());
    // Locks the raw folder so that its entries cannot be removed. The test is skipped where the
    // lock cannot be taken or is not enforced.
    const ql::test::WriteLock lock(bundle(QStringLiteral("raw")));
    if (!lock.isLocked())
        QSKIP("cannot lock a folder here");
    if (!test::refusesNewEntries(bundle(QStringLiteral("raw"))))
        QSKIP("the locked folder still takes new entries: Wine does not enforce access lists");

    QString error;
    // If the old bundle cannot be reset, the build stops and reports not found.
    QVERIFY(!build(BundleProfile::FullSupport, &error).isFound());
    QCOMPARE(error, QStringLiteral("Impossible de reinitialiser le bundle du crash %1.").arg(kId));
    // The old bundle's files are still there after the failed reset.
    QVERIFY(QFileInfo::exists(bundle(QStringLiteral("raw/crash.log"))));
}

void BundleBuilderTest::removedHolderOfTheBundleIsNotBroughtBack_data()
{
    QTest::addColumn<BundleProfile>("profile");
    QTest::newRow("upload-minimal") << BundleProfile::UploadMinimal;
    QTest::newRow("full-support") << BundleProfile::FullSupport;
}

void BundleBuilderTest::removedHolderOfTheBundleIsNotBroughtBack()
{
    QFETCH(BundleProfile, profile);
    // The folder the bundle goes into is removed (a crash folder deleted, a
    // send's work folder cleaned up) after the build was asked for.
    const QString holder = root(QStringLiteral("work"));
    // Creating and then removing the holder makes sure it is absent when the build starts.
    QVERIFY(QDir().mkpath(holder));
    QVERIFY(QDir(holder).removeRecursively());

    QString error;
    // Builds into a bundle folder whose parent no longer exists.
    const PendingCrashReport report = buildSupportBundleInto(
            kId, context(), profile, holder + QStringLiteral("/bundle"), {}, &error);
    QVERIFY(!report.isFound());
    QCOMPARE(error, QStringLiteral("Impossible de reinitialiser le bundle du crash %1.").arg(kId));
    // The missing parent is not recreated.
    QVERIFY(!QFileInfo::exists(holder));
    // The crash folder is left as it was.
    QVERIFY(!QFileInfo::exists(bundle()));
    QVERIFY(QFileInfo::exists(crash(QStringLiteral("raw/crash.log"))));
}

void BundleBuilderTest::mandatoryCopyFails_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("readOnlyCrashFolder");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("message");
    // Under a file-size limit only the large file fails; in a crash folder
    // that cannot be written the first copy does. A byte copy and a redacted
    // copy (the sent log and metadata) word their failure differently.
    const QString copy = QStringLiteral("Impossible de copier %1.");
    // Wording used when writing a redacted copy fails.
    const QString write = QStringLiteral("Impossible d'ecrire %1.");
    const QString minimal = QStringLiteral("minimal");
    const QString full = QStringLiteral("full");
    // The sent log is redacted, so its failure uses the write wording.
    QTest::newRow("crash.log too large, sent")
        << QStringLiteral("raw/crash.log") << false << minimal << write;
    // The exported log is a byte copy, so the copy wording applies.
    QTest::newRow("crash.log too large, exported")
        << QStringLiteral("raw/crash.log") << false << full << copy;
    QTest::newRow("crash.dmp too large")
        << QStringLiteral("raw/crash.dmp") << false << minimal << copy;
    QTest::newRow("crash.json too large, sent")
        << QStringLiteral("raw/crash.json") << false << minimal << write;
    QTest::newRow("crash.json too large, exported")
        << QStringLiteral("raw/crash.json") << false << full << copy;
    // In a locked crash folder the first copy, the log, is the one that fails.
    QTest::newRow("read-only crash folder")
        << QStringLiteral("raw/crash.log") << true << minimal << write;
}

// The error names the copy that could not be written, not its source.
void BundleBuilderTest::mandatoryCopyFails()
{
    QFETCH(QString, file);
    QFETCH(bool, readOnlyCrashFolder);
    QFETCH(QString, profile);
    QFETCH(QString, message);
    // 256 KiB of padding, four times the 64 KiB limit passed to the child below.
    const QByteArray padding(256 * 1024, 'x');
    // The metadata stays valid JSON, with the padding inside a field, so it is still read as
    // metadata. The other files just get the raw padding.
    if (file == QLatin1String("raw/crash.json"))
        QVERIFY(writeFile(crash(file),
                          "{\"appVersion\": \"1.1.5\", \"padding\": \"" + padding + "\"}"));
    else
        QVERIFY(writeFile(crash(file), padding));

    test::BundleToolRun run;
    if (readOnlyCrashFolder) {
        // The lock lives until the end of this block, which covers the child run.
        const ql::test::WriteLock lock(crash(QString()));
        if (!lock.isLocked())
            QSKIP("cannot lock a folder here");
        if (!test::refusesNewEntries(crash(QString())))
            QSKIP("the locked folder still takes new entries: Wine does not enforce access lists");
        // Runs the build in a child process, so that the write lock held here applies to it.
        run = test::runBundleTool(0, {QStringLiteral("build"), kId, profile});
    } else {
        // Runs the child with a 64 KiB file-size limit. Exit code 3 means the system has no such
        // limit.
        run = test::runBundleTool(64 * 1024, {QStringLiteral("build"), kId, profile});
        if (run.exitCode == 3)
            QSKIP("no file-size limit on this system");
    }
    QVERIFY(run.finished);
    // Exit code 1 marks a failed build.
    QCOMPARE(run.exitCode, 1);
    // The message names the destination path in the bundle, with native separators.
    QCOMPARE(run.errorText, message.arg(QDir::toNativeSeparators(bundle(file))));
    // Without a cancellation the partial bundle stays for the next build to
    // reset, but never a half-written copy.
    QVERIFY(!QFileInfo::exists(bundle(file)));
    // The manifest is not written after a failed mandatory copy.
    QVERIFY(!QFileInfo::exists(bundle(QStringLiteral("manifest.json"))));
    // The copies before the failing one are whole; nothing else is there.
    if (!readOnlyCrashFolder) {
        const QStringList order{QStringLiteral("crash.log"), QStringLiteral("crash.dmp"),
                                QStringLiteral("crash.json")};
        // Raw files are copied as log, dump, then metadata, so only the files before the failing
        // one exist. For example, if crash.json fails, crash.dmp and crash.log are expected; if
        // crash.log fails, nothing is.
        QStringList before = order.mid(0, order.indexOf(QFileInfo(file).fileName()));
        before.sort();
        // Hidden files are listed too, so a hidden temporary file from the failed write would be
        // caught.
        QCOMPARE(QDir(bundle(QStringLiteral("raw"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 before);
    }
}

void BundleBuilderTest::manifestCannotBeWritten()
{
    const QString bare = QStringLiteral("bare");
    // A bare crash folder that is locked against new entries.
    const QString folder = root(QStringLiteral("crashes/bare"));
    QVERIFY(writeFile(folder + QStringLiteral("/state.json"), "{}"));
    const ql::test::WriteLock lock(folder);
    if (!lock.isLocked())
        QSKIP("cannot lock a folder here");
    if (!test::refusesNewEntries(folder))
        QSKIP("the locked folder still takes new entries: Wine does not enforce access lists");

    QString error;
    // The minimal profile has the fewest copies. With nothing to copy, the manifest is the first
    // file written.
    QVERIFY(!buildSupportBundle(bare, context(), BundleProfile::UploadMinimal, {}, &error)
                     .isFound());
    // The failure is reported against the manifest path under the bundle folder, with native
    // separators.
    QCOMPARE(error,
             QStringLiteral("Impossible d'ouvrir %1.")
                     .arg(QDir::toNativeSeparators(folder
                                                   + QStringLiteral("/bundle/manifest.json"))));
}

void BundleBuilderTest::cancelledBeforeStart()
{
    // The first build leaves a bundle in place.
    QVERIFY(build(BundleProfile::FullSupport).isFound());
    const CancelFlag flag = makeCancelFlag();
    // The flag is already set before the build starts.
    flag->store(true);

    QString error;
    QVERIFY(!build(BundleProfile::FullSupport, &error, flag).isFound());
    // The fixed error text of a cancelled build.
    QCOMPARE(error, QStringLiteral("Export annule."));
    // A cancelled build removes the bundle, including the one the earlier build left.
    QVERIFY(!QFileInfo::exists(bundle()));
    // The crash folder's own files are untouched.
    QVERIFY(QFileInfo::exists(crash(QStringLiteral("raw/crash.log"))));
}

void BundleBuilderTest::cancelledDuringLogCopy()
{
    // A large log full of secrets: its redaction takes a while, and the
    // cancellation lands around it.
    QByteArray log;
    // Lines are added until the log reaches 32 MiB. Each line holds its own password, so redaction
    // has to change every line.
    for (int line = 0; log.size() < 32 * 1024 * 1024; ++line)
        log += "line " + QByteArray::number(line) + " password=pw" + QByteArray::number(line) + "\n";
    QVERIFY(writeFile(platformLog(), log));

    const CancelFlag flag = makeCancelFlag();
    QString error;
    PendingCrashReport report;
    {
        // Sets the flag as soon as the metadata copy appears. The metadata is the last raw copy,
        // and the logs come after it. The canceller lives only until this block ends.
        const CancelWhenExists canceller(flag, bundle(QStringLiteral("raw/crash.json")));
        report = build(BundleProfile::FullSupport, &error, flag);
    }

    // Cancelled mid-build, the build reports not found.
    QVERIFY(!report.isFound());
    QCOMPARE(error, QStringLiteral("Export annule."));
    // Unlike a failed copy, a cancellation leaves no partial bundle behind.
    QVERIFY(!QFileInfo::exists(bundle()));
}

void BundleBuilderTest::cancelledDuringLargeConfigTree()
{
    // Forty folders of one hundred files each, 4000 in all, make the data-root copy long enough to
    // be cancelled while it runs.
    for (int folder = 0; folder < 40; ++folder) {
        for (int file = 0; file < 100; ++file)
            QVERIFY(writeFile(
                    root(QStringLiteral("appdata/plugins/p%1/f%2.bin").arg(folder).arg(file)),
                    kPng));
    }
    const CancelFlag flag = makeCancelFlag();
    QString error;
    PendingCrashReport report;
    {
        // Cancels as soon as the data root copy has started.
        const CancelWhenExists canceller(flag, bundle(QStringLiteral("snapshots/config/appdata/plugins")));
        // Same build as before; only the point where the flag is set differs.
        report = build(BundleProfile::FullSupport, &error, flag);
    }

    QVERIFY(!report.isFound());
    QCOMPARE(error, QStringLiteral("Export annule."));
    // The partly copied config tree is removed along with the rest of the bundle.
    QVERIFY(!QFileInfo::exists(bundle()));
}

// Test entry point without a GUI. The moc include follows because the Q_OBJECT class is declared
// in this source file.
QL_TEST_GUILESS_MAIN(BundleBuilderTest)
#include "tst_bundle_builder.moc"
