// The upload layer's network module: the only code of the helper that links
// Qt Network. Loaded on first use through serviceNetwork(); it depends on
// nothing of the helper but header-only types.
#include "crashhelper/upload/service_network.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace ql {
namespace {

// Kind::None gives an explicit NoProxy, so the request connects directly instead of taking Qt's
// application-wide default proxy; the four other kinds map one to one and carry the host, port and
// credentials.
QNetworkProxy toQtProxy(const ServiceProxy &proxy)
{
    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    switch (proxy.kind) {
    case ServiceProxy::Kind::None:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    case ServiceProxy::Kind::Http:
        type = QNetworkProxy::HttpProxy;
        break;
    case ServiceProxy::Kind::HttpCaching:
        type = QNetworkProxy::HttpCachingProxy;
        break;
    case ServiceProxy::Kind::Socks5:
        type = QNetworkProxy::Socks5Proxy;
        break;
    case ServiceProxy::Kind::FtpCaching:
        type = QNetworkProxy::FtpCachingProxy;
        break;
    }
    return QNetworkProxy(type, proxy.host, proxy.port, proxy.user, proxy.password);
}

// Asks Qt's proxy factory for `url` and keeps only the first proxy it lists; an empty list or a
// type with no matching kind (NoProxy, DefaultProxy and the like) returns the default
// ServiceProxy, Kind::None with no host.
ServiceProxy systemProxyFor(const QUrl &url)
{
    ServiceProxy out;
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return out;
    const QNetworkProxy &first = proxies.first();
    switch (first.type()) {
    case QNetworkProxy::HttpProxy:
        out.kind = ServiceProxy::Kind::Http;
        break;
    case QNetworkProxy::HttpCachingProxy:
        out.kind = ServiceProxy::Kind::HttpCaching;
        break;
    case QNetworkProxy::Socks5Proxy:
        out.kind = ServiceProxy::Kind::Socks5;
        break;
    case QNetworkProxy::FtpCachingProxy:
        out.kind = ServiceProxy::Kind::FtpCaching;
        break;
    default:
        return out;
    }
    out.host = first.hostName();
    out.port = first.port();
    out.user = first.user();
    out.password = first.password();
    return out;
}

// Blocks in a nested event loop until the reply finishes, the single-shot timer fires or the poll
// sees the cancel flag, then reads the status, body and JSON and chooses the error text. Every
// path past the null check hands the reply to deleteLater, so the caller must not use it
// afterwards.
ServiceReply waitForReply(QNetworkReply *reply, int timeoutMs, const CancelFlag &cancelFlag)
{
    ServiceReply out;
    if (!reply) {
        out.error = QStringLiteral("Requete reseau invalide.");
        return out;
    }

    bool timedOut = false;
    // Looked at before waiting: a flag already set skips the loop and aborts the reply at once,
    // without reading it.
    bool cancelled = isCancellationRequested(cancelFlag);
    if (!reply->isFinished() && !cancelled) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // All three connections use the local loop as context, so they are dropped with it and a
        // late signal cannot reach these locals.
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The timeout aborts the reply; timedOut lets the error text below name the delay instead
        // of Qt's abort text.
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            reply->abort();
            loop.quit();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!isCancellationRequested(cancelFlag))
                return;
            cancelled = true;
            loop.quit();
        });
        // With an empty cancel flag no poll runs, and only the finish or the timeout ends the
        // loop.
        if (cancelFlag)
            poll.start(kServicePollMs);
        timer.start(timeoutMs);
        loop.exec();
        timer.stop();
        poll.stop();
    }
    // A cancel wins even over a reply that finished in the meantime: nothing is read and the
    // result carries only the cancel text.
    if (cancelled) {
        reply->abort();
        reply->deleteLater();
        out.cancelled = true;
        out.error = sendCancelledText();
        return out;
    }

    out.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // After an abort the reply may be closed; reading it only when open gives an empty body
    // instead.
    const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
    out.body = QString::fromUtf8(bytes);
    // Only a non-blank body is parsed, and json stays empty unless the body is a JSON object (an
    // array or an HTML page leave it empty).
    if (!out.body.trimmed().isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (document.isObject())
            out.json = document.object();
    }
    const QNetworkReply::NetworkError error = reply->error();
    // Qt at times finishes a reply whose connection closed before the
    // announced length arrived as if nothing went wrong: a cut-off answer
    // must not be read as the service's word.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // Example: Content-Length 1000 with 600 bytes read gives cutShort, and later "600 octets recus
    // sur 1000". 204 and 304 carry no body whatever length they announce, and a timeout has its
    // own message.
    const bool cutShort = !timedOut && out.httpStatus != 204 && out.httpStatus != 304
        && announced.isValid() && bytes.size() < announced.toLongLong();
    // Below ProxyConnectionRefusedError are the connection's own failures: a
    // reply cut short after its status line is one too, not an answer.
    const bool transportFailure = error > QNetworkReply::NoError
        && error < QNetworkReply::ProxyConnectionRefusedError;
    // An HTTP error status such as 404 or 500 with no transport failure leaves error empty: the
    // status and body then stand as the service's answer.
    if (error != QNetworkReply::NoError) {
        if (timedOut)
            out.error = QStringLiteral("Delai depasse pendant la requete crash.");
        else if (out.httpStatus < 1 || transportFailure)
            out.error = reply->errorString().trimmed();
    }
    // Checked last, so a cut-off body only sets the error when nothing above did.
    if (out.error.isEmpty() && cutShort)
        out.error = QStringLiteral("La connexion a ete coupee avant la fin de la reponse "
                                   "(%1 octets recus sur %2).")
                        .arg(bytes.size())
                        .arg(announced.toLongLong());
    reply->deleteLater();
    return out;
}

// The access manager is local: its proxy affects no other request, and it lives exactly as long as
// the wait.
ServiceReply postJson(const QUrl &url, const QByteArray &authorization, const QByteArray &body,
                      const ServiceProxy &proxy, int timeoutMs, const CancelFlag &cancelFlag)
{
    QNetworkAccessManager network;
    network.setProxy(toQtProxy(proxy));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", authorization);
    // No redirect is followed: Qt would post the bearer secret again to
    // wherever the answer points. The redirect itself is the answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return waitForReply(network.post(request, body), timeoutMs, cancelFlag);
}

// Reuses owner's first direct child manager, making one on the first probe; the proxy is set again
// on each probe. `finished` is connected with owner as context, so it runs on owner's thread and
// never after owner is gone.
QObject *sendProbe(QObject *owner, const QUrl &url, const ServiceProxy &proxy,
                   std::function<void()> finished)
{
    auto *network = owner->findChild<QNetworkAccessManager *>(QString(), Qt::FindDirectChildrenOnly);
    if (!network)
        network = new QNetworkAccessManager(owner);
    network->setProxy(toQtProxy(proxy));
    QNetworkRequest request{url};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->sendCustomRequest(request, "OPTIONS");
    QObject::connect(reply, &QNetworkReply::finished, owner, std::move(finished));
    return reply;
}

// Anything that is not a QNetworkReply, null included, reads as failed with status 0 and no text.
ProbeAnswer probeAnswer(QObject *probe)
{
    ProbeAnswer out;
    const auto *reply = qobject_cast<QNetworkReply *>(probe);
    if (!reply) {
        out.failed = true;
        return out;
    }
    out.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.failed = reply->error() != QNetworkReply::NoError;
    if (out.failed)
        out.errorText = reply->errorString();
    return out;
}

void abortProbe(QObject *probe)
{
    auto *reply = qobject_cast<QNetworkReply *>(probe);
    if (!reply)
        return;
    // Cut loose first, so the abort's own completion notice calls nobody.
    QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
    reply->abort();
    // The probe pointer must not be used once this returns.
    reply->deleteLater();
}

// Positional, in the field order of ServiceNetwork.
const ServiceNetwork kTable = {systemProxyFor, postJson, waitForReply,
                               sendProbe,      probeAnswer, abortProbe};

} // namespace
} // namespace ql

// The unmangled entry point the loader resolves by name; it returns the address of the static
// table, valid while the library stays loaded.
extern "C" Q_DECL_EXPORT const ql::ServiceNetwork *qlServiceNetwork()
{
    return &ql::kTable;
}
