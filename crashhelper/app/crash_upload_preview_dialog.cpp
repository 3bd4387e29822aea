/*
 * Shows what a send would transmit without sending anything. The widgets are built first; then the
 * dialog watches a ReportJob, either one it creates and starts here or one handed in, and
 * `showResult` fills the badge, info line, JSON view and file list from its PreviewJobResult.
 * Fermer, Escape or a close cancel a preparation still running. After `deleteWhenDone`, the dialog
 * deletes itself once hidden and idle: at once if no preparation is running, otherwise when the
 * job's finished signal arrives. The destructor cancels and disconnects any job still attached.
 */
#include "crashhelper/app/crash_upload_preview_dialog.h"

#include "crashhelper/app/accessibility.h"
#include "crashhelper/app/crash_cards.h"
#include "crashhelper/app/crash_theme.h"
#include "crashhelper/app/window_fit.h"
#include "crashhelper/app/report_job.h"
#include "crashhelper/app/report_session.h"
#include "crashhelper/store/crash_report_store.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ql {
namespace {

const QSize kPreferredSize(760, 700);

QString bytesText(qint64 bytes)
{
    // Sizes use French digit grouping, so 1234567 bytes is shown as the digits grouped in threes
    // by the French locale, followed by "octets".
    return QStringLiteral("%1 octets").arg(QLocale(QLocale::French).toString(bytes));
}

} // namespace

CrashUploadPreviewDialog::CrashUploadPreviewDialog(const PendingCrashReport &report,
                                                   QWidget *parent)
    : QDialog(parent)
{
    buildWidgets();
    // The job is a child of the dialog, so it goes with it. `watch` connects to `finished` before
    // `startPreviewJob` runs, so a result cannot arrive unobserved.
    auto *job = new ReportJob(this);
    watch(job);
    startPreviewJob(*job, report);
}

CrashUploadPreviewDialog::CrashUploadPreviewDialog(ReportJob *job,
                                                   const PendingCrashReport &report,
                                                   QWidget *parent)
    : QDialog(parent)
{
    // The report goes unused here: this dialog only watches the given job and shows what it
    // produces.
    Q_UNUSED(report);
    buildWidgets();
    watch(job);
}

CrashUploadPreviewDialog::~CrashUploadPreviewDialog()
{
    // The job removes its temporary folder itself, on its worker: nothing
    // here waits for it. One of the dialog's own goes with it, cancelled.
    if (m_job) {
        m_job->cancel();
        m_job->disconnect(this);
    }
}

void CrashUploadPreviewDialog::deleteWhenDone()
{
    m_deleteWhenDone = true;
}

void CrashUploadPreviewDialog::watch(ReportJob *job)
{
    // `m_preparing` is true only while a job is attached and has not finished. A null job leaves
    // the dialog idle, with the busy bar still showing.
    m_job = job;
    m_preparing = job != nullptr;
    if (job)
        connect(job, &ReportJob::finished, this, &CrashUploadPreviewDialog::showResult);
}

void CrashUploadPreviewDialog::buildWidgets()
{
    QVBoxLayout *rootLayout =
        setUpCrashDialog(this, QStringLiteral("Apercu de l'envoi - Crash Quorlane"), kPreferredSize);
    QWidget *rootCard = rootLayout->parentWidget();
    QVBoxLayout *heroLayout = addCrashDialogHero(rootLayout, QStringLiteral("Résumé de l'envoi"));
    QWidget *heroCard = heroLayout->parentWidget();
    // Its wrapped lines stay whole; the text views give way instead.
    heroCard->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *headerText = new QVBoxLayout;
    headerText->setSpacing(3);
    QLabel *eyebrow = makeCrashLabel("crashEyebrow", QStringLiteral("APERCU DE L'ENVOI"), heroCard);
    describeWidget(eyebrow, QStringLiteral("Aperçu, rien n'est envoyé"));
    headerText->addWidget(eyebrow);
    QLabel *title =
        makeCrashLabel("crashTitle", QStringLiteral("Donnees qu'Envoyer transmettrait"), heroCard);
    title->setWordWrap(true);
    describeLabel(title, QString(), QStringLiteral("Titre de la fenêtre d'aperçu"));
    headerText->addWidget(title);
    header->addLayout(headerText, 1);
    m_badgeLabel = makeCrashLabel("crashBadge", QStringLiteral("PREPARATION"), heroCard);
    describeLabel(m_badgeLabel, QStringLiteral("État de l'aperçu : "));
    header->addWidget(m_badgeLabel, 0, Qt::AlignTop);
    heroLayout->addLayout(header);
    m_infoLabel = makeCrashLabel(
        "crashInfo", QStringLiteral("Preparation, comme pour un envoi... Rien n'est envoye."),
        heroCard);
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    describeLabel(m_infoLabel, QString(), QStringLiteral("Avancement de l'aperçu"));
    heroLayout->addWidget(m_infoLabel);
    m_progressBar = new QProgressBar(heroCard);
    // A 0..0 range turns the bar into an indeterminate busy indicator until `showResult` switches
    // it to 0..100.
    m_progressBar->setRange(0, 0);
    m_progressBar->setTextVisible(false);
    describeWidget(m_progressBar, QStringLiteral("Préparation de l'aperçu"),
                   QStringLiteral("Barre d'activité tant que les données sont préparées."));
    heroLayout->addWidget(m_progressBar);

    m_payloadView = addCrashTextSection(
        rootLayout, "crashPanel", QStringLiteral("Champs envoyes (JSON)"),
        QStringLiteral("Texte des champs"),
        QStringLiteral("Champs du formulaire qu'Envoyer transmettrait au service de crash, au "
                       "format JSON, en lecture seule."));
    m_filesView = addCrashTextSection(
        rootLayout, "crashNoticeCard", QStringLiteral("Fichiers de l'archive"),
        QStringLiteral("Liste des fichiers"),
        QStringLiteral("Fichiers de l'archive zip qu'Envoyer transmettrait, avec leur taille, en "
                       "lecture seule."));
    // JSON and file lines read best unbroken.
    for (QPlainTextEdit *view : {m_payloadView, m_filesView})
        view->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    m_closeButton = new QPushButton(QStringLiteral("Fermer"), rootCard);
    describeWidget(m_closeButton, m_closeButton->text(),
                   QStringLiteral("Ferme l'aperçu sans rien envoyer. Touche Échap."));
    buttons->addWidget(m_closeButton);
    rootLayout->addLayout(buttons, 0);

    applyCrashSurface(this);
    setCrashRole(m_closeButton, CrashButtonRole::Primary);
    m_closeButton->setFocus();
    // Going through the `reject` override means the button, like Escape, also cancels a running
    // preparation.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { reject(); });
}

QString CrashUploadPreviewDialog::payloadText(const UploadPreview &preview)
{
    // Indented for reading; the service receives the same members compactly.
    return QString::fromUtf8(
        QJsonDocument::fromJson(preview.payloadJson).toJson(QJsonDocument::Indented)).trimmed();
}

QString CrashUploadPreviewDialog::filesText(const UploadPreview &preview)
{
    QStringList lines;
    // The line reads, for example, "Archive x.zip: <size> octets, 3 fichiers." when the preview
    // lists three files.
    lines << QStringLiteral("Archive %1: %2, %3 fichiers.")
                 .arg(preview.archiveFileName, bytesText(preview.archiveSizeBytes),
                      QString::number(preview.files.size()));
    // The size warning is added only when `fitsServiceLimit` is false; the badge shows the same
    // verdict.
    if (!preview.fitsServiceLimit())
        lines << QStringLiteral("Le bundle crash depasse la limite serveur de 70 Mo.");
    // Said once, so that a second look is not mistaken for a different report.
    lines << QStringLiteral("Son empreinte SHA-256 change a chaque preparation: le manifeste porte "
                            "l'heure de preparation.")
          << QString();
    // Each file gets one line holding its archive path and its size, in archive order.
    for (const UploadPreviewFile &file : preview.files)
        lines << QStringLiteral("%1  (%2)").arg(file.path, bytesText(file.sizeBytes));
    return lines.join(QLatin1Char('\n'));
}

void CrashUploadPreviewDialog::showResult()
{
    m_preparing = false;
    // If the job object is already gone, a default result stands in, with an empty preview, and
    // that is shown as an error.
    const PreviewJobResult result =
        m_job ? m_job->result<PreviewJobResult>() : PreviewJobResult{};
    // The result can arrive after the user closed the dialog. A hidden dialog marked for deletion
    // is not updated, only deleted.
    if (m_deleteWhenDone && isHidden()) {
        deleteLater();
        return;
    }
    m_preview = result.preview;
    m_progressBar->setRange(0, 100);
    // Preparation is over, whatever came of it: a full bar would say nothing.
    m_progressBar->hide();

    // An empty preview is treated as failure. The error detail is appended only when `errorText`
    // has something beyond whitespace.
    if (m_preview.isEmpty()) {
        m_progressBar->setValue(0);
        setLabelText(m_badgeLabel, QStringLiteral("ERREUR"));
        setLabelText(m_infoLabel,
                     QStringLiteral("Impossible de preparer l'apercu de l'envoi.")
                         + (result.errorText.trimmed().isEmpty()
                                ? QString()
                                : QStringLiteral("\nDetail: ") + result.errorText));
        return;
    }

    m_progressBar->setValue(100);
    setLabelText(m_badgeLabel, m_preview.fitsServiceLimit() ? QStringLiteral("APERCU")
                                                            : QStringLiteral("TROP VOLUMINEUX"));
    setLabelText(m_infoLabel, QStringLiteral("Rien n'a ete envoye. Voici ce qu'Envoyer transmettrait."));
    m_payloadView->setPlainText(payloadText(m_preview));
    m_filesView->setPlainText(filesText(m_preview));
}

void CrashUploadPreviewDialog::showEvent(QShowEvent *event)
{
    // Fitting happens on the first show only, so a later show keeps any size the user chose.
    if (!m_fittedToScreen) {
        m_fittedToScreen = true;
        fitWindowToScreen(this, kPreferredSize);
    }
    QDialog::showEvent(event);
}

void CrashUploadPreviewDialog::cancelAndMaybeGo()
{
    // Nothing to keep: a preparation still running is told to stop, and the
    // dialog goes at once or when the job has ended.
    if (m_preparing && m_job)
        m_job->cancel();
    // While preparing, deletion waits: the cancelled job still emits `finished`, and `showResult`
    // then finds the dialog hidden and deletes it.
    if (m_deleteWhenDone && !m_preparing)
        deleteLater();
}

void CrashUploadPreviewDialog::reject()
{
    // The base `reject` hides the dialog first, which lets a later `showResult` see it as hidden.
    QDialog::reject();
    cancelAndMaybeGo();
}

void CrashUploadPreviewDialog::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
    // A close that was ignored leaves both the dialog and its preparation running.
    if (event->isAccepted())
        cancelAndMaybeGo();
}

} // namespace ql
