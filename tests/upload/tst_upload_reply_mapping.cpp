// The pure rules of the upload protocol: reading curl's progress, the error
// code of a reply, the outcome of a refused challenge, and which service
// addresses may receive the application secret.
#include "crashhelper/upload/crash_upload_client.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QUrl>

#include <cstring>

using namespace ql;

// Required so that QTest can store ql::UploadOutcome in a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(ql::UploadOutcome)

namespace {

// A reply that has already finished the way Qt hands one over: status,
// announced length, error and the bytes that actually arrived.
class FinishedReply final : public QNetworkReply
{
public:
    // A status of 0 or less leaves the HTTP status attribute unset, a negative announced length
    // leaves Content-Length out, and any error comes with a fixed server message.
    FinishedReply(int status, qint64 announced, const QByteArray &body, NetworkError error)
        : m_body(body)
    {
        if (status > 0)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        if (announced >= 0)
            setHeader(QNetworkRequest::ContentLengthHeader, announced);
        if (error != NoError)
            setError(error, QStringLiteral("Error transferring - server replied: Service Unavailable"));
        // Unbuffered makes reads go straight to readData, and the reply already reports itself
        // finished before anyone waits on it.
        open(ReadOnly | Unbuffered);
        setFinished(true);
    }

    // There is nothing in flight to cancel.
    void abort() override {}

protected:
    // Returns what remains of the body, at most maxSize bytes, and 0 at the end. For example, a
    // 40-byte body read 16 bytes at a time yields 16, 16, 8, then 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_body.size()) - m_offset);
        std::memcpy(data, m_body.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

} // namespace

// Tests the pure protocol rules directly on CrashUploadClient and mayCarryServiceSecret, with no
// service running.
class TestUploadReplyMapping final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void curlProgress_data();
    void curlProgress();
    void errorCode_data();
    void errorCode();
    void challengeFailure_data();
    void challengeFailure();
    void progressPercentIsClamped();
    void cutShortReplyIsATransportFailure_data();
    void cutShortReplyIsATransportFailure();
    void secretOnlyOverHttpsOrLoopback_data();
    void secretOnlyOverHttpsOrLoopback();
};

void TestUploadReplyMapping::curlProgress_data()
{
    QTest::addColumn<QByteArray>("stderrBytes");
    QTest::addColumn<double>("fraction");

    // -1.0 means no percentage has been seen yet, whether the output is empty or only error text.
    QTest::newRow("nothing yet") << QByteArray() << -1.0;
    QTest::newRow("no percentage") << QByteArray("curl: (6) Could not resolve host") << -1.0;
    QTest::newRow("decimal") << QByteArray("\r####                      12.5%") << 0.125;
    // Only the last percentage in the output counts: 12.5% is followed by 47%, which gives 0.47.
    QTest::newRow("last one counts")
        << QByteArray("\r###     12.5%\r########       47%") << 0.47;
    QTest::newRow("complete") << QByteArray("\r######################## 100.0%") << 1.0;
    // Values above 100 are capped at 1.0, and an exact 0.0% gives 0.0 rather than -1.
    QTest::newRow("above 100 is capped") << QByteArray("150.0%") << 1.0;
    QTest::newRow("zero") << QByteArray("\r                          0.0%") << 0.0;
    QTest::newRow("bar then error text")
        << QByteArray("\r##   5.0%\ncurl: (7) Failed to connect") << 0.05;
}

void TestUploadReplyMapping::curlProgress()
{
    QFETCH(QByteArray, stderrBytes);
    QFETCH(double, fraction);
    // An exact double comparison; for example, "12.5%" must give exactly 0.125.
    QCOMPARE(CrashUploadClient::parseCurlProgress(stderrBytes), fraction);
}

void TestUploadReplyMapping::errorCode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("code");

    QTest::newRow("text") << QByteArray(R"({"error":"invalidAppSecret"})")
                          << QStringLiteral("invalidAppSecret");
    // The string is trimmed, so surrounding spaces and a newline are removed.
    QTest::newRow("trimmed") << QByteArray(R"({"error":"  payloadMismatch\n"})")
                             << QStringLiteral("payloadMismatch");
    // The result is empty when "error" is missing or is not a string, even if it is a number or an
    // object that holds a code.
    QTest::newRow("missing") << QByteArray(R"({"message":"x"})") << QString();
    QTest::newRow("number") << QByteArray(R"({"error":401})") << QString();
    QTest::newRow("object") << QByteArray(R"({"error":{"code":"x"}})") << QString();
}

void TestUploadReplyMapping::errorCode()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, code);
    QCOMPARE(CrashUploadClient::errorCodeOf(QJsonDocument::fromJson(json).object()), code);
}

void TestUploadReplyMapping::challengeFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("transportError");
    QTest::addColumn<ql::UploadOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("stage");

    // Stages are kept as ints because the column type is int; the test compares them after casting
    // the reported stage.
    const int retry = int(UploadStage::RetryLater);
    const int failed = int(UploadStage::Failed);
    const QString tooLarge = QStringLiteral("Le bundle crash depasse la limite serveur de 70 Mo.");

    // A transport error decides the outcome ahead of any status or body.
    QTest::newRow("transport error wins")
        << 0 << QString() << QStringLiteral("Connection refused") << UploadOutcome::RetryLater
        << QStringLiteral("Impossible de joindre le backend crash: Connection refused") << retry;
    QTest::newRow("invalid secret")
        << 401 << QStringLiteral(R"({"error":"invalidAppSecret"})") << QString()
        << UploadOutcome::InvalidSecret << QStringLiteral("Le secret applicatif crash est invalide.")
        << failed;
    // An unknown 401 code returns the body as the message, trimmed: the spaces around the JSON are
    // gone in the expected text.
    QTest::newRow("401 with another code gives the body")
        << 401 << QStringLiteral(R"( {"error":"expiredKey"} )") << QString()
        << UploadOutcome::Failed << QStringLiteral(R"({"error":"expiredKey"})") << failed;
    QTest::newRow("codes are case-sensitive")
        << 401 << QStringLiteral(R"({"error":"InvalidAppSecret"})") << QString()
        << UploadOutcome::Failed << QStringLiteral(R"({"error":"InvalidAppSecret"})") << failed;
    QTest::newRow("too large")
        << 413 << QStringLiteral(R"({"error":"artifactTooLarge"})") << QString()
        << UploadOutcome::TooLarge << tooLarge << failed;
    QTest::newRow("invalid fields")
        << 400 << QStringLiteral(R"({"error":"invalidFields"})") << QString()
        << UploadOutcome::Failed << QStringLiteral("Le payload crash est invalide pour le backend.")
        << failed;
    QTest::newRow("teapot, empty body")
        << 418 << QString() << QString() << UploadOutcome::Failed
        << QStringLiteral("Reponse inattendue du challenge crash.") << failed;
    // A 200 reply without a session is a failure, not a retry, so it is not attempted again.
    QTest::newRow("200 without session is not a retry")
        << 200 << QStringLiteral("  ") << QString() << UploadOutcome::Failed
        << QStringLiteral("Reponse inattendue du challenge crash.") << failed;
    QTest::newRow("429") << 429 << QStringLiteral("slow down") << QString()
                         << UploadOutcome::RetryLater
                         << QStringLiteral("Le backend crash refuse temporairement le challenge.")
                         << retry;
    QTest::newRow("503 empty body")
        << 503 << QString() << QString() << UploadOutcome::RetryLater
        << QStringLiteral("Le backend crash refuse temporairement le challenge.") << retry;
    // No redirect is followed (it would carry the secret elsewhere); it is
    // a refusal, and a setting to change rather than a temporary failure.
    QTest::newRow("307 to elsewhere")
        << 307 << QString() << QString() << UploadOutcome::Failed
        << redirectRefusedText(307) << failed;
    QTest::newRow("308 with a page")
        << 308 << QStringLiteral("<html>moved</html>") << QString() << UploadOutcome::Failed
        << redirectRefusedText(308) << failed;
    QTest::newRow("301") << 301 << QString() << QString() << UploadOutcome::Failed
                         << redirectRefusedText(301) << failed;
    // A 5xx status gives RetryLater even when the body carries a code that would mean Failed after
    // a 400.
    QTest::newRow("500 with a code") << 500 << QStringLiteral(R"({"error":"invalidFields"})")
                                     << QString() << UploadOutcome::RetryLater
                                     << QStringLiteral("Le backend crash refuse temporairement le challenge.")
                                     << retry;
}

void TestUploadReplyMapping::challengeFailure()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, transportError);
    QFETCH(ql::UploadOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(int, stage);

    ServiceReply reply;
    reply.httpStatus = status;
    reply.body = body;
    // An empty or non-JSON body gives an empty object, and errorCodeOf then returns an empty code.
    reply.json = QJsonDocument::fromJson(body.toUtf8()).object();
    reply.error = transportError;

    QList<UploadProgress> reports;
    // The observer collects every progress report so the test can check there is exactly one.
    const UploadResult result = CrashUploadClient().challengeFailure(
        reply, [&](const UploadProgress &progress) { reports.append(progress); });

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(result.httpStatus, status);
    QCOMPARE(result.errorCode, CrashUploadClient::errorCodeOf(reply.json));
    // A refused challenge never carries a ticket, so the number is -1.
    QCOMPARE(result.ticketNumber, -1);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(int(reports.first().stage), stage);
    QCOMPARE(reports.first().text, message);
    // The single report is final: it has the result's stage group, the same text as the message,
    // and a percent of 100.
    QCOMPARE(reports.first().percent, 100);
}

void TestUploadReplyMapping::progressPercentIsClamped()
{
    QList<int> percents;
    const UploadProgressObserver observer = [&](const UploadProgress &p) { percents.append(p.percent); };
    // 140 is clamped to 100 and -3 to 0, while 73 passes unchanged.
    CrashUploadClient::reportProgress(observer, UploadStage::Uploading, QString(), 140);
    CrashUploadClient::reportProgress(observer, UploadStage::Uploading, QString(), -3);
    CrashUploadClient::reportProgress(observer, UploadStage::Uploading, QString(), 73);
    CrashUploadClient::reportProgress({}, UploadStage::Uploading, QString(), 50);  // no observer: nothing
    // The call with an empty observer must add nothing and must not crash.
    QCOMPARE(percents, (QList<int>{100, 0, 73}));
}

void TestUploadReplyMapping::cutShortReplyIsATransportFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("announced"); // -1: no Content-Length
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");        // QNetworkReply::NetworkError
    QTest::addColumn<QString>("expectedError");

    const QByteArray whole(R"({"sessionId":"s-1","uploadToken":"t-1"})");
    const QByteArray half = whole.left(whole.size() / 2);
    const int none = QNetworkReply::NoError;
    // Builds the expected message from the bytes received and the bytes announced; for example,
    // "(0 octets recus sur 40)".
    const auto cut = [](qsizetype received, qint64 announced) {
        return QStringLiteral("La connexion a ete coupee avant la fin de la reponse "
                              "(%1 octets recus sur %2).")
            .arg(received)
            .arg(announced);
    };
    // What Qt at times reports for a connection closed mid-body: no error at all.
    QTest::newRow("cut short without an error")
        << 200 << qint64(whole.size()) << half << none << cut(half.size(), whole.size());
    QTest::newRow("cut short, nothing of the body")
        << 200 << qint64(40) << QByteArray() << none << cut(0, 40);
    // A reply with an HTTP error that was also cut short is reported as a cut connection: 6 bytes
    // of 1000 arrived.
    QTest::newRow("HTTP error cut short")
        << 503 << qint64(1000) << QByteArray("<html>") << int(QNetworkReply::ServiceUnavailableError)
        << cut(6, 1000);
    // No error is reported when the body is whole, when no length was announced, or for a 204
    // reply, which has no body.
    QTest::newRow("whole body") << 200 << qint64(whole.size()) << whole << none << QString();
    QTest::newRow("no length announced") << 200 << qint64(-1) << half << none << QString();
    QTest::newRow("204 announcing a length") << 204 << qint64(12) << QByteArray() << none << QString();
}

// A cut-off answer is never read as the service's word: a challenge that
// lost the end of its body is tried again later, not refused for good.
void TestUploadReplyMapping::cutShortReplyIsATransportFailure()
{
    QFETCH(int, status);
    QFETCH(qint64, announced);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, expectedError);

    const CrashUploadClient client;
    // The reply is created with new and given to waitForReply. The client's wait and its error
    // detection run on a reply that is already finished.
    const ServiceReply reply = client.waitForReply(
        new FinishedReply(status, announced, body, QNetworkReply::NetworkError(error)), 1000);
    // Runs any pending deferred deletions, so a reply released with deleteLater is destroyed here
    // and does not outlive this test row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(reply.error, expectedError);
    QCOMPARE(reply.httpStatus, status);
    QCOMPARE(reply.body, QString::fromUtf8(body));
    // Only cut-short replies go through challengeFailure, which must give RetryLater with the cut
    // message after the usual prefix.
    if (!expectedError.isEmpty()) {
        const UploadResult result = client.challengeFailure(reply);
        QCOMPARE(result.outcome, UploadOutcome::RetryLater);
        QCOMPARE(result.message, QStringLiteral("Impossible de joindre le backend crash: ") + expectedError);
    }
}

void TestUploadReplyMapping::secretOnlyOverHttpsOrLoopback_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https") << QStringLiteral("https://crash.example.com/api/x") << true;
    QTest::newRow("HTTPS upper case") << QStringLiteral("HTTPS://crash.example.com") << true;
    QTest::newRow("http loopback v4") << QStringLiteral("http://127.0.0.1:8080/api") << true;
    QTest::newRow("http loopback range") << QStringLiteral("http://127.5.6.7/api") << true;
    QTest::newRow("http loopback v6") << QStringLiteral("http://[::1]:9000/api") << true;
    QTest::newRow("http loopback v6 written out") << QStringLiteral("http://[0:0:0:0:0:0:0:1]/") << true;
    QTest::newRow("http v6 other than loopback") << QStringLiteral("http://[::2]/") << false;
    QTest::newRow("http localhost") << QStringLiteral("http://LocalHost:1234/api") << true;
    QTest::newRow("http remote") << QStringLiteral("http://192.0.2.1/api") << false;
    QTest::newRow("http remote name") << QStringLiteral("http://crash.example.com/api") << false;
    // Loopback names or digits used as labels inside a longer host name do not count.
    QTest::newRow("localhost as a label") << QStringLiteral("http://localhost.example.com/") << false;
    QTest::newRow("loopback digits as a label") << QStringLiteral("http://127.0.0.1.example.com/") << false;
    QTest::newRow("user info is not the host") << QStringLiteral("http://127.0.0.1@192.0.2.1/") << false;
    // An IPv4-mapped IPv6 address is judged by the IPv4 address it holds, which here is remote.
    QTest::newRow("mapped v4 remote") << QStringLiteral("http://[::ffff:192.0.2.1]/") << false;
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/") << false;
    QTest::newRow("file") << QStringLiteral("file:///tmp/x") << false;
    // A relative URL has no scheme or host, so it cannot carry the secret; the same holds for an
    // empty URL.
    QTest::newRow("no base url") << QStringLiteral("/api/public/quorlane-crashes/challenge") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestUploadReplyMapping::secretOnlyOverHttpsOrLoopback()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    // StrictMode parsing keeps malformed URLs from being silently repaired before they are
    // checked.
    QCOMPARE(mayCarryServiceSecret(QUrl(url, QUrl::StrictMode)), allowed);
}

QL_TEST_GUILESS_MAIN(TestUploadReplyMapping)
#include "tst_upload_reply_mapping.moc"
