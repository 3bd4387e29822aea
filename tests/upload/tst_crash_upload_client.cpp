// The challenge and submit protocol and the upload run, end to end: the
// client talks to the reference crash service on 127.0.0.1 and submits
// through the system's real curl.
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/crash_upload_client.h"
#include "crashhelper/upload/service_network.h"
#include "tests/support/fake_programs.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <utility>

using namespace ql;
using Service = ql::test::ReferenceCrashService;
using ScopedEnv = ql::test::ScopedEnvironmentVariable;
using ql::test::LoopbackListener;
using ql::test::ProgressLog;

Q_DECLARE_METATYPE(ql::UploadOutcome)

namespace {

const QString kSecret = QStringLiteral("q9VbX2mK7tR4wL8zN1pC6sD3fG5hJ0kA2bE4cF6gH8iJ0kL2mN4oP6qR8sT0uV2w");
const QString kChallengePath = QStringLiteral("/api/public/quorlane-crashes/challenge");
const QString kSubmitPath = QStringLiteral("/api/public/quorlane-crashes/submit");
const QByteArray kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A payload the service accepts, for tests that drive challenge and submit themselves.
QByteArray handMadePayload(const QString &fileName, qint64 size, const QString &sha256,
                           const QString &signature = QStringLiteral("sig-hand-made"))
{
    QJsonObject crash{{QStringLiteral("occurredAt"), QStringLiteral("2025-03-04T10:11:12.345Z")},
                      {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
                      {QStringLiteral("exceptionAddress"), QStringLiteral("0x0000000000000000")},
                      {QStringLiteral("faultingModule"), QStringLiteral("Quorlane.exe")},
                      {QStringLiteral("exceptionType"), QStringLiteral("SEH 0xC0000005")},
                      {QStringLiteral("exceptionMessage"), QStringLiteral("SEH 0xC0000005 in Quorlane.exe")},
                      {QStringLiteral("reason"), QStringLiteral("seh")},
                      {QStringLiteral("stackPreview"), QStringLiteral("Reason: seh")},
                      {QStringLiteral("signature"), signature},
                      {QStringLiteral("topFrames"), QJsonArray()}};
    QJsonObject artifact{{QStringLiteral("fileName"), fileName},
                         {QStringLiteral("mimeType"), QStringLiteral("application/zip")},
                         {QStringLiteral("sizeBytes"), size},
                         {QStringLiteral("sha256"), sha256}};
    QJsonObject payload{{QStringLiteral("installationId"), QStringLiteral("0b8f3c4e-2d5a-4f61-9e7b-1a2b3c4d5e6f")},
                        {QStringLiteral("productVersion"), QStringLiteral("2.4.0")},
                        {QStringLiteral("appBuild"), QStringLiteral("2.4.0+abc")},
                        {QStringLiteral("os"), QStringLiteral("Windows 11 x86_64")},
                        {QStringLiteral("locale"), QStringLiteral("fr_FR")},
                        {QStringLiteral("crash"), crash},
                        {QStringLiteral("artifact"), artifact}};
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

} // namespace

class TestCrashUploadClient final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void uploadsAReportEndToEnd();
    void sameReportAgainIsAlreadyProcessed();
    void progressIsReportedInOrder();
    void checksStopTheRunBeforeAnyRequest_data();
    void checksStopTheRunBeforeAnyRequest();
    void archiveAtTheLimitIsSent();
    void challengeRepliesMapToOutcomes_data();
    void challengeRepliesMapToOutcomes();
    void serviceRefusesTooLargeArtifact();
    void submitWithAnotherPayloadIsAMismatch();
    void archiveNotMatchingItsHashIsRefused();
    void serviceChecksTheSession_data();
    void serviceChecksTheSession();
    void sessionIsRenewedOnce_data();
    void sessionIsRenewedOnce();
    void submitRepliesMapToOutcomes_data();
    void submitRepliesMapToOutcomes();
    void challengeTimesOut();
    void submitTimesOut();
    void curlMissingFromPath();
    void closedPortIsATransportFailure();
    void awkwardValuesArriveUnchanged();
    void secretsStayOffTheCommandLine();
    void plainHttpToARemoteHostSendsNothing();
    void crashLogSecretsNeverReachTheService();
    void userCurlConfigurationIsIgnored_data();
    void userCurlConfigurationIsIgnored();
    void redirectsAreNotFollowed_data();
    void redirectsAreNotFollowed();
    void loopbackServiceNeverGoesThroughAProxy();
    void challengeAndSubmitTakeTheSameProxy();

private:
    QString writeArchive(const QString &name, const QByteArray &bytes);
    PendingCrashReport reportFor(const QString &archivePath) const;
    // Opens a session for `payload` on the service; fails the test when none comes.
    bool openSession(const QByteArray &payload, QString *sessionId, QString *uploadToken);

    std::unique_ptr<Service> m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCrashUploadClient::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_service = std::make_unique<Service>(kSecret);
    QVERIFY(m_service->start());
    test::useService(*m_service, kSecret);
}

void TestCrashUploadClient::cleanup()
{
    test::forgetService();
    m_service.reset();
    m_dir.reset();
}

QString TestCrashUploadClient::writeArchive(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    return test::writeFile(path, bytes) ? path : QString();
}

PendingCrashReport TestCrashUploadClient::reportFor(const QString &archivePath) const
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250304_101112_4242");
    report.status = QStringLiteral("pending");
    report.capturedAtUtc = QDateTime(QDate(2025, 3, 4), QTime(10, 11, 12, 345), Qt::UTC);
    report.archivePath = archivePath;
    report.metadata = QJsonObject{
        {QStringLiteral("appVersion"), QStringLiteral("2.4.0")},
        {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
        {QStringLiteral("faultingModule"), QStringLiteral("QuorlaneCore.dll")},
        {QStringLiteral("fingerprint"), QStringLiteral("fp-quorlane-core-4242")},
        {QStringLiteral("topFrames"),
         QJsonArray{QStringLiteral("QuorlaneCore!Engine::tick+0x12"), QStringLiteral("Quorlane!main+0x40")}}};
    return report;
}

bool TestCrashUploadClient::openSession(const QByteArray &payload, QString *sessionId,
                                        QString *uploadToken)
{
    const ServiceReply reply = CrashUploadClient().requestChallenge(payload);
    *sessionId = reply.json.value(QStringLiteral("sessionId")).toString();
    *uploadToken = reply.json.value(QStringLiteral("uploadToken")).toString();
    return reply.httpStatus == 200 && !sessionId->isEmpty() && !uploadToken->isEmpty();
}

void TestCrashUploadClient::uploadsAReportEndToEnd()
{
    const QByteArray bytes = randomBytes(300 * 1024);
    const QString archive = writeArchive(QStringLiteral("20250304_101112_4242.zip"), bytes);

    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive));

    QCOMPARE(result.outcome, UploadOutcome::Uploaded);
    QCOMPARE(result.message, QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001."));
    QCOMPARE(result.ticketNumber, 1001);
    QCOMPARE(result.httpStatus, 200);
    QVERIFY(!result.alreadyProcessed);
    QVERIFY(result.errorCode.isEmpty());

    const QList<Service::Request> challenges = m_service->requests(Service::Endpoint::Challenge);
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(challenges.size(), 1);
    QCOMPARE(submits.size(), 1);
    QCOMPARE(challenges.first().status, 200);
    QCOMPARE(submits.first().status, 200);

    const QByteArray bearer = "Bearer " + kSecret.toLatin1();
    QCOMPARE(challenges.first().authorization, bearer);
    QVERIFY(challenges.first().contentType.startsWith("application/json"));
    QCOMPARE(submits.first().authorization, bearer);

    // Form fields in order, sent as they were issued, the payload byte for byte.
    const Service::Request &submit = submits.first();
    QCOMPARE(submit.fieldNames(),
             (QList<QByteArray>{"sessionId", "uploadToken", "payloadJson", "artifact"}));
    QCOMPARE(QString::fromUtf8(submit.field("sessionId")), m_service->issuedSessionIds().first());
    QCOMPARE(submit.field("payloadJson"), challenges.first().body);
    const test::FormPart &artifact = submit.parts.last();
    QVERIFY(artifact.isFile);
    QCOMPARE(artifact.fileName, QByteArray("20250304_101112_4242.zip"));
    QCOMPARE(artifact.contentType, QByteArray("application/zip"));
    QCOMPARE(artifact.data.size(), bytes.size());
    QVERIFY(artifact.data == bytes);

    const QJsonObject payload = QJsonDocument::fromJson(challenges.first().body).object();
    const QJsonObject described = payload.value(QStringLiteral("artifact")).toObject();
    QCOMPARE(described.value(QStringLiteral("sha256")).toString(), sha256Hex(bytes));
    QCOMPARE(described.value(QStringLiteral("sizeBytes")).toInteger(), bytes.size());
    QCOMPARE(challenges.first().body, QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

void TestCrashUploadClient::sameReportAgainIsAlreadyProcessed()
{
    const QString archive = writeArchive(QStringLiteral("a.zip"), randomBytes(4096));
    const PendingCrashReport report = reportFor(archive);

    const UploadResult first = CrashUploadClient().uploadReport(report);
    const UploadResult second = CrashUploadClient().uploadReport(report);

    QCOMPARE(first.outcome, UploadOutcome::Uploaded);
    QVERIFY(!first.alreadyProcessed);
    QCOMPARE(second.outcome, UploadOutcome::Uploaded);
    QVERIFY(second.alreadyProcessed);
    QCOMPARE(second.ticketNumber, first.ticketNumber);
    QCOMPARE(m_service->requests(Service::Endpoint::Submit).size(), 2);
}

void TestCrashUploadClient::progressIsReportedInOrder()
{
    const QByteArray bytes = randomBytes(512 * 1024);
    const QString archive = writeArchive(QStringLiteral("p.zip"), bytes);
    ProgressLog log;

    QCOMPARE(CrashUploadClient().uploadReport(reportFor(archive), log.observer()).outcome,
             UploadOutcome::Uploaded);

    const QList<UploadProgress> &r = log.reports;
    QVERIFY(r.size() >= 6);
    QCOMPARE(r.at(0).stage, UploadStage::Connecting);
    QCOMPARE(r.at(0).text, QStringLiteral("Prise de contact avec le serveur..."));
    QCOMPARE(r.at(0).percent, 25);
    QCOMPARE(r.at(1).stage, UploadStage::CreatingSession);
    QCOMPARE(r.at(1).text, QStringLiteral("Creation de la session d'envoi..."));
    QCOMPARE(r.at(1).percent, 40);
    QCOMPARE(r.at(2).stage, UploadStage::Uploading);
    QCOMPARE(r.at(2).percent, 55);
    QCOMPARE(r.at(2).bytesSent, 0);
    QCOMPARE(r.at(2).bytesTotal, bytes.size());

    // curl's own reports: at least its final bar, within 55..95, never going back.
    int curlReports = 0;
    for (qsizetype i = 3; i < r.size() - 2; ++i) {
        QCOMPARE(r.at(i).stage, UploadStage::Uploading);
        QVERIFY(r.at(i).percent >= 55 && r.at(i).percent <= 95);
        QVERIFY(r.at(i).percent >= r.at(i - 1).percent);
        QVERIFY(r.at(i).bytesSent >= 0 && r.at(i).bytesSent <= bytes.size());
        QCOMPARE(r.at(i).bytesTotal, bytes.size());
        ++curlReports;
    }
    QVERIFY(curlReports >= 1);
    QCOMPARE(r.at(r.size() - 3).percent, 95);  // the completed bar
    QCOMPARE(r.at(r.size() - 3).bytesSent, bytes.size());

    QCOMPARE(r.at(r.size() - 2).stage, UploadStage::Confirming);
    QCOMPARE(r.at(r.size() - 2).percent, 95);
    const UploadProgress &last = r.last();
    QCOMPARE(last.stage, UploadStage::Succeeded);
    QCOMPARE(last.percent, 100);
    QCOMPARE(last.text, QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001."));
    QCOMPARE(last.bytesSent, bytes.size());
    QCOMPARE(last.bytesTotal, bytes.size());
}

void TestCrashUploadClient::checksStopTheRunBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<ql::UploadOutcome>("outcome");
    QTest::addColumn<QString>("message");

    QTest::newRow("no secret") << QStringLiteral("no secret") << UploadOutcome::NotConfigured
                               << QStringLiteral("Le secret d'envoi crash est vide.");
    QTest::newRow("blank secret") << QStringLiteral("blank secret") << UploadOutcome::NotConfigured
                                  << QStringLiteral("Le secret d'envoi crash est vide.");
    QTest::newRow("no archive") << QStringLiteral("no archive") << UploadOutcome::Failed
                                << QStringLiteral("Archive crash introuvable.");
    QTest::newRow("archive is a folder") << QStringLiteral("folder") << UploadOutcome::Failed
                                         << QStringLiteral("Archive crash introuvable.");
    QTest::newRow("one byte over 70 MiB")
        << QStringLiteral("too large") << UploadOutcome::TooLarge
        << QStringLiteral("Le bundle crash depasse la limite serveur de 70 Mo.");
}

void TestCrashUploadClient::checksStopTheRunBeforeAnyRequest()
{
    QFETCH(QString, setup);
    QFETCH(ql::UploadOutcome, outcome);
    QFETCH(QString, message);

    QString archive = writeArchive(QStringLiteral("x.zip"), "PK\x05\x06");
    if (setup == QLatin1StringView("no secret"))
        QSettings().remove(QStringLiteral("crashReporter/appSecret"));
    if (setup == QLatin1StringView("blank secret"))
        QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral(" \t"));
    if (setup == QLatin1StringView("no archive"))
        archive = m_dir->filePath(QStringLiteral("missing.zip"));
    if (setup == QLatin1StringView("folder")) {
        archive = m_dir->filePath(QStringLiteral("folder.zip"));
        QVERIFY(QDir().mkpath(archive));
    }
    if (setup == QLatin1StringView("too large")) {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(kMaxUploadArchiveBytes + 1));  // sparse: no 70 MiB written
    }

    ProgressLog log;
    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive), log.observer());

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(result.httpStatus, 0);
    QCOMPARE(m_service->requestCount(), 0);
    QCOMPARE(log.reports.size(), 1);
    QCOMPARE(log.reports.first().stage, UploadStage::Failed);
    QCOMPARE(log.reports.first().percent, 0);
    QCOMPARE(log.reports.first().text, message);
}

void TestCrashUploadClient::archiveAtTheLimitIsSent()
{
    const QString archive = m_dir->filePath(QStringLiteral("limit.zip"));
    {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(kMaxUploadArchiveBytes));
    }

    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive));

    QCOMPARE(result.outcome, UploadOutcome::Uploaded);
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(submits.size(), 1);
    QCOMPARE(submits.first().parts.last().data.size(), kMaxUploadArchiveBytes);
}

void TestCrashUploadClient::challengeRepliesMapToOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<ql::UploadOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("resultStatus");

    QTest::newRow("401 invalid secret")
        << 401 << QByteArray(R"({"error":"invalidAppSecret"})") << UploadOutcome::InvalidSecret
        << QStringLiteral("Le secret applicatif crash est invalide.") << 401;
    QTest::newRow("401 other code") << 401 << QByteArray(R"({"error":"revoked"})")
                                    << UploadOutcome::Failed << QStringLiteral(R"({"error":"revoked"})")
                                    << 401;
    QTest::newRow("503 empty") << 503 << QByteArray() << UploadOutcome::RetryLater
                               << QStringLiteral("Le backend crash refuse temporairement le challenge.")
                               << 503;
    QTest::newRow("418 empty") << 418 << QByteArray() << UploadOutcome::Failed
                               << QStringLiteral("Reponse inattendue du challenge crash.") << 418;
    QTest::newRow("400 invalid fields")
        << 400 << QByteArray(R"({"error":"invalidFields"})") << UploadOutcome::Failed
        << QStringLiteral("Le payload crash est invalide pour le backend.") << 400;
    QTest::newRow("200 empty session")
        << 200 << QByteArray(R"({"sessionId":"  ","uploadToken":"t"})") << UploadOutcome::Failed
        << QStringLiteral("Le challenge crash n'a pas retourne de session valide.") << 0;
    QTest::newRow("200 token not text")
        << 200 << QByteArray(R"({"sessionId":"s","uploadToken":7})") << UploadOutcome::Failed
        << QStringLiteral("Le challenge crash n'a pas retourne de session valide.") << 0;
    QTest::newRow("200 not json") << 200 << QByteArray("ok") << UploadOutcome::Failed
                                  << QStringLiteral("Le challenge crash n'a pas retourne de session valide.")
                                  << 0;
}

void TestCrashUploadClient::challengeRepliesMapToOutcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(ql::UploadOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(int, resultStatus);

    m_service->forceReply(Service::Endpoint::Challenge, status, body);
    ProgressLog log;
    const QString archive = writeArchive(QStringLiteral("c.zip"), randomBytes(1024));
    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive), log.observer());

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(result.httpStatus, resultStatus);
    QCOMPARE(m_service->requests(Service::Endpoint::Challenge).size(), 1);
    QCOMPARE(m_service->requests(Service::Endpoint::Submit).size(), 0);
    QCOMPARE(log.reports.last().percent, 100);
    QCOMPARE(log.reports.last().stage, outcome == UploadOutcome::RetryLater ? UploadStage::RetryLater
                                                                            : UploadStage::Failed);
}

void TestCrashUploadClient::serviceRefusesTooLargeArtifact()
{
    m_service->setMaxArtifactBytes(1000);
    const QByteArray bytes = randomBytes(2000);
    const QString archive = writeArchive(QStringLiteral("big.zip"), bytes);

    // The challenge sees the declared size.
    const UploadResult viaChallenge = CrashUploadClient().uploadReport(reportFor(archive));
    QCOMPARE(viaChallenge.outcome, UploadOutcome::TooLarge);
    QCOMPARE(viaChallenge.httpStatus, 413);
    QCOMPARE(viaChallenge.errorCode, QStringLiteral("artifactTooLarge"));

    // The submit sees the bytes that really arrive.
    QString sessionId, token;
    QVERIFY(openSession(handMadePayload(QStringLiteral("big.zip"), 500, sha256Hex(bytes)), &sessionId,
                        &token));
    const UploadResult viaSubmit = CrashUploadClient().submitUpload(
        QFileInfo(archive), handMadePayload(QStringLiteral("big.zip"), 500, sha256Hex(bytes)),
        sessionId, token);
    QCOMPARE(viaSubmit.outcome, UploadOutcome::TooLarge);
    QCOMPARE(viaSubmit.message, QStringLiteral("Le bundle crash depasse la limite serveur de 70 Mo."));
    QCOMPARE(viaSubmit.httpStatus, 413);
}

void TestCrashUploadClient::submitWithAnotherPayloadIsAMismatch()
{
    const QByteArray bytes = randomBytes(2048);
    const QString archive = writeArchive(QStringLiteral("m.zip"), bytes);
    const QByteArray challenged = handMadePayload(QStringLiteral("m.zip"), bytes.size(), sha256Hex(bytes));
    QByteArray submitted = challenged;
    submitted.replace("fr_FR", "fr_BE");

    QString sessionId, token;
    QVERIFY(openSession(challenged, &sessionId, &token));
    const UploadResult result =
        CrashUploadClient().submitUpload(QFileInfo(archive), submitted, sessionId, token);

    QCOMPARE(result.outcome, UploadOutcome::Failed);
    QCOMPARE(result.message, QStringLiteral("Le payload crash ne correspond plus au challenge."));
    QCOMPARE(result.httpStatus, 409);
    QCOMPARE(result.errorCode, QStringLiteral("payloadMismatch"));
}

void TestCrashUploadClient::archiveNotMatchingItsHashIsRefused()
{
    const QByteArray bytes = randomBytes(2048);
    const QString archive = writeArchive(QStringLiteral("h.zip"), bytes);
    QByteArray changed = bytes;
    changed[100] = char(changed[100] ^ 0x01);
    const QByteArray payload = handMadePayload(QStringLiteral("h.zip"), bytes.size(), sha256Hex(changed));

    QString sessionId, token;
    QVERIFY(openSession(payload, &sessionId, &token));
    const UploadResult result = CrashUploadClient().submitUpload(QFileInfo(archive), payload, sessionId, token);

    QCOMPARE(result.outcome, UploadOutcome::Failed);
    QCOMPARE(result.message, QStringLiteral("Le hash du bundle crash ne correspond pas au payload."));
    QCOMPARE(result.httpStatus, 422);
    QCOMPARE(result.errorCode, QStringLiteral("artifactHashMismatch"));
}

void TestCrashUploadClient::serviceChecksTheSession_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<ql::UploadOutcome>("outcome");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorCode");

    QTest::newRow("as issued") << QString() << UploadOutcome::Uploaded << 200 << QString();
    QTest::newRow("unknown session") << QStringLiteral("session") << UploadOutcome::RetryLater << 404
                                     << QStringLiteral("invalidUploadSession");
    QTest::newRow("wrong token") << QStringLiteral("token") << UploadOutcome::RetryLater << 401
                                 << QStringLiteral("uploadTokenInvalid");
    QTest::newRow("expired meanwhile") << QStringLiteral("expire") << UploadOutcome::RetryLater << 410
                                       << QStringLiteral("uploadSessionExpired");
    QTest::newRow("session used twice") << QStringLiteral("reuse") << UploadOutcome::RetryLater << 404
                                        << QStringLiteral("invalidUploadSession");
    QTest::newRow("secret changed") << QStringLiteral("secret") << UploadOutcome::InvalidSecret << 401
                                    << QStringLiteral("invalidAppSecret");
}

void TestCrashUploadClient::serviceChecksTheSession()
{
    QFETCH(QString, change);
    QFETCH(ql::UploadOutcome, outcome);
    QFETCH(int, status);
    QFETCH(QString, errorCode);

    const QByteArray bytes = randomBytes(3000);
    const QString archive = writeArchive(QStringLiteral("k.zip"), bytes);
    const QByteArray payload = handMadePayload(QStringLiteral("k.zip"), bytes.size(), sha256Hex(bytes));
    QString sessionId, token;
    QVERIFY(openSession(payload, &sessionId, &token));
    const CrashUploadClient client;

    if (change == QLatin1StringView("session"))
        sessionId = QStringLiteral("00000000-0000-0000-0000-000000000000");
    if (change == QLatin1StringView("token"))
        token = QStringLiteral("not-the-token");
    if (change == QLatin1StringView("expire"))
        m_service->expireAllSessions();
    if (change == QLatin1StringView("reuse"))
        QCOMPARE(client.submitUpload(QFileInfo(archive), payload, sessionId, token).outcome,
                 UploadOutcome::Uploaded);
    if (change == QLatin1StringView("secret"))
        QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral("another-secret"));

    const UploadResult result = client.submitUpload(QFileInfo(archive), payload, sessionId, token);

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.httpStatus, status);
    QCOMPARE(result.errorCode, errorCode);
}

void TestCrashUploadClient::sessionIsRenewedOnce_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<ql::UploadOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorCode");
    QTest::addColumn<int>("challenges");
    QTest::addColumn<int>("submits");

    const QString later = QStringLiteral("Le backend crash demande un nouvel essai plus tard.");
    QTest::newRow("expired, renewed, sent")
        << QStringLiteral("expired once") << UploadOutcome::Uploaded
        << QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001.") << 200 << QString() << 2 << 2;
    QTest::newRow("expired twice: no third attempt")
        << QStringLiteral("expired twice") << UploadOutcome::RetryLater << later << 410
        << QStringLiteral("uploadSessionExpired") << 2 << 2;
    QTest::newRow("unknown session, renewed")
        << QStringLiteral("unknown session") << UploadOutcome::Uploaded
        << QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001.") << 200 << QString() << 2 << 2;
    QTest::newRow("token refused, renewed")
        << QStringLiteral("token refused") << UploadOutcome::Uploaded
        << QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001.") << 200 << QString() << 2 << 2;
    QTest::newRow("renewal without token")
        << QStringLiteral("renewal without token") << UploadOutcome::RetryLater
        << QStringLiteral("Impossible de renouveler la session d'upload crash.") << 410
        << QStringLiteral("uploadSessionExpired") << 2 << 1;
    QTest::newRow("renewal refused")
        << QStringLiteral("renewal refused") << UploadOutcome::RetryLater
        << QStringLiteral("Le backend crash refuse temporairement le challenge.") << 503 << QString() << 2 << 1;
    QTest::newRow("429 is not renewed")
        << QStringLiteral("busy") << UploadOutcome::RetryLater << later << 429 << QStringLiteral("busy") << 1 << 1;
}

void TestCrashUploadClient::sessionIsRenewedOnce()
{
    QFETCH(QString, setup);
    QFETCH(ql::UploadOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(int, status);
    QFETCH(QString, errorCode);
    QFETCH(int, challenges);
    QFETCH(int, submits);

    bool changeSecondChallenge = false;
    QByteArray secondChallengeBody;
    int secondChallengeStatus = 200;
    if (setup == QLatin1StringView("expired once"))
        m_service->issueExpiredSessions(1);
    if (setup == QLatin1StringView("expired twice"))
        m_service->issueExpiredSessions(2);
    if (setup == QLatin1StringView("unknown session"))
        m_service->forceReply(Service::Endpoint::Submit, 404, R"({"error":"invalidUploadSession"})");
    if (setup == QLatin1StringView("token refused"))
        m_service->forceReply(Service::Endpoint::Submit, 401, R"({"error":"uploadTokenInvalid"})");
    if (setup == QLatin1StringView("busy"))
        m_service->forceReply(Service::Endpoint::Submit, 429, R"({"error":"busy"})");
    if (setup == QLatin1StringView("renewal without token")) {
        m_service->issueExpiredSessions(1);
        changeSecondChallenge = true;
        secondChallengeBody = R"({"sessionId":"s-2"})";
    }
    if (setup == QLatin1StringView("renewal refused")) {
        m_service->issueExpiredSessions(1);
        changeSecondChallenge = true;
        secondChallengeStatus = 503;
    }

    // The service changes its mind while the first submit runs.
    bool forced = false;
    const UploadProgressObserver observer = [&](const UploadProgress &progress) {
        if (changeSecondChallenge && !forced && progress.stage == UploadStage::Uploading) {
            m_service->forceReply(Service::Endpoint::Challenge, secondChallengeStatus, secondChallengeBody);
            forced = true;
        }
    };
    const QString archive = writeArchive(QStringLiteral("r.zip"), randomBytes(4096));
    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive), observer);

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(result.httpStatus, status);
    QCOMPARE(result.errorCode, errorCode);
    QCOMPARE(m_service->requests(Service::Endpoint::Challenge).size(), challenges);
    const QList<Service::Request> sent = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(sent.size(), submits);
    // Each submit carried the session of the challenge just before it.
    const QStringList issued = m_service->issuedSessionIds();
    for (qsizetype i = 0; i < sent.size() && i < issued.size(); ++i)
        QCOMPARE(QString::fromUtf8(sent.at(i).field("sessionId")), issued.at(i));
}

void TestCrashUploadClient::submitRepliesMapToOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<ql::UploadOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("errorCode");
    QTest::addColumn<int>("ticket");
    QTest::addColumn<bool>("alreadyProcessed");

    const QString sent = QStringLiteral("Le rapport de crash a ete envoye.");
    const QString later = QStringLiteral("Le backend crash demande un nouvel essai plus tard.");

    QTest::newRow("200 ticket 42") << 200 << QByteArray(R"({"ticketNumber":42,"alreadyProcessed":true})")
                         << UploadOutcome::Uploaded
                         << QStringLiteral("Le rapport de crash a ete envoye. Ticket #42.") << QString() << 42
                         << true;
    QTest::newRow("200 ticket 0") << 200 << QByteArray(R"({"ticketNumber":0})") << UploadOutcome::Uploaded << sent
                        << QString() << 0 << false;
    QTest::newRow("200 ticket as text") << 200 << QByteArray(R"({"ticketNumber":"42","alreadyProcessed":"yes"})")
                              << UploadOutcome::Uploaded << sent << QString() << -1 << false;
    QTest::newRow("200 ticket fractional") << 200 << QByteArray(R"({"ticketNumber":4.5})") << UploadOutcome::Uploaded
                                 << sent << QString() << -1 << false;
    QTest::newRow("200 no body") << 200 << QByteArray() << UploadOutcome::Uploaded << sent << QString() << -1 << false;
    QTest::newRow("401 invalid secret") << 401 << QByteArray(R"({"error":"invalidAppSecret"})")
                              << UploadOutcome::InvalidSecret
                              << QStringLiteral("Le secret applicatif crash est invalide.")
                              << QStringLiteral("invalidAppSecret") << -1 << false;
    QTest::newRow("401 token") << 401 << QByteArray(R"({"error":"uploadTokenInvalid"})") << UploadOutcome::RetryLater
                     << later << QStringLiteral("uploadTokenInvalid") << -1 << false;
    QTest::newRow("404 session") << 404 << QByteArray(R"({"error":"invalidUploadSession"})")
                       << UploadOutcome::RetryLater << later << QStringLiteral("invalidUploadSession") << -1
                       << false;
    QTest::newRow("410 expired") << 410 << QByteArray(R"({"error":"uploadSessionExpired"})") << UploadOutcome::RetryLater
                       << later << QStringLiteral("uploadSessionExpired") << -1 << false;
    QTest::newRow("410 other code") << 410 << QByteArray(R"({"error":"gone"})") << UploadOutcome::Failed
                          << QStringLiteral(R"({"error":"gone"})") << QStringLiteral("gone") << -1 << false;
    QTest::newRow("413") << 413 << QByteArray(R"({"error":"artifactTooLarge"})") << UploadOutcome::TooLarge
               << QStringLiteral("Le bundle crash depasse la limite serveur de 70 Mo.")
               << QStringLiteral("artifactTooLarge") << -1 << false;
    QTest::newRow("409") << 409 << QByteArray(R"({"error":"payloadMismatch"})") << UploadOutcome::Failed
               << QStringLiteral("Le payload crash ne correspond plus au challenge.")
               << QStringLiteral("payloadMismatch") << -1 << false;
    QTest::newRow("422") << 422 << QByteArray(R"({"error":"artifactHashMismatch"})") << UploadOutcome::Failed
               << QStringLiteral("Le hash du bundle crash ne correspond pas au payload.")
               << QStringLiteral("artifactHashMismatch") << -1 << false;
    QTest::newRow("400") << 400 << QByteArray(R"({"error":"invalidFields"})") << UploadOutcome::Failed
               << QStringLiteral("Le payload crash est invalide pour le backend.")
               << QStringLiteral("invalidFields") << -1 << false;
    QTest::newRow("429") << 429 << QByteArray() << UploadOutcome::RetryLater << later << QString() << -1 << false;
    QTest::newRow("500") << 500 << QByteArray("oops") << UploadOutcome::RetryLater << later << QString() << -1 << false;
    QTest::newRow("503") << 503 << QByteArray() << UploadOutcome::RetryLater << later << QString() << -1 << false;
    QTest::newRow("418 empty") << 418 << QByteArray() << UploadOutcome::Failed
                     << QStringLiteral("Reponse inattendue du backend crash.") << QString() << -1 << false;
    QTest::newRow("403 text body") << 403 << QByteArray("  forbidden here \n") << UploadOutcome::Failed
                         << QStringLiteral("forbidden here") << QString() << -1 << false;
}

void TestCrashUploadClient::submitRepliesMapToOutcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(ql::UploadOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(QString, errorCode);
    QFETCH(int, ticket);
    QFETCH(bool, alreadyProcessed);

    m_service->forceReply(Service::Endpoint::Submit, status, body);
    const QByteArray bytes = randomBytes(1000);
    const QString archive = writeArchive(QStringLiteral("s.zip"), bytes);
    ProgressLog log;
    const UploadResult result = CrashUploadClient().submitUpload(
        QFileInfo(archive), handMadePayload(QStringLiteral("s.zip"), 1000, sha256Hex(bytes)),
        QStringLiteral("session"), QStringLiteral("token"), log.observer());

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(result.httpStatus, status);
    QCOMPARE(result.errorCode, errorCode);
    QCOMPARE(result.ticketNumber, ticket);
    QCOMPARE(result.alreadyProcessed, alreadyProcessed);

    const UploadProgress &last = log.reports.last();
    const UploadStage stage = outcome == UploadOutcome::Uploaded ? UploadStage::Succeeded
        : outcome == UploadOutcome::RetryLater                  ? UploadStage::RetryLater
                                                                : UploadStage::Failed;
    QCOMPARE(last.stage, stage);
    QCOMPARE(last.text, message);
    QCOMPARE(last.percent, 100);
    QCOMPARE(last.bytesSent, outcome == UploadOutcome::Uploaded ? 1000 : -1);
    QCOMPARE(last.bytesTotal, outcome == UploadOutcome::Uploaded ? 1000 : -1);
}

void TestCrashUploadClient::challengeTimesOut()
{
    m_service->setReplyDelay(Service::Endpoint::Challenge, 3000);
    const CrashUploadClient client;
    QElapsedTimer clock;
    clock.start();

    const ServiceReply reply = client.requestChallenge("{}", {}, 200);

    QVERIFY2(clock.elapsed() < 2000, "the client waited for the slow reply");
    QCOMPARE(reply.error, QStringLiteral("Delai depasse pendant la requete crash."));
    QCOMPARE(reply.httpStatus, 0);
    const UploadResult result = client.challengeFailure(reply);
    QCOMPARE(result.outcome, UploadOutcome::RetryLater);
    QCOMPARE(result.message,
             QStringLiteral("Impossible de joindre le backend crash: Delai depasse pendant la requete crash."));
}

void TestCrashUploadClient::submitTimesOut()
{
    m_service->setReplyDelay(Service::Endpoint::Submit, 3000);
    const QString archive = writeArchive(QStringLiteral("t.zip"), randomBytes(1000));
    QElapsedTimer clock;
    clock.start();

    const ServiceReply reply = CrashUploadClient().runCurlSubmit(
        CrashUploadClient::submitUrl(), kSecret, QStringLiteral("s"), QStringLiteral("t"), "{}", archive,
        1000, {}, 300);

    QVERIFY2(clock.elapsed() < 2000, "curl was not stopped at the time-out");
    QCOMPARE(reply.error, QStringLiteral("Delai depasse pendant la requete crash."));
    QCOMPARE(m_service->requests(Service::Endpoint::Submit).size(), 1);  // it did arrive
}

void TestCrashUploadClient::curlMissingFromPath()
{
    QTemporaryDir emptyFolder;
    QVERIFY(emptyFolder.isValid());
    const ScopedEnv path("PATH", QFile::encodeName(emptyFolder.path()));
    QVERIFY(QStandardPaths::findExecutable(platform::curlProgramName()).isEmpty());

    const QString archive = writeArchive(QStringLiteral("n.zip"), randomBytes(100));
    const UploadResult result = CrashUploadClient().submitUpload(
        QFileInfo(archive), "{}", QStringLiteral("s"), QStringLiteral("t"));

    QCOMPARE(result.outcome, UploadOutcome::RetryLater);
    QCOMPARE(result.message,
             QStringLiteral("Echec reseau pendant l'envoi crash: curl.exe est introuvable sur ce poste."));
    QCOMPARE(result.httpStatus, 0);
    QCOMPARE(m_service->requestCount(), 0);
}

void TestCrashUploadClient::closedPortIsATransportFailure()
{
    const QString url = test::closedPortUrl();
    QVERIFY(!url.isEmpty());
    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), url);
    const CrashUploadClient client;

    const UploadResult challenge = client.challengeFailure(client.requestChallenge("{}"));
    QCOMPARE(challenge.outcome, UploadOutcome::RetryLater);
    QVERIFY2(challenge.message.startsWith(QStringLiteral("Impossible de joindre le backend crash: ")),
             qPrintable(challenge.message));
    QVERIFY(challenge.message.size() > QStringLiteral("Impossible de joindre le backend crash: ").size());

    const QString archive = writeArchive(QStringLiteral("f.zip"), randomBytes(100));
    const UploadResult submit = client.submitUpload(QFileInfo(archive), "{}", QStringLiteral("s"),
                                                    QStringLiteral("t"));
    QCOMPARE(submit.outcome, UploadOutcome::RetryLater);
    QCOMPARE(submit.httpStatus, 0);
    QVERIFY2(submit.message.startsWith(QStringLiteral("Echec reseau pendant l'envoi crash: ")),
             qPrintable(submit.message));
    QVERIFY2(submit.message.contains(QStringLiteral("(7)")), qPrintable(submit.message));  // curl's text
}

void TestCrashUploadClient::awkwardValuesArriveUnchanged()
{
    // Quotes, backslashes, blanks, a line break and curl's own form syntax
    // must all reach the service literally; the archive sits in a folder
    // whose name holds curl's separators.
    const QString sessionId = QStringLiteral("s\"1\\2 ;type=text/html\n@/etc/passwd");
    const QString token = QStringLiteral("<t\\\"\t\xe9");
    const QByteArray bytes = randomBytes(5000);
    const QString folder = m_dir->filePath(QStringLiteral("odd;type=text,plain \"dir\""));
    QVERIFY(QDir().mkpath(folder));
    const QString archive = folder + QStringLiteral("/a;b,c.zip");
    QVERIFY(test::writeFile(archive, bytes));
    const QByteArray payload = "{\"x\":\"a;b\\\\c\"}";

    const ServiceReply reply = CrashUploadClient().runCurlSubmit(
        CrashUploadClient::submitUrl(), kSecret, sessionId, token, payload, archive, bytes.size(), {},
        5000);

    QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
    QCOMPARE(reply.httpStatus, 404);  // no such session, but everything arrived
    QCOMPARE(CrashUploadClient::errorCodeOf(reply.json), QStringLiteral("invalidUploadSession"));
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(submits.size(), 1);
    const Service::Request &request = submits.first();
    QCOMPARE(request.fieldNames(), (QList<QByteArray>{"sessionId", "uploadToken", "payloadJson", "artifact"}));
    QCOMPARE(request.field("sessionId"), sessionId.toUtf8());
    QCOMPARE(request.field("uploadToken"), token.toUtf8());
    QCOMPARE(request.field("payloadJson"), payload);
    QVERIFY(request.parts.last().data == bytes);
    QCOMPARE(request.parts.last().contentType, QByteArray("application/zip"));
    QCOMPARE(request.authorization, "Bearer " + kSecret.toLatin1());
}

void TestCrashUploadClient::secretsStayOffTheCommandLine()
{
    // A stand-in curl on PATH records the arguments it was started with.
    QTemporaryDir tools;
    QVERIFY(tools.isValid());
    QVERIFY(test::installFakeProgram(tools.path(), platform::curlProgramName()));
    const QString recordPath = m_dir->filePath(QStringLiteral("record.json"));
    const ScopedEnv path("PATH", test::searchPath({tools.path()}));
    const ScopedEnv mode("QL_TEST_TOOL_MODE", "record");
    const ScopedEnv output("QL_TEST_TOOL_OUTPUT", QFile::encodeName(recordPath));

    const QString sessionId = QStringLiteral("session-5f1e");
    const QString token = QStringLiteral("token-9a7c3b");
    const QString archive = writeArchive(QStringLiteral("20250304_101112_4242.zip"), randomBytes(10));
    const QString url = CrashUploadClient::submitUrl();
    const ServiceReply reply = CrashUploadClient().runCurlSubmit(url, kSecret, sessionId, token, "{}",
                                                                 archive, 10, {}, 5000);
    QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));

    const QJsonArray recorded = test::readJsonFile(recordPath).value(QStringLiteral("arguments")).toArray();
    QStringList arguments;
    for (const QJsonValue &value : recorded)
        arguments.append(value.toString());
    QCOMPARE(arguments.size(), 23);
    for (const QString &argument : std::as_const(arguments)) {
        QVERIFY2(!argument.contains(kSecret), "the secret is on curl's command line");
        QVERIFY2(!argument.contains(token), "the upload token is on curl's command line");
        QVERIFY2(!argument.contains(sessionId), "the session is on curl's command line");
    }

    const QString work = QFileInfo(arguments.at(7)).absolutePath();
    const QStringList expected = {
        QStringLiteral("-q"), QStringLiteral("--http1.1"), QStringLiteral("--show-error"), QStringLiteral("--progress-bar"),
        QStringLiteral("-X"), QStringLiteral("POST"),
        QStringLiteral("-D"), work + QStringLiteral("/headers.txt"),
        QStringLiteral("-o"), work + QStringLiteral("/body.txt"),
        QStringLiteral("--config"), QStringLiteral("-"),
        QStringLiteral("-F"), QStringLiteral("payloadJson=<")
            + QDir::toNativeSeparators(work + QStringLiteral("/payload.json")),
        QStringLiteral("-F"), QStringLiteral("artifact=@") + QDir::toNativeSeparators(archive)
            + QStringLiteral(";type=application/zip"),
        QStringLiteral("--speed-limit"), QStringLiteral("1"),
        QStringLiteral("--speed-time"), QStringLiteral("30"),
        QStringLiteral("--write-out"), QStringLiteral("%{http_code}"),
        url};
    QCOMPARE(arguments, expected);
    QVERIFY(work.startsWith(QDir::tempPath()));
    QVERIFY2(!QFileInfo::exists(work), "the temporary folder outlived the run");
}

void TestCrashUploadClient::plainHttpToARemoteHostSendsNothing()
{
    // A trap on 127.0.0.1 stands as proxy for both HTTP clients: anything
    // that tried to reach the remote address would land here, and nothing
    // ever leaves the machine.
    QTcpServer trap;
    QVERIFY(trap.listen(QHostAddress::LocalHost, 0));
    int trapped = 0;
    connect(&trap, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = trap.nextPendingConnection()) {
            ++trapped;
            socket->abort();
            socket->deleteLater();
        }
    });
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(trap.serverPort());
    const ScopedEnv p1("http_proxy", proxy), p2("HTTP_PROXY", proxy), p3("https_proxy", proxy),
        p4("HTTPS_PROXY", proxy), p5("all_proxy", proxy), p6("ALL_PROXY", proxy), p7("no_proxy", ""),
        p8("NO_PROXY", "");
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), trap.serverPort()));
    const auto restoreProxy = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });

    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), QStringLiteral("http://192.0.2.1"));
    const QString archive = writeArchive(QStringLiteral("i.zip"), randomBytes(100));
    ProgressLog log;
    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive), log.observer());

    // No retry can succeed with that address: a failure, not a queued report.
    QCOMPARE(result.outcome, UploadOutcome::Failed);
    QCOMPARE(result.message, insecureServiceUrlText());
    QCOMPARE(log.reports.size(), 1);
    QCOMPARE(log.reports.last().stage, UploadStage::Failed);

    const ServiceReply submit = CrashUploadClient().runCurlSubmit(
        QStringLiteral("http://192.0.2.1/api/public/quorlane-crashes/submit"), kSecret, QStringLiteral("s"),
        QStringLiteral("t"), "{}", archive, 100, {}, 2000);
    QCOMPARE(submit.error, insecureServiceUrlText());
    QCOMPARE(submit.httpStatus, 0);

    QTest::qWait(200);
    QCOMPARE(trapped, 0);
    QCOMPARE(m_service->requestCount(), 0);

    // The trap does catch a client that tries: the check above can fail.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> attempt(network.get(QNetworkRequest(QUrl(QStringLiteral("http://192.0.2.1/")))));
    QTRY_VERIFY_WITH_TIMEOUT(trapped >= 1, 5000);
}

void TestCrashUploadClient::crashLogSecretsNeverReachTheService()
{
    const QString archive = writeArchive(QStringLiteral("s.zip"), randomBytes(1000));
    PendingCrashReport report = reportFor(archive);
    // The crash log as a real one can hold it: credentials logged by the
    // application before it crashed.
    report.analysis.insert(QStringLiteral("stackText"),
                           QStringLiteral("#0 Session::login\n"
                                          "login: user=alice password: Hunter2-Sekrit\n"
                                          "GET /api/me Authorization: Bearer eyJhbGciOi.Sekrit-Jwt\n"
                                          "retry with bearer Sekrit-Bearer-77 token=Sekrit-Token\n"));

    const UploadResult result = CrashUploadClient().uploadReport(report);
    QCOMPARE(result.outcome, UploadOutcome::Uploaded);

    const QList<Service::Request> challenges = m_service->requests(Service::Endpoint::Challenge);
    const QList<Service::Request> submits = m_service->requests(Service::Endpoint::Submit);
    QCOMPARE(challenges.size(), 1);
    QCOMPARE(submits.size(), 1);
    for (const QByteArray &sent : {challenges.first().body, submits.first().field("payloadJson")}) {
        QVERIFY2(!sent.contains("Sekrit"), sent.constData());
        const QJsonObject crash = QJsonDocument::fromJson(sent).object().value(QStringLiteral("crash")).toObject();
        QVERIFY2(crash.value(QStringLiteral("stackPreview")).toString().startsWith(
                     QStringLiteral("#0 Session::login\nlogin: user=alice password=[redacted]\n")),
                 sent.constData());
    }
}

void TestCrashUploadClient::userCurlConfigurationIsIgnored_data()
{
    QTest::addColumn<QByteArray>("configuration"); // "{closed}": an address where nothing listens
    QTest::addColumn<bool>("untrustedTls");        // the service's certificate is self-signed
    QTest::addColumn<bool>("reachesService");

    // Read, "insecure" would let the submit through to a service whose
    // certificate nothing vouches for.
    QTest::newRow("insecure, untrusted certificate") << QByteArray("insecure\n") << true << false;
    // Read, the proxy would swallow the submit.
    QTest::newRow("proxy") << QByteArray("proxy = \"{closed}\"\n") << false << true;
}

void TestCrashUploadClient::userCurlConfigurationIsIgnored()
{
    QFETCH(QByteArray, configuration);
    QFETCH(bool, untrustedTls);
    QFETCH(bool, reachesService);

    Service service(kSecret);
    if (untrustedTls && !service.useUntrustedTls())
        QSKIP("no TLS in this Qt");
    QVERIFY(service.start());
    configuration.replace("{closed}", test::closedPortUrl().toLatin1());

    // curl looks in CURL_HOME first, for .curlrc (_curlrc on Windows).
    QTemporaryDir curlHome;
    QVERIFY(curlHome.isValid());
    for (const char *name : {"/.curlrc", "/_curlrc"})
        QVERIFY(test::writeFile(curlHome.path() + QLatin1StringView(name), configuration));
    const ScopedEnv home("CURL_HOME", QFile::encodeName(curlHome.path()));
    const ScopedEnv noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");

    const QString archive = writeArchive(QStringLiteral("c.zip"), randomBytes(100));
    const ServiceReply reply = CrashUploadClient().runCurlSubmit(
        service.baseUrl() + QStringLiteral("/api/public/quorlane-crashes/submit"), kSecret,
        QStringLiteral("s"), QStringLiteral("t"), "{}", archive, 100, {}, 10000);

    const int submits = int(service.requests(Service::Endpoint::Submit).size());
    if (reachesService) {
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QCOMPARE(reply.httpStatus, 404); // no such session: answered by the service itself
        QCOMPARE(submits, 1);
    } else {
        QVERIFY(!reply.error.isEmpty());
        QCOMPARE(reply.httpStatus, 0);
        QCOMPARE(submits, 0);
    }
}

void TestCrashUploadClient::redirectsAreNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("307 to another port") << 307 << QStringLiteral("http");
    QTest::newRow("308 to another port") << 308 << QStringLiteral("http");
    QTest::newRow("302 to another port") << 302 << QStringLiteral("http");
    QTest::newRow("307 to https on another port") << 307 << QStringLiteral("https");
}

// Following a redirect, Qt posts the challenge again with the bearer secret
// to wherever it points: no redirect is followed, by the challenge or by
// curl's submit, and the send ends refused.
void TestCrashUploadClient::redirectsAreNotFollowed()
{
    QFETCH(int, status);
    QFETCH(QString, scheme);

    LoopbackListener elsewhere("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    QVERIFY(elsewhere.start());
    LoopbackListener redirector(test::redirectResponse(status, elsewhere.url(scheme) + kChallengePath));
    QVERIFY(redirector.start());
    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), redirector.url());

    const QString archive = writeArchive(QStringLiteral("r.zip"), randomBytes(100));
    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive));
    QCOMPARE(result.outcome, UploadOutcome::Failed);
    QCOMPARE(result.message, redirectRefusedText(status));
    QCOMPARE(result.httpStatus, status);
    // The configured address had the challenge, secret included.
    QCOMPARE(redirector.connections(), 1);
    QVERIFY(redirector.received().contains(QByteArray("Authorization: Bearer ").append(kSecret.toUtf8())));

    const ServiceReply submit = CrashUploadClient().runCurlSubmit(
        redirector.url() + kSubmitPath, kSecret, QStringLiteral("s"), QStringLiteral("t"), "{}",
        archive, 100, {}, 10000);
    QVERIFY2(submit.error.isEmpty(), qPrintable(submit.error));
    QCOMPARE(submit.httpStatus, status);
    QCOMPARE(redirector.connections(), 2);

    QTest::qWait(200);
    QCOMPARE(elsewhere.connections(), 0);
    QVERIFY(!elsewhere.received().contains(kSecret.toUtf8()));
    QCOMPARE(m_service->requestCount(), 0);
}

// The proxy variables a machine may carry: curl reads them, the challenge
// does not, and the loopback service must be reached directly by both.
void TestCrashUploadClient::loopbackServiceNeverGoesThroughAProxy()
{
    LoopbackListener proxy(kBadGateway);
    QVERIFY(proxy.start());
    const QByteArray address = proxy.url().toUtf8();
    const ScopedEnv p1("http_proxy", address), p2("HTTP_PROXY", address), p3("https_proxy", address),
        p4("HTTPS_PROXY", address), p5("all_proxy", address), p6("ALL_PROXY", address), p7("no_proxy", ""),
        p8("NO_PROXY", "");

    const QString archive = writeArchive(QStringLiteral("p.zip"), randomBytes(2000));
    const UploadResult result = CrashUploadClient().uploadReport(reportFor(archive));
    QVERIFY2(result.outcome == UploadOutcome::Uploaded, qPrintable(result.message));
    QCOMPARE(m_service->requests(Service::Endpoint::Challenge).size(), 1);
    QCOMPARE(m_service->requests(Service::Endpoint::Submit).size(), 1);
    QCOMPARE(proxy.connections(), 0);
}

// Away from loopback both requests go the one way Qt's proxy settings say,
// here a proxy set for the application while the environment names another:
// curl follows the challenge, not its own variables. Both "proxies" are
// listeners on 127.0.0.1, so nothing leaves the machine.
void TestCrashUploadClient::challengeAndSubmitTakeTheSameProxy()
{
    LoopbackListener environmentProxy(kBadGateway);
    LoopbackListener applicationProxy(kBadGateway);
    QVERIFY(environmentProxy.start());
    QVERIFY(applicationProxy.start());
    const QByteArray address = environmentProxy.url().toUtf8();
    const ScopedEnv p1("http_proxy", address), p2("HTTP_PROXY", address), p3("https_proxy", address),
        p4("HTTPS_PROXY", address), p5("all_proxy", address), p6("ALL_PROXY", address), p7("no_proxy", ""),
        p8("NO_PROXY", "");
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), applicationProxy.port()));
    const auto restoreProxy = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });

    const QString remote = QStringLiteral("https://192.0.2.1");
    QCOMPARE(int(serviceProxyFor(QUrl(remote)).kind), int(ServiceProxy::Kind::Http));
    QCOMPARE(serviceProxyFor(QUrl(remote)).port, applicationProxy.port());
    QCOMPARE(int(serviceProxyFor(QUrl(m_service->baseUrl())).kind), int(ServiceProxy::Kind::None));

    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), remote);
    const ServiceReply challenge = CrashUploadClient().requestChallenge("{}", {}, 5000);
    QVERIFY(!challenge.error.isEmpty());
    const QString archive = writeArchive(QStringLiteral("q.zip"), randomBytes(100));
    const ServiceReply submit = CrashUploadClient().runCurlSubmit(
        remote + kSubmitPath, kSecret, QStringLiteral("s"), QStringLiteral("t"), "{}", archive, 100, {}, 5000);
    QVERIFY(!submit.error.isEmpty() || submit.httpStatus != 200);

    QTRY_COMPARE_WITH_TIMEOUT(applicationProxy.connections(), 2, 5000);
    QVERIFY(applicationProxy.received().contains("CONNECT 192.0.2.1:443"));
    QCOMPARE(environmentProxy.connections(), 0);
}

QL_TEST_GUILESS_MAIN(TestCrashUploadClient)
#include "tst_crash_upload_client.moc"
