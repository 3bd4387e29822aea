#include "crashhelper/upload/crash_upload_client.h"

#include "crashhelper/bundle/bundle_manifest.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/upload_config.h"
#include "crashhelper/upload/upload_payload.h"
#include "crashhelper/upload/upload_preparation.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace ql {

namespace {

QString tooLargeText()
{
    return QStringLiteral("Le bundle crash depasse la limite serveur de 70 Mo.");
}

QString invalidSecretText()
{
    return QStringLiteral("Le secret applicatif crash est invalide.");
}

QString invalidFieldsText()
{
    return QStringLiteral("Le payload crash est invalide pour le backend.");
}

// Ends a run: reports the final stage with the message, then hands the result back.
UploadResult finish(UploadResult result, const UploadProgressObserver &observer, UploadStage stage,
                    int percent)
{
    CrashUploadClient::reportProgress(observer, stage, result.message, percent);
    return result;
}

UploadResult fail(UploadOutcome outcome, const QString &message,
                  const UploadProgressObserver &observer)
{
    UploadResult result;
    result.outcome = outcome;
    result.message = message;
    return finish(result, observer, UploadStage::Failed, 0);
}

bool isSessionRenewable(const UploadResult &result)
{
    if (result.outcome != UploadOutcome::RetryLater)
        return false;
    return (result.httpStatus == 404 && result.errorCode == QLatin1StringView("invalidUploadSession"))
        || (result.httpStatus == 410 && result.errorCode == QLatin1StringView("uploadSessionExpired"))
        || (result.httpStatus == 401 && result.errorCode == QLatin1StringView("uploadTokenInvalid"));
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool mayCarryServiceSecret(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView("https"))
        return true;
    if (scheme != QLatin1StringView("http"))
        return false;
    return isLoopbackHost(url.host());
}

QString insecureServiceUrlText()
{
    return QStringLiteral("L'adresse du service crash doit utiliser HTTPS; rien n'a ete envoye.");
}

QNetworkProxy serviceProxyFor(const QUrl &url)
{
    if (isLoopbackHost(url.host()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::DefaultProxy)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies.first();
}

QString redirectRefusedText(int httpStatus)
{
    return QStringLiteral("Le backend crash a repondu par une redirection (HTTP %1); la requete "
                          "n'est renvoyee a aucune autre adresse.")
        .arg(httpStatus);
}

bool CrashUploadClient::isUploadConfigured() const
{
    return ql::isUploadConfigured();
}

QString CrashUploadClient::challengeUrl()
{
    return crashServiceRootUrl() + QStringLiteral("/api/public/quorlane-crashes/challenge");
}

QString CrashUploadClient::submitUrl()
{
    return crashServiceRootUrl() + QStringLiteral("/api/public/quorlane-crashes/submit");
}

QString CrashUploadClient::errorCodeOf(const QJsonObject &json)
{
    const QJsonValue value = json.value(QStringLiteral("error"));
    return value.isString() ? value.toString().trimmed() : QString();
}

void CrashUploadClient::reportProgress(const UploadProgressObserver &observer, UploadStage stage,
                                       const QString &text, int percent, qint64 bytesSent,
                                       qint64 bytesTotal)
{
    if (!observer)
        return;
    UploadProgress progress;
    progress.stage = stage;
    progress.text = text;
    progress.percent = std::clamp(percent, 0, 100);
    progress.bytesSent = bytesSent;
    progress.bytesTotal = bytesTotal;
    observer(progress);
}

ServiceReply CrashUploadClient::waitForReply(QNetworkReply *reply, int timeoutMs,
                                             const CancelFlag &cancelFlag) const
{
    ServiceReply out;
    if (!reply) {
        out.error = QStringLiteral("Requete reseau invalide.");
        return out;
    }

    bool timedOut = false;
    bool cancelled = isCancellationRequested(cancelFlag);
    if (!reply->isFinished() && !cancelled) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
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
        if (cancelFlag)
            poll.start(kCancelPollMs);
        timer.start(timeoutMs < 1 ? kRequestTimeoutMs : timeoutMs);
        loop.exec();
        timer.stop();
        poll.stop();
    }
    if (cancelled) {
        reply->abort();
        reply->deleteLater();
        out.cancelled = true;
        out.error = sendCancelledText();
        return out;
    }

    out.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
    out.body = QString::fromUtf8(bytes);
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
    const bool cutShort = !timedOut && out.httpStatus != 204 && out.httpStatus != 304
        && announced.isValid() && bytes.size() < announced.toLongLong();
    // Below ProxyConnectionRefusedError are the connection's own failures: a
    // reply cut short after its status line is one too, not an answer.
    const bool transportFailure = error > QNetworkReply::NoError
        && error < QNetworkReply::ProxyConnectionRefusedError;
    if (error != QNetworkReply::NoError) {
        if (timedOut)
            out.error = QStringLiteral("Delai depasse pendant la requete crash.");
        else if (out.httpStatus < 1 || transportFailure)
            out.error = reply->errorString().trimmed();
    }
    if (out.error.isEmpty() && cutShort)
        out.error = QStringLiteral("La connexion a ete coupee avant la fin de la reponse "
                                   "(%1 octets recus sur %2).")
                        .arg(bytes.size())
                        .arg(announced.toLongLong());
    reply->deleteLater();
    return out;
}

ServiceReply CrashUploadClient::requestChallenge(const QByteArray &payloadJson,
                                                 const UploadProgressObserver &observer,
                                                 int timeoutMs, const CancelFlag &cancelFlag) const
{
    reportProgress(observer, UploadStage::Connecting,
                   QStringLiteral("Prise de contact avec le serveur..."), 25);

    const QUrl url(challengeUrl(), QUrl::StrictMode);
    if (!mayCarryServiceSecret(url)) {
        ServiceReply refused;
        refused.error = insecureServiceUrlText();
        return refused;
    }

    QNetworkAccessManager network;
    // The same way as curl's submit: a proxy that only one of them took
    // would see the secret of the other.
    network.setProxy(serviceProxyFor(url));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + crashServiceAppSecret().toUtf8());
    // No redirect is followed: Qt would post the bearer secret again to
    // wherever the answer points. The redirect itself is the answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return waitForReply(network.post(request, payloadJson), timeoutMs, cancelFlag);
}

UploadResult CrashUploadClient::challengeFailure(const ServiceReply &reply,
                                                 const UploadProgressObserver &observer) const
{
    UploadResult result;
    result.errorCode = errorCodeOf(reply.json);
    result.httpStatus = reply.httpStatus;
    const int status = reply.httpStatus;
    const QString &code = result.errorCode;

    if (!reply.error.isEmpty()) {
        result.outcome = UploadOutcome::RetryLater;
        result.message = QStringLiteral("Impossible de joindre le backend crash: %1").arg(reply.error);
    } else if (status == 401 && code == QLatin1StringView("invalidAppSecret")) {
        result.outcome = UploadOutcome::InvalidSecret;
        result.message = invalidSecretText();
    } else if (status == 413 && code == QLatin1StringView("artifactTooLarge")) {
        result.outcome = UploadOutcome::TooLarge;
        result.message = tooLargeText();
    } else if (status == 400 && code == QLatin1StringView("invalidFields")) {
        result.outcome = UploadOutcome::Failed;
        result.message = invalidFieldsText();
    } else if (status >= 300 && status < 400) {
        result.outcome = UploadOutcome::Failed;
        result.message = redirectRefusedText(status);
    } else if (status != 429 && status < 500) {
        result.outcome = UploadOutcome::Failed;
        const QString body = reply.body.trimmed();
        result.message = body.isEmpty() ? QStringLiteral("Reponse inattendue du challenge crash.") : body;
    } else {
        result.outcome = UploadOutcome::RetryLater;
        result.message = QStringLiteral("Le backend crash refuse temporairement le challenge.");
    }

    return finish(result, observer,
                  result.outcome == UploadOutcome::RetryLater ? UploadStage::RetryLater
                                                              : UploadStage::Failed,
                  100);
}

UploadResult CrashUploadClient::uploadReport(const PendingCrashReport &report,
                                             const UploadProgressObserver &observer,
                                             const CancelFlag &cancelFlag) const
{
    if (!isUploadConfigured())
        return fail(UploadOutcome::NotConfigured, QStringLiteral("Le secret d'envoi crash est vide."),
                    observer);
    // The secret never travels in clear to another machine. That is a setting
    // to change, not a temporary failure: no later attempt can succeed.
    if (!mayCarryServiceSecret(QUrl(challengeUrl(), QUrl::StrictMode)))
        return fail(UploadOutcome::Failed, insecureServiceUrlText(), observer);

    const QFileInfo archive(report.archivePath);
    if (report.archivePath.isEmpty() || !archive.isFile())
        return fail(UploadOutcome::Failed, QStringLiteral("Archive crash introuvable."), observer);
    if (archive.size() > kMaxUploadArchiveBytes)
        return fail(UploadOutcome::TooLarge, tooLargeText(), observer);

    const QString archivePath = archive.absoluteFilePath();
    QByteArray payloadJson;
    QString payloadError;
    if (!prepareUploadPayload(report, archivePath, &payloadJson, &payloadError))
        return fail(UploadOutcome::Failed, payloadError, observer);
    if (isCancellationRequested(cancelFlag))
        return fail(UploadOutcome::Cancelled, sendCancelledText(), observer);

    const auto openSession = [&](QString *sessionId, QString *uploadToken,
                                 UploadResult *failure) -> bool {
        const ServiceReply reply =
            requestChallenge(payloadJson, observer, kRequestTimeoutMs, cancelFlag);
        if (reply.cancelled) {
            *failure = fail(UploadOutcome::Cancelled, sendCancelledText(), observer);
            return false;
        }
        if (reply.httpStatus != 200 || !reply.error.isEmpty()) {
            *failure = challengeFailure(reply, observer);
            return false;
        }
        *sessionId = reply.json.value(QStringLiteral("sessionId")).toString().trimmed();
        *uploadToken = reply.json.value(QStringLiteral("uploadToken")).toString().trimmed();
        return true;
    };

    QString sessionId;
    QString uploadToken;
    UploadResult failure;
    if (!openSession(&sessionId, &uploadToken, &failure))
        return failure;
    if (sessionId.isEmpty() || uploadToken.isEmpty()) {
        UploadResult result;
        result.outcome = UploadOutcome::Failed;
        result.message = QStringLiteral("Le challenge crash n'a pas retourne de session valide.");
        return finish(result, observer, UploadStage::Failed, 100);
    }

    const auto submit = [&] {
        reportProgress(observer, UploadStage::CreatingSession,
                       QStringLiteral("Creation de la session d'envoi..."), 40);
        return submitUpload(QFileInfo(archivePath), payloadJson, sessionId, uploadToken, observer,
                            cancelFlag);
    };

    UploadResult result = submit();
    if (!isSessionRenewable(result))
        return result;
    if (isCancellationRequested(cancelFlag))
        return fail(UploadOutcome::Cancelled, sendCancelledText(), observer);

    if (!openSession(&sessionId, &uploadToken, &failure))
        return failure;
    if (sessionId.isEmpty() || uploadToken.isEmpty()) {
        result.outcome = UploadOutcome::RetryLater;
        result.message = QStringLiteral("Impossible de renouveler la session d'upload crash.");
        return finish(result, observer, UploadStage::RetryLater, 100);
    }
    return submit();
}

} // namespace ql
