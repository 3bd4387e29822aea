#include "tests/upload/reference_service/reference_crash_service.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace ql::test {

namespace {

const QByteArray kChallengePath = "/api/public/quorlane-crashes/challenge";
const QByteArray kSubmitPath = "/api/public/quorlane-crashes/submit";

QByteArray errorBody(const char *code, const char *message)
{
    QJsonObject object;
    object.insert(QStringLiteral("error"), QString::fromLatin1(code));
    object.insert(QStringLiteral("message"), QString::fromLatin1(message));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray headerValue(const QHttpServerRequest &request, const QByteArray &name)
{
    const auto headers = request.headers();
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

QByteArray methodName(const QHttpServerRequest &request)
{
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

bool isText(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1StringView(key)).isString();
}

// The payload as the service expects it: every member present with its type,
// an archive description with a size and a SHA-256 in lower-case hex.
bool isWellFormedPayload(const QJsonObject &payload)
{
    for (const char *key : {"installationId", "productVersion", "appBuild", "os", "locale"}) {
        if (!isText(payload, key))
            return false;
    }
    if (payload.value(QStringLiteral("installationId")).toString().isEmpty())
        return false;

    const QJsonValue crashValue = payload.value(QStringLiteral("crash"));
    if (!crashValue.isObject())
        return false;
    const QJsonObject crash = crashValue.toObject();
    for (const char *key : {"occurredAt", "exceptionCode", "exceptionAddress", "faultingModule",
                            "exceptionType", "exceptionMessage", "reason", "stackPreview",
                            "signature"}) {
        if (!isText(crash, key))
            return false;
    }
    const QJsonValue frames = crash.value(QStringLiteral("topFrames"));
    if (!frames.isArray() || frames.toArray().size() > 8)
        return false;

    const QJsonValue artifactValue = payload.value(QStringLiteral("artifact"));
    if (!artifactValue.isObject())
        return false;
    const QJsonObject artifact = artifactValue.toObject();
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    const QJsonValue size = artifact.value(QStringLiteral("sizeBytes"));
    return isText(artifact, "fileName") && !artifact.value(QStringLiteral("fileName")).toString().isEmpty()
        && artifact.value(QStringLiteral("mimeType")).toString() == QLatin1StringView("application/zip")
        && size.isDouble() && size.toDouble() >= 0 && size.toDouble() == double(size.toInteger())
        && sha.match(artifact.value(QStringLiteral("sha256")).toString()).hasMatch();
}

// A throw-away self-signed certificate for 127.0.0.1 (valid until 2126) and
// its key, made for these tests only; no trust store holds it.
const char kUntrustedCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUX7EgIfjPDSmQ2JuHRAx+gO8pwZgwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNzAyMTgyN1oYDzIxMjYxMTIz
MDIxODI3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATT6tLf29IottSzaIgx2SvvkcF6ZY3sxn+9kTZdonWtHUaPU2TJefVv
F9inbfTlew4IrzsgGf7dErAaclMv20j6o2QwYjAdBgNVHQ4EFgQU4uRS2j6yy8zE
ZEVuWBaVyIuHSn4wHwYDVR0jBBgwFoAU4uRS2j6yy8zEZEVuWBaVyIuHSn4wDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IDaqmtXcsEtimSns1mNtZYbov1GMjNk1JUHQycjvc0CYAiBRUgWJ5XPEX0z4vh2h
Hpimb28fb+BmWOGKp0D8t2Im0w==
-----END CERTIFICATE-----
)";
const char kUntrustedKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg23cDvV3Ej/QVqZMj
o1UM/XXKmAththcRELhKZgdYgr6hRANCAATT6tLf29IottSzaIgx2SvvkcF6ZY3s
xn+9kTZdonWtHUaPU2TJefVvF9inbfTlew4IrzsgGf7dErAaclMv20j6
-----END PRIVATE KEY-----
)";

} // namespace

QByteArray ReferenceCrashService::Request::field(const QByteArray &name) const
{
    for (const FormPart &part : parts) {
        if (part.name == name)
            return part.data;
    }
    return {};
}

QList<QByteArray> ReferenceCrashService::Request::fieldNames() const
{
    QList<QByteArray> names;
    for (const FormPart &part : parts)
        names.append(part.name);
    return names;
}

ReferenceCrashService::ReferenceCrashService(const QString &appSecret, QObject *parent)
    : QObject(parent)
    , m_appSecret(appSecret)
    , m_server(std::make_unique<QHttpServer>())
{
    const auto handler = [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        dispatch(request, std::move(responder));
    };
    m_server->route(QString::fromLatin1(kChallengePath), handler);
    m_server->route(QString::fromLatin1(kSubmitPath), handler);
    m_server->setMissingHandler(handler);
}

ReferenceCrashService::~ReferenceCrashService() = default;

bool ReferenceCrashService::useUntrustedTls()
{
    if (!QSslSocket::supportsSsl())
        return false;
    const QSslCertificate certificate(QByteArray(kUntrustedCertificate), QSsl::Pem);
    const QSslKey key(QByteArray(kUntrustedKey), QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return false;
    m_server->sslSetup(certificate, key);
    m_tls = true;
    return true;
}

bool ReferenceCrashService::start()
{
    // Loopback only: nothing outside this machine can reach a test service.
    m_port = m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
    return m_port != 0;
}

QString ReferenceCrashService::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

void ReferenceCrashService::forceReply(Endpoint endpoint, int status, const QByteArray &body)
{
    m_forced[endpoint].append({status, body});
}

void ReferenceCrashService::setReplyDelay(Endpoint endpoint, int ms)
{
    m_delays[endpoint] = ms;
}

void ReferenceCrashService::expireAllSessions()
{
    for (Session &session : m_sessions)
        session.expired = true;
}

void ReferenceCrashService::issueExpiredSessions(int count)
{
    m_expiredSessionsToIssue = count;
}

QList<ReferenceCrashService::Request> ReferenceCrashService::requests(Endpoint endpoint) const
{
    QList<Request> out;
    for (const Request &request : m_requests) {
        if (request.endpoint == endpoint)
            out.append(request);
    }
    return out;
}

void ReferenceCrashService::dispatch(const QHttpServerRequest &request,
                                     QHttpServerResponder &&responder)
{
    Request record;
    record.method = methodName(request);
    record.path = request.url().path().toUtf8();
    record.authorization = headerValue(request, "Authorization");
    record.contentType = headerValue(request, "Content-Type");
    record.bodySize = request.body().size();

    const bool isOptions = request.method() == QHttpServerRequest::Method::Options;
    const bool isPost = request.method() == QHttpServerRequest::Method::Post;
    if (record.path == kChallengePath && isOptions)
        record.endpoint = Endpoint::Probe;
    else if (record.path == kChallengePath && isPost)
        record.endpoint = Endpoint::Challenge;
    else if (record.path == kSubmitPath && isPost)
        record.endpoint = Endpoint::Submit;

    if (record.endpoint == Endpoint::Submit) {
        if (!parseMultipartForm(record.contentType, request.body(), &record.parts))
            record.parts.clear();
    } else {
        record.body = request.body();
    }

    Reply reply;
    QList<Reply> &forced = m_forced[record.endpoint];
    if (!forced.isEmpty()) {
        reply = forced.takeFirst();
    } else {
        switch (record.endpoint) {
        case Endpoint::Challenge: reply = handleChallenge(request, &record); break;
        case Endpoint::Submit: reply = handleSubmit(request, &record); break;
        case Endpoint::Probe: reply = {m_probeStatus, {}}; break;
        case Endpoint::Other:
            reply = record.path == kChallengePath || record.path == kSubmitPath
                ? Reply{405, errorBody("methodNotAllowed", "Method not allowed")}
                : Reply{404, errorBody("notFound", "Not found")};
            break;
        }
    }
    record.status = reply.status;
    record.replyBody = reply.body;
    m_requests.append(record);
    answer(record.endpoint, reply, std::move(responder));
}

bool ReferenceCrashService::isAuthorized(const Request &record) const
{
    return !m_appSecret.isEmpty() && record.authorization == "Bearer " + m_appSecret.toUtf8();
}

ReferenceCrashService::Reply ReferenceCrashService::handleChallenge(const QHttpServerRequest &request,
                                                                    Request *record)
{
    if (!isAuthorized(*record))
        return {401, errorBody("invalidAppSecret", "Unknown application secret")};
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!record->contentType.startsWith("application/json") || !document.isObject()
        || !isWellFormedPayload(document.object()))
        return {400, errorBody("invalidFields", "Malformed crash payload")};
    const QJsonObject artifact = document.object().value(QStringLiteral("artifact")).toObject();
    if (artifact.value(QStringLiteral("sizeBytes")).toInteger() > m_maxArtifactBytes)
        return {413, errorBody("artifactTooLarge", "Artifact too large")};

    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Session session;
    session.payloadJson = request.body();
    QByteArray token(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(token.data()), token.size() / 4);
    session.uploadToken = QString::fromLatin1(token.toHex());
    if (m_expiredSessionsToIssue > 0) {
        --m_expiredSessionsToIssue;
        session.expired = true;
    }
    m_sessions.insert(sessionId, session);
    m_issuedSessionIds.append(sessionId);

    QJsonObject out;
    out.insert(QStringLiteral("sessionId"), sessionId);
    out.insert(QStringLiteral("uploadToken"), session.uploadToken);
    return {200, QJsonDocument(out).toJson(QJsonDocument::Compact)};
}

ReferenceCrashService::Reply ReferenceCrashService::handleSubmit(const QHttpServerRequest &,
                                                                 Request *record)
{
    if (!isAuthorized(*record))
        return {401, errorBody("invalidAppSecret", "Unknown application secret")};

    const FormPart *artifact = nullptr;
    for (const FormPart &part : record->parts) {
        if (part.name == "artifact" && part.isFile)
            artifact = &part;
    }
    const QStringList required = {QStringLiteral("sessionId"), QStringLiteral("uploadToken"),
                                  QStringLiteral("payloadJson")};
    for (const QString &name : required) {
        if (record->field(name.toLatin1()).isEmpty())
            return {400, errorBody("invalidFields", "Missing form field")};
    }
    if (!artifact)
        return {400, errorBody("invalidFields", "Missing artifact")};
    if (artifact->data.size() > m_maxArtifactBytes)
        return {413, errorBody("artifactTooLarge", "Artifact too large")};

    const QString sessionId = QString::fromUtf8(record->field("sessionId"));
    const auto session = m_sessions.constFind(sessionId);
    if (session == m_sessions.constEnd())
        return {404, errorBody("invalidUploadSession", "Unknown upload session")};
    if (session->expired)
        return {410, errorBody("uploadSessionExpired", "Upload session expired")};
    if (QString::fromUtf8(record->field("uploadToken")) != session->uploadToken)
        return {401, errorBody("uploadTokenInvalid", "Upload token does not match")};
    const QByteArray payloadJson = record->field("payloadJson");
    if (payloadJson != session->payloadJson)
        return {409, errorBody("payloadMismatch", "Payload differs from the challenge")};

    const QJsonObject payload = QJsonDocument::fromJson(payloadJson).object();
    const QString declared =
        payload.value(QStringLiteral("artifact")).toObject().value(QStringLiteral("sha256")).toString();
    const QString actual = QString::fromLatin1(
        QCryptographicHash::hash(artifact->data, QCryptographicHash::Sha256).toHex());
    if (declared != actual)
        return {422, errorBody("artifactHashMismatch", "Artifact hash differs from the payload")};

    m_sessions.remove(sessionId);  // one upload per session
    const QByteArray reportKey = payload.value(QStringLiteral("crash")).toObject()
                                     .value(QStringLiteral("signature")).toString().toUtf8()
        + '|' + actual.toLatin1();
    const bool alreadyProcessed = m_ticketsByReport.contains(reportKey);
    if (!alreadyProcessed)
        m_ticketsByReport.insert(reportKey, m_nextTicket++);

    QJsonObject out;
    out.insert(QStringLiteral("ticketNumber"), m_ticketsByReport.value(reportKey));
    out.insert(QStringLiteral("alreadyProcessed"), alreadyProcessed);
    return {200, QJsonDocument(out).toJson(QJsonDocument::Compact)};
}

void ReferenceCrashService::answer(Endpoint endpoint, const Reply &reply,
                                   QHttpServerResponder &&responder)
{
    const auto send = [reply](QHttpServerResponder &target) {
        const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
        if (reply.body.isEmpty())
            target.write(QByteArray(), QHttpServerResponder::HeaderList{}, status);
        else
            target.write(reply.body, {{"Content-Type", "application/json"}}, status);
    };

    const Misbehaviour misbehaviour = m_misbehaviours.value(endpoint, Misbehaviour::None);
    if (misbehaviour != Misbehaviour::None) {
        misbehave(misbehaviour, reply, std::move(responder));
        return;
    }

    const int delay = m_delays.value(endpoint, 0);
    if (delay <= 0) {
        send(responder);
        return;
    }
    // The client may give up meanwhile; then its socket is gone and nothing is written.
    const QPointer<QTcpSocket> socket = responder.socket();
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    QTimer::singleShot(delay, this, [socket, held, send] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            send(*held);
    });
}

void ReferenceCrashService::misbehave(Misbehaviour misbehaviour, const Reply &reply,
                                      QHttpServerResponder &&responder)
{
    using StatusCode = QHttpServerResponder::StatusCode;
    const auto status = static_cast<StatusCode>(reply.status);
    const QByteArray json("application/json");
    switch (misbehaviour) {
    case Misbehaviour::None:
        return;
    case Misbehaviour::JsonAsText:
        responder.write(reply.body, {{"Content-Type", "text/plain; charset=utf-8"}}, status);
        return;
    case Misbehaviour::HtmlPage:
        responder.write(QByteArray("<html><body><h1>Maintenance</h1></body></html>\n"),
                        {{"Content-Type", "text/html"}}, StatusCode::Ok);
        return;
    case Misbehaviour::EnormousBody:
        responder.write(reply.body + QByteArray(kEnormousBodyBytes, ' '), {{"Content-Type", json}},
                        status);
        return;
    case Misbehaviour::EnormousHtml: {
        QByteArray page("<html><body>");
        page += QByteArray(kEnormousBodyBytes, 'x');
        page += "</body></html>";
        responder.write(page, {{"Content-Type", "text/html"}}, StatusCode::ServiceUnavailable);
        return;
    }
    case Misbehaviour::DropMidBody: {
        QTcpSocket *socket = responder.socket();
        responder.writeStatusLine(StatusCode::Ok);
        responder.writeHeader("Content-Type", json);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size() + 1000));
        responder.writeBody(reply.body.left(reply.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    case Misbehaviour::Trickle: {
        const QPointer<QTcpSocket> socket = responder.socket();
        auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
        held->writeStatusLine(status);
        held->writeHeader("Content-Type", json);
        held->writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        auto *timer = new QTimer(socket.data());
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, socket, held, sent, body = reply.body] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState
                || *sent >= body.size()) {
                timer->deleteLater();
                return;
            }
            held->writeBody(body.mid(*sent, 1));
            ++*sent;
        });
        timer->start(100);
        return;
    }
    }
}

} // namespace ql::test
