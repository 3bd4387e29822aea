// "Voir les donnees envoyees": the preview of a send is what a real send
// delivers to the reference crash service on 127.0.0.1, built by the same
// code, and it sends nothing and leaves nothing behind.
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/upload/send_flow.h"
#include "crashhelper/upload/upload_preparation.h"
#include "tests/support/fake_programs.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <optional>

using namespace ql;
using Service = ql::test::ReferenceCrashService;

namespace {

// Application secret that init hands to the reference service through
// test::startCrashRootAndService. The "no secret" row of sendsNothingAndLeavesNothing calls
// test::forgetService before previewing, so the preview is exercised with and without it.
const QString kSecret = QStringLiteral("Hq0gK6kG1xB8cY8cE5yY9vF6kS8jC4gN3bL3iE1eS6sK5wU4");
// Identifier of the one crash report that init seeds under the crash root. Every crash() path and
// every preview or send below uses it, and the expected archive name is this identifier followed
// by ".zip".
const QString kId = QStringLiteral("20250131_140509_a1");

// previewIsWhatTheServiceReceives gives the same context to previewUpload and to sendReport. Any
// difference between what is shown and what is received therefore comes from preparation, not from
// the input.
BundleContext testContext()
{
    return {QJsonObject{{QStringLiteral("capturedBy"), QStringLiteral("preview test")}},
            QStringLiteral("alice"), QStringLiteral("alice")};
}

// Every planted secret holds this word; frames come out in lower case.
const QByteArray kPlanted("sekrit");

// Lower-casing first lets one needle match every planted spelling: "Sekrit-LogPw" becomes
// "sekrit-logpw" and is found. A match anywhere counts, even inside a longer token or in binary
// data.
bool holdsPlantedSecret(const QByteArray &bytes)
{
    return bytes.toLower().contains(kPlanted);
}

// Asks platform::archiverCommand which program it would run and looks that program up on PATH. An
// empty result means no archive can be built, so tests that need one skip instead of failing.
bool hasArchiver()
{
    return !QStandardPaths::findExecutable(platform::archiverCommand({}, {}).program).isEmpty();
}

// "path size" of every file under `folder`, sorted.
QStringList filesWithSizes(const QString &folder)
{
    QStringList lines;
    // Hidden and system entries are included and subfolders are walked, so a stray dotfile in the
    // unpacked archive would show up in the comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The path is relative to folder and uses '/' separators, giving lines such as
        // "raw/crash.dmp 4096".
        lines << QDir(folder).relativeFilePath(path) + QLatin1Char(' ')
                + QString::number(QFileInfo(path).size());
    }
    // QDirIterator gives no fixed order, so the list is sorted. previewFiles does not sort, so
    // comparing the two also requires the preview to list its files in this sorted order.
    lines.sort();
    return lines;
}

// Builds the same "path size" lines as filesWithSizes from the preview's own list, keeping the
// preview's order.
QStringList previewFiles(const UploadPreview &preview)
{
    QStringList lines;
    for (const UploadPreviewFile &file : preview.files)
        lines << file.path + QLatin1Char(' ') + QString::number(file.sizeBytes);
    return lines;
}

} // namespace

// For each test, init creates a fresh temporary crash root and a running reference service, and
// seeds one crash report containing secrets. The tests check previewUpload against a real
// sendReport, against side effects, against failures, and against planted secrets.
class TestUploadPreview final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void previewIsWhatTheServiceReceives();
    void sendsNothingAndLeavesNothing_data();
    void sendsNothingAndLeavesNothing();
    void failures_data();
    void failures();
    void plantedSecretsLeaveNeitherBySendNorPreview();

private:
    QString crash(const QString &relative = QString()) const
    {
        // When called with no argument, an empty relative path is passed, and the tests use that
        // form to name the whole report folder.
        return test::crashPath(*m_root, kId, relative);
    }
    // Folder that init creates and points TMPDIR at, so the preview's temporary files are placed
    // where the tests can check that nothing remains.
    QString temp() const { return m_root->filePath(QStringLiteral("tmp")); }

    // Filled and emptied by the startCrashRootAndService and stopCrashRootAndService helpers,
    // together with m_root.
    std::unique_ptr<Service> m_service;
    std::optional<QTemporaryDir> m_root;
    // Held in an optional so that init can set it and cleanup can drop it before the root is
    // removed.
    std::optional<test::ScopedEnvironmentVariable> m_tmpdir;
};

void TestUploadPreview::init()
{
    // Both m_root and m_service are filled here. Every later path depends on m_root, so nothing
    // may come before this call.
    QVERIFY(test::startCrashRootAndService(m_root, m_service, kSecret));
    // The preview's temporary folder lands here, where the test can see it.
    QVERIFY(QDir().mkpath(temp()));
    // Set only after temp() exists. QFile::encodeName converts the path to the local 8-bit form
    // that an environment variable holds.
    m_tmpdir.emplace("TMPDIR", QFile::encodeName(temp()));

    // Secrets in the log and the start-up state: what leaves must be redacted.
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("raw/crash.json")), test::sampleCrashRecord()));
    // Unlike the log in plantedSecretsLeaveNeitherBySendNorPreview, this log uses a plain
    // "password:" line with no planted marker.
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.log")),
                            "#0 Map::draw\n#1 main\npassword: hunter2\n"));
    // 4096 bytes of 'D' give a known size, which previewIsWhatTheServiceReceives expects to find
    // listed as "raw/crash.dmp 4096".
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.dmp")), QByteArray(4096, 'D')));
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("analysis/analysis.json")),
                                {{QStringLiteral("stackText"), QStringLiteral("#0 Map::draw")},
                                 {QStringLiteral("token"), QStringLiteral("s3cr3t-token")}}));
    // sendsNothingAndLeavesNothing reads this status before the preview and requires it to be
    // identical afterwards.
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("state.json")),
                                {{QStringLiteral("status"), QStringLiteral("pending")}}));
    // Lives outside the report folder, under crashes/runtime. The received archive holds it as
    // snapshots/runtime/startup_state.json, and k-123456 must not appear there.
    QVERIFY(test::writeJsonFile(m_root->filePath(QStringLiteral("crashes/runtime/startup_state.json")),
                                {{QStringLiteral("launchId"), QStringLiteral("L-77")},
                                 {QStringLiteral("sessionToken"), QStringLiteral("k-123456")}}));
}

void TestUploadPreview::cleanup()
{
    // The reverse of init's order: the environment variable is dropped before the root it points
    // into is removed.
    m_tmpdir.reset();
    test::stopCrashRootAndService(m_root, m_service);
}

void TestUploadPreview::previewIsWhatTheServiceReceives()
{
    if (!hasArchiver())
        QSKIP("the system's archiver is needed");
    QString error;
    // The empty third argument means no cancel flag. The preview runs before any send, so the zero
    // request count that follows shows the preview itself reached no endpoint.
    const UploadPreview preview = previewUpload(kId, testContext(), {}, &error);
    QVERIFY2(!preview.isEmpty(), qPrintable(error));
    QCOMPARE(m_service->requestCount(), 0);

    // The send uses the same context and must produce exactly one challenge and one submit, which
    // are the requests the preview is compared with.
    const SendResult sent = sendReport(kId, testContext());
    QCOMPARE(sent.outcome, SendOutcome::Sent);
    const QList<Service::Request> challenges = m_service->requests(Service::Endpoint::Challenge);
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(challenges.size(), 1);
    QCOMPARE(submits.size(), 1);

    // The fields: the same members and values. Only the archive's hash (and
    // possibly its compressed size) differ: the manifest carries the time the
    // bundle was prepared.
    QJsonObject received = QJsonDocument::fromJson(challenges.first().body).object();
    QJsonObject shown = QJsonDocument::fromJson(preview.payloadJson).object();
    // The challenge body must equal the submit's payloadJson field, so comparing the preview with
    // the challenge also covers the submit.
    QCOMPARE(QJsonDocument::fromJson(submits.first().field("payloadJson")).object(), received);
    QJsonObject receivedArtifact = received.value(QStringLiteral("artifact")).toObject();
    QJsonObject shownArtifact = shown.value(QStringLiteral("artifact")).toObject();
    QCOMPARE(shownArtifact.value(QStringLiteral("fileName")).toString(), kId + QStringLiteral(".zip"));
    QCOMPARE(preview.archiveFileName, kId + QStringLiteral(".zip"));
    // A SHA-256 digest written in hex is 64 characters long.
    QCOMPARE(shownArtifact.value(QStringLiteral("sha256")).toString().size(), 64);
    // The compressed sizes may differ by less than 64 bytes; for example, 2048 against 2060
    // passes.
    QVERIFY(qAbs(shownArtifact.value(QStringLiteral("sizeBytes")).toInteger()
                 - receivedArtifact.value(QStringLiteral("sizeBytes")).toInteger()) < 64);
    // value() returns copies, so the two differing members are removed from those copies, which
    // are then put back into the objects. All remaining members must then match exactly.
    for (QJsonObject *artifact : {&receivedArtifact, &shownArtifact}) {
        artifact->remove(QStringLiteral("sha256"));
        artifact->remove(QStringLiteral("sizeBytes"));
    }
    received.insert(QStringLiteral("artifact"), receivedArtifact);
    shown.insert(QStringLiteral("artifact"), shownArtifact);
    QCOMPARE(shown, received);

    // The files: the archive the service received holds exactly these, with these sizes.
    QTemporaryDir unpacked;
    const QString zip = unpacked.filePath(QStringLiteral("received.zip"));
    // The archive is read as the last form part of the submit. The redaction test reads the same
    // bytes through the field named "artifact".
    QVERIFY(test::writeFile(zip, submits.first().parts.last().data));
    const QString into = unpacked.filePath(QStringLiteral("files"));
    QCOMPARE(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-q"), zip,
                                                         QStringLiteral("-d"), into}),
             0);
    // Equal sorted lists mean the archive holds exactly the listed files with exactly the listed
    // sizes, with nothing extra and nothing missing.
    QCOMPARE(previewFiles(preview), filesWithSizes(into));
    QVERIFY(previewFiles(preview).contains(QStringLiteral("raw/crash.dmp 4096")));
    // The manifest's expected size is read from the unpacked file, because the manifest carries
    // the preparation time and its size is not fixed.
    QVERIFY(previewFiles(preview).contains(QStringLiteral("manifest.json ")
                                           + QString::number(QFileInfo(into + QStringLiteral("/manifest.json")).size())));
    // Redacted before it is listed or sent.
    QVERIFY(!test::readFile(into + QStringLiteral("/analysis/analysis.json")).contains("s3cr3t-token"));
    // The start-up state from crashes/runtime appears in the archive under snapshots/runtime.
    QVERIFY(!test::readFile(into + QStringLiteral("/snapshots/runtime/startup_state.json"))
                 .contains("k-123456"));
}

void TestUploadPreview::sendsNothingAndLeavesNothing_data()
{
    QTest::addColumn<bool>("secretConfigured");
    QTest::newRow("secret configured") << true;
    QTest::newRow("no secret") << false;
}

void TestUploadPreview::sendsNothingAndLeavesNothing()
{
    QFETCH(bool, secretConfigured);
    if (!hasArchiver())
        QSKIP("the system's archiver is needed");
    // Without a configured secret, the preview must still succeed, because it builds the payload
    // and archive without contacting the service.
    if (!secretConfigured)
        test::forgetService();
    // Snapshot of the report folder and its state, taken before the preview, so any file the
    // preview adds, removes or rewrites is caught.
    const QStringList crashBefore = test::filesUnder(crash());
    const QJsonObject stateBefore = test::readJsonFile(crash(QStringLiteral("state.json")));

    QString error;
    const UploadPreview preview = previewUpload(kId, testContext(), {}, &error);
    QVERIFY2(!preview.isEmpty(), qPrintable(error));
    // Both checks concern the archive the preview built, which it must measure even though that
    // archive is never kept.
    QVERIFY(preview.fitsServiceLimit());
    QVERIFY(preview.archiveSizeBytes > 0);

    QCOMPARE(m_service->requestCount(), 0);
    QCOMPARE(test::filesUnder(crash()), crashBefore);
    QCOMPARE(test::readJsonFile(crash(QStringLiteral("state.json"))), stateBefore);
    // entryList below also counts folders and hidden entries directly inside temp(), so an empty
    // leftover folder fails the test too.
    QCOMPARE(test::filesUnder(temp()), QStringList());
    QCOMPARE(QDir(temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestUploadPreview::failures_data()
{
    QTest::addColumn<QString>("crashId");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("message");
    // An identifier with no report under the crash root; the expected message names it verbatim.
    QTest::newRow("no such report") << QStringLiteral("20990101_000000_zz") << false
                                    << QStringLiteral("Crash introuvable: 20990101_000000_zz");
    // An existing report with the flag already raised, so cancellation is what is tested, not a
    // missing report.
    QTest::newRow("cancelled") << kId << true << QStringLiteral("Export annule.");
}

void TestUploadPreview::failures()
{
    QFETCH(QString, crashId);
    QFETCH(bool, cancelled);
    QFETCH(QString, message);
    const QStringList crashBefore = test::filesUnder(crash());
    const CancelFlag flag = makeCancelFlag();
    // The flag is set before the call starts, so a true value cancels the preview at its first
    // check of the flag.
    flag->store(cancelled);
    QString error;
    const UploadPreview preview = previewUpload(crashId, testContext(), flag, &error);
    QVERIFY(preview.isEmpty());
    QCOMPARE(error, message);
    // Failures must leave no trace either: the report folder is unchanged, the temporary folder is
    // empty, and no request is made.
    QCOMPARE(test::filesUnder(crash()), crashBefore);
    QCOMPARE(QDir(temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(m_service->requestCount(), 0);
}

// A real send to the service and the preview of it, with secrets planted
// where the application writes them (in forms the text rules catch): the
// crash log, the crash metadata (launch arguments, message, frames,
// sensitive members), the breadcrumbs, the settings and the users file.
// None arrives, in the payload or in any member of the archive.
void TestUploadPreview::plantedSecretsLeaveNeitherBySendNorPreview()
{
    // This test needs both programs: the archiver to build the bundle and unzip to read every
    // member back.
    if (!hasArchiver())
        QSKIP("the system's archiver is needed");
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        QSKIP("unzip is needed to read the archive back");
    // Called before anything is planted, so the users file and the settings written below are
    // placed under the temporary root.
    test::useDataRootsUnder(m_root->path());

    // Uses CRLF line ends and several spellings: PASSWORD=, Authorization: Bearer, "token:" and a
    // lone "bearer". Each spelling carries its own planted marker, so a miss points to one rule.
    const QByteArray log = "#0 Auth::login\r\n#1 main\r\n"
                           "login alice PASSWORD=Sekrit-LogPw retry\r\n"
                           "GET /api/me Authorization: Bearer Sekrit-LogJwt.abc\r\n"
                           "refresh token: Sekrit-LogTok, then bearer Sekrit-LogBearer\r\n";
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.log")), log));
    QJsonObject metadata = test::sampleCrashRecord();
    // The password travels inside a launch argument. The assertions at the end require the
    // argument to be kept with only its value redacted.
    metadata.insert(QStringLiteral("launchArgs"),
                    QJsonArray{QStringLiteral("C:/Quorlane/Quorlane.exe"),
                               QStringLiteral("--password=Sekrit-ArgPw"), QStringLiteral("--mission=M-7")});
    metadata.insert(QStringLiteral("exceptionMessage"),
                    QStringLiteral("login failed: password=Sekrit-MsgPw"));
    metadata.insert(QStringLiteral("topFrames"),
                    QJsonArray{QStringLiteral("QuorlaneCore!Auth::login(token=Sekrit-FrameTok)"),
                               QStringLiteral("Quorlane!main+0x40")});
    metadata.insert(QStringLiteral("apiToken"), QStringLiteral("Sekrit-MetaTok"));
    metadata.insert(QStringLiteral("session"),
                    QJsonObject{{QStringLiteral("secret"), QStringLiteral("Sekrit-Nested")}});
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("raw/crash.json")), metadata));
    // The analysis repeats the log and the frames, so the same secrets reach the bundle by a
    // second path.
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("analysis/analysis.json")),
                                {{QStringLiteral("stackText"), QString::fromUtf8(log)},
                                 {QStringLiteral("topFrames"), metadata.value(QStringLiteral("topFrames"))}}));
    // Breadcrumbs are planted as two JSON lines: one with a secret inside message text and one
    // with a password member.
    QVERIFY(test::writeFile(m_root->filePath(QStringLiteral("crashes/runtime/breadcrumbs.jsonl")),
                            "{\"category\":\"auth\",\"message\":\"login token: Sekrit-CrumbTok\"}\n"
                            "{\"category\":\"net\",\"password\":\"Sekrit-CrumbPw\"}\n"));
    // The user record holds a salt and a hash, both of which carry the marker.
    const QJsonObject alice{{QStringLiteral("schemaVersion"), 2},
                            {QStringLiteral("loginName"), QStringLiteral("alice")},
                            {QStringLiteral("firstName"), QStringLiteral("Alice")},
                            {QStringLiteral("salt"), QStringLiteral("Sekrit-UserSalt")},
                            {QStringLiteral("passwordHash"), QStringLiteral("Sekrit-UserHash")}};
    QVERIFY(test::writeFile(m_root->filePath(QStringLiteral("appdata/users.json")),
                            QJsonDocument(QJsonArray{alice}).toJson()));
    // A default QSettings uses the application's organization and name. sync() writes the values
    // out before captureBundleContext reads them.
    QSettings settings;
    settings.setValue(QStringLiteral("session/currentLogin"), QStringLiteral("alice"));
    settings.setValue(QStringLiteral("network/proxyPassword"), QStringLiteral("Sekrit-SetPw"));
    settings.setValue(QStringLiteral("ui/lastNote"), QStringLiteral("token=Sekrit-SetNote"));
    settings.sync();

    // The context is captured from the report's analysis part, the way the application would build
    // it, rather than with testContext.
    const BundleContext context =
        captureBundleContext(CrashReportStore::instance().loadReport(kId, ReportPart::Analysis));
    // The context does carry what was planted; the send must redact it.
    QVERIFY(holdsPlantedSecret(QJsonDocument(context.runtimeContext).toJson()));

    QString error;
    const UploadPreview preview = previewUpload(kId, context, {}, &error);
    QVERIFY2(!preview.isEmpty(), qPrintable(error));
    // The payload is printed when the check fails, so the leaked member can be seen.
    QVERIFY2(!holdsPlantedSecret(preview.payloadJson), preview.payloadJson.constData());

    const SendResult sent = sendReport(kId, context);
    QVERIFY2(sent.outcome == SendOutcome::Sent, qPrintable(sent.message));
    const QList<Service::Request> challenges = m_service->requests(Service::Endpoint::Challenge);
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(challenges.size(), 1);
    QCOMPARE(submits.size(), 1);
    QVERIFY2(!holdsPlantedSecret(challenges.first().body), challenges.first().body.constData());
    // The artifact part is compressed, so searching it for the marker would prove nothing; its
    // members are checked after unzipping.
    for (const test::FormPart &part : submits.first().parts) {
        if (part.name != "artifact")
            QVERIFY2(!holdsPlantedSecret(part.data), part.name.constData());
    }
    const QJsonObject payload = QJsonDocument::fromJson(challenges.first().body).object();
    const QJsonObject crashMember = payload.value(QStringLiteral("crash")).toObject();
    // Redaction replaces only the value and keeps "password=", which shows the message is sent
    // redacted rather than dropped.
    QCOMPARE(crashMember.value(QStringLiteral("exceptionMessage")).toString(),
             QStringLiteral("login failed: password=[redacted]"));

    QTemporaryDir unpacked;
    const QString zip = unpacked.filePath(QStringLiteral("received.zip"));
    QVERIFY(test::writeFile(zip, submits.first().field("artifact")));
    const QString into = unpacked.filePath(QStringLiteral("files"));
    QCOMPARE(QProcess::execute(unzip, {QStringLiteral("-q"), zip, QStringLiteral("-d"), into}), 0);
    // The three members checked below must be present, so an empty or partial archive cannot pass
    // the secret scan.
    const QStringList members = test::filesUnder(into);
    QVERIFY(members.contains(QStringLiteral("raw/crash.log")));
    QVERIFY(members.contains(QStringLiteral("raw/crash.json")));
    QVERIFY(members.contains(QStringLiteral("snapshots/runtime/breadcrumbs.jsonl")));
    for (const QString &member : members)
        QVERIFY2(!holdsPlantedSecret(test::readFile(into + QLatin1Char('/') + member)), qPrintable(member));
    // Sent redacted, not left out.
    QVERIFY(test::readFile(into + QStringLiteral("/raw/crash.log")).contains("PASSWORD=[redacted]"));
    const QJsonObject manifest = test::readJsonFile(into + QStringLiteral("/manifest.json"));
    // The manifest also lists the launch arguments and must carry the redacted form.
    QVERIFY(manifest.value(QStringLiteral("launchArgs")).toArray().contains(
        QJsonValue(QStringLiteral("--password=[redacted]"))));
    // Index 1 is the planted --password argument. It stays at its position, redacted, so arguments
    // are neither dropped nor reordered.
    QCOMPARE(test::readJsonFile(into + QStringLiteral("/raw/crash.json"))
                 .value(QStringLiteral("launchArgs"))
                 .toArray()
                 .at(1)
                 .toString(),
             QStringLiteral("--password=[redacted]"));
}

QL_TEST_GUILESS_MAIN(TestUploadPreview)
#include "tst_upload_preview.moc"
