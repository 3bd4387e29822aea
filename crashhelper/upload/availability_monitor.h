#pragma once

#include "crashhelper/upload/crash_upload_client.h"

#include <QObject>
#include <QPointer>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace ql {

// Tells a user interface whether the crash service answers, before anything
// is sent: an OPTIONS probe of the challenge URL without credential or body,
// turned into an Availability value. Every change is published through
// availabilityChanged; failures are values, never errors. Idle until a user
// calls refreshAvailability() or starts the periodic refresh.
class CrashUploadAvailabilityMonitor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashUploadAvailabilityMonitor)

public:
    static constexpr int kRefreshIntervalMs = 15000;
    static constexpr int kProbeTimeoutMs = 5000;

    explicit CrashUploadAvailabilityMonitor(QObject *parent = nullptr);
    ~CrashUploadAvailabilityMonitor() override;

    // Starts one probe unless one is pending.
    void refreshAvailability();

    // Probes every 15 s from now on (the first probe after one interval).
    void startPeriodicRefresh();

    CrashUploadClient::Availability availability() const { return m_availability; }

    // The message published while a probe is under way.
    static QString probingMessage();

Q_SIGNALS:
    void availabilityChanged(ql::CrashUploadClient::Availability availability);

private:
    void finishProbe(bool timedOut);
    void setAvailability(const CrashUploadClient::Availability &value);

    CrashUploadClient m_client;
    CrashUploadClient::Availability m_availability;
    // The probe in flight, a reply of the network module.
    QPointer<QObject> m_pendingProbe;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_timeoutTimer = nullptr;
};

} // namespace ql
