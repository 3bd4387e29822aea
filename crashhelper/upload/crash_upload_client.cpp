/*
 * Sends one pending crash report to the crash service in two requests: a challenge POST carrying
 * the app secret and the payload JSON, which answers with a session id and an upload token, then
 * submitUpload with the archive. uploadReport checks configuration, the URL scheme, the archive's
 * presence and size and prepares the payload before any network use. Each early end goes through
 * fail or finish, which report a final progress stage to the observer before returning. When the
 * submit fails with one of three session errors, one new challenge is made and the submit repeated
 * once. Free helpers decide which hosts count as loopback, and so may get the secret over plain
 * HTTP, and which proxy a URL uses.
 */
#include "crashhelper/upload/crash_upload_client.h"

#include "crashhelper/bundle/bundle_manifest.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/upload_config.h"
#include "crashhelper/upload/upload_payload.h"
#include "crashhelper/upload/upload_preparation.h"
#include "crashhelper/upload/service_network.h"

#include <QFileInfo>
#include <QJsonDocument>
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
    // The observer's last report carries the result's own message, so the interface and the
    // returned result agree.
    CrashUploadClient::reportProgress(observer, stage, result.message, percent);
    return result;
}

// An end before any progress was made: stage Failed at 0 percent.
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
    // Only a RetryLater result with one of three exact status and code pairs renews; 410 with
    // "uploadSessionExpired" does, 410 with any other code does not.
    if (result.outcome != UploadOutcome::RetryLater)
        return false;
    return (result.httpStatus == 404 && result.errorCode == QLatin1StringView("invalidUploadSession"))
        || (result.httpStatus == 410 && result.errorCode == QLatin1StringView("uploadSessionExpired"))
        || (result.httpStatus == 401 && result.errorCode == QLatin1StringView("uploadTokenInvalid"));
}

} // namespace

namespace {

// 127.0.0.0/8 in canonical dotted form.
bool isLoopbackV4(QStringView host)
{
    const QList<QStringView> parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QStringView part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 255)
            return false;
    }
    // Once the form is valid, only the first part decides: any 127.x.x.x is loopback.
    return parts.first() == QLatin1StringView("127");
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    // "localhost" in any case counts without resolving it.
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QUrl writes addresses in one canonical form (::1, 127.0.0.1), without
    // Qt Network's address class, which would load it at every start.
    QUrl canonical;
    canonical.setHost(host, QUrl::StrictMode);
    if (!canonical.isValid())
        return false;
    const QString address = canonical.host();
    if (address == QLatin1StringView("::1"))
        return true;
    // An IPv4-mapped IPv6 address is judged by the IPv4 text after the prefix.
    const QLatin1StringView mapped("::ffff:");
    if (address.startsWith(mapped))
        return isLoopbackV4(QStringView(address).mid(mapped.size()));
    return isLoopbackV4(address);
}

bool mayCarryServiceSecret(const QUrl &url)
{
    // A URL without a host never gets the secret.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // The scheme is compared in lower case: https to any host, http only to a loopback host such
    // as localhost:8080, any other scheme never.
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

ServiceProxy serviceProxyFor(const QUrl &url)
{
    // A loopback service needs no look-up, nor the network module.
    if (isLoopbackHost(url.host()))
        return {};
    // Without the network module the default proxy is used.
    const ServiceNetwork *network = serviceNetwork();
    return network ? network->systemProxyFor(url) : ServiceProxy();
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
    // Only a string "error" member gives a code, trimmed; any other type or no member gives an
    // empty code.
    return value.isString() ? value.toString().trimmed() : QString();
}

void CrashUploadClient::reportProgress(const UploadProgressObserver &observer, UploadStage stage,
                                       const QString &text, int percent, qint64 bytesSent,
                                       qint64 bytesTotal)
{
    // No observer, no report.
    if (!observer)
        return;
    UploadProgress progress;
    progress.stage = stage;
    progress.text = text;
    // The percent is kept within 0 to 100: 150 becomes 100 and -5 becomes 0.
    progress.percent = std::clamp(percent, 0, 100);
    progress.bytesSent = bytesSent;
    progress.bytesTotal = bytesTotal;
    observer(progress);
}

ServiceReply CrashUploadClient::waitForReply(QNetworkReply *reply, int timeoutMs,
                                             const CancelFlag &cancelFlag) const
{
    QString errorText;
    const ServiceNetwork *network = serviceNetwork(&errorText);
    if (!network) {
        ServiceReply out;
        out.error = errorText;
        return out;
    }
    // A timeout of zero or less means the default kRequestTimeoutMs.
    return network->waitForReply(reply, timeoutMs < 1 ? kRequestTimeoutMs : timeoutMs, cancelFlag);
}

ServiceReply CrashUploadClient::requestChallenge(const QByteArray &payloadJson,
                                                 const UploadProgressObserver &observer,
                                                 int timeoutMs, const CancelFlag &cancelFlag) const
{
    reportProgress(observer, UploadStage::Connecting,
                   QStringLiteral("Prise de contact avec le serveur..."), 25);

    const QUrl url(challengeUrl(), QUrl::StrictMode);
    // The refusal is returned as a reply error with no HTTP status, before the network module is
    // even asked for.
    if (!mayCarryServiceSecret(url)) {
        ServiceReply refused;
        refused.error = insecureServiceUrlText();
        return refused;
    }

    QString errorText;
    const ServiceNetwork *network = serviceNetwork(&errorText);
    if (!network) {
        ServiceReply failed;
        failed.error = errorText;
        return failed;
    }
    // The same way as curl's submit: a proxy that only one of them took
    // would see the secret of the other.
    return network->postJson(url, "Bearer " + crashServiceAppSecret().toUtf8(), payloadJson,
                             serviceProxyFor(url), timeoutMs < 1 ? kRequestTimeoutMs : timeoutMs,
                             cancelFlag);
}

UploadResult CrashUploadClient::challengeFailure(const ServiceReply &reply,
                                                 const UploadProgressObserver &observer) const
{
    // Checks run in order: a transport error first, then three exact status and code pairs, then
    // redirects, then any other status below 500 except 429 as a lasting failure, and the rest,
    // 429 and 5xx, as retry later. For example 404 without code is Failed with the body as
    // message, 401 with another code is Failed, and 503 is RetryLater.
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

    // The final stage follows the outcome, reported at 100 percent.
    return finish(result, observer,
                  result.outcome == UploadOutcome::RetryLater ? UploadStage::RetryLater
                                                              : UploadStage::Failed,
                  100);
}

UploadResult CrashUploadClient::uploadReport(const PendingCrashReport &report,
                                             const UploadProgressObserver &observer,
                                             const CancelFlag &cancelFlag) const
{
    // Cheap local checks come first, so nothing is prepared or sent for a report that cannot go.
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
    // An archive above kMaxUploadArchiveBytes is refused before any request, with the same message
    // as the server's own refusal.
    if (archive.size() > kMaxUploadArchiveBytes)
        return fail(UploadOutcome::TooLarge, tooLargeText(), observer);

    const QString archivePath = archive.absoluteFilePath();
    QByteArray payloadJson;
    QString payloadError;
    // The payload is prepared once and reused by both challenges.
    if (!prepareUploadPayload(report, archivePath, &payloadJson, &payloadError))
        return fail(UploadOutcome::Failed, payloadError, observer);
    if (isCancellationRequested(cancelFlag))
        return fail(UploadOutcome::Cancelled, sendCancelledText(), observer);

    // A cancelled reply wins over its status; any status other than 200 or a transport error
    // becomes challengeFailure. On success the id and token are trimmed and may still be empty,
    // which the caller checks.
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
    // An empty id or token from the first challenge is a lasting failure.
    if (sessionId.isEmpty() || uploadToken.isEmpty()) {
        UploadResult result;
        result.outcome = UploadOutcome::Failed;
        result.message = QStringLiteral("Le challenge crash n'a pas retourne de session valide.");
        return finish(result, observer, UploadStage::Failed, 100);
    }

    // Captures sessionId and uploadToken by reference, so the second call sends the renewed ones.
    const auto submit = [&] {
        reportProgress(observer, UploadStage::CreatingSession,
                       QStringLiteral("Creation de la session d'envoi..."), 40);
        return submitUpload(QFileInfo(archivePath), payloadJson, sessionId, uploadToken, observer,
                            cancelFlag);
    };

    UploadResult result = submit();
    // At most one renewal: the second submit's result is returned as it is, even if it is
    // renewable again.
    if (!isSessionRenewable(result))
        return result;
    if (isCancellationRequested(cancelFlag))
        return fail(UploadOutcome::Cancelled, sendCancelledText(), observer);

    if (!openSession(&sessionId, &uploadToken, &failure))
        return failure;
    // Unlike the first challenge, an empty session here is RetryLater; result keeps the first
    // submit's other fields, only outcome and message change.
    if (sessionId.isEmpty() || uploadToken.isEmpty()) {
        result.outcome = UploadOutcome::RetryLater;
        result.message = QStringLiteral("Impossible de renouveler la session d'upload crash.");
        return finish(result, observer, UploadStage::RetryLater, 100);
    }
    return submit();
}

} // namespace ql
