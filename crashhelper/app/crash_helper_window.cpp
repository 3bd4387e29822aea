#include "crashhelper/app/crash_helper_window.h"

#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/analysis/app_locations.h"
#include "crashhelper/analysis/full_decode.h"
#include "crashhelper/app/accessibility.h"
#include "crashhelper/app/button_keys.h"
#include "crashhelper/app/crash_cards.h"
#include "crashhelper/app/crash_export_dialog.h"
#include "crashhelper/app/crash_upload_preview_dialog.h"
#include "crashhelper/app/crash_theme.h"
#include "crashhelper/app/desktop_folders.h"
#include "crashhelper/app/first_paint.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/app/report_job.h"
#include "crashhelper/app/report_text.h"
#include "crashhelper/app/restart.h"
#include "crashhelper/app/service_status_line.h"
#include "crashhelper/app/window_fit.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/upload/send_flow.h"
#include "crashhelper/upload/upload_config.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QThread>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

namespace ql {
namespace {

// Where the screen allows, the views get the heights they were designed for.
constexpr int kReportViewPreferredHeight = 300;
constexpr int kDecodeViewPreferredHeight = 220;
const QSize kPreferredSize(980, 760);

// What Envoyer does, or why it cannot (for the tooltip too).
QString sendDescription(bool enabled)
{
    return enabled ? QStringLiteral("Envoie le rapport de crash au service de crash de Quorlane.")
                   : QStringLiteral("Envoi impossible : aucun secret d'application du service de "
                                    "crash n'est configuré sur ce poste. Exportez le rapport pour "
                                    "le transmettre autrement.");
}

} // namespace

CrashHelperWindow::CrashHelperWindow(const QString &crashId, QWidget *parent)
    : QWidget(parent), m_session(new ReportSession(crashId, this))
{
    buildWidgets();
    connect(m_session, &ReportSession::reportChanged, this, [this] { refresh(); });
    connect(m_session, &ReportSession::warningRaised, this,
            [this](const QString &text) { showCrashWarning(this, text); });

    // The analysis is shown at once; its file (the whole crash log in it) is
    // written after the first frame, and a failure is told then.
    m_session->openForView();
    refresh();
    // Enter on a sensible action, not in the report text.
    (m_restartButton->isEnabled() ? m_restartButton : m_closeButton)->setFocus();

    // What the first frame does not show waits for it: the analysis file and
    // the decode's first state (each rewrites the whole crash log into
    // analysis.json), and the probe, which loads the network code.
    runAfterFirstPaint(this, [this] {
        m_session->releaseWrites();
        m_session->startFullDecode();
        m_serviceStatus->allowProbing();
    });
}

CrashHelperWindow::~CrashHelperWindow()
{
    // The session cancels its jobs and stops the debugger; nothing waits.
    m_session->disconnect(this);
}

void CrashHelperWindow::buildWidgets()
{
    setWindowTitle(QStringLiteral("Crash Quorlane"));
    setAccessibleWindowRole(this);
    resize(kPreferredSize);
    const QString iconPath =
        joinPath(helperExecutableDirectory(), QStringLiteral("Quorlane.ico"));
    if (QFileInfo::exists(iconPath))
        setWindowIcon(QIcon(iconPath));

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(20, 20, 20, 20);
    windowLayout->setSpacing(0);

    QFrame *rootCard = makeCrashCard("crashRootCard", this);
    describeWidget(rootCard, QStringLiteral("Rapport de crash Quorlane"));
    windowLayout->addWidget(rootCard, 0);
    auto *rootLayout = new QVBoxLayout(rootCard);
    rootLayout->setContentsMargins(18, 18, 18, 18);
    rootLayout->setSpacing(14);

    QFrame *heroCard = makeCrashCard("crashHeroCard", rootCard);
    describeWidget(heroCard, QStringLiteral("Résumé du crash"));
    rootLayout->addWidget(heroCard, 0);
    auto *heroLayout = new QHBoxLayout(heroCard);
    heroLayout->setContentsMargins(16, 14, 16, 14);
    heroLayout->setSpacing(12);
    auto *heroText = new QVBoxLayout;
    heroText->setSpacing(4);
    QLabel *eyebrow =
        makeCrashLabel("crashEyebrow", QStringLiteral("ANALYSE POST-CRASH"), heroCard);
    describeWidget(eyebrow, QStringLiteral("Analyse post-crash"));
    heroText->addWidget(eyebrow);
    m_titleLabel =
        makeCrashLabel("crashTitle", QStringLiteral("Quorlane a detecte un crash."), heroCard);
    m_titleLabel->setWordWrap(true);
    describeLabel(m_titleLabel, QString(), QStringLiteral("Titre du rapport de crash"));
    heroText->addWidget(m_titleLabel);
    m_subtitleLabel = makeCrashLabel("crashSubtitle", QString(), heroCard);
    m_subtitleLabel->setWordWrap(true);
    m_subtitleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    describeLabel(m_subtitleLabel, QString(), QStringLiteral("État du décodage complet"));
    heroText->addWidget(m_subtitleLabel);
    // A link, not a seventh button: it sends nothing.
    m_previewLink = new QPushButton(QStringLiteral("Voir les donnees envoyees"), heroCard);
    m_previewLink->setObjectName(QStringLiteral("crashLinkButton"));
    m_previewLink->setCursor(Qt::PointingHandCursor);
    m_previewLink->setAutoDefault(false);
    describeWidget(m_previewLink, QStringLiteral("Voir les données qu'Envoyer transmettrait"),
                   QStringLiteral("Montre, sans rien envoyer, les données exactes que le bouton "
                                  "Envoyer transmettrait au service de crash."));
    heroText->addWidget(m_previewLink, 0, Qt::AlignLeft);
    // The send's stage and percentage under the title, shown only while a
    // send runs.
    m_sendProgressPanel = new QWidget(heroCard);
    m_sendProgressPanel->setObjectName(QStringLiteral("crashSendProgress"));
    auto *sendProgressLayout = new QVBoxLayout(m_sendProgressPanel);
    sendProgressLayout->setContentsMargins(0, 0, 0, 0);
    sendProgressLayout->setSpacing(6);
    m_sendStageLabel = makeCrashLabel("crashSendStage", QString(), m_sendProgressPanel);
    m_sendStageLabel->setWordWrap(true);
    m_sendStageLabel->setAccessibleName(QStringLiteral("Étape de l'envoi du rapport"));
    sendProgressLayout->addWidget(m_sendStageLabel);
    m_sendProgressBar = new QProgressBar(m_sendProgressPanel);
    m_sendProgressBar->setObjectName(QStringLiteral("crashSendProgressBar"));
    m_sendProgressBar->setRange(0, 100);
    m_sendProgressBar->setTextVisible(false);
    m_sendProgressBar->setAccessibleName(QStringLiteral("Progression de l'envoi du rapport"));
    sendProgressLayout->addWidget(m_sendProgressBar);
    m_cancelSendButton = new QPushButton(QStringLiteral("Annuler l'envoi"), m_sendProgressPanel);
    m_cancelSendButton->setObjectName(QStringLiteral("crashCancelSend"));
    m_cancelSendButton->setAutoDefault(false);
    setCrashRole(m_cancelSendButton, CrashButtonRole::Secondary);
    describeWidget(m_cancelSendButton, QStringLiteral("Annuler l'envoi"),
                   QStringLiteral("Arrête l'envoi en cours ; le rapport reste sur ce poste. "
                                  "Touche Échap : arrête l'envoi et ferme la fenêtre."));
    sendProgressLayout->addWidget(m_cancelSendButton, 0, Qt::AlignLeft);
    heroText->addWidget(m_sendProgressPanel);
    m_sendProgressPanel->hide();

    heroLayout->addLayout(heroText, 1);
    QLabel *badge = makeCrashLabel("crashBadge", QStringLiteral("CRASH"), heroCard);
    describeLabel(badge, QStringLiteral("État du rapport : "));
    heroLayout->addWidget(badge, 0, Qt::AlignTop);

    m_reportView = addCrashTextSection(
        rootLayout, "crashPanel", QStringLiteral("Analyse immediate"),
        QStringLiteral("Texte du rapport de crash"),
        QStringLiteral("Exception, version, empreinte, fichiers et pile du crash, en lecture seule."));
    m_fullDecodeView = addCrashTextSection(
        rootLayout, "crashNoticeCard", QStringLiteral("Decodage complet best-effort"),
        QStringLiteral("Sortie du débogueur"),
        QStringLiteral("Sortie du décodage complet du minidump, tenté si un débogueur est "
                       "installé, en lecture seule."));

    m_serviceStatus = new CrashServiceStatusLine(rootCard);
    rootLayout->addWidget(m_serviceStatus, 0);

    auto *buttons = new QDialogButtonBox(rootCard);
    // A named group; the focus goes to its buttons, never to the box itself.
    buttons->setAccessibleName(QStringLiteral("Actions"));
    buttons->setFocusPolicy(Qt::NoFocus);
    // Never narrower than its buttons need: a squeezed box cuts their texts.
    buttons->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    rootLayout->addWidget(buttons, 0);
    const auto addButton = [buttons](const QString &text, QDialogButtonBox::ButtonRole boxRole,
                                     CrashButtonRole crashRole) {
        auto *button = new QPushButton(text);
        buttons->addButton(button, boxRole);
        setCrashRole(button, crashRole);
        return button;
    };
    m_sendButton = addButton(QStringLiteral("Envoyer"), QDialogButtonBox::AcceptRole,
                             CrashButtonRole::Secondary);
    m_exportButton = addButton(QStringLiteral("Exporter"), QDialogButtonBox::ActionRole,
                               CrashButtonRole::Secondary);
    m_deleteButton = addButton(QStringLiteral("Supprimer"), QDialogButtonBox::DestructiveRole,
                               CrashButtonRole::Danger);
    m_restartButton = addButton(QStringLiteral("Relancer"), QDialogButtonBox::ActionRole,
                                CrashButtonRole::Primary);
    m_safeModeButton = addButton(QStringLiteral("Relancer safe mode"),
                                 QDialogButtonBox::ActionRole, CrashButtonRole::Secondary);
    m_closeButton = addButton(QStringLiteral("Fermer"), QDialogButtonBox::RejectRole,
                              CrashButtonRole::Secondary);
    const QList<std::tuple<QPushButton *, QString, QString>> descriptions = {
        {m_sendButton, QStringLiteral("Envoyer"), sendDescription(true)},
        {m_exportButton, QStringLiteral("Exporter"),
         QStringLiteral("Crée une archive zip du rapport dans un dossier à choisir.")},
        {m_deleteButton, QStringLiteral("Supprimer"),
         QStringLiteral("Supprime le rapport de crash local, sans confirmation.")},
        {m_restartButton, QStringLiteral("Relancer Quorlane"),
         QStringLiteral("Relance Quorlane normalement. Bouton par défaut de la touche "
                        "Entrée.")},
        {m_safeModeButton, QStringLiteral("Relancer Quorlane en mode sans échec"),
         QStringLiteral("Relance Quorlane en mode sans échec, sans extensions facultatives "
                        "ni restauration de session.")},
        {m_closeButton, QStringLiteral("Fermer"),
         QStringLiteral("Ferme cette fenêtre. Touche Échap.")},
    };
    for (const auto &[button, name, description] : descriptions)
        describeWidget(button, name, description);
    keepFocusOffTheBox(buttons);
    m_serviceStatus->follow(m_sendButton);
    pressButtonsOnEnter(this, m_restartButton);

    applyCrashSurface(this);

    connect(m_sendButton, &QPushButton::clicked, this, [this] { sendReport(); });
    connect(m_cancelSendButton, &QPushButton::clicked, this, [this] { cancelSend(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportReport(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { deleteReport(); });
    connect(m_restartButton, &QPushButton::clicked, this, [this] { restart(false); });
    connect(m_safeModeButton, &QPushButton::clicked, this, [this] { restart(true); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { close(); });
    connect(m_previewLink, &QPushButton::clicked, this, [this] { showUploadPreview(); });
    // Escape leaves like Fermer, wherever the focus is.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
}

void CrashHelperWindow::refresh()
{
    refreshContent();
    // A decode that ends during a send refreshes too: the buttons stay off.
    if (m_sendJob || m_deleteJob)
        setButtonsEnabled(false);
}

void CrashHelperWindow::setButtonsEnabled(bool enabled)
{
    // The preview link too: while a send runs nothing else starts. Fermer
    // stays: leaving cancels the send.
    for (QPushButton *button : {m_sendButton, m_exportButton, m_deleteButton, m_restartButton,
                                m_safeModeButton, m_previewLink})
        button->setEnabled(enabled);
    m_closeButton->setEnabled(enabled || m_sendJob);
}

void CrashHelperWindow::refreshContent()
{
    const PendingCrashReport &report = m_session->report();
    if (!report.isFound()) {
        setLabelText(m_titleLabel, QStringLiteral("Rapport de crash introuvable."));
        setLabelText(m_subtitleLabel,
                     QStringLiteral("Aucun dossier de crash correspondant n'a ete retrouve."));
        m_reportView->setPlainText(QStringLiteral("Crash ID demande: ") + m_session->crashId());
        m_fullDecodeView->clear();
        setButtonsEnabled(false);
        m_closeButton->setEnabled(true);
        m_previewLink->setEnabled(false);
        describeWidget(m_sendButton, m_sendButton->accessibleName(),
                       QStringLiteral("Aucun rapport de crash à envoyer."));
        return;
    }

    setLabelText(m_titleLabel, QStringLiteral("Quorlane a crash. Crash ID: ") + report.crashId);
    setLabelText(m_subtitleLabel, fullDecodeStatusLine(report.analysis));
    m_previewLink->setEnabled(true);
    m_reportView->setPlainText(buildReportText(report));
    m_fullDecodeView->setPlainText(fullDecodeOutputText(report));
    m_sendButton->setEnabled(isUploadConfigured());
    describeWidget(m_sendButton, m_sendButton->accessibleName(),
                   sendDescription(m_sendButton->isEnabled()));
    m_exportButton->setEnabled(true);
    m_deleteButton->setEnabled(true);
    const bool canRestart = !applicationExecutablePath(report).isEmpty();
    m_restartButton->setEnabled(canRestart);
    m_safeModeButton->setEnabled(canRestart);
    m_closeButton->setEnabled(true);
}

void CrashHelperWindow::recordAction(const QString &action)
{
    QString errorText;
    if (!m_session->recordAction(action, &errorText) && isVisible())
        showCrashWarning(this, errorText);
}

void CrashHelperWindow::sendReport()
{
    // A click can still come through (a refresh, a test): one send at a time.
    if (m_sendJob)
        return;
    m_sendJob = m_session->startSend();
    setButtonsEnabled(false);
    m_sendStageLabel->clear();
    m_sendProgressBar->setValue(0);
    m_cancelSendButton->setEnabled(true);
    m_sendProgressPanel->show();
    connect(m_sendJob, &ReportJob::progressed, this,
            [this](const QString &stageText, int percent) { showSendProgress(stageText, percent); });
    connect(m_sendJob, &ReportJob::finished, this, [this] { onSendFinished(); });
}

void CrashHelperWindow::cancelSend()
{
    if (!m_sendJob || m_sendJob->isCancelRequested())
        return;
    m_sendJob->cancel();
    m_cancelSendButton->setEnabled(false);
    m_sendStageLabel->setText(QStringLiteral("Annulation de l'envoi..."));
}

void CrashHelperWindow::showSendProgress(const QString &stageText, int percent)
{
    if (m_sendJob && m_sendJob->isCancelRequested())
        return;
    // The text first: whoever watches the bar's value reads the stage with it.
    m_sendStageLabel->setText(stageText);
    m_sendProgressBar->setAccessibleDescription(stageText);
    m_sendProgressBar->setValue(percent);
}

void CrashHelperWindow::onSendFinished()
{
    const SendResult result = m_sendJob ? m_sendJob->result<SendResult>() : SendResult{};
    m_sendJob = nullptr;
    m_sendProgressPanel->hide();
    if (result.outcome == SendOutcome::Queued)
        m_serviceStatus->showReportKept();

    if (m_closeWhenSendEnds) {
        // Leaving asks nothing more: the outcome is in the state file.
        recordAction(result.outcome == SendOutcome::Sent ? QStringLiteral("sent")
                                                         : QStringLiteral("closed"));
        m_closingActionRecorded = true;
        close();
        return;
    }
    if (result.outcome == SendOutcome::Sent) {
        recordAction(QStringLiteral("sent"));
        m_closingActionRecorded = true;
        showCrashInformation(this, QStringLiteral("Le rapport de crash a ete envoye."));
        close();
        return;
    }
    refresh();
    // The user stopped it: nothing to explain.
    if (result.outcome == SendOutcome::Cancelled)
        return;
    showCrashWarning(this, result.message.isEmpty() ? QStringLiteral("L'envoi du rapport a echoue.")
                                                    : result.message);
}

void CrashHelperWindow::exportReport()
{
    // The chooser needs an existing folder to accept the suggestion as it is;
    // one made only for this and left unused is taken away again.
    const QString suggested = defaultExportRoot();
    const bool madeHere = !QFileInfo::exists(suggested) && QDir().mkpath(suggested);
    const QString folder = chooseFolder(this, QStringLiteral("Exporter le rapport de crash"),
                                        QFileInfo::exists(suggested) ? suggested
                                                                     : existingAncestor(suggested));
    if (madeHere && QDir::cleanPath(folder) != QDir::cleanPath(suggested))
        QDir().rmdir(suggested);
    if (folder.isEmpty())
        return;
    CrashExportDialog dialog(m_session->startExport(folder), m_session->report(), folder, this);
    dialog.exec();
    // Cancelled or failed: the dialog has said why, and the window stays.
    if (!dialog.hasArchive())
        return;
    recordAction(QStringLiteral("exported"));
    m_closingActionRecorded = true;
    close();
}

void CrashHelperWindow::deleteReport()
{
    if (m_deleteJob || m_sendJob)
        return;
    // The session stops the debugger before the folder goes.
    m_deleteJob = m_session->startDelete();
    setButtonsEnabled(false);
    ReportJob *job = m_deleteJob;
    connect(job, &ReportJob::finished, this, [this, job] { onDeleteFinished(job); });
}

void CrashHelperWindow::onDeleteFinished(ReportJob *job)
{
    const DeleteJobResult result = job->result<DeleteJobResult>();
    m_deleteJob = nullptr;
    if (!result.removed) {
        refresh();
        showCrashWarning(this, result.errorText.isEmpty()
                                   ? QStringLiteral("La suppression du rapport a echoue.")
                                   : result.errorText);
        return;
    }
    recordAction(QStringLiteral("deleted"));
    m_closingActionRecorded = true;
    close();
}

void CrashHelperWindow::restart(bool safeMode)
{
    if (!restartApplication(m_session->report(), safeMode, this))
        return;
    recordAction(safeMode ? QStringLiteral("restart-safe-mode") : QStringLiteral("restart-normal"));
    m_closingActionRecorded = true;
    close();
}

void CrashHelperWindow::showUploadPreview()
{
    if (!m_session->report().isFound())
        return;
    // Deletes itself once closed and its job has ended: a close never waits.
    auto *dialog =
        new CrashUploadPreviewDialog(m_session->startPreview(), m_session->report(), this);
    dialog->deleteWhenDone();
    dialog->exec();
}

QSize CrashHelperWindow::firstShowSize() const
{
    const int viewsGrowth = kReportViewPreferredHeight + kDecodeViewPreferredHeight
        - 2 * kCrashTextViewMinimumHeight;
    return kPreferredSize.expandedTo(minimumSizeHint() + QSize(0, viewsGrowth));
}

void CrashHelperWindow::setVisible(bool visible)
{
    if (visible && !m_fittedToScreen && !isVisible()) {
        // Polished first: the sheet's fonts and paddings make the sizes.
        // Only sized here: a window moved before it exists is placed by its
        // frame, one moved in showEvent by its client area, and the window
        // manager must be given one kind of position, not both.
        ensurePolished();
        fitWindowSizeToScreen(this, firstShowSize());
    }
    QWidget::setVisible(visible);
}

void CrashHelperWindow::showEvent(QShowEvent *event)
{
    // Before the window is mapped: it appears already inside the work area.
    if (!m_fittedToScreen) {
        m_fittedToScreen = true;
        fitWindowToScreen(this, firstShowSize());
    }
    QWidget::showEvent(event);
}

void CrashHelperWindow::closeEvent(QCloseEvent *event)
{
    // Leaving during a send stops it; the window closes once it has ended
    // (a fraction of a second), after its outcome is in the state file.
    if (m_sendJob) {
        m_closeWhenSendEnds = true;
        cancelSend();
        event->ignore();
        return;
    }
    // A removal under way decides what is recorded; it ends shortly.
    if (m_deleteJob) {
        event->ignore();
        return;
    }
    if (!m_closingActionRecorded)
        recordAction(QStringLiteral("closed"));
    QWidget::closeEvent(event);
}

} // namespace ql
