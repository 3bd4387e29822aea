#include "crashhelper/app/crash_helper_window.h"

#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/analysis/app_locations.h"
#include "crashhelper/analysis/full_decode.h"
#include "crashhelper/app/crash_export_dialog.h"
#include "crashhelper/app/crash_theme.h"
#include "crashhelper/app/desktop_folders.h"
#include "crashhelper/app/full_decode_control.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/app/report_text.h"
#include "crashhelper/app/restart.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/upload/send_flow.h"
#include "crashhelper/upload/upload_config.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ql {
namespace {

// A stretching card with a section title over a read-only text view.
QPlainTextEdit *addSectionCard(QVBoxLayout *into, const char *objectName, const QString &title,
                               int minimumHeight)
{
    QFrame *card = makeCrashCard(objectName, into->parentWidget());
    into->addWidget(card, 1);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    layout->addWidget(makeCrashLabel("crashSectionTitle", title, card));
    auto *view = new QPlainTextEdit(card);
    view->setReadOnly(true);
    view->setMinimumHeight(minimumHeight);
    layout->addWidget(view, 1);
    return view;
}

} // namespace

CrashHelperWindow::CrashHelperWindow(const QString &crashId, QWidget *parent)
    : QWidget(parent), m_requestedCrashId(crashId.trimmed())
{
    buildWidgets();

    // Not visible yet: a failure to record this stays silent.
    recordAction(QStringLiteral("presented"));

    m_report = CrashReportStore::instance().loadReport(m_requestedCrashId);
    if (m_report.isFound()) {
        QString errorText;
        refreshAnalysis(m_report, &errorText);
        reloadReport();
        if (!errorText.isEmpty())
            showCrashWarning(this, errorText);
    }
    refresh();

    // First turn of the event loop, once the window is on screen.
    QTimer::singleShot(0, this, [this] { startFullDecode(*this); });
}

CrashHelperWindow::~CrashHelperWindow()
{
    // The debugger must not outlive the window, nor report to a dying one.
    stopFullDecode(*this);
}

void CrashHelperWindow::buildWidgets()
{
    setWindowTitle(QStringLiteral("Crash Quorlane"));
    resize(980, 760);
    const QString iconPath =
        joinPath(helperExecutableDirectory(), QStringLiteral("Quorlane.ico"));
    if (QFileInfo::exists(iconPath))
        setWindowIcon(QIcon(iconPath));

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(20, 20, 20, 20);
    windowLayout->setSpacing(0);

    QFrame *rootCard = makeCrashCard("crashRootCard", this);
    windowLayout->addWidget(rootCard, 0);
    auto *rootLayout = new QVBoxLayout(rootCard);
    rootLayout->setContentsMargins(18, 18, 18, 18);
    rootLayout->setSpacing(14);

    QFrame *heroCard = makeCrashCard("crashHeroCard", rootCard);
    rootLayout->addWidget(heroCard, 0);
    auto *heroLayout = new QHBoxLayout(heroCard);
    heroLayout->setContentsMargins(16, 14, 16, 14);
    heroLayout->setSpacing(12);
    auto *heroText = new QVBoxLayout;
    heroText->setSpacing(4);
    heroText->addWidget(makeCrashLabel("crashEyebrow", QStringLiteral("ANALYSE POST-CRASH"), heroCard));
    m_titleLabel =
        makeCrashLabel("crashTitle", QStringLiteral("Quorlane a detecte un crash."), heroCard);
    m_titleLabel->setWordWrap(true);
    heroText->addWidget(m_titleLabel);
    m_subtitleLabel = makeCrashLabel("crashSubtitle", QString(), heroCard);
    m_subtitleLabel->setWordWrap(true);
    m_subtitleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heroText->addWidget(m_subtitleLabel);
    heroLayout->addLayout(heroText, 1);
    heroLayout->addWidget(makeCrashLabel("crashBadge", QStringLiteral("CRASH"), heroCard), 0,
                          Qt::AlignTop);

    m_reportView = addSectionCard(rootLayout, "crashPanel", QStringLiteral("Analyse immediate"), 300);
    m_fullDecodeView = addSectionCard(rootLayout, "crashNoticeCard",
                                      QStringLiteral("Decodage complet best-effort"), 220);

    auto *buttons = new QDialogButtonBox(rootCard);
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

    applyCrashSurface(this);

    connect(m_sendButton, &QPushButton::clicked, this, [this] { sendReport(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportReport(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { deleteReport(); });
    connect(m_restartButton, &QPushButton::clicked, this, [this] { restart(false); });
    connect(m_safeModeButton, &QPushButton::clicked, this, [this] { restart(true); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { close(); });
}

void CrashHelperWindow::refresh()
{
    refreshContent();
    // A decode that ends during a send refreshes too: the buttons stay off.
    if (m_sendRunning)
        setButtonsEnabled(false);
}

void CrashHelperWindow::setButtonsEnabled(bool enabled)
{
    for (QPushButton *button : {m_sendButton, m_exportButton, m_deleteButton, m_restartButton,
                                m_safeModeButton, m_closeButton})
        button->setEnabled(enabled);
}

void CrashHelperWindow::refreshContent()
{
    if (!m_report.isFound()) {
        m_titleLabel->setText(QStringLiteral("Rapport de crash introuvable."));
        m_subtitleLabel->setText(
            QStringLiteral("Aucun dossier de crash correspondant n'a ete retrouve."));
        m_reportView->setPlainText(QStringLiteral("Crash ID demande: ") + m_requestedCrashId);
        m_fullDecodeView->clear();
        setButtonsEnabled(false);
        m_closeButton->setEnabled(true);
        return;
    }

    m_titleLabel->setText(QStringLiteral("Quorlane a crash. Crash ID: ") + m_report.crashId);
    m_subtitleLabel->setText(fullDecodeStatusLine(m_report.analysis));
    m_reportView->setPlainText(buildReportText(m_report));
    m_fullDecodeView->setPlainText(fullDecodeOutputText(m_report));
    m_sendButton->setEnabled(isUploadConfigured());
    m_exportButton->setEnabled(true);
    m_deleteButton->setEnabled(true);
    const bool canRestart = !applicationExecutablePath(m_report).isEmpty();
    m_restartButton->setEnabled(canRestart);
    m_safeModeButton->setEnabled(canRestart);
    m_closeButton->setEnabled(true);
}

void CrashHelperWindow::recordAction(const QString &action)
{
    QString errorText;
    CrashReportStore::instance().recordHelperAction(m_requestedCrashId, action, &errorText);
    // Without a folder there is nothing to record into, and nothing to say.
    const bool folderExists = !m_report.crashDir.isEmpty() && QFileInfo::exists(m_report.crashDir);
    if (!errorText.isEmpty() && isVisible() && folderExists)
        showCrashWarning(this, errorText);
    reloadReport();
}

void CrashHelperWindow::reloadReport()
{
    m_report = CrashReportStore::instance().loadReport(m_requestedCrashId);
}

void CrashHelperWindow::sendReport()
{
    // Clicks are still delivered during the network waits.
    if (m_sendRunning)
        return;
    m_sendRunning = true;
    setButtonsEnabled(false);
    QString message;
    const bool sent = sendReportFromWindow(m_requestedCrashId, &message);
    m_sendRunning = false;

    if (sent) {
        recordAction(QStringLiteral("sent"));
        m_closingActionRecorded = true;
        showCrashInformation(this, QStringLiteral("Le rapport de crash a ete envoye."));
        close();
        return;
    }
    reloadReport();
    refresh();
    showCrashWarning(this, message.isEmpty() ? QStringLiteral("L'envoi du rapport a echoue.")
                                             : message);
}

void CrashHelperWindow::exportReport()
{
    const QString folder = chooseFolder(this, QStringLiteral("Exporter le rapport de crash"),
                                        defaultExportRoot());
    if (folder.isEmpty())
        return;
    CrashExportDialog dialog(m_report, folder, this);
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
    // A running debugger holds its output files open inside the folder.
    stopFullDecode(*this);
    QString errorText;
    if (!CrashReportStore::instance().deleteReport(m_requestedCrashId, &errorText)) {
        showCrashWarning(this, errorText.isEmpty()
                                   ? QStringLiteral("La suppression du rapport a echoue.")
                                   : errorText);
        return;
    }
    recordAction(QStringLiteral("deleted"));
    m_closingActionRecorded = true;
    close();
}

void CrashHelperWindow::restart(bool safeMode)
{
    if (!restartApplication(m_report, safeMode, this))
        return;
    recordAction(safeMode ? QStringLiteral("restart-safe-mode") : QStringLiteral("restart-normal"));
    m_closingActionRecorded = true;
    close();
}

void CrashHelperWindow::closeEvent(QCloseEvent *event)
{
    // Destroying the window would pull the ground from under the running send.
    if (m_sendRunning) {
        event->ignore();
        return;
    }
    if (!m_closingActionRecorded)
        recordAction(QStringLiteral("closed"));
    QWidget::closeEvent(event);
}

} // namespace ql
