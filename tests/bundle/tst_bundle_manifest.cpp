/*
 * Qt Test suite for the crash bundle manifest: it checks how buildManifest turns a pending crash
 * report's metadata into manifest fields and how toJson writes them. The helpers in the anonymous
 * namespace build a fixed report, and a preset context so that no runtime context is computed. The
 * rules under test are these. String metadata wins over compile-time build values, and crash texts
 * stay strings. Uptime becomes a whole number. File lists differ per profile, times are written in
 * UTC, and launch arguments and frames are normalised and redacted. The suite also checks the
 * issue template text and the order in which the issues address is chosen from the environment,
 * settings, service root and built-in root.
 */
#include "crashhelper/analysis/frames.h"
#include "crashhelper/bundle/bundle_manifest.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/test_environment.h"

#include "ql_build_info.h"

#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

using namespace ql;

namespace {

// Parses literal JSON text into an object; text that does not parse, or parses to something other
// than an object, gives an empty object.
QJsonObject jsonObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Turns a compile-time build constant, a UTF-8 C string, into the QString that the builder is
// expected to fall back to, so that rows compare like with like.
QString buildText(const char *value)
{
    return QString::fromUtf8(value);
}

// Gives every test the same crash id, pending status and UTC capture time, so that the metadata
// argument is usually the only input a test varies.
PendingCrashReport sampleReport(const QJsonObject &metadata = {})
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250314_092653_ab12");
    report.status = QStringLiteral("pending");
    report.capturedAtUtc = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);
    report.metadata = metadata;
    return report;
}

// Keeps the builder from computing a runtime context where a test does not look at it.
BundleContext presetContext()
{
    // Its runtime context holds one marker member and its two strings are left empty, which lets
    // runtimeContextOnlyAsCaptured recognise the object when it comes back unchanged.
    return {QJsonObject{{QStringLiteral("preset"), true}}, QString(), QString()};
}

// Reads through toJson, so tests check the serialised manifest rather than the struct; a missing
// key gives an undefined value whose toString is empty.
QJsonValue member(const BundleManifest &manifest, const QString &key)
{
    return manifest.toJson().value(key);
}

} // namespace

// Each test gets its own crash root, data roots, empty settings store and no
// issues address in the environment.
class BundleManifestTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void buildFields_data();
    void buildFields();
    void crashTexts_data();
    void crashTexts();
    void uptime_data();
    void uptime();
    void filesPerProfile_data();
    void filesPerProfile();
    void reportFieldsAndTimes();
    void launchArgsAndFrames();
    void launchArgsAndFramesAreRedacted_data();
    void launchArgsAndFramesAreRedacted();
    void runtimeContextOnlyAsCaptured();
    void issueTemplate_data();
    void issueTemplate();
    void issuesUrlPrecedence_data();
    void issuesUrlPrecedence();

private:
    // Kept in an optional so that init can emplace a new directory per test; emplace destroys the
    // previous QTemporaryDir first, which removes its files.
    std::optional<QTemporaryDir> m_dir;
};

void BundleManifestTest::init()
{
    // Fails the test early if the temporary directory cannot be created, because every environment
    // path below lies inside it.
    QVERIFY(m_dir.emplace().isValid());
    // The app data root, shared data root and crash root all point into this test's directory, so
    // every path the code under test derives from them is private to the test.
    qputenv("QUORLANE_APP_DATA_ROOT", QFile::encodeName(m_dir->filePath(QStringLiteral("appdata"))));
    qputenv("QUORLANE_SHARED_DATA_ROOT", QFile::encodeName(m_dir->filePath(QStringLiteral("shared"))));
    qputenv("QL_CRASH_ROOT", QFile::encodeName(m_dir->filePath(QStringLiteral("crashes"))));
    // issuesUrlPrecedence sets this variable for some rows; unsetting it here keeps one row's
    // value from deciding the next row's expected address.
    qunsetenv("QL_CRASH_ISSUES_URL");
    // Clears any issues or service address an earlier row wrote to the default settings store.
    QSettings().clear();
}

// Each build field gets five rows. A string in the metadata is used even when empty. A missing,
// non-string or null value falls back to the compile-time constant, and for appName to the fixed
// name.
void BundleManifestTest::buildFields_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QString>("expected");

    const struct {
        const char *key;
        QString fallback;
    } fields[] = {{"appName", QStringLiteral("Quorlane")},
                  {"appVersion", buildText(build::kVersion)},
                  {"buildCommitSha", buildText(build::kSourceRevision)},
                  {"buildPipelineId", buildText(build::kPipelineId)},
                  {"buildChannel", buildText(build::kChannel)},
                  {"buildDateUtc", buildText(build::kBuildTimeUtc)}};
    for (const auto &field : fields) {
        const QString key = QString::fromLatin1(field.key);
        // The row helper returns a pointer because a lambda's deduced return type would drop the
        // reference that addRow returns; it produces names such as "appVersion missing".
        const auto row = [&](const char *name) {
            return &QTest::addRow("%s %s", field.key, name);
        };
        *row("from metadata") << key << QJsonObject{{key, QStringLiteral("crashed-value")}}
                              << QStringLiteral("crashed-value");
        *row("empty in metadata stays empty") << key << QJsonObject{{key, QString()}} << QString();
        *row("missing") << key << QJsonObject() << field.fallback;
        *row("not a string") << key << QJsonObject{{key, 115}} << field.fallback;
        *row("null") << key << QJsonObject{{key, QJsonValue::Null}} << field.fallback;
    }
}

void BundleManifestTest::buildFields()
{
    QFETCH(QString, key);
    QFETCH(QJsonObject, metadata);
    QFETCH(QString, expected);

    // The smallest profile is used, so the rows also show that these fields are written even in
    // upload-minimal bundles.
    const BundleManifest manifest =
        buildManifest(sampleReport(metadata), BundleProfile::UploadMinimal, presetContext());
    QCOMPARE(member(manifest, key).toString(), expected);
}

// Four crash fields are copied only when the metadata holds a string. A missing value or a number
// gives an empty string, even when the number appears to match the text row.
void BundleManifestTest::crashTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QString>("expected");

    for (const char *name : {"exceptionCode", "exceptionAddress", "fingerprint", "faultingModule"}) {
        const QString key = QString::fromLatin1(name);
        QTest::addRow("%s text", name) << key << QJsonObject{{key, QStringLiteral("0xC0000005")}}
                                       << QStringLiteral("0xC0000005");
        QTest::addRow("%s missing", name) << key << QJsonObject() << QString();
        QTest::addRow("%s number", name) << key << QJsonObject{{key, 3221225477.0}} << QString();
    }
}

void BundleManifestTest::crashTexts()
{
    QFETCH(QString, key);
    QFETCH(QJsonObject, metadata);
    QFETCH(QString, expected);

    const BundleManifest manifest =
        buildManifest(sampleReport(metadata), BundleProfile::FullSupport, presetContext());
    const QJsonValue value = member(manifest, key);
    // Checks that the key is written as a string in every row, including the missing and number
    // rows, rather than being left out.
    QVERIFY(value.isString());
    QCOMPARE(value.toString(), expected);
}

// A non-negative number is truncated toward zero and written, so 1234.9 becomes 1234, and values
// past 32 bits survive. A negative number keeps its truncated value in the struct (-20.7 gives
// -20) but is not written. -0.5 would truncate to zero, yet the row expects -1, so a negative
// input never turns into a written zero. A missing value, text, or a value beyond qint64 range
// gives -1.
void BundleManifestTest::uptime_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<qint64>("uptimeMs");
    QTest::addColumn<bool>("written");

    QTest::newRow("fraction truncated") << jsonObject(R"({"uptimeMs": 1234.9})") << qint64(1234) << true;
    QTest::newRow("zero") << jsonObject(R"({"uptimeMs": 0})") << qint64(0) << true;
    QTest::newRow("beyond 32 bits") << jsonObject(R"({"uptimeMs": 8589934592})")
                                    << qint64(8589934592) << true;
    QTest::newRow("negative") << jsonObject(R"({"uptimeMs": -20})") << qint64(-20) << false;
    QTest::newRow("negative fraction") << jsonObject(R"({"uptimeMs": -20.7})") << qint64(-20) << false;
    QTest::newRow("negative below one") << jsonObject(R"({"uptimeMs": -0.5})") << qint64(-1) << false;
    QTest::newRow("missing") << QJsonObject() << qint64(-1) << false;
    QTest::newRow("text") << jsonObject(R"({"uptimeMs": "1234"})") << qint64(-1) << false;
    QTest::newRow("beyond 64 bits") << jsonObject(R"({"uptimeMs": 1e30})") << qint64(-1) << false;
}

void BundleManifestTest::uptime()
{
    QFETCH(QJsonObject, metadata);
    QFETCH(qint64, uptimeMs);
    QFETCH(bool, written);

    const BundleManifest manifest =
        buildManifest(sampleReport(metadata), BundleProfile::FullSupport, presetContext());
    // The struct is checked on its own because, for negative input, the struct and the JSON
    // disagree: the struct keeps the value while toJson leaves the member out.
    QCOMPARE(manifest.uptimeMs, uptimeMs);
    const QJsonObject json = manifest.toJson();
    QCOMPARE(json.contains(QLatin1StringView("uptimeMs")), written);
    if (written)
        QCOMPARE(json.value(QLatin1StringView("uptimeMs")).toInteger(-1), uptimeMs);
}

// Full support lists eight entries, adding logs, settings, config, users and the issue template;
// upload-minimal keeps only raw, analysis and runtime.
void BundleManifestTest::filesPerProfile_data()
{
    QTest::addColumn<BundleProfile>("profile");
    QTest::addColumn<QString>("profileName");
    QTest::addColumn<QJsonObject>("files");

    QTest::newRow("full-support") << BundleProfile::FullSupport << QStringLiteral("full-support")
                                  << jsonObject(R"({
        "raw": "raw", "analysis": "analysis", "runtime": "snapshots/runtime", "logs": "logs",
        "settings": "snapshots/settings.json", "config": "snapshots/config",
        "users": "snapshots/users/users_snapshot.json", "issueTemplate": "issue_template.md"})");
    QTest::newRow("upload-minimal") << BundleProfile::UploadMinimal << QStringLiteral("upload-minimal")
                                    << jsonObject(R"({
        "raw": "raw", "analysis": "analysis", "runtime": "snapshots/runtime"})");
}

void BundleManifestTest::filesPerProfile()
{
    QFETCH(BundleProfile, profile);
    QFETCH(QString, profileName);
    QFETCH(QJsonObject, files);

    const QJsonObject json = buildManifest(sampleReport(), profile, presetContext()).toJson();
    QCOMPARE(json.value(QLatin1StringView("bundleProfile")).toString(), profileName);
    // QJsonObject equality covers the whole object, so an extra or missing entry fails the row as
    // well as a wrong path.
    QCOMPARE(json.value(QLatin1StringView("files")).toObject(), files);
}

void BundleManifestTest::reportFieldsAndTimes()
{
    PendingCrashReport report = sampleReport();
    // The capture time is two hours ahead of UTC and carries 7 ms. The manifest must shift the
    // hour from 11 back to 09, keep .007 and end the text with Z.
    report.capturedAtUtc = QDateTime(QDate(2025, 3, 14), QTime(11, 26, 53, 7), Qt::OffsetFromUTC, 7200);

    // These two UTC readings bracket the build, so the prepared-at time written by buildManifest
    // must fall between them.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QJsonObject json = buildManifest(report, BundleProfile::FullSupport, presetContext()).toJson();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QCOMPARE(json.value(QLatin1StringView("schemaVersion")).toInt(-1), 2);
    QCOMPARE(json.value(QLatin1StringView("crashId")).toString(), report.crashId);
    QCOMPARE(json.value(QLatin1StringView("status")).toString(), QStringLiteral("pending"));
    QCOMPARE(json.value(QLatin1StringView("crashTimeUtc")).toString(),
             QStringLiteral("2025-03-14T09:26:53.007Z"));
    const QString prepared = json.value(QLatin1StringView("bundlePreparedAtUtc")).toString();
    // The length of 24 is the ISO form with milliseconds: 10 characters of date, T, 8 of time, 4
    // for the dot and milliseconds, and the trailing Z.
    QVERIFY2(prepared.endsWith(QLatin1Char('Z')) && prepared.size() == 24, qPrintable(prepared));
    const QDateTime preparedAt = QDateTime::fromString(prepared, Qt::ISODateWithMs);
    // The lower bound is loosened by one millisecond.
    QVERIFY(preparedAt >= before.addMSecs(-1) && preparedAt <= after);

    // An invalid capture time still yields a crashTimeUtc member holding an empty string, not a
    // missing member.
    report.capturedAtUtc = QDateTime();
    const QJsonObject undated = buildManifest(report, BundleProfile::FullSupport, presetContext()).toJson();
    QVERIFY(undated.value(QLatin1StringView("crashTimeUtc")).isString());
    QCOMPARE(undated.value(QLatin1StringView("crashTimeUtc")).toString(), QString());
}

void BundleManifestTest::launchArgsAndFrames()
{
    QJsonArray frames;
    // Ten frames with distinct symbols and offsets; for i = 3 the offset is 16*3+10 = 58, written
    // as 0x3a.
    for (int i = 0; i < 10; ++i)
        frames.append(QStringLiteral("Quorlane.exe!Mission::step%1+0x%2").arg(i).arg(16 * i + 10, 0, 16));
    const QJsonObject metadata{
        {QStringLiteral("launchArgs"),
         QJsonArray{QStringLiteral("C:/Quorlane/Quorlane.exe"), 42, QStringLiteral("--mission")}},
        {QStringLiteral("topFrames"), frames}};

    const BundleManifest manifest =
        buildManifest(sampleReport(metadata), BundleProfile::FullSupport, presetContext());
    const QJsonObject json = manifest.toJson();
    // The non-string argument 42 becomes an empty string in the same position, so the array keeps
    // its length and order.
    QCOMPARE(json.value(QLatin1StringView("launchArgs")).toArray(),
             (QJsonArray{QStringLiteral("C:/Quorlane/Quorlane.exe"), QString(), QStringLiteral("--mission")}));
    const QJsonArray top = json.value(QLatin1StringView("topFrames")).toArray();
    // The ten frames are cut to eight, and the result must equal the shared normalizedTopFrames
    // helper with the same limit.
    QCOMPARE(top.size(), 8);
    QCOMPARE(top, normalizedTopFrames(frames, 8));
    // The first written frame differs from its raw text, which shows the manifest normalises
    // frames instead of copying them.
    QVERIFY(top.first().toString() != frames.first().toString());

    // Without launchArgs or topFrames metadata, both members read back as empty arrays.
    const QJsonObject bare = buildManifest(sampleReport(), BundleProfile::FullSupport, presetContext()).toJson();
    QCOMPARE(bare.value(QLatin1StringView("launchArgs")).toArray(), QJsonArray());
    QCOMPARE(bare.value(QLatin1StringView("topFrames")).toArray(), QJsonArray());
}

void BundleManifestTest::launchArgsAndFramesAreRedacted_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("written");
    QTest::addColumn<QString>("expected");

    const QString args = QStringLiteral("launchArgs");
    const QString frames = QStringLiteral("topFrames");
    // A key=value argument keeps its key and loses only its value. In the colon row, "token:
    // arg-tk" is rewritten as "token=[redacted]".
    QTest::newRow("password argument") << args << QJsonValue(QStringLiteral("--password=arg-pw"))
                                       << QStringLiteral("--password=[redacted]");
    QTest::newRow("token argument with a colon") << args << QJsonValue(QStringLiteral("token: arg-tk"))
                                                 << QStringLiteral("token=[redacted]");
    // The header row keeps the header name and colon, and the scheme and token after them are
    // replaced together.
    QTest::newRow("header argument")
        << args << QJsonValue(QStringLiteral("--header=Authorization: Bearer arg.Jwt"))
        << QStringLiteral("--header=Authorization: [redacted]");
    QTest::newRow("plain argument kept") << args << QJsonValue(QStringLiteral("--mission=M-7"))
                                         << QStringLiteral("--mission=M-7");
    // Frame text is normalised after redaction: the module is lowercased, and the redacted value
    // runs to the end, taking the closing parenthesis with it. An object frame joins the module's
    // last path part and the symbol with "!".
    QTest::newRow("frame text") << frames << QJsonValue(QStringLiteral("Net!login(password=fr-pw)"))
                                << QStringLiteral("net!login(password=[redacted]");
    QTest::newRow("frame object")
        << frames
        << QJsonValue(QJsonObject{{QStringLiteral("module"), QStringLiteral("C:/q/Net.dll")},
                                  {QStringLiteral("symbol"), QStringLiteral("send secret=obj-s")}})
        << QStringLiteral("net.dll!send secret=[redacted]");
    // Normalising keeps what follows the last slash; redacted first, the
    // credential is gone before it could be cut loose from its header.
    QTest::newRow("frame credential with a slash")
        << frames << QJsonValue(QStringLiteral("Net!send Authorization: Bearer abc/Sekrit+xyz"))
        << QStringLiteral("net!send authorization: [redacted]");
}

// The crash handler's launch arguments and frames are free text: the
// manifest carries them through the text rules, in every profile.
void BundleManifestTest::launchArgsAndFramesAreRedacted()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, written);
    QFETCH(QString, expected);

    // The plain path in first position is a control entry; a size of 2 shows that redaction
    // replaces values without dropping entries.
    const QJsonObject metadata{{member, QJsonArray{QStringLiteral("C:/Quorlane/Quorlane.exe"), written}}};
    // Redaction is checked in both profiles, so the smaller upload bundle gets no unredacted path.
    for (const BundleProfile profile : {BundleProfile::FullSupport, BundleProfile::UploadMinimal}) {
        const QJsonObject json = buildManifest(sampleReport(metadata), profile, presetContext()).toJson();
        const QJsonArray values = json.value(member).toArray();
        QCOMPARE(values.size(), 2);
        QCOMPARE(values.at(1).toString(), expected);
        // The whole serialised manifest is searched for every row's secret fragment, so a secret
        // copied into any other member also fails the test.
        const QByteArray text = QJsonDocument(json).toJson();
        for (const char *secret : {"arg-pw", "arg-tk", "arg.Jwt", "fr-pw", "obj-s", "Sekrit"})
            QVERIFY2(!text.contains(secret), secret);
    }
}

void BundleManifestTest::runtimeContextOnlyAsCaptured()
{
    const PendingCrashReport report = sampleReport(jsonObject(R"({"appVersion": "1.1.4"})"));

    const BundleContext captured = presetContext();
    // A captured context is written back exactly as given, with no members added or removed.
    QCOMPARE(buildManifest(report, BundleProfile::UploadMinimal, captured).toJson()
                 .value(QLatin1StringView("runtimeContext")).toObject(),
             captured.runtimeContext);

    // Without a captured context the manifest carries none: it is built on
    // workers, and capturing one is the GUI thread's work.
    const QJsonObject built = buildManifest(report, BundleProfile::UploadMinimal, BundleContext())
                                  .toJson()
                                  .value(QLatin1StringView("runtimeContext"))
                                  .toObject();
    // toObject returns an empty object for a missing member too, so both an absent and an empty
    // runtimeContext pass this check.
    QCOMPARE(built, QJsonObject());
}

// The first details entry is always the date line, with "unknown" when the report has no capture
// time. The optional fingerprint and module lines follow only when those fields are non-empty.
void BundleManifestTest::issueTemplate_data()
{
    QTest::addColumn<bool>("dated");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("details");

    QTest::newRow("all lines") << true << QStringLiteral("ql2-0123456789abcdef") << QStringLiteral("qlcore.dll")
                               << QStringLiteral("https://issues.example.com/quorlane")
                               << QStringList{QStringLiteral("- Date UTC: `2025-03-14T09:26:53.000Z`"),
                                              QStringLiteral("- Fingerprint: `ql2-0123456789abcdef`"),
                                              QStringLiteral("- Module probable: `qlcore.dll`")};
    QTest::newRow("no fingerprint nor module, unknown date")
        << false << QString() << QString() << QStringLiteral("https://issues.example.com/quorlane")
        << QStringList{QStringLiteral("- Date UTC: `unknown`")};
    // With an empty address, the template's last line ends right after "sur: " with nothing
    // following.
    QTest::newRow("module only") << true << QString() << QStringLiteral("qlcore.dll") << QString()
                                 << QStringList{QStringLiteral("- Date UTC: `2025-03-14T09:26:53.000Z`"),
                                                QStringLiteral("- Module probable: `qlcore.dll`")};
}

void BundleManifestTest::issueTemplate()
{
    QFETCH(bool, dated);
    QFETCH(QString, fingerprint);
    QFETCH(QString, module);
    QFETCH(QString, url);
    QFETCH(QStringList, details);

    PendingCrashReport report = sampleReport();
    if (!dated)
        report.capturedAtUtc = QDateTime();
    // The manifest is filled by hand rather than through buildManifest, so the template takes its
    // fields from whatever the manifest holds.
    BundleManifest manifest;
    manifest.appVersion = QStringLiteral("1.1.5");
    manifest.buildCommitSha = QStringLiteral("a1b2c3");
    manifest.exceptionCode = QStringLiteral("0xC0000005");
    manifest.fingerprint = fingerprint;
    manifest.faultingModule = module;

    // The date comes from the report; the other lines from the manifest.
    QStringList lines{QStringLiteral("# Quorlane crash report"), QString(),
                      QStringLiteral("- Crash ID: `20250314_092653_ab12`"), details.takeFirst(),
                      QStringLiteral("- Version: `1.1.5`"), QStringLiteral("- Commit: `a1b2c3`"),
                      QStringLiteral("- Exception code: `0xC0000005`")};
    // After the exception code come the optional lines, then the reproduction steps and the filing
    // section, with the address appended exactly as passed.
    lines << details << QString() << QStringLiteral("## Reproduction")
          << QStringLiteral("1. Decrire les actions utilisateur avant le crash.")
          << QStringLiteral("2. Preciser le contexte machine, l'interface selectionnee et la mission active.")
          << QStringLiteral("3. Joindre le zip exporte par Quorlane.") << QString()
          << QStringLiteral("## Depot d'issue") << (QStringLiteral("Deposez l'issue sur: ") + url);

    const QString text = issueTemplateText(report, manifest, url);
    // Lines are joined with single newlines and the text must not end in one, so a blank line at
    // the end would fail.
    QCOMPARE(text, lines.join(QLatin1Char('\n')));
    QVERIFY(!text.endsWith(QLatin1Char('\n')));
}

// The expected order is a trimmed environment value, then a trimmed issues setting, then the
// scheme, host and port of the service root, then the built-in root. Blank or whitespace-only
// values count as unset at each step.
void BundleManifestTest::issuesUrlPrecedence_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("issuesSetting");
    QTest::addColumn<QString>("serviceSetting");
    QTest::addColumn<QString>("serviceRoot");
    QTest::addColumn<QString>("expected");

    // The built-in root is normalised the way the service root is expected to be: trimmed, with
    // all trailing slashes removed.
    QString builtRoot = buildText(build::kCrashServiceRoot).trimmed();
    while (builtRoot.endsWith(QLatin1Char('/')))
        builtRoot.chop(1);
    const QString service = QStringLiteral("https://crash.example.com");
    QTest::newRow("environment first")
        << QByteArray("  https://env.example/issues \t") << QStringLiteral("https://settings.example")
        << service << service << QStringLiteral("https://env.example/issues");
    QTest::newRow("blank environment, then setting")
        << QByteArray("   ") << QStringLiteral("  https://settings.example/issues ") << service << service
        << QStringLiteral("https://settings.example/issues");
    // A service setting with surrounding spaces and two trailing slashes gives the same root
    // without them, and with no path the issues address equals that root.
    QTest::newRow("then the service root without trailing slashes")
        << QByteArray() << QStringLiteral("  ") << QStringLiteral(" https://crash.example.com// ")
        << service << service;
    // The endpoints lie under the service's path; the issues address keeps
    // only its scheme and host (and a port), never credentials.
    QTest::newRow("then scheme and host of a service address with a path")
        << QByteArray() << QString() << QStringLiteral("https://crash.example.test/api/v2/")
        << QStringLiteral("https://crash.example.test/api/v2")
        << QStringLiteral("https://crash.example.test");
    // The service root keeps the credentials, path, query and fragment, while the issues address
    // drops all of them and keeps only the scheme, host and port.
    QTest::newRow("port kept, credentials and query dropped")
        << QByteArray() << QString()
        << QStringLiteral("https://user:pw@crash.example.test:8443/api?x=1#f")
        << QStringLiteral("https://user:pw@crash.example.test:8443/api?x=1#f")
        << QStringLiteral("https://crash.example.test:8443");
    QTest::newRow("then the built-in root") << QByteArray() << QString() << QStringLiteral(" \t ")
                                            << builtRoot << builtRoot;
}

void BundleManifestTest::issuesUrlPrecedence()
{
    QFETCH(QByteArray, environment);
    QFETCH(QString, issuesSetting);
    QFETCH(QString, serviceSetting);
    QFETCH(QString, serviceRoot);
    QFETCH(QString, expected);
    // A null QByteArray leaves the variable unset as init left it; the blank row is non-null, so
    // three spaces are really placed in the environment.
    if (!environment.isNull())
        qputenv("QL_CRASH_ISSUES_URL", environment);
    QSettings settings;
    // A null setting is never written, while the whitespace-only setting in the third row is
    // stored and must be ignored.
    if (!issuesSetting.isNull())
        settings.setValue(QStringLiteral("crashReporter/issuesUrl"), issuesSetting);
    settings.setValue(QStringLiteral("crashReporter/serviceUrl"), serviceSetting);
    // Flushes the values to the settings store before the functions below read them.
    settings.sync();

    QCOMPARE(crashServiceRootUrl(), serviceRoot);
    QCOMPARE(issuesUrl(), expected);
    const PendingCrashReport report = sampleReport();
    // The template is built from a default manifest, so only the last line matters here: it must
    // end with the address that issuesUrl chose.
    const QString text = issueTemplateText(report, BundleManifest(), issuesUrl());
    QVERIFY(text.endsWith(QStringLiteral("\nDeposez l'issue sur: ") + expected));
}

QL_TEST_GUILESS_MAIN(BundleManifestTest)
#include "tst_bundle_manifest.moc"
