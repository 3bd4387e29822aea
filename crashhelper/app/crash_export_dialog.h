#pragma once

#include "crashhelper/app/report_session.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QCloseEvent;
class QKeyEvent;
class QShowEvent;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ql {

class ReportJob;

// Modal dialog that exports one crash report on a worker thread of the
// global thread pool, shows a busy bar, lets the user cancel, and ends on the
// outcome with the path produced. It never reports failure to its caller
// other than through `hasArchive()`: what went wrong is shown in the dialog.
// While the export runs, a close request or Escape cancels instead of
// closing. The job is a ReportJob: the dialog never waits for its worker.
class CrashExportDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashExportDialog)

public:
    using ExportJobResult = ql::ExportJobResult;

    // Builds the interface and starts the export before returning.
    CrashExportDialog(const PendingCrashReport &report, const QString &destinationFolder,
                      QWidget *parent = nullptr);
    // Shows `job`, an export of `report` started by the report's session,
    // which owns it.
    CrashExportDialog(ReportJob *job, const PendingCrashReport &report,
                      const QString &destinationFolder, QWidget *parent = nullptr);
    ~CrashExportDialog() override;

    // True when the last delivered result named an archive or folder.
    bool hasArchive() const { return !m_archivePath.isEmpty(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildWidgets(const PendingCrashReport &report, const QString &destinationFolder);
    void watch(ReportJob *job);
    void requestCancellation();
    void showOutcome();
    void openDestinationFolder();
    void focusTheEnd();
    void fitHeightToContent();

    QPointer<ReportJob> m_job;
    QString m_archivePath;
    QString m_errorMessage;
    QString m_crashDir;
    bool m_cancelRequested = false;
    bool m_running = false;
    QLabel *m_badgeLabel = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLabel *m_pathLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_openFolderButton = nullptr;
    QPushButton *m_closeButton = nullptr;
};

} // namespace ql
