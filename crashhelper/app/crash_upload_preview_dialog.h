#pragma once

#include "crashhelper/upload/upload_preparation.h"

#include <QDialog>
#include <QPointer>

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace ql {

class ReportJob;
struct PendingCrashReport;

// Read-only view of what "Envoyer" would upload for one report: the payload
// fields as JSON and the files of the archive with their sizes, prepared by
// the send's own code on a worker thread of the global thread pool, in a
// temporary folder removed afterwards. Nothing is sent. Closing while it is
// prepared (Fermer, Escape, the title bar) cancels the preparation and never
// waits for it: the job ends on its own.
class CrashUploadPreviewDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashUploadPreviewDialog)

public:
    // Builds the view and starts the preparation before returning.
    explicit CrashUploadPreviewDialog(const PendingCrashReport &report, QWidget *parent = nullptr);
    // Shows `job`, a preview started by the report's session, which owns it.
    CrashUploadPreviewDialog(ReportJob *job, const PendingCrashReport &report,
                             QWidget *parent = nullptr);
    ~CrashUploadPreviewDialog() override;

    // For a dialog made with new: once hidden and its job ended, it deletes
    // itself.
    void deleteWhenDone();

    bool isPreparing() const { return m_preparing; }
    // The last preparation's result; empty until it has ended, or when it failed.
    const UploadPreview &preview() const { return m_preview; }

    // The two texts shown for a preview.
    static QString payloadText(const UploadPreview &preview);
    static QString filesText(const UploadPreview &preview);

    // Closes the view; a preparation still running is told to stop.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildWidgets();
    void watch(ReportJob *job);
    void showResult();
    void cancelAndMaybeGo();

    QPointer<ReportJob> m_job;
    UploadPreview m_preview;
    bool m_preparing = false;
    bool m_deleteWhenDone = false;
    bool m_fittedToScreen = false;
    QLabel *m_badgeLabel = nullptr;
    QLabel *m_infoLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPlainTextEdit *m_payloadView = nullptr;
    QPlainTextEdit *m_filesView = nullptr;
    QPushButton *m_closeButton = nullptr;
};

} // namespace ql
