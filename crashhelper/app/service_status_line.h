#pragma once

#include "crashhelper/upload/crash_upload_client.h"

#include <QLabel>
#include <QPointer>

class QAbstractButton;

namespace ql {

class CrashUploadAvailabilityMonitor;

// One short line that says whether the crash service can be reached: while
// the send button it follows is enabled and a service address and secret are
// configured, it runs an availability monitor (a probe at once, then on the
// monitor's schedule) and shows "checking", "reachable" or "unreachable".
// Otherwise it is hidden and probes nothing. Probing never blocks and sends
// nothing but the monitor's probe.
class CrashServiceStatusLine final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashServiceStatusLine)

public:
    enum class State { Off, Checking, Reachable, Unreachable };

    explicit CrashServiceStatusLine(QWidget *parent = nullptr);
    ~CrashServiceStatusLine() override;

    // Runs exactly while `sendButton` is enabled and probing is allowed.
    void follow(QAbstractButton *sendButton);
    // Probing (and the network code it loads) starts only from here on; until
    // then a line that would probe says it is checking.
    void allowProbing();
    // A send ended queued: from now on the line also says that the report
    // is kept and will be offered again.
    void showReportKept();

    State state() const { return m_state; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setRunning(bool running);
    void showAvailability(const CrashUploadClient::Availability &availability);
    void showState(State state);

    QPointer<QAbstractButton> m_sendButton;
    CrashUploadAvailabilityMonitor *m_monitor = nullptr;
    State m_state = State::Off;
    bool m_reportKept = false;
    bool m_probingAllowed = false;
};

} // namespace ql
