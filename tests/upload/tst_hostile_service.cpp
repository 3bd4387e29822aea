// A crash service that misbehaves: answers slowly, drops the connection in
// the middle of a body, sends an enormous body or the wrong content type.
// Each send ends in the outcome a user can act on, within the protocol's
// time bounds, and the crash folder keeps everything it had.
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/upload/crash_upload_client.h"
#include "crashhelper/upload/send_flow.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <optional>

using namespace ql;
using Service = ql::test::ReferenceCrashService;
using Misbehaviour = ql::test::ReferenceCrashService::Misbehaviour;

Q_DECLARE_METATYPE(ql::SendOutcome)
Q_DECLARE_METATYPE(ql::test::ReferenceCrashService::Endpoint)
Q_DECLARE_METATYPE(ql::test::ReferenceCrashService::Misbehaviour)

namespace {

// Passed to startCrashRootAndService in init and again to runCurlSubmit in the time-out test, so
// both calls use this one value.
const QString kSecret = QStringLiteral("Hq0gK6kG1xB8cY8cE5yY9vF6kS8jC4gN3bL3iE1eS6sK5wU4");
// Names the one crash folder every row works on, through crash(); the payload in
// slowServiceTimesOut carries the same identifier.
const QString kId = QStringLiteral("20250131_140509_a1");
// Whole request, curl start and curl's end: the protocol's longest wait.
constexpr qint64 kProtocolBoundMs = 90000;
// Far under kProtocolBoundMs. The time-out test accepts an elapsed time from 1350 ms (nine tenths
// of this) to just under 11500 ms (this plus 10 s).
constexpr int kShortTimeoutMs = 1500;

// The compiler joins the two raw literals into one JSON text. After a send that does not go
// through, the file is compared with it byte for byte.
const QByteArray kCrashJson(R"({"appVersion":"4.2.0","exceptionCode":"0xC0000005",)"
                            R"("capturedAtUtc":"2025-01-31T14:05:09.123Z"})");
const QByteArray kCrashLog("#0 Map::draw\n#1 main\n");
// The explicit length 6 keeps the two bytes after the four letters, the NUL included. Without it,
// the constructor would stop at the first NUL and keep only four bytes.
const QByteArray kDump("MDMP\x00\x01", 6);

} // namespace

// Qt Test calls init before and cleanup after each test function and each data row. Every row
// therefore gets a fresh crash root, a fresh service and an untouched crash folder.
class TestHostileService final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sendEndsWellAndLosesNothing_data();
    void sendEndsWellAndLosesNothing();
    void slowServiceTimesOut_data();
    void slowServiceTimesOut();

private:
    // Resolves a path inside this crash's folder under the temporary root; with no argument it
    // names the folder itself. It is only usable between init and cleanup, while m_root holds a
    // directory.
    QString crash(const QString &relative = QString()) const
    {
        return test::crashPath(*m_root, kId, relative);
    }

    // Owned here so that cleanup can stop and release the service after each row.
    std::unique_ptr<Service> m_service;
    // Optional so that startCrashRootAndService can create the directory and
    // stopCrashRootAndService can drop it again.
    std::optional<QTemporaryDir> m_root;
};

void TestHostileService::init()
{
    // A failed start ends init here, and Qt Test reports the row as failed without running it.
    QVERIFY(test::startCrashRootAndService(m_root, m_service, kSecret));

    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.json")), kCrashJson));
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.log")), kCrashLog));
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.dmp")), kDump));
    // launchId is a key the send does not own. The test body checks that it is still there after
    // an unsuccessful send.
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("state.json")),
                                {{QStringLiteral("status"), QStringLiteral("pending")},
                                 {QStringLiteral("launchId"), QStringLiteral("L-77")}}));
}

void TestHostileService::cleanup()
{
    test::stopCrashRootAndService(m_root, m_service);
}

// One endpoint misbehaves per row. The columns give the outcome sendReport must reach and the text
// its message must start with.
void TestHostileService::sendEndsWellAndLosesNothing_data()
{
    QTest::addColumn<Service::Endpoint>("endpoint");
    QTest::addColumn<Misbehaviour>("misbehaviour");
    QTest::addColumn<SendOutcome>("outcome");
    QTest::addColumn<QString>("messageStart");

    const auto challenge = Service::Endpoint::Challenge;
    const auto submit = Service::Endpoint::Submit;
    // A connection cut short is a transport failure, never a rejection.
    QTest::newRow("challenge dropped mid-body")
        << challenge << Misbehaviour::DropMidBody << SendOutcome::Queued
        << QStringLiteral("Impossible de joindre le backend crash: ");
    // The submit prefix differs from the challenge one, so the message tells which request the
    // connection broke on.
    QTest::newRow("submit dropped mid-body")
        << submit << Misbehaviour::DropMidBody << SendOutcome::Queued
        << QStringLiteral("Echec reseau pendant l'envoi crash: ");
    // A huge but well-formed reply is still read through: the ticket number comes out as 1001 and
    // the report counts as sent.
    QTest::newRow("challenge with an enormous body")
        << challenge << Misbehaviour::EnormousBody << SendOutcome::Sent
        << QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001.");
    QTest::newRow("submit with an enormous body")
        << submit << Misbehaviour::EnormousBody << SendOutcome::Sent
        << QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001.");
    // An error page of great size still yields a short fixed message. The size check in the test
    // body catches a message built from the page.
    QTest::newRow("challenge refused with an enormous page")
        << challenge << Misbehaviour::EnormousHtml << SendOutcome::Queued
        << QStringLiteral("Le backend crash refuse temporairement le challenge.");
    QTest::newRow("submit refused with an enormous page")
        << submit << Misbehaviour::EnormousHtml << SendOutcome::Queued
        << QStringLiteral("Le backend crash demande un nouvel essai plus tard.");
    // The content type is not what the replies are read by.
    QTest::newRow("challenge JSON declared as text")
        << challenge << Misbehaviour::JsonAsText << SendOutcome::Sent
        << QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001.");
    QTest::newRow("submit JSON declared as text")
        << submit << Misbehaviour::JsonAsText << SendOutcome::Sent
        << QStringLiteral("Le rapport de crash a ete envoye. Ticket #1001.");
    // An HTML page where a session is expected is a failure rather than a transport problem, so
    // the report is not queued.
    QTest::newRow("challenge answered by an HTML page")
        << challenge << Misbehaviour::HtmlPage << SendOutcome::Failed
        << QStringLiteral("Le challenge crash n'a pas retourne de session valide.");
}

void TestHostileService::sendEndsWellAndLosesNothing()
{
    QFETCH(Service::Endpoint, endpoint);
    QFETCH(Misbehaviour, misbehaviour);
    QFETCH(SendOutcome, outcome);
    QFETCH(QString, messageStart);

    // The other endpoint keeps answering normally, so each row tests one misbehaviour at one
    // place.
    m_service->setMisbehaviour(endpoint, misbehaviour);
    // Times the whole send, bundling included, against the protocol's longest wait.
    QElapsedTimer clock;
    clock.start();
    const SendResult result = sendReport(
        kId, BundleContext{QJsonObject{{QStringLiteral("capturedBy"), QStringLiteral("hostile test")}},
                           QStringLiteral("alice"), QStringLiteral("alice")});
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(elapsed < kProtocolBoundMs, qPrintable(QString::number(elapsed)));
    // The message says which way a wrong outcome went.
    QVERIFY2(result.outcome == outcome,
             qPrintable(QStringLiteral("outcome %1 instead of %2: %3")
                            .arg(int(result.outcome))
                            .arg(int(outcome))
                            .arg(result.message.left(300))));
    // Only the start is compared, because transport failures append the underlying error after the
    // colon.
    QVERIFY2(result.message.startsWith(messageStart), qPrintable(result.message.left(300)));
    // Fails if the reply body was copied into the message, which for the enormous rows would run
    // far past this size.
    QVERIFY2(result.message.size() < 2000, "the whole reply became the message");

    // A sent report has its folder removed, so there are no files left to compare.
    if (outcome == SendOutcome::Sent) {
        QVERIFY(result.folderRemoved);
        return;
    }
    // Nothing lost: the raw files are as the crash handler left them, and the
    // state file records the attempt next to what it held before.
    QCOMPARE(test::readFile(crash(QStringLiteral("raw/crash.json"))), kCrashJson);
    QCOMPARE(test::readFile(crash(QStringLiteral("raw/crash.log"))), kCrashLog);
    QCOMPARE(test::readFile(crash(QStringLiteral("raw/crash.dmp"))), kDump);
    const QJsonObject state = test::readJsonFile(crash(QStringLiteral("state.json")));
    QCOMPARE(state.value(QStringLiteral("launchId")).toString(), QStringLiteral("L-77"));
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
    // The recorded outcome follows the result: "queued" for Queued, otherwise "failed".
    QCOMPARE(state.value(QStringLiteral("lastUploadOutcome")).toString(),
             outcome == SendOutcome::Queued ? QStringLiteral("queued") : QStringLiteral("failed"));
    QCOMPARE(state.value(QStringLiteral("uploadQueued")).toBool(), outcome == SendOutcome::Queued);
}

// Two ways to be slow per endpoint: a reply held back entirely, or one still arriving byte by byte
// when the time is up.
void TestHostileService::slowServiceTimesOut_data()
{
    QTest::addColumn<Service::Endpoint>("endpoint");
    QTest::addColumn<bool>("trickle");

    QTest::newRow("challenge never answered") << Service::Endpoint::Challenge << false;
    QTest::newRow("challenge answered byte by byte") << Service::Endpoint::Challenge << true;
    QTest::newRow("submit never answered") << Service::Endpoint::Submit << false;
    QTest::newRow("submit answered byte by byte") << Service::Endpoint::Submit << true;
}

// The protocol's 30 s bounds, shortened: a reply still coming in when the
// time is up counts as a time-out, which leaves the report to be sent later.
void TestHostileService::slowServiceTimesOut()
{
    QFETCH(Service::Endpoint, endpoint);
    QFETCH(bool, trickle);

    // The 60 s delay is forty times kShortTimeoutMs, so only the time-out can end the wait.
    if (trickle)
        m_service->setMisbehaviour(endpoint, Misbehaviour::Trickle);
    else
        m_service->setReplyDelay(endpoint, 60000);

    // The client is driven directly instead of through sendReport, which is what lets the short
    // time-out be passed in.
    const CrashUploadClient client;
    const QByteArray payload(R"({"crashId":"20250131_140509_a1"})");
    QElapsedTimer clock;
    clock.start();
    ServiceReply reply;
    if (endpoint == Service::Endpoint::Challenge) {
        // challengeFailure turns the timed-out reply into the result the send would act on. That
        // result is retry later, with the transport prefix before the time-out text.
        reply = client.requestChallenge(payload, {}, kShortTimeoutMs);
        const UploadResult result = client.challengeFailure(reply);
        QCOMPARE(result.outcome, UploadOutcome::RetryLater);
        QCOMPARE(result.message, QStringLiteral("Impossible de joindre le backend crash: "
                                                "Delai depasse pendant la requete crash."));
    } else {
        // The service answers whatever session it is given; only the timing matters here.
        QVERIFY(test::writeFile(crash(QStringLiteral("exports/a.zip")), "PK\x03\x04 archive"));
        // Restarted after the archive is written, so that only curl's run is timed.
        clock.restart();
        reply = client.runCurlSubmit(CrashUploadClient::submitUrl(), kSecret, QStringLiteral("s-1"),
                                     QStringLiteral("t-1"), payload,
                                     crash(QStringLiteral("exports/a.zip")), 15, {},
                                     kShortTimeoutMs);
    }
    const qint64 elapsed = clock.elapsed();
    // Both endpoints report a time-out with the same text, whether the reply never came or came
    // byte by byte.
    QCOMPARE(reply.error, QStringLiteral("Delai depasse pendant la requete crash."));
    // The time-out itself (a coarse timer may fire 5 % early), plus a killed
    // curl's end: no open-ended wait.
    QVERIFY2(elapsed >= kShortTimeoutMs * 9 / 10 && elapsed < kShortTimeoutMs + 10000,
             qPrintable(QString::number(elapsed)));
    // A request that timed out must leave the raw dump as it was.
    QCOMPARE(test::readFile(crash(QStringLiteral("raw/crash.dmp"))), kDump);
}

QL_TEST_MAIN(TestHostileService)
#include "tst_hostile_service.moc"
