/*
 * Drives a label, hidden by default, from the enabled state of a followed button. follow and an
 * event filter on EnabledChange feed setRunning, which creates or deletes the availability
 * monitor. The monitor's availabilityChanged signal feeds showAvailability. Every visible change
 * goes through showState, which stores the state, sets the text and hides the label when that text
 * is empty. Until allowProbing is called, a line that would run only shows Checking and creates no
 * monitor. After showReportKept, every later text carries the kept prefix.
 */
#include "crashhelper/app/service_status_line.h"

#include "crashhelper/app/accessibility.h"
#include "crashhelper/bundle/bundle_manifest.h"
#include "crashhelper/upload/availability_monitor.h"
#include "crashhelper/upload/upload_config.h"

#include <QAbstractButton>
#include <QEvent>

namespace ql {
namespace {

// Visible texts without accents like the rest of the window; the voice reads
// them through spokenFrench.
QString stateText(CrashServiceStatusLine::State state, bool reportKept)
{
    QString text;
    switch (state) {
    case CrashServiceStatusLine::State::Off:
        return {};
    case CrashServiceStatusLine::State::Checking:
        text = QStringLiteral("Service de crash: verification en cours...");
        break;
    case CrashServiceStatusLine::State::Reachable:
        text = QStringLiteral("Service de crash joignable.");
        break;
    case CrashServiceStatusLine::State::Unreachable:
        // With the kept prefix in front, the shorter text avoids saying twice that the report
        // stays on this computer.
        text = reportKept ? QStringLiteral("Service de crash injoignable.")
                          : QStringLiteral("Service de crash injoignable: le rapport reste sur cet "
                                           "ordinateur et pourra etre envoye plus tard.");
        break;
    }
    if (!reportKept)
        return text;
    const QString kept = QStringLiteral("Envoi reporte: le rapport est conserve sur cet ordinateur "
                                        "et sera propose a nouveau.");
    // Example: Reachable with a kept report reads the kept sentence, one space, then "Service de
    // crash joignable.".
    return kept + QLatin1Char(' ') + text;
}

bool serviceConfigured()
{
    // setRunning never starts a monitor unless both the upload configuration and a non-empty
    // service root address are present.
    return isUploadConfigured() && !crashServiceRootUrl().isEmpty();
}

} // namespace

CrashServiceStatusLine::CrashServiceStatusLine(QWidget *parent) : QLabel(parent)
{
    // Themed like the other short information lines.
    setObjectName(QStringLiteral("crashInfo"));
    setWordWrap(true);
    describeLabel(this, QString(), QStringLiteral("État du service de crash, vérifié sans rien "
                                                  "envoyer d'autre qu'une simple requête."));
    // Starts hidden, which matches the empty text of the initial Off state.
    hide();
}

CrashServiceStatusLine::~CrashServiceStatusLine() = default;

void CrashServiceStatusLine::follow(QAbstractButton *sendButton)
{
    // The filter is removed from the previous button first, so only one button drives the line; a
    // null button turns the line off.
    if (m_sendButton)
        m_sendButton->removeEventFilter(this);
    m_sendButton = sendButton;
    if (sendButton)
        sendButton->installEventFilter(this);
    setRunning(sendButton && sendButton->isEnabled());
}

void CrashServiceStatusLine::allowProbing()
{
    if (m_probingAllowed)
        return;
    m_probingAllowed = true;
    // m_sendButton is a QPointer, so a button already destroyed reads as null and keeps the line
    // off.
    setRunning(m_sendButton && m_sendButton->isEnabled());
}

void CrashServiceStatusLine::showReportKept()
{
    m_reportKept = true;
    showState(m_state);
}

bool CrashServiceStatusLine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sendButton && event->type() == QEvent::EnabledChange)
        setRunning(m_sendButton->isEnabled());
    return QLabel::eventFilter(watched, event);
}

void CrashServiceStatusLine::setRunning(bool running)
{
    running = running && serviceConfigured();
    // Before allowProbing, a running line only shows Checking and no monitor exists; allowProbing
    // calls setRunning again to start it.
    if (running && !m_probingAllowed) {
        if (m_state == State::Off)
            showState(State::Checking);
        return;
    }
    // Nothing to start or stop when the monitor already matches. A Checking line left from before
    // probing was allowed, or from a service no longer configured, is put back to Off.
    if (running == (m_monitor != nullptr)) {
        if (!running && m_state != State::Off)
            showState(State::Off);
        return;
    }
    if (!running) {
        // Its probe in flight goes with it.
        delete m_monitor;
        m_monitor = nullptr;
        showState(State::Off);
        return;
    }
    m_monitor = new CrashUploadAvailabilityMonitor(this);
    connect(m_monitor, &CrashUploadAvailabilityMonitor::availabilityChanged, this,
            &CrashServiceStatusLine::showAvailability);
    // Checking is shown before the first probe so its answer replaces it; the monitor then repeats
    // on its own schedule.
    showState(State::Checking);
    m_monitor->refreshAvailability();
    m_monitor->startPeriodicRefresh();
}

void CrashServiceStatusLine::showAvailability(const CrashUploadClient::Availability &availability)
{
    // A monitor that reports no configuration hides the line, though the monitor itself keeps
    // running.
    if (!availability.configured) {
        showState(State::Off);
        return;
    }
    // A later probe under way keeps the last answer on screen: the line does
    // not blink every quarter of a minute.
    if (availability.message == CrashUploadAvailabilityMonitor::probingMessage()) {
        if (m_state == State::Off)
            showState(State::Checking);
        return;
    }
    showState(availability.available ? State::Reachable : State::Unreachable);
}

void CrashServiceStatusLine::showState(State state)
{
    m_state = state;
    const QString text = stateText(state, m_reportKept);
    setLabelText(this, text);
    // Off is the only state with an empty text, so Off always hides the label and every other
    // state shows it.
    setVisible(!text.isEmpty());
}

} // namespace ql
