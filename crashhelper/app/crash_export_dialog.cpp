/*
 * Runs one crash report export and reports its result in a themed modal dialog. Both constructors
 * build the same widgets and hand a ReportJob to watch(), which sends the job's resultReady and
 * finished signals to showOutcome(). m_running limits showOutcome() to its first call, and it also
 * decides whether the Annuler button, a close request or Escape cancels the job or passes on to
 * the normal QDialog handling. The outcome is drawn only from the job's ExportJobResult and from
 * whether the archive path on disk is a folder. fitHeightToContent() runs on show and on every
 * later layout request, so labels whose text wraps never squeeze the title.
 */
#include "crashhelper/app/crash_export_dialog.h"

#include "crashhelper/app/accessibility.h"
#include "crashhelper/app/crash_cards.h"
#include "crashhelper/app/crash_theme.h"
#include "crashhelper/app/desktop_folders.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/app/report_job.h"
#include "crashhelper/bundle/crash_export.h"
#include "crashhelper/store/crash_report_store.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ql {
namespace {

// A valid capture time is shown in local time in the locale's short format; otherwise the crash id
// is shown, or "inconnue" when that id is empty.
QString subtitleText(const PendingCrashReport &report)
{
    if (report.capturedAtUtc.isValid())
        return QStringLiteral("Incident du %1")
            .arg(QLocale().toString(report.capturedAtUtc.toLocalTime(), QLocale::ShortFormat));
    return QStringLiteral("Reference locale: %1")
        .arg(report.crashId.isEmpty() ? QStringLiteral("inconnue") : report.crashId);
}

} // namespace

CrashExportDialog::CrashExportDialog(const PendingCrashReport &report,
                                     const QString &destinationFolder, QWidget *parent)
    : QDialog(parent), m_crashDir(report.crashDir)
{
    buildWidgets(report, destinationFolder);
    // The job's parent is this dialog, and that parentage is what makes the destructor wait for
    // it.
    auto *job = new ReportJob(this);
    watch(job);
    startExportJob(*job, report, destinationFolder);
}

// The session owns this job, so the destructor only disconnects from it and never waits.
CrashExportDialog::CrashExportDialog(ReportJob *job, const PendingCrashReport &report,
                                     const QString &destinationFolder, QWidget *parent)
    : QDialog(parent), m_crashDir(report.crashDir)
{
    buildWidgets(report, destinationFolder);
    watch(job);
}

CrashExportDialog::~CrashExportDialog()
{
    // m_job is a QPointer, so it is null here once the job has been deleted, and there is nothing
    // to detach.
    if (!m_job)
        return;
    // Disconnecting first means that any signal the job still sends, even during the wait below,
    // cannot reach showOutcome() on a dialog being destroyed.
    m_job->disconnect(this);
    // A job of its own removes the crash folder or what a stopped export
    // left: the dialog does not go before it. A session's job is the
    // session's to follow.
    if (m_job->parent() == this)
        m_job->waitForFinished();
}

void CrashExportDialog::buildWidgets(const PendingCrashReport &report,
                                     const QString &destinationFolder)
{
    QVBoxLayout *rootLayout =
        setUpCrashDialog(this, QStringLiteral("Export du rapport de crash"), QSize(620, 250));
    QWidget *rootCard = rootLayout->parentWidget();
    QVBoxLayout *heroLayout = addCrashDialogHero(rootLayout, QStringLiteral("Avancement de l'export"));
    QWidget *heroCard = heroLayout->parentWidget();

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *headerText = new QVBoxLayout;
    headerText->setSpacing(3);
    QLabel *eyebrow = makeCrashLabel("crashEyebrow", QStringLiteral("EXPORT DU RAPPORT"), heroCard);
    describeWidget(eyebrow, QStringLiteral("Export du rapport"));
    headerText->addWidget(eyebrow);
    QLabel *title = makeCrashLabel("crashTitle", QStringLiteral("Creation de l'archive"), heroCard);
    title->setWordWrap(true);
    describeLabel(title, QString(), QStringLiteral("Titre de la fenêtre d'export"));
    headerText->addWidget(title);
    QLabel *subtitle = makeCrashLabel("crashSubtitle", subtitleText(report), heroCard);
    subtitle->setWordWrap(true);
    describeLabel(subtitle, QString(), QStringLiteral("Date de l'incident exporté"));
    headerText->addWidget(subtitle);
    header->addLayout(headerText, 1);
    m_badgeLabel = makeCrashLabel("crashBadge", QStringLiteral("EXPORT"), heroCard);
    describeLabel(m_badgeLabel, QStringLiteral("État de l'export : "));
    header->addWidget(m_badgeLabel, 0, Qt::AlignTop);
    heroLayout->addLayout(header);

    m_infoLabel = makeCrashLabel("crashInfo", QStringLiteral("Creation d'une archive locale..."), heroCard);
    m_infoLabel->setWordWrap(true);
    describeLabel(m_infoLabel, QString(), QStringLiteral("Étape de l'export"));
    heroLayout->addWidget(m_infoLabel);
    m_progressBar = new QProgressBar(heroCard);
    // A range of 0 to 0 makes Qt draw an indefinite busy bar until showOutcome() sets a real
    // range.
    m_progressBar->setRange(0, 0);
    m_progressBar->setTextVisible(false);
    describeWidget(m_progressBar, QStringLiteral("Progression de l'export"),
                   QStringLiteral("Barre d'activité tant que l'archive est en cours de création."));
    heroLayout->addWidget(m_progressBar);

    // This label starts with the destination folder, and showOutcome() later replaces its text
    // with the archive path or the error detail.
    m_pathLabel = makeCrashLabel("crashMuted",
                            QStringLiteral("Dossier de destination: %1")
                                .arg(QDir::toNativeSeparators(destinationFolder)),
                            rootCard);
    m_pathLabel->setWordWrap(true);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    describeLabel(m_pathLabel, QString(),
                  QStringLiteral("Dossier de destination, puis chemin de l'archive créée."));
    rootLayout->addWidget(m_pathLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    m_cancelButton = new QPushButton(QStringLiteral("Annuler"), rootCard);
    m_openFolderButton = new QPushButton(QStringLiteral("Ouvrir le dossier"), rootCard);
    m_closeButton = new QPushButton(QStringLiteral("Fermer"), rootCard);
    for (QPushButton *button : {m_cancelButton, m_openFolderButton, m_closeButton})
        buttons->addWidget(button);
    rootLayout->addLayout(buttons);
    // While the job runs, Annuler is the only enabled button; showOutcome() is what enables the
    // other two.
    m_openFolderButton->setEnabled(false);
    m_closeButton->setEnabled(false);

    describeWidget(m_cancelButton, m_cancelButton->text(),
                   QStringLiteral("Annule l'export en cours."));
    describeWidget(m_openFolderButton, m_openFolderButton->text(),
                   QStringLiteral("Ouvre le dossier de l'archive dans le gestionnaire de fichiers."));
    describeWidget(m_closeButton, m_closeButton->text(), QStringLiteral("Ferme cette fenêtre."));

    applyCrashSurface(this);
    setCrashRole(m_cancelButton, CrashButtonRole::Secondary);
    setCrashRole(m_openFolderButton, CrashButtonRole::Secondary);
    setCrashRole(m_closeButton, CrashButtonRole::Primary);

    // The lambdas use this as their context object, so the connections end when the dialog is
    // destroyed.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { requestCancellation(); });
    connect(m_openFolderButton, &QPushButton::clicked, this, [this] { openDestinationFolder(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { accept(); });
}

void CrashExportDialog::watch(ReportJob *job)
{
    m_job = job;
    // If no job is given, m_running stays false, so showOutcome() and requestCancellation() both
    // return at once.
    m_running = job != nullptr;
    if (!job)
        return;
    // The outcome is shown as soon as the job delivers it; the job then
    // removes what a stopped export left.
    connect(job, &ReportJob::resultReady, this, &CrashExportDialog::showOutcome);
    // Both signals lead to the same slot; the m_running guard makes the second call do nothing.
    connect(job, &ReportJob::finished, this, &CrashExportDialog::showOutcome);
}

void CrashExportDialog::requestCancellation()
{
    // A run can be cancelled only once, and only before its outcome is shown.
    if (!m_running || m_cancelRequested)
        return;
    m_cancelRequested = true;
    // The job may already be gone; the labels still switch to the cancelling state.
    if (m_job)
        m_job->cancel();
    m_cancelButton->setEnabled(false);
    m_cancelButton->setText(QStringLiteral("Annulation..."));
    m_cancelButton->setAccessibleName(spokenFrench(m_cancelButton->text()));
    setLabelText(m_badgeLabel, QStringLiteral("ANNULATION"));
    setLabelText(m_infoLabel, QStringLiteral("Annulation de l'export en cours..."));
}

void CrashExportDialog::showOutcome()
{
    // Called when the result arrives and again when the job ends.
    if (!m_running)
        return;
    m_running = false;
    // With no job left, a default-constructed result has an empty archive path, so the code takes
    // the cancelled or error branch.
    const ExportJobResult result = m_job ? m_job->result<ExportJobResult>() : ExportJobResult{};
    m_archivePath = result.archivePath;
    m_errorMessage = result.errorMessage;

    // A 0 to 100 range replaces the busy animation with a fixed bar: 0 on failure, 100 on success.
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_cancelButton->setEnabled(false);
    // The cancel is over: the button says again what it is.
    m_cancelButton->setText(QStringLiteral("Annuler"));
    m_cancelButton->setAccessibleName(m_cancelButton->text());

    // With no archive, only Fermer is enabled; Ouvrir le dossier stays disabled because there is
    // nothing to open.
    if (m_archivePath.isEmpty()) {
        if (result.canceled) {
            setLabelText(m_badgeLabel, QStringLiteral("ANNULE"));
            setLabelText(m_infoLabel, QStringLiteral("Creation de l'archive annulee."));
        } else {
            setLabelText(m_badgeLabel, QStringLiteral("ERREUR"));
            setLabelText(m_infoLabel, QStringLiteral("Impossible de creer l'archive."));
            if (!m_errorMessage.trimmed().isEmpty())
                setLabelText(m_pathLabel, QStringLiteral("Detail: %1").arg(m_errorMessage));
        }
        m_progressBar->setValue(0);
        m_closeButton->setEnabled(true);
        focusTheEnd();
        return;
    }

    // A non-blank message next to a real archive path is a warning, not a failure.
    const bool warning = !m_errorMessage.trimmed().isEmpty();
    const QString nativePath = QDir::toNativeSeparators(m_archivePath);
    if (QFileInfo(m_archivePath).isDir()) {
        // Zipping failed and the bundle was copied as it is: the warning is
        // the compression failure, or the removal failure that replaced it.
        const bool reportRemoved = m_crashDir.isEmpty() || !QFileInfo::exists(m_crashDir);
        setLabelText(m_badgeLabel, QStringLiteral("ATTENTION"));
        setLabelText(m_infoLabel,
            reportRemoved
                ? QStringLiteral("Le dossier du rapport a ete exporte sans compression. "
                                 "Le rapport local a ete supprime.")
                : QStringLiteral("Le dossier du rapport a ete exporte sans compression, "
                                 "mais le rapport local n'a pas pu etre supprime."));
        setLabelText(m_pathLabel, warning
                                 ? QStringLiteral("Dossier: %1\nDetail: %2").arg(nativePath, m_errorMessage)
                                 : QStringLiteral("Dossier: %1").arg(nativePath));
    } else if (warning) {
        setLabelText(m_badgeLabel, QStringLiteral("ATTENTION"));
        setLabelText(m_infoLabel, QStringLiteral(
            "L'archive a ete creee, mais le rapport local n'a pas pu etre supprime."));
        setLabelText(m_pathLabel,
            QStringLiteral("Archive: %1\nDetail: %2").arg(nativePath, m_errorMessage));
    } else {
        setLabelText(m_badgeLabel, QStringLiteral("TERMINE"));
        setLabelText(m_infoLabel,
            QStringLiteral("L'archive a ete creee. Le rapport local a ete supprime."));
        setLabelText(m_pathLabel, QStringLiteral("Archive: %1").arg(nativePath));
    }
    m_progressBar->setValue(100);
    m_openFolderButton->setEnabled(true);
    m_closeButton->setEnabled(true);
    // Fermer becomes Terminer only when an archive or folder was produced.
    m_closeButton->setText(QStringLiteral("Terminer"));
    m_closeButton->setAccessibleName(m_closeButton->text());
    focusTheEnd();
}

void CrashExportDialog::focusTheEnd()
{
    // The button that ends the dialog takes the focus (the one that had it is
    // now disabled), so that the outcome is read out and Enter closes.
    m_closeButton->setDefault(true);
    m_closeButton->setFocus(Qt::OtherFocusReason);
}

void CrashExportDialog::fitHeightToContent()
{
    // Wrapped labels need height for their width; a top-level dialog is not
    // grown for them by its layout, which squeezes the title instead.
    QLayout *outer = layout();
    // This applies only when something in the layout has height-for-width, such as the wrapped
    // labels.
    if (!outer || !outer->hasHeightForWidth())
        return;
    // Activating the layout first means the height below is computed from current size hints and
    // not stale ones.
    outer->activate();
    // Example: at width 620 the layout needs 290, which is more than the 250 height, so the dialog
    // grows to 620 x 290.
    const int needed = outer->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
    // The minimum height keeps the user from shrinking the dialog below the wrapped text again.
    setMinimumHeight(std::max(minimumSizeHint().height(), needed));
}

void CrashExportDialog::showEvent(QShowEvent *event)
{
    // The fit happens before the base show, so the dialog first appears at its fitted height.
    fitHeightToContent();
    QDialog::showEvent(event);
}

bool CrashExportDialog::event(QEvent *event)
{
    // The base class runs first so that the layout request has been applied before the fit
    // measures it.
    const bool handled = QDialog::event(event);
    // A label's new text asks for a new layout; by now it is laid out.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fitHeightToContent();
    return handled;
}

void CrashExportDialog::openDestinationFolder()
{
    if (m_archivePath.isEmpty())
        return;
    // For a zip file this is the folder that holds it; for a copied report folder it is that
    // folder's parent, for example "D:/exports/crash-1" gives "D:/exports".
    const QString folder = QFileInfo(m_archivePath).absolutePath();
    // The warning appears only when openFolder() reports a failure.
    if (folder.isEmpty() || openFolder(folder))
        return;
    // The user can still go there: say where it is.
    showCrashWarning(this, QStringLiteral("Impossible d'ouvrir le dossier %1 dans le gestionnaire "
                                          "de fichiers. Ouvrez-le depuis cet emplacement.")
                               .arg(QDir::toNativeSeparators(folder)));
}

void CrashExportDialog::closeEvent(QCloseEvent *event)
{
    // Closing would abandon a running export: cancel it and stay until it ends.
    if (m_running) {
        requestCancellation();
        // Ignoring the event keeps the dialog open; showOutcome() runs once the job ends and makes
        // a later close go through.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CrashExportDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is a close request like any other.
    if (m_running && event->matches(QKeySequence::Cancel)) {
        requestCancellation();
        event->accept();
        return;
    }
    // When no export is running, QDialog handles Escape as usual by rejecting the dialog.
    QDialog::keyPressEvent(event);
}

} // namespace ql
