// The send flow end to end: a real crash folder is bundled, zipped with the
// system's archiver and sent with the system's curl to the reference crash
// service on 127.0.0.1; the state file tells what happened.
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/upload/send_flow.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/fake_programs.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

using namespace ql;
using Service = ql::test::ReferenceCrashService;
using ScopedEnv = ql::test::ScopedEnvironmentVariable;
using ql::test::ProgressLog;

// Lets SendOutcome serve as a data column. The stage column further down is carried as an int
// instead.
Q_DECLARE_METATYPE(ql::SendOutcome)

namespace {

// Passed to startCrashRootAndService in init. The wrong-secret and no-secret rows change or remove
// the stored crashReporter/appSecret setting, not this value.
const QString kSecret = QStringLiteral("Hq0gK6kG1xB8cY8cE5yY9vF6kS8jC4gN3bL3iE1eS6sK5wU4");
const QString kId = QStringLiteral("20250131_140509_a1");
// The keys one upload attempt writes into the state file. Once an accepted report is marked
// resolved, none of them may remain.
const QStringList kBookkeepingKeys = {
    QStringLiteral("uploadQueued"),        QStringLiteral("lastUploadAttemptAtUtc"),
    QStringLiteral("lastUploadOutcome"),   QStringLiteral("lastUploadHttpStatus"),
    QStringLiteral("lastUploadErrorCode"), QStringLiteral("lastUploadMessage")};

// Accepts only a UTC time with milliseconds: 10 date characters, the T, 12 time characters and the
// Z make 24. A form without milliseconds (20 characters) or one with an offset instead of Z
// therefore fails.
bool isUtcTimestamp(const QJsonValue &value)
{
    const QString text = value.toString();
    return text.endsWith(QLatin1Char('Z')) && text.size() == 24
        && QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

// The same bundle context for every send in this file, with a capturedBy marker in its extra
// object.
BundleContext testContext()
{
    return {QJsonObject{{QStringLiteral("capturedBy"), QStringLiteral("send test")}},
            QStringLiteral("alice"), QStringLiteral("alice")};
}

} // namespace

// Each test function and data row starts from init's fresh root, service and pending crash folder.
// cleanup tears them down again.
class TestSendFlow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void acceptedReportIsRemoved();
    void acceptedReportWhoseFolderStaysIsResolved();
    void startedIsRecordedBeforeTheBundle();
    void progressOfAnAcceptedSend();
    void cancelledSendIsRecordedAndKeepsTheReport_data();
    void cancelledSendIsRecordedAndKeepsTheReport();
    void unsuccessfulUploadsAreRecorded_data();
    void unsuccessfulUploadsAreRecorded();
    void archiveNotMade_data();
    void archiveNotMade();
    void exportsLinkIsRefused();
    void crashWithoutFolder_data();
    void crashWithoutFolder();
    void queuedReportIsSentAgain();

private:
    // Writes the crash folder sendReport starts from. It is called from init, so every row begins
    // with the same files.
    void createCrash();
    QString crash(const QString &relative = QString()) const
    {
        return test::crashPath(*m_root, kId, relative);
    }
    // Where the send writes its archive: exports/ inside the crash folder, named after the crash.
    QString archive() const { return crash(QStringLiteral("exports/") + kId + QStringLiteral(".zip")); }
    // Reads the file anew at each call, so an observer calling it mid-send sees what is on disk at
    // that moment.
    QJsonObject state() const { return test::readJsonFile(crash(QStringLiteral("state.json"))); }

    std::unique_ptr<Service> m_service;
    std::optional<QTemporaryDir> m_root;
};

void TestSendFlow::init()
{
    // A failed start stops init here, and the row fails without running.
    QVERIFY(test::startCrashRootAndService(m_root, m_service, kSecret));

    createCrash();
}

void TestSendFlow::createCrash()
{
    // The crash folder as the crash handler and a presented window leave it.
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("raw/crash.json")), test::sampleCrashRecord()));
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.log")), "#0 Map::draw\n#1 main\n"));
    // The explicit length 6 keeps the NUL byte and the byte after it; without it, only the four
    // letters would be written.
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.dmp")), QByteArray("MDMP\x00\x01", 6)));
    // helperPresentedAtUtc, helperLastAction and launchId are keys the send does not write.
    // Several tests check that they survive its writes.
    QVERIFY(test::writeJsonFile(
        crash(QStringLiteral("state.json")),
        {{QStringLiteral("status"), QStringLiteral("pending")},
         {QStringLiteral("helperPresentedAtUtc"), QStringLiteral("2025-01-31T14:06:00.000Z")},
         {QStringLiteral("helperLastAction"), QStringLiteral("presented")},
         {QStringLiteral("launchId"), QStringLiteral("L-77")}}));
}

void TestSendFlow::cleanup()
{
    test::stopCrashRootAndService(m_root, m_service);
}

void TestSendFlow::acceptedReportIsRemoved()
{
    // No fault is set up, so the reference service accepts the report and gives ticket 1001.
    const SendResult result = sendReport(kId, testContext());

    QCOMPARE(result.outcome, SendOutcome::Sent);
    QCOMPARE(result.message, QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001."));
    QCOMPARE(result.ticketNumber, 1001);
    QVERIFY(!result.alreadyProcessed);
    QVERIFY(result.folderRemoved);
    QCOMPARE(result.removalError, QString());
    QVERIFY(!QFileInfo::exists(crash()));  // no state file left either

    // What arrived is the zipped upload-minimal bundle of this crash.
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    // Exactly one submit: an accepted report is not uploaded twice.
    QCOMPARE(submits.size(), 1);
    // The artifact is the last form part. Its file name and contents show which bundle the send
    // zipped.
    const test::FormPart &artifact = submits.first().parts.last();
    QCOMPARE(QString::fromUtf8(artifact.fileName), kId + QStringLiteral(".zip"));
    QVERIFY(artifact.data.startsWith("PK\x03\x04"));
    QVERIFY(artifact.data.contains("manifest.json"));
    QVERIFY(artifact.data.contains("raw/crash.json"));
    QVERIFY(artifact.data.contains("raw/crash.dmp"));
    // issue_template.md belongs only to the full-support bundle, so its absence shows the minimal
    // bundle went out.
    QVERIFY2(!artifact.data.contains("issue_template.md"), "a full-support bundle was sent");
}

void TestSendFlow::acceptedReportWhoseFolderStaysIsResolved()
{
    SendResult result;
    {
        // A write lock on raw/ keeps the crash folder from being removed. The block releases the
        // lock as soon as the send returns.
        test::WriteLock lock(crash(QStringLiteral("raw")));
        QVERIFY(lock.isLocked());
        result = sendReport(kId, testContext());
    }

    QCOMPARE(result.outcome, SendOutcome::Sent);
    QCOMPARE(result.ticketNumber, 1001);
    QVERIFY(!result.folderRemoved);
    // The error names the whole crash folder in native separators, not the locked subfolder.
    QCOMPARE(result.removalError,
             QStringLiteral("Impossible de supprimer %1.").arg(QDir::toNativeSeparators(crash())));

    const QJsonObject s = state();
    // With the folder still present, the state marks the report as uploaded and resolved instead.
    QCOMPARE(s.value(QStringLiteral("status")).toString(), QStringLiteral("uploaded"));
    QVERIFY(isUtcTimestamp(s.value(QStringLiteral("resolvedAtUtc"))));
    QCOMPARE(s.value(QStringLiteral("uploadAccepted")), QJsonValue(true));
    QCOMPARE(s.value(QStringLiteral("suppressNextLaunchPrompt")), QJsonValue(true));
    // Every per-attempt bookkeeping key is gone once the report is resolved.
    for (const QString &key : kBookkeepingKeys)
        QVERIFY2(!s.contains(key), qPrintable(key));
    // Keys the send does not own survive every write.
    QCOMPARE(s.value(QStringLiteral("launchId")).toString(), QStringLiteral("L-77"));
    QCOMPARE(s.value(QStringLiteral("helperPresentedAtUtc")).toString(),
             QStringLiteral("2025-01-31T14:06:00.000Z"));
    QCOMPARE(s.value(QStringLiteral("helperLastAction")).toString(), QStringLiteral("presented"));
}

void TestSendFlow::startedIsRecordedBeforeTheBundle()
{
    // A helper killed while bundling must leave a trace of the send: the
    // state says "started" before the bundle is begun.
    QStringList outcomesWhenBundling;
    // Starts true, and the list starts empty, so a send that never reports 5 % Preparing fails
    // both checks.
    bool bundleThere = true;
    const UploadProgressObserver observer = [&](const UploadProgress &progress) {
        // Only the first report, 5 % Preparing, is sampled, since it comes before the bundle
        // folder is written.
        if (progress.percent != 5 || progress.stage != UploadStage::Preparing)
            return;
        outcomesWhenBundling << state().value(QStringLiteral("lastUploadOutcome")).toString();
        bundleThere = QFileInfo::exists(crash(QStringLiteral("bundle/manifest.json")));
    };
    QCOMPARE(sendReport(kId, testContext(), observer).outcome, SendOutcome::Sent);
    // Exactly one entry: the 5 % report arrives once, and the state already reads "started" at
    // that moment.
    QCOMPARE(outcomesWhenBundling, QStringList{QStringLiteral("started")});
    QVERIFY(!bundleThere);
}

void TestSendFlow::progressOfAnAcceptedSend()
{
    ProgressLog log;
    QCOMPARE(sendReport(kId, testContext(), log.observer()).outcome, SendOutcome::Sent);

    const QList<UploadProgress> &r = log.reports;
    // Six opening reports plus Confirming and Succeeded make the minimum of 8. Any further
    // Uploading reports fall between those two groups.
    QVERIFY(r.size() >= 8);
    // Preparing ends at 25 and Connecting starts at 25, so equal percents in a row are allowed;
    // only a drop counts as an error.
    const QList<std::pair<UploadStage, int>> opening = {
        {UploadStage::Preparing, 5},  {UploadStage::Preparing, 15},
        {UploadStage::Preparing, 25}, {UploadStage::Connecting, 25},
        {UploadStage::CreatingSession, 40}, {UploadStage::Uploading, 55}};
    for (qsizetype i = 0; i < opening.size(); ++i) {
        QCOMPARE(r.at(i).stage, opening.at(i).first);
        QCOMPARE(r.at(i).percent, opening.at(i).second);
    }
    QCOMPARE(r.at(0).text, QStringLiteral("Preparation du bundle de crash..."));
    QCOMPARE(r.at(1).text, QStringLiteral("Compression de l'archive crash..."));
    QCOMPARE(r.at(2).text, QStringLiteral("Bundle de crash pret pour l'envoi."));
    // The reports between the opening ones and the last two are Uploading progress, kept within 55
    // to 95.
    for (qsizetype i = opening.size(); i < r.size() - 2; ++i) {
        QCOMPARE(r.at(i).stage, UploadStage::Uploading);
        QVERIFY(r.at(i).percent >= 55 && r.at(i).percent <= 95);
    }
    // Non-decreasing over the whole list, opening and end included.
    for (qsizetype i = 1; i < r.size(); ++i)
        QVERIFY2(r.at(i).percent >= r.at(i - 1).percent, "progress went back");
    // The send ends with Confirming at 95, then Succeeded at 100.
    QCOMPARE(r.at(r.size() - 2).stage, UploadStage::Confirming);
    QCOMPARE(r.at(r.size() - 2).percent, 95);
    QCOMPARE(r.last().stage, UploadStage::Succeeded);
    QCOMPARE(r.last().percent, 100);
}

void TestSendFlow::cancelledSendIsRecordedAndKeepsTheReport_data()
{
    // Carried as an int, since only SendOutcome is declared as a metatype in this file.
    QTest::addColumn<int>("stage");
    // The challenge requests the service must have seen: none when the cancel comes while
    // bundling, one when it comes during either network step.
    QTest::addColumn<int>("challenges");
    // Cancelled once the send reports this stage (the network ones a moment
    // later, while the request or curl runs); the service answers slowly.
    QTest::newRow("while bundling") << int(UploadStage::Preparing) << 0;
    QTest::newRow("during the challenge") << int(UploadStage::Connecting) << 1;
    QTest::newRow("during curl's submit") << int(UploadStage::Uploading) << 1;
}

void TestSendFlow::cancelledSendIsRecordedAndKeepsTheReport()
{
    QFETCH(int, stage);
    QFETCH(int, challenges);
    // Long enough that only a cancel ends the wait in the time the test allows.
    m_service->setReplyDelay(Service::Endpoint::Challenge,
                             stage == int(UploadStage::Connecting) ? 20000 : 0);
    // The submit is always slow, so a row whose cancel were ignored would run far past the bound
    // checked below.
    m_service->setReplyDelay(Service::Endpoint::Submit, 20000);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // Pointing TMPDIR at a fresh empty directory lets the end of the test see any temporary file
    // the send left there.
    const ScopedEnv tmp("TMPDIR", QFile::encodeName(temporary.path()));
    // Copies taken before the send, so the raw files can be compared byte for byte afterwards.
    const QByteArray rawLog = test::readFile(crash(QStringLiteral("raw/crash.log")));
    const QByteArray rawDump = test::readFile(crash(QStringLiteral("raw/crash.dmp")));

    JobControl control;
    control.cancelFlag = makeCancelFlag();
    bool removalAsked = false;
    // Set only if the send reaches the point of removing the folder, which a cancelled send must
    // not do.
    control.beforeRemoval = [&] { removalAsked = true; };
    QList<UploadStage> seen;
    // Records every stage but acts only on the first report of the target stage. After the append,
    // a count above one means this stage was already handled.
    const UploadProgressObserver observer = [&](const UploadProgress &progress) {
        seen.append(progress.stage);
        if (int(progress.stage) != stage || seen.count(progress.stage) > 1)
            return;
        // While bundling, the flag is set at once. For the network stages a 300 ms timer sets it,
        // so the cancel lands while the request or curl runs. That timer fires only if this
        // thread's event loop runs during the send.
        if (progress.stage == UploadStage::Preparing)
            control.cancelFlag->store(true);
        else
            QTimer::singleShot(300, [flag = control.cancelFlag] { flag->store(true); });
    };
    QElapsedTimer clock;
    clock.start();
    const SendResult result = sendReport(kId, testContext(), observer, control);

    // A cancel gives its own outcome and fixed message, whichever stage it came in.
    QCOMPARE(result.outcome, SendOutcome::Cancelled);
    QCOMPARE(result.message, QStringLiteral("Envoi annule."));
    // A bound for a hang only: the slow service would hold the send 20 s.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!removalAsked);
    QCOMPARE(m_service->requests(Service::Endpoint::Challenge).size(), challenges);
    // Uploading is reported only in the row that cancels during submit; earlier cancels end the
    // send before that stage.
    QCOMPARE(seen.contains(UploadStage::Uploading), stage == int(UploadStage::Uploading));

    // Recorded so that the application does not retry it; the report stays.
    const QJsonObject recorded = state();
    // Recorded as failed rather than queued, so uploadQueued must be false too.
    QCOMPARE(recorded.value(QStringLiteral("lastUploadOutcome")).toString(), QStringLiteral("failed"));
    QCOMPARE(recorded.value(QStringLiteral("lastUploadMessage")).toString(),
             QStringLiteral("Envoi annule."));
    // The default of true makes a missing key fail this comparison instead of passing as false.
    QCOMPARE(recorded.value(QStringLiteral("uploadQueued")).toBool(true), false);
    QCOMPARE(recorded.value(QStringLiteral("uploadAccepted")).toBool(), true);
    QCOMPARE(recorded.value(QStringLiteral("launchId")).toString(), QStringLiteral("L-77"));
    QCOMPARE(test::readFile(crash(QStringLiteral("raw/crash.log"))), rawLog);
    QCOMPARE(test::readFile(crash(QStringLiteral("raw/crash.dmp"))), rawDump);
    // Nothing the send made is left: no bundle, no archive, no temporary files.
    QVERIFY(!QFileInfo::exists(crash(QStringLiteral("bundle"))));
    QVERIFY(!QFileInfo::exists(crash(QStringLiteral("exports"))));
    // Hidden entries are listed as well, so a leftover dot-file in the temporary directory also
    // fails the test.
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestSendFlow::unsuccessfulUploadsAreRecorded_data()
{
    // The setup column selects the single fault a row installs. The other columns give the
    // expected result, the recorded status and code, and the request counts per endpoint.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<ql::SendOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("errorCode");
    QTest::addColumn<int>("challenges");
    QTest::addColumn<int>("submits");

    QTest::newRow("service busy")
        << QStringLiteral("busy") << SendOutcome::Queued
        << QStringLiteral("Le backend crash refuse temporairement le challenge.") << 503 << QString()
        << 1 << 0;
    // Both issued sessions expire, so the send challenges and submits twice before queuing the
    // report with status 410.
    QTest::newRow("session expired twice")
        << QStringLiteral("expired") << SendOutcome::Queued
        << QStringLiteral("Le backend crash demande un nouvel essai plus tard.") << 410
        << QStringLiteral("uploadSessionExpired") << 2 << 2;
    QTest::newRow("invalid secret")
        << QStringLiteral("wrong secret") << SendOutcome::Failed
        << QStringLiteral("Le secret applicatif crash est invalide.") << 401
        << QStringLiteral("invalidAppSecret") << 1 << 0;
    QTest::newRow("payload rejected at submit")
        << QStringLiteral("mismatch") << SendOutcome::Failed
        << QStringLiteral("Le payload crash ne correspond plus au challenge.") << 409
        << QStringLiteral("payloadMismatch") << 1 << 1;
    // A remote plain HTTP address is refused before any request. The row therefore expects status
    // 0, no error code and no request at either endpoint.
    QTest::newRow("plain HTTP to a remote host")
        << QStringLiteral("plain http") << SendOutcome::Failed
        << QStringLiteral("L'adresse du service crash doit utiliser HTTPS; rien n'a ete envoye.") << 0
        << QString() << 0 << 0;
    // An empty secret is also caught before any request is made.
    QTest::newRow("no secret") << QStringLiteral("no secret") << SendOutcome::Failed
                               << QStringLiteral("Le secret d'envoi crash est vide.") << 0
                               << QString() << 0 << 0;
}

void TestSendFlow::unsuccessfulUploadsAreRecorded()
{
    QFETCH(QString, setup);
    QFETCH(ql::SendOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(int, httpStatus);
    QFETCH(QString, errorCode);
    QFETCH(int, challenges);
    QFETCH(int, submits);

    // Exactly one of these branches applies per row; the others leave the service and settings as
    // init made them.
    if (setup == QLatin1StringView("busy"))
        m_service->forceReply(Service::Endpoint::Challenge, 503);
    if (setup == QLatin1StringView("expired"))
        m_service->issueExpiredSessions(2);
    // The row changes the stored crashReporter/appSecret setting, while the service keeps the
    // secret it was started with.
    if (setup == QLatin1StringView("wrong secret"))
        QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral("not-the-secret"));
    if (setup == QLatin1StringView("mismatch"))
        m_service->forceReply(Service::Endpoint::Submit, 409, R"({"error":"payloadMismatch"})");
    if (setup == QLatin1StringView("plain http"))
        QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), QStringLiteral("http://192.0.2.1"));
    if (setup == QLatin1StringView("no secret"))
        QSettings().remove(QStringLiteral("crashReporter/appSecret"));

    const SendResult result = sendReport(kId, testContext());

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    // -1 marks that no ticket was issued.
    QCOMPARE(result.ticketNumber, -1);
    QVERIFY(!result.folderRemoved);
    QCOMPARE(m_service->requests(Service::Endpoint::Challenge).size(), challenges);
    QCOMPARE(m_service->requests(Service::Endpoint::Submit).size(), submits);

    // The report stays, with the bundle and archive of this attempt.
    QVERIFY(QFileInfo(crash(QStringLiteral("bundle/manifest.json"))).isFile());
    QVERIFY(test::readFile(archive()).startsWith("PK\x03\x04"));

    const bool queued = outcome == SendOutcome::Queued;
    const QJsonObject s = state();
    QCOMPARE(s.value(QStringLiteral("lastUploadOutcome")).toString(),
             queued ? QStringLiteral("queued") : QStringLiteral("failed"));
    QCOMPARE(s.value(QStringLiteral("uploadQueued")), QJsonValue(queued));
    // The next-launch prompt is suppressed only for a queued report, matching uploadQueued.
    QCOMPARE(s.value(QStringLiteral("suppressNextLaunchPrompt")), QJsonValue(queued));
    QCOMPARE(s.value(QStringLiteral("uploadAccepted")), QJsonValue(true));
    // Present even when no request was made: such rows record status 0.
    QCOMPARE(s.value(QStringLiteral("lastUploadHttpStatus")), QJsonValue(httpStatus));
    QCOMPARE(s.value(QStringLiteral("lastUploadErrorCode")), QJsonValue(errorCode));
    QCOMPARE(s.value(QStringLiteral("lastUploadMessage")), QJsonValue(message));
    QVERIFY(isUtcTimestamp(s.value(QStringLiteral("lastUploadAttemptAtUtc"))));
    QCOMPARE(s.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
    QVERIFY(!s.contains(QStringLiteral("resolvedAtUtc")));
    QCOMPARE(s.value(QStringLiteral("launchId")).toString(), QStringLiteral("L-77"));
}

void TestSendFlow::archiveNotMade_data()
{
    // The archiver's display name as the send's messages quote it. It is computed with empty
    // arguments, and only the name is used.
    const QString archiver = platform::archiverCommand(QString(), QString()).displayName;
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("bundleBuilt");

    // The archiver cannot start, but the bundle had already been built before compression.
    QTest::newRow("no archiver on PATH")
        << QStringLiteral("no archiver")
        << QStringLiteral("Impossible de lancer la compression %1.").arg(archiver) << true;
    QTest::newRow("archiver fails")
        << QStringLiteral("archiver fails")
        << QStringLiteral("Compression %1 impossible: disque plein").arg(archiver) << true;
    QTest::newRow("archiver writes nothing")
        << QStringLiteral("archiver silent")
        << QStringLiteral("L'archive zip n'a pas pu etre generee, l'envoi automatique est indisponible.")
        << true;
    // The old bundle is locked, so clearing it fails before a new manifest is written.
    QTest::newRow("old bundle cannot be removed")
        << QStringLiteral("bundle locked")
        << QStringLiteral("Impossible de reinitialiser le bundle du crash %1.").arg(kId) << false;
    // A dump that is there but cannot be read is never sent as "missing"
    // (%1: the dump's path).
    QTest::newRow("dump unreadable") << QStringLiteral("dump unreadable")
                                     << QStringLiteral("Impossible de copier %1.") << false;
    QTest::newRow("dump read fails") << QStringLiteral("dump read fails")
                                     << QStringLiteral("Impossible de copier %1.") << false;
}

void TestSendFlow::archiveNotMade()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(bool, bundleBuilt);
    // Only the dump rows carry a %1, which becomes the dump's native path.
    if (setup.startsWith(QLatin1StringView("dump")))
        message = message.arg(QDir::toNativeSeparators(crash(QStringLiteral("raw/crash.dmp"))));

    // Starts from the current PATH. The no-archiver and fake-archiver rows replace it, and the
    // send sees it through ScopedEnv.
    QByteArray path = qgetenv("PATH");
    // At most one of these is engaged per row, and each holds its fault until reset.
    std::optional<test::WriteLock> lock;
    std::optional<test::UnreadableFile> unreadable;
    std::optional<test::FailingReads> failingReads;
    // Read before any fault is applied, so the dump can be shown unchanged afterwards.
    const QByteArray dump = test::readFile(crash(QStringLiteral("raw/crash.dmp")));
    if (setup == QLatin1StringView("dump unreadable")) {
        // Skipped where the file's read access cannot be taken away.
        if (!unreadable.emplace(crash(QStringLiteral("raw/crash.dmp"))).isUnreadable())
            QSKIP("the file cannot be made unreadable here");
    } else if (setup == QLatin1StringView("dump read fails")) {
        if (!failingReads.emplace(crash(QStringLiteral("raw/crash.dmp"))).isActive())
            QSKIP(qPrintable(failingReads->reason()));
    } else if (setup == QLatin1StringView("no archiver")) {
        // A PATH holding only an empty folder, so no archiver can be found.
        const QString empty = m_root->filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        path = QFile::encodeName(empty);
    } else if (setup.startsWith(QLatin1StringView("archiver"))) {
        // A fake archiver on a PATH of its own, driven by the test tool's "output" mode.
        const QString tools = m_root->filePath(QStringLiteral("tools"));
        QVERIFY(test::installFakeProgram(tools, test::archiverFileName()));
        path = test::searchPath({tools});
        // Environment settings the fake archiver reads. The failing row also gives it an exit code
        // and a stderr text, and the expected message quotes that text.
        qputenv("QL_TEST_TOOL_MODE", "output");
        if (setup == QLatin1StringView("archiver fails")) {
            qputenv("QL_TEST_TOOL_STDERR", "disque plein\n");
            qputenv("QL_TEST_TOOL_EXIT_CODE", "12");
        }
    } else {
        // A file from an earlier export, plus a write lock on bundle/, so the send cannot clear
        // the old bundle.
        QVERIFY(test::writeFile(crash(QStringLiteral("bundle/old.txt")), "from an earlier export"));
        lock.emplace(crash(QStringLiteral("bundle")));
        QVERIFY(lock->isLocked());
    }
    ProgressLog log;
    SendResult result;
    {
        // PATH is restored when the block ends, before any check runs.
        const ScopedEnv pathEnv("PATH", path);
        result = sendReport(kId, testContext(), log.observer());
    }
    // The faults are released right after the send, so the dump can be read back and compared.
    lock.reset();
    unreadable.reset();
    failingReads.reset();
    QCOMPARE(test::readFile(crash(QStringLiteral("raw/crash.dmp"))), dump);
    // Unset here so that no later row or test inherits the fake archiver's settings.
    qunsetenv("QL_TEST_TOOL_MODE");
    qunsetenv("QL_TEST_TOOL_STDERR");
    qunsetenv("QL_TEST_TOOL_EXIT_CODE");

    QCOMPARE(result.outcome, SendOutcome::Failed);
    QCOMPARE(result.message, message);
    // No request of any kind: these failures happen before the network.
    QCOMPARE(m_service->requestCount(), 0);
    // No archive is left, even in the rows where the archiver ran.
    QVERIFY(!QFileInfo::exists(archive()));
    QCOMPARE(QFileInfo::exists(crash(QStringLiteral("bundle/manifest.json"))), bundleBuilt);

    const QJsonObject s = state();
    QCOMPARE(s.value(QStringLiteral("lastUploadOutcome")).toString(), QStringLiteral("failed"));
    QCOMPARE(s.value(QStringLiteral("lastUploadMessage")).toString(), message);
    QCOMPARE(s.value(QStringLiteral("uploadQueued")), QJsonValue(false));
    QCOMPARE(s.value(QStringLiteral("suppressNextLaunchPrompt")), QJsonValue(false));
    QCOMPARE(s.value(QStringLiteral("uploadAccepted")), QJsonValue(true));
    QVERIFY(isUtcTimestamp(s.value(QStringLiteral("lastUploadAttemptAtUtc"))));
    // Unlike a send the service refuses, these keys are absent rather than zero or empty.
    QVERIFY(!s.contains(QStringLiteral("lastUploadHttpStatus")));
    QVERIFY(!s.contains(QStringLiteral("lastUploadErrorCode")));

    const QList<UploadProgress> &r = log.reports;
    // With a bundle there are three reports: 5 %, compression and the failure. Without one there
    // are two: 5 % and the failure. The failure always comes at 15 % and carries the result's
    // message.
    QCOMPARE(r.size(), bundleBuilt ? 3 : 2);
    QCOMPARE(r.first().percent, 5);
    if (bundleBuilt)
        QCOMPARE(r.at(1).text, QStringLiteral("Compression de l'archive crash..."));
    QCOMPARE(r.last().stage, UploadStage::Failed);
    QCOMPARE(r.last().percent, 15);
    QCOMPARE(r.last().text, message);
}

// exports/ as a link would have the archive made, and an archive of that
// name replaced, in the folder it points at.
void TestSendFlow::exportsLinkIsRefused()
{
    // A folder outside the crash folder, holding a file with the archive's name.
    const QString outside = m_root->filePath(QStringLiteral("outside"));
    const QString theirs = outside + QLatin1Char('/') + kId + QStringLiteral(".zip");
    QVERIFY(test::writeFile(theirs, "someone else's archive"));
    // Makes exports/ a link to that folder; the test is skipped where links cannot be created.
    if (!QFile::link(outside, crash(QStringLiteral("exports"))))
        QSKIP("links cannot be made here");

    const SendResult result = sendReport(kId, testContext());

    // The message names exports/ itself, not the folder it points to.
    const QString message = QStringLiteral("Impossible d'ecrire %1.")
                                    .arg(QDir::toNativeSeparators(crash(QStringLiteral("exports"))));
    QCOMPARE(result.outcome, SendOutcome::Failed);
    QCOMPARE(result.message, message);
    QCOMPARE(m_service->requestCount(), 0);
    // The file in the linked folder is untouched, and nothing was added beside it.
    QCOMPARE(test::readFile(theirs), QByteArray("someone else's archive"));
    QCOMPARE(test::entriesOf(outside), QStringList{kId + QStringLiteral(".zip")});
    QCOMPARE(state().value(QStringLiteral("lastUploadOutcome")).toString(), QStringLiteral("failed"));
    QCOMPARE(state().value(QStringLiteral("lastUploadMessage")).toString(), message);
}

void TestSendFlow::crashWithoutFolder_data()
{
    QTest::addColumn<QString>("crashId");
    QTest::newRow("unknown identifier") << QStringLiteral("20990101_000000_zz");
    QTest::newRow("empty identifier") << QString();
    // ".." would name the folder above the crash folders; it must fail like any unknown
    // identifier.
    QTest::newRow("parent folder") << QStringLiteral("..");
}

void TestSendFlow::crashWithoutFolder()
{
    QFETCH(QString, crashId);
    // Removes kId's folder, so no row finds a crash folder to send.
    QVERIFY(QDir(crash()).removeRecursively());
    // Crash folders live under crashes/ in the temporary root.
    const QString root = m_root->filePath(QStringLiteral("crashes"));
    // A snapshot taken before the send, to show afterwards that the send created nothing there.
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    ProgressLog log;
    const SendResult result = sendReport(crashId, testContext(), log.observer());

    QCOMPARE(result.outcome, SendOutcome::Failed);
    // The identifier is quoted as given, so an empty one leaves the message ending after the colon
    // and space.
    QCOMPARE(result.message, QStringLiteral("Crash introuvable: %1").arg(crashId));
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("crashes/20990101_000000_zz"))));
    QCOMPARE(m_service->requestCount(), 0);
    // Not even the 5 % report is sent: the missing folder is caught before the send starts.
    QVERIFY(log.reports.isEmpty());

    QString message;
    // The window's entry point returns false with the same message.
    QVERIFY(!sendReportFromWindow(crashId, &message));
    QCOMPARE(message, result.message);
}

void TestSendFlow::queuedReportIsSentAgain()
{
    // A 503 on the challenge queues the first attempt. The second attempt is expected to be sent,
    // so the forced reply answers only the first challenge.
    m_service->forceReply(Service::Endpoint::Challenge, 503);
    QCOMPARE(sendReport(kId, testContext()).outcome, SendOutcome::Queued);
    QCOMPARE(state().value(QStringLiteral("lastUploadOutcome")).toString(), QStringLiteral("queued"));
    // A file left in bundle/ as if by the last attempt. The retry must rebuild the bundle without
    // it.
    QVERIFY(test::writeFile(crash(QStringLiteral("bundle/stale.txt")), "left from the last attempt"));

    // What the state file says once the new attempt is on the wire.
    QJsonObject duringSend;
    bool staleInBundle = true;
    // Samples the state and the bundle folder at Connecting, once bundling is done.
    const UploadProgressObserver observer = [&](const UploadProgress &progress) {
        if (progress.stage == UploadStage::Connecting) {
            duringSend = state();
            staleInBundle = QFileInfo::exists(crash(QStringLiteral("bundle/stale.txt")));
        }
    };
    const SendResult result = sendReport(kId, testContext(), observer);

    QCOMPARE(duringSend.value(QStringLiteral("lastUploadOutcome")).toString(), QStringLiteral("started"));
    // The new attempt clears uploadQueued when it starts but keeps the prompt suppressed.
    QCOMPARE(duringSend.value(QStringLiteral("uploadQueued")), QJsonValue(false));
    QCOMPARE(duringSend.value(QStringLiteral("suppressNextLaunchPrompt")), QJsonValue(true));
    QCOMPARE(duringSend.value(QStringLiteral("uploadAccepted")), QJsonValue(true));
    // The start leaves the last attempt's status alone.
    QCOMPARE(duringSend.value(QStringLiteral("lastUploadHttpStatus")), QJsonValue(503));
    QVERIFY(!staleInBundle);

    QCOMPARE(result.outcome, SendOutcome::Sent);
    QVERIFY(result.folderRemoved);
    QVERIFY(!QFileInfo::exists(crash()));
    // Two challenges over the two attempts but one submit, since the first attempt ended at its
    // challenge.
    QCOMPARE(m_service->requests(Service::Endpoint::Challenge).size(), 2);
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(submits.size(), 1);
    QVERIFY(submits.first().parts.last().data.contains("manifest.json"));
    // The uploaded archive was made from the rebuilt bundle.
    QVERIFY(!submits.first().parts.last().data.contains("stale.txt"));
}

QL_TEST_GUILESS_MAIN(TestSendFlow)
#include "tst_send_flow.moc"
