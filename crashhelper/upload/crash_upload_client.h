#pragma once

#include "crashhelper/upload/upload_types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

QT_BEGIN_NAMESPACE
class QFileInfo;
class QNetworkReply;
class QUrl;
QT_END_NAMESPACE

namespace ql {

struct PendingCrashReport;
struct ServiceProxy;

// The crash service's two requests: a challenge posted with the framework's
// HTTP client, which opens an upload session, and a multipart submit run by
// the system's curl. No data members: create one wherever it is needed. Every
// failure comes back as data (a ServiceReply with `error`, or an UploadResult
// with an outcome and a French message); nothing is shown or thrown. All
// waits are nested event loops on the calling thread.
class CrashUploadClient final
{
public:
    // What a user interface can say about the service before sending.
    struct Availability {
        bool configured = false;
        bool reachable = false;
        bool available = false;
        QString message;

        friend bool operator==(const Availability &a, const Availability &b)
        {
            return a.configured == b.configured && a.reachable == b.reachable
                && a.available == b.available && a.message == b.message;
        }
        friend bool operator!=(const Availability &a, const Availability &b) { return !(a == b); }
    };

    // Bound of each wait but the submit's transfer: starting curl, the
    // challenge, curl's wind-down.
    static constexpr int kRequestTimeoutMs = 30000;
    // The submit's transfer is bounded by progress instead: it fails when no
    // byte has moved for this long (QL_UPLOAD_STALL_SECONDS shortens it for
    // tests), and in any case after the overall cap, enough for the largest
    // archive at 1 Mbit/s.
    static constexpr int kStallSeconds = 30;
    static constexpr int kTransferCapMs = 630000;
    static int stallSeconds();
    // How often a wait looks at the cancel flag, and how long a stopped curl
    // may take to end before it is killed.
    static constexpr int kCancelPollMs = 50;
    static constexpr int kEndGraceMs = 100;

    bool isUploadConfigured() const;

    static QString challengeUrl();
    static QString submitUrl();

    // The `error` member of a service reply, trimmed; empty when missing or not text.
    static QString errorCodeOf(const QJsonObject &json);

    // Hands one report (percent clamped to 0..100) to the observer, when set.
    static void reportProgress(const UploadProgressObserver &observer, UploadStage stage,
                               const QString &text, int percent, qint64 bytesSent = -1,
                               qint64 bytesTotal = -1);

    // Waits for `reply` to finish or for `timeoutMs` (30 s when below 1), then
    // reads status, body and transport error; the reply is deleted later.
    // A set cancel flag aborts the request within kCancelPollMs.
    ServiceReply waitForReply(QNetworkReply *reply, int timeoutMs,
                              const CancelFlag &cancelFlag = {}) const;

    // Posts the compact payload JSON to the challenge URL with the bearer
    // secret. `timeoutMs` is shortened only by tests.
    ServiceReply requestChallenge(const QByteArray &payloadJson,
                                  const UploadProgressObserver &observer = {},
                                  int timeoutMs = kRequestTimeoutMs,
                                  const CancelFlag &cancelFlag = {}) const;

    // Outcome of a challenge that opened no session.
    UploadResult challengeFailure(const ServiceReply &reply,
                                  const UploadProgressObserver &observer = {}) const;

    // Sends session, token, payload and archive through curl and maps the reply.
    UploadResult submitUpload(const QFileInfo &archive, const QByteArray &payloadJson,
                              const QString &sessionId, const QString &uploadToken,
                              const UploadProgressObserver &observer = {},
                              const CancelFlag &cancelFlag = {}) const;

    // Runs curl once. The secret, session identifier and upload token reach
    // curl through a configuration read from its standard input, never
    // through its command line; the user's own curl configuration is not read.
    // curl takes serviceProxyFor() of the URL, never its own proxy variables.
    ServiceReply runCurlSubmit(const QString &submitUrl, const QString &secret,
                               const QString &sessionId, const QString &uploadToken,
                               const QByteArray &payloadJson, const QString &archivePath,
                               qint64 archiveSize, const UploadProgressObserver &observer,
                               int timeoutMs, const CancelFlag &cancelFlag = {}) const;

    // Fraction (0..1) from the last "NN.N%" in curl's error stream; -1 when none.
    static double parseCurlProgress(const QByteArray &stderrBytes);

    // One upload run for a report whose archive exists at `report.archivePath`:
    // checks, payload, challenge, submit, and one session renewal. A set
    // cancel flag ends it as Cancelled, curl and the request stopped.
    UploadResult uploadReport(const PendingCrashReport &report,
                              const UploadProgressObserver &observer = {},
                              const CancelFlag &cancelFlag = {}) const;
};

// True when the bearer secret may travel to `url`: HTTPS to any host, or
// plain HTTP to a loopback host (127.0.0.0/8, ::1, localhost) for local use.
bool mayCarryServiceSecret(const QUrl &url);

// Transport error given instead of sending the secret to any other address.
QString insecureServiceUrlText();

// 127.0.0.0/8, ::1 or localhost.
bool isLoopbackHost(const QString &host);

// The one proxy decision for every request to the crash service, the
// challenge, curl's submit and the probe alike: never a proxy for a loopback
// host, otherwise the first proxy Qt's settings give for `url` (NoProxy when
// none). Looking the proxy up loads the network module.
ServiceProxy serviceProxyFor(const QUrl &url);

// Why a challenge answered with a redirect (3xx) ends: no redirect is followed.
QString redirectRefusedText(int httpStatus);

} // namespace ql

Q_DECLARE_METATYPE(ql::CrashUploadClient::Availability)
