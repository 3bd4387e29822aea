/*
 * Keeps a published Availability value for the crash service current by sending one probe at a
 * time through the service network and turning its answer, failure or timeout into a value.
 * refreshAvailability publishes the probing state, sends the probe and starts the single-shot
 * timeout timer. The probe's completion callback and that timer both end in finishProbe, which
 * clears m_pendingProbe before it reads the reply. setAvailability emits availabilityChanged only
 * when the new value differs from the held one, and the periodic timer just calls
 * refreshAvailability.
 */
#include "crashhelper/upload/availability_monitor.h"

#include "crashhelper/upload/service_network.h"

#include <QTimer>
#include <QUrl>

namespace ql {

namespace {

// The value for a machine without an upload secret: all three flags false, with the message shown
// to the user.
CrashUploadClient::Availability notConfigured()
{
    return {false, false, false, QStringLiteral("L'envoi crash n'est pas configure sur ce poste.")};
}

} // namespace

QString CrashUploadAvailabilityMonitor::probingMessage()
{
    return QStringLiteral("Verification de la connectivite crash en cours...");
}

CrashUploadAvailabilityMonitor::CrashUploadAvailabilityMonitor(QObject *parent)
    : QObject(parent)
    , m_refreshTimer(new QTimer(this))
    , m_timeoutTimer(new QTimer(this))
{
    // Registration lets Availability travel through queued signal connections as well as direct
    // ones.
    qRegisterMetaType<CrashUploadClient::Availability>();

    // The value before any probe: only the configured flag is known, and the message says either
    // that a probe is expected or that nothing is configured.
    m_availability.configured = m_client.isUploadConfigured();
    m_availability.message = m_availability.configured ? probingMessage() : notConfigured().message;

    // Repeats every kRefreshIntervalMs; start() does not fire at once, so the first periodic probe
    // comes one interval later.
    m_refreshTimer->setInterval(kRefreshIntervalMs);
    m_refreshTimer->setSingleShot(false);
    connect(m_refreshTimer, &QTimer::timeout, this,
            &CrashUploadAvailabilityMonitor::refreshAvailability);

    // Single-shot, so a probe times out once, kProbeTimeoutMs after it was sent.
    m_timeoutTimer->setInterval(kProbeTimeoutMs);
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, [this] { finishProbe(true); });
}

CrashUploadAvailabilityMonitor::~CrashUploadAvailabilityMonitor()
{
    // A probe in flight is not waited for; it must not call back into a half-destroyed monitor.
    if (m_pendingProbe)
        m_pendingProbe->disconnect(this);
}

void CrashUploadAvailabilityMonitor::startPeriodicRefresh()
{
    m_refreshTimer->start();
}

void CrashUploadAvailabilityMonitor::refreshAvailability()
{
    // The configuration is checked at every refresh, so a removed secret is published without any
    // probe.
    if (!m_client.isUploadConfigured()) {
        setAvailability(notConfigured());
        return;
    }
    // One probe at a time: a refresh while a probe is pending changes nothing, including the
    // timeout already running.
    if (m_pendingProbe)
        return;

    // Published before sending, so the interface shows reachable and available as false while it
    // waits.
    setAvailability({true, false, false, probingMessage()});

    QString errorText;
    // Without the network module no probe is sent and no timeout is started; the module's error
    // text becomes the message.
    const ServiceNetwork *network = serviceNetwork(&errorText);
    if (!network) {
        setAvailability({true, false, false,
                         QStringLiteral("Le service de crash est indisponible: %1").arg(errorText)});
        return;
    }
    const QUrl url(CrashUploadClient::challengeUrl());
    // Like the challenge, no redirect is followed; a redirect is an answer
    // other than 204.
    m_pendingProbe = network->sendProbe(this, url, serviceProxyFor(url),
                                        [this] { finishProbe(false); });
    m_timeoutTimer->start();
}

void CrashUploadAvailabilityMonitor::finishProbe(bool timedOut)
{
    // The secret was removed while the probe ran: whatever ended the probe, the result is the
    // not-configured value.
    if (!m_client.isUploadConfigured()) {
        // Let the probe go: a reply left pending would block every later
        // probe once the secret is configured again.
        if (QObject *probe = m_pendingProbe.data())
            serviceNetwork()->abortProbe(probe);
        m_pendingProbe.clear();
        m_timeoutTimer->stop();
        setAvailability(notConfigured());
        return;
    }

    // Cleared before the reply is read, so a later ending finds no pending probe and the next
    // refresh may send a new one.
    const QPointer<QObject> reply = m_pendingProbe;
    m_pendingProbe.clear();
    m_timeoutTimer->stop();

    // The QPointer is null once the reply object was deleted, so there is no answer to read.
    if (!reply) {
        setAvailability({true, false, false, QStringLiteral("Le service de crash est indisponible.")});
        return;
    }

    if (timedOut) {
        // Cut loose first, so the abort's own completion notice publishes nothing.
        serviceNetwork()->abortProbe(reply);
        setAvailability({true, false, false, QStringLiteral("Le service de crash ne repond pas.")});
        return;
    }

    const ProbeAnswer answer = serviceNetwork()->probeAnswer(reply);
    const int status = answer.httpStatus;
    const bool failed = answer.failed;
    CrashUploadClient::Availability value;
    value.configured = true;
    // Reachable unless the probe failed with no HTTP status; for example a failure with 503 is
    // reachable but not available, and a success with 200 is neither failed nor available, giving
    // the HTTP message.
    value.reachable = !(failed && status < 1);
    value.available = !failed && status == 204;
    if (value.available)
        value.message = QStringLiteral("Le service de crash est joignable.");
    else if (failed)
        value.message = QStringLiteral("Le service de crash est indisponible: %1").arg(answer.errorText);
    else
        value.message = QStringLiteral("Le service de crash repond en HTTP %1.").arg(status);

    // Deferred deletion, so the reply stays valid until control returns to the event loop.
    reply->deleteLater();
    setAvailability(value);
}

void CrashUploadAvailabilityMonitor::setAvailability(const CrashUploadClient::Availability &value)
{
    // Compared before assigning, so identical results of repeated probes emit nothing.
    const bool changed = value != m_availability;
    m_availability = value;
    if (changed)
        Q_EMIT availabilityChanged(m_availability);
}

} // namespace ql
