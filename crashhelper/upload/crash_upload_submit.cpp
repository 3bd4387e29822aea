/*
 * Runs the submit step of a crash upload through an external curl process and turns its reply into
 * an upload outcome. submitUpload reports the starting progress and calls runCurlSubmit with the
 * configured URL and secret. It then maps the HTTP status and the service's error code to an
 * UploadResult and a final progress stage. runCurlSubmit writes the payload into a temporary
 * folder and hands credentials and proxy settings to curl on its standard input. It feeds curl's
 * error-stream percentages to the observer and waits in a nested event loop for exit, the transfer
 * cap or cancellation.
 */
#include "crashhelper/upload/crash_upload_client.h"

#include "crashhelper/bundle/work_folders.h"
#include "crashhelper/platform/child_process.h"
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/upload/curl_form_path.h"
#include "crashhelper/upload/service_network.h"
#include "crashhelper/upload/upload_config.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

// The submit through curl. The archive is streamed by curl from disk; the
// helper only writes the payload to a temporary file and reads curl's status,
// body and progress back.
namespace ql {

namespace {

QString uploadingText()
{
    return QStringLiteral("Televersement des informations et de l'archive...");
}

// A value inside double quotes in a curl configuration file.
QByteArray curlConfigQuoted(const QString &value)
{
    QByteArray out;
    const QByteArray bytes = value.toUtf8();
    out.reserve(bytes.size() + 2);
    out.append('"');
    // Escaping works byte by byte on the UTF-8 form. Multibyte sequences contain only bytes of
    // 0x80 and above, so they pass through unchanged. Only backslash, quote and four control
    // characters are rewritten, so a value can neither end its quoted string nor start a new
    // configuration line. Example: the text a"b followed by a newline becomes "a\"b\n".
    for (const char c : bytes) {
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '"': out.append("\\\""); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\v': out.append("\\v"); break;
        default: out.append(c); break;
        }
    }
    out.append('"');
    return out;
}

// curl goes the way the challenge went, never by a proxy of its own from the
// environment (http_proxy, HTTPS_PROXY, ALL_PROXY...): a loopback service
// is reached directly, and a proxy the challenge took is taken again.
QByteArray curlProxyConfig(const ServiceProxy &proxy)
{
    QString scheme;
    switch (proxy.kind) {
    case ServiceProxy::Kind::Http:
    case ServiceProxy::Kind::HttpCaching:
        scheme = QStringLiteral("http");
        break;
    case ServiceProxy::Kind::Socks5:
        // socks5h has the proxy resolve the host name, so curl does no DNS lookup of its own.
        scheme = QStringLiteral("socks5h");
        break;
    // Every other kind, NoProxy included, makes curl bypass proxies for all hosts through the
    // wildcard.
    default:
        return "noproxy = \"*\"\n";
    }
    // The address is built with QUrl rather than by joining strings, so the host is formatted as a
    // URL host with its scheme and port.
    QUrl address;
    address.setScheme(scheme);
    address.setHost(proxy.host);
    address.setPort(proxy.port);
    // An empty list: NO_PROXY must not send curl past the proxy either.
    QByteArray config = "proxy = " + curlConfigQuoted(address.toString()) + "\nnoproxy = \"\"\n";
    // The user:password pair is written only when a user name is set, and it travels inside the
    // standard-input configuration like the secret.
    if (!proxy.user.isEmpty())
        config += "proxy-user = " + curlConfigQuoted(proxy.user + QLatin1Char(':') + proxy.password)
            + '\n';
    return config;
}

const QRegularExpression &progressPattern()
{
    // Captures a number directly followed by '%': in "## 42.5%" the capture is 42.5. Being static,
    // the pattern is compiled once and then reused for every error-stream chunk.
    static const QRegularExpression pattern(QStringLiteral("(\\d+(?:\\.\\d+)?)%"));
    return pattern;
}

} // namespace

int CrashUploadClient::stallSeconds()
{
    // Only ever shortened: tests cannot wait half a minute per stall.
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QL_UPLOAD_STALL_SECONDS", &ok);
    // Example: QL_UPLOAD_STALL_SECONDS=5 gives 5, while 0, 30, 120 or a non-number all give the
    // default 30.
    return ok && seconds >= 1 && seconds < kStallSeconds ? seconds : kStallSeconds;
}

double CrashUploadClient::parseCurlProgress(const QByteArray &stderrBytes)
{
    // The whole accumulated stream is scanned and only the last match counts, since earlier
    // percentages are stale. Example: "12.0% ... 50.5%" yields 0.505. A value above 100 clamps to
    // 1.0.
    const QString text = QString::fromLocal8Bit(stderrBytes);
    QRegularExpressionMatch last;
    QRegularExpressionMatchIterator it = progressPattern().globalMatch(text);
    while (it.hasNext())
        last = it.next();
    if (!last.hasMatch())
        return -1.0;
    bool ok = false;
    const double percent = last.captured(1).toDouble(&ok);
    if (!ok)
        return -1.0;
    return std::clamp(percent / 100.0, 0.0, 1.0);
}

ServiceReply CrashUploadClient::runCurlSubmit(const QString &submitUrl, const QString &secret,
                                              const QString &sessionId, const QString &uploadToken,
                                              const QByteArray &payloadJson,
                                              const QString &archivePath, qint64 archiveSize,
                                              const UploadProgressObserver &observer,
                                              int timeoutMs, const CancelFlag &cancelFlag) const
{
    ServiceReply out;
    const QUrl url(submitUrl, QUrl::StrictMode);
    // Checked before any file is written or any process started, so a refused URL never gets the
    // secret.
    if (!mayCarryServiceSecret(url)) {
        out.error = insecureServiceUrlText();
        return out;
    }

    // Looked up on PATH. An empty result means curl cannot be run at all.
    const QString curl = QStandardPaths::findExecutable(platform::curlProgramName());
    if (curl.isEmpty()) {
        out.error = QStringLiteral("curl.exe est introuvable sur ce poste.");
        return out;
    }

    // QTemporaryDir deletes the folder, with its payload, body and headers, when it leaves scope
    // on any return below.
    QTemporaryDir work(workFolderTemplate(uploadWorkPrefix()));
    if (!work.isValid()) {
        out.error = QStringLiteral("Impossible de creer un dossier temporaire pour l'envoi crash.");
        return out;
    }
    const QString payloadPath = work.filePath(QStringLiteral("payload.json"));
    const QString bodyPath = work.filePath(QStringLiteral("body.txt"));
    const QString headersPath = work.filePath(QStringLiteral("headers.txt"));
    {
        QFile payloadFile(payloadPath);
        if (!payloadFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.error = QStringLiteral("Impossible d'ecrire le payload temporaire pour l'envoi crash.");
            return out;
        }
        if (payloadFile.write(payloadJson) != payloadJson.size()) {
            out.error = QStringLiteral(
                "Impossible d'ecrire completement le payload temporaire pour l'envoi crash.");
            return out;
        }
    }

    // Credentials and session go through standard input: other local users
    // can read a process's command line. The configuration is read where
    // "--config -" stands, so the form keeps its field order.
    // "-q" first, or curl reads the user's own .curlrc (_curlrc on Windows),
    // where "insecure" or a proxy would change where and how the report goes.
    const QStringList arguments = {
        QStringLiteral("-q"),
        QStringLiteral("--http1.1"),
        QStringLiteral("--show-error"),
        QStringLiteral("--progress-bar"),
        QStringLiteral("-X"), QStringLiteral("POST"),
        QStringLiteral("-D"), headersPath,
        QStringLiteral("-o"), bodyPath,
        QStringLiteral("--config"), QStringLiteral("-"),
        QStringLiteral("-F"),
        QStringLiteral("payloadJson=<") + curlFormPath(QDir::toNativeSeparators(payloadPath)),
        QStringLiteral("-F"),
        QStringLiteral("artifact=@") + curlFormPath(QDir::toNativeSeparators(archivePath))
            + QStringLiteral(";type=application/zip"),
        // The transfer is bounded by its progress, not by a fixed time: a
        // large archive on a slow link takes minutes.
        QStringLiteral("--speed-limit"), QStringLiteral("1"),
        QStringLiteral("--speed-time"), QString::number(stallSeconds()),
        QStringLiteral("--write-out"), QStringLiteral("%{http_code}"),
        submitUrl,
    };
    // Each value is quoted on its own, so a secret or token holding quotes or newlines stays
    // inside its directive. The proxy lines follow the two form strings.
    const QByteArray config = "header = " + curlConfigQuoted(QStringLiteral("Authorization: Bearer ") + secret)
        + "\nform-string = " + curlConfigQuoted(QStringLiteral("sessionId=") + sessionId)
        + "\nform-string = " + curlConfigQuoted(QStringLiteral("uploadToken=") + uploadToken)
        + '\n' + curlProxyConfig(serviceProxyFor(url));

    QProcess process;
    process.setProgram(curl);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    platform::endWithThisProcess(process);

    QByteArray errorStream;
    // The whole stream is reparsed on every chunk, and the fraction maps into 55..95 of overall
    // progress. Example: archiveSize 1000000 at 50.5% gives sent 505000 and percent 55+20=75. An
    // archiveSize below 1 reports sent as -1.
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
        errorStream.append(process.readAllStandardError());
        const double done = parseCurlProgress(errorStream);
        if (done < 0)
            return;
        const qint64 sent = archiveSize < 1
            ? -1
            : std::clamp<qint64>(static_cast<qint64>(double(archiveSize) * done), 0, archiveSize);
        reportProgress(observer, UploadStage::Uploading, uploadingText(),
                       55 + static_cast<int>(40.0 * done), sent, archiveSize);
    });

    process.start();
    if (!process.waitForStarted(kRequestTimeoutMs)) {
        out.error = QStringLiteral("Impossible de demarrer curl.exe pour l'envoi crash.");
        return out;
    }
    // Writing the configuration and closing the channel right after start gives curl end of input
    // on "--config -", so it goes on to the transfer.
    process.write(config);
    process.closeWriteChannel();

    bool timedOut = false;
    bool cancelled = false;
    // curl may already have exited, for example on a bad argument, and then the loop is skipped.
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!isCancellationRequested(cancelFlag))
                return;
            cancelled = true;
            loop.quit();
        });
        // The poll timer runs only when a cancel flag exists. The check before exec keeps an
        // already-cancelled run from entering the loop at all.
        if (cancelFlag)
            poll.start(kCancelPollMs);
        // A timeoutMs below 1 falls back to kTransferCapMs, 630000 ms.
        timer.start(timeoutMs < 1 ? kTransferCapMs : timeoutMs);
        if (!isCancellationRequested(cancelFlag))
            loop.exec();
        else
            cancelled = true;
        timer.stop();
        poll.stop();
    }
    if (cancelled || timedOut) {
        // Asked to end first, so it may close its connection; killed when it does not.
        process.terminate();
        if (!process.waitForFinished(kEndGraceMs)) {
            process.kill();
            process.waitForFinished(kRequestTimeoutMs);
        }
    } else if (process.state() != QProcess::NotRunning) {
        process.waitForFinished(kRequestTimeoutMs);
    }
    // A cancelled run returns before reading anything, because the body file may be only partly
    // written.
    if (cancelled) {
        out.cancelled = true;
        out.error = sendCancelledText();
        return out;
    }

    // Gathers the rest of stderr for the error text below; stdout holds only the --write-out
    // status code.
    errorStream.append(process.readAllStandardError());
    const QByteArray standardOutput = process.readAllStandardOutput();

    QFile bodyFile(bodyPath);
    if (bodyFile.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = bodyFile.readAll();
        out.body = QString::fromUtf8(bytes);
        // JSON is parsed only from a non-blank body. An invalid or non-object body leaves json
        // empty, and errorCodeOf then yields an empty code.
        if (!out.body.trimmed().isEmpty()) {
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            if (document.isObject())
                out.json = document.object();
        }
    }

    bool isNumber = false;
    // curl prints 000 when no response arrived; that parses as 0, the same value as output that is
    // not a number.
    const int status = QString::fromLatin1(standardOutput).trimmed().toInt(&isNumber);
    out.httpStatus = isNumber ? status : 0;

    // curl's own exit code for a transfer that stalled past --speed-time.
    constexpr int kCurlOperationTimedOut = 28;
    // Both curl's own stall exit (28) and the event loop's cap end as a timeout. Any other
    // non-zero or abnormal exit takes curl's stderr text, with a fixed fallback when stderr is
    // empty. httpStatus stays set even when an error is recorded.
    if (timedOut
        || (process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == kCurlOperationTimedOut)) {
        out.error = QStringLiteral("Delai depasse pendant la requete crash.");
    } else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        out.error = QString::fromLocal8Bit(errorStream).trimmed();
        if (out.error.isEmpty())
            out.error = QStringLiteral("curl.exe a echoue pendant l'envoi crash.");
    }
    return out;
}

UploadResult CrashUploadClient::submitUpload(const QFileInfo &archive, const QByteArray &payloadJson,
                                             const QString &sessionId, const QString &uploadToken,
                                             const UploadProgressObserver &observer,
                                             const CancelFlag &cancelFlag) const
{
    // This size is the byte total in every progress report; curl's percentage is scaled against
    // it.
    const qint64 archiveSize = archive.size();
    reportProgress(observer, UploadStage::Uploading, uploadingText(), 55, 0, archiveSize);

    const ServiceReply reply =
        runCurlSubmit(submitUrl(), crashServiceAppSecret(), sessionId, uploadToken, payloadJson,
                      archive.absoluteFilePath(), archiveSize, observer, kTransferCapMs,
                      cancelFlag);
    // A cancelled run skips the Confirming stage and the reply mapping.
    if (reply.cancelled) {
        UploadResult cancelled;
        cancelled.outcome = UploadOutcome::Cancelled;
        cancelled.message = sendCancelledText();
        reportProgress(observer, UploadStage::Failed, cancelled.message, 100);
        return cancelled;
    }

    reportProgress(observer, UploadStage::Confirming,
                   QStringLiteral("Confirmation de traitement par le serveur..."), 95);

    UploadResult result;
    result.httpStatus = reply.httpStatus;
    result.errorCode = errorCodeOf(reply.json);
    result.alreadyProcessed = reply.json.value(QStringLiteral("alreadyProcessed")).toBool(false);
    const QJsonValue ticket = reply.json.value(QStringLiteral("ticketNumber"));
    // The ticket is kept only when it is a whole number within int range. For example, 12.0
    // becomes 12, while 12.5 or 1e12 leave ticketNumber as constructed.
    if (ticket.isDouble()) {
        const double number = ticket.toDouble();
        const bool integral = std::isfinite(number) && std::floor(number) == number
            && number >= double(std::numeric_limits<int>::min())
            && number <= double(std::numeric_limits<int>::max());
        if (integral)
            result.ticketNumber = static_cast<int>(number);
    }

    const int status = reply.httpStatus;
    const QString &code = result.errorCode;
    // Matches only when status and error code both agree. So a 401 with uploadTokenInvalid is
    // RetryLater, and a 401 with an unlisted code falls to the generic Failed branch.
    const auto is = [&](int expectedStatus, const char *expectedCode) {
        return status == expectedStatus && code == QLatin1StringView(expectedCode);
    };

    // A transport error outranks any status curl captured, so a stalled or failed curl is classed
    // RetryLater.
    if (!reply.error.isEmpty()) {
        result.outcome = UploadOutcome::RetryLater;
        result.message = QStringLiteral("Echec reseau pendant l'envoi crash: %1").arg(reply.error);
    } else if (status == 200) {
        result.outcome = UploadOutcome::Uploaded;
        result.message = result.ticketNumber >= 1
            ? QStringLiteral("Le rapport de crash a ete envoye. Ticket #%1.").arg(result.ticketNumber)
            : QStringLiteral("Le rapport de crash a ete envoye.");
    } else if (is(401, "invalidAppSecret")) {
        result.outcome = UploadOutcome::InvalidSecret;
        result.message = QStringLiteral("Le secret applicatif crash est invalide.");
    } else if (is(413, "artifactTooLarge")) {
        result.outcome = UploadOutcome::TooLarge;
        result.message = QStringLiteral("Le bundle crash depasse la limite serveur de 70 Mo.");
    } else if (is(409, "payloadMismatch")) {
        result.outcome = UploadOutcome::Failed;
        result.message = QStringLiteral("Le payload crash ne correspond plus au challenge.");
    } else if (is(422, "artifactHashMismatch")) {
        result.outcome = UploadOutcome::Failed;
        result.message = QStringLiteral("Le hash du bundle crash ne correspond pas au payload.");
    } else if (is(400, "invalidFields")) {
        result.outcome = UploadOutcome::Failed;
        result.message = QStringLiteral("Le payload crash est invalide pour le backend.");
    } else if (is(404, "invalidUploadSession") || is(410, "uploadSessionExpired")
               || is(401, "uploadTokenInvalid") || status == 429 || status >= 500) {
        result.outcome = UploadOutcome::RetryLater;
        result.message = QStringLiteral("Le backend crash demande un nouvel essai plus tard.");
    } else {
        result.outcome = UploadOutcome::Failed;
        // Any other reply shows the server's raw body when it has one.
        const QString body = reply.body.trimmed();
        result.message = body.isEmpty() ? QStringLiteral("Reponse inattendue du backend crash.") : body;
    }

    const bool uploaded = result.outcome == UploadOutcome::Uploaded;
    const UploadStage stage = uploaded ? UploadStage::Succeeded
        : result.outcome == UploadOutcome::RetryLater ? UploadStage::RetryLater
                                                      : UploadStage::Failed;
    // Byte counts are reported only on success, as the full archive size; every other stage passes
    // -1.
    reportProgress(observer, stage, result.message, 100, uploaded ? archiveSize : -1,
                   uploaded ? archiveSize : -1);
    return result;
}

} // namespace ql
