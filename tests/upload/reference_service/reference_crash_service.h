#pragma once

#include "tests/upload/reference_service/multipart_form.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
QT_END_NAMESPACE

namespace ql::test {

// A working crash service for tests, on 127.0.0.1 only. It answers the
// challenge (JSON payload, bearer secret -> session identifier and upload
// token), the multipart submit and the OPTIONS probe, checks what the real
// service checks, records every request, and has knobs to force replies,
// delay them, expire sessions and lower the size limit.
class ReferenceCrashService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferenceCrashService)

public:
    enum class Endpoint { Challenge, Submit, Probe, Other };

    static constexpr qint64 kDefaultMaxArtifactBytes = 73400320;

    // Ways of answering badly, for the tests of a hostile service. The
    // request is still handled (and recorded) as usual; only the answer differs.
    enum class Misbehaviour {
        None,
        Trickle,         // the answer, one byte every 100 ms
        DropMidBody,     // status 200, half the announced body, then the connection closes
        EnormousBody,    // the answer followed by 48 MiB of blanks (still the same JSON)
        EnormousHtml,    // status 503 with a 48 MiB HTML page
        HtmlPage,        // status 200 with a small HTML page instead of JSON
        JsonAsText,      // the answer declared as text/plain
    };
    static constexpr qint64 kEnormousBodyBytes = 48 * 1024 * 1024;

    struct Request {
        Endpoint endpoint = Endpoint::Other;
        QByteArray method;
        QByteArray path;
        QByteArray authorization;
        QByteArray contentType;
        QByteArray body;          // raw body, except for a submit (see parts)
        qint64 bodySize = 0;
        QList<FormPart> parts;    // submit: the form, in the order received
        int status = 0;           // what was answered
        QByteArray replyBody;

        QByteArray field(const QByteArray &name) const;
        QList<QByteArray> fieldNames() const;
    };

    explicit ReferenceCrashService(const QString &appSecret, QObject *parent = nullptr);
    ~ReferenceCrashService() override;

    // Serves HTTPS with a self-signed certificate for 127.0.0.1 that no
    // client trusts. Call before start(); false when this Qt has no TLS.
    bool useUntrustedTls();
    // Listens on 127.0.0.1 at a free port; false when that fails.
    bool start();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" ("https" with TLS), the value for
    // "crashReporter/serviceUrl".
    QString baseUrl() const;

    // Answers the next request of `endpoint` with this status and body
    // instead of its real handling (queued, first in first out).
    void forceReply(Endpoint endpoint, int status, const QByteArray &body = {});
    // Holds every answer of `endpoint` back for `ms` (0: answer at once).
    void setReplyDelay(Endpoint endpoint, int ms);
    // Every later answer of `endpoint` misbehaves this way.
    void setMisbehaviour(Endpoint endpoint, Misbehaviour misbehaviour)
    {
        m_misbehaviours[endpoint] = misbehaviour;
    }
    // Sessions opened so far are now expired.
    void expireAllSessions();
    // The next `count` sessions are opened already expired.
    void issueExpiredSessions(int count);
    void setMaxArtifactBytes(qint64 bytes) { m_maxArtifactBytes = bytes; }
    // Status of the answer to OPTIONS (204 unless changed).
    void setProbeStatus(int status) { m_probeStatus = status; }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(Endpoint endpoint) const;
    int requestCount() const { return int(m_requests.size()); }
    // Sessions handed out by successful challenges, in order.
    QStringList issuedSessionIds() const { return m_issuedSessionIds; }

private:
    struct Session {
        QByteArray payloadJson;
        QString uploadToken;
        bool expired = false;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };

    void dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Reply handleChallenge(const QHttpServerRequest &request, Request *record);
    Reply handleSubmit(const QHttpServerRequest &request, Request *record);
    bool isAuthorized(const Request &record) const;
    void answer(Endpoint endpoint, const Reply &reply, QHttpServerResponder &&responder);
    void misbehave(Misbehaviour misbehaviour, const Reply &reply, QHttpServerResponder &&responder);

    QString m_appSecret;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    bool m_tls = false;
    qint64 m_maxArtifactBytes = kDefaultMaxArtifactBytes;
    int m_probeStatus = 204;
    int m_expiredSessionsToIssue = 0;
    int m_nextTicket = 1001;
    QMap<Endpoint, QList<Reply>> m_forced;
    QMap<Endpoint, int> m_delays;
    QMap<Endpoint, Misbehaviour> m_misbehaviours;
    QHash<QString, Session> m_sessions;
    QHash<QByteArray, int> m_ticketsByReport;
    QStringList m_issuedSessionIds;
    QList<Request> m_requests;
};

} // namespace ql::test
