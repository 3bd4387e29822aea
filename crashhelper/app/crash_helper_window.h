#pragma once

#include "crashhelper/app/report_session.h"

#include <QPointer>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace ql {

class CrashServiceStatusLine;

// The helper's only window, a view of the session that owns the crash
// folder: shows the report, has the session start its full decode once, and
// offers send, export, delete, restart (normal or safe mode) and close. For a
// found report every way of leaving records one action in the state file;
// failures are shown in warning boxes and keep the window open. A send can
// be cancelled, and the window can always be left.
class CrashHelperWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashHelperWindow)

public:
    explicit CrashHelperWindow(const QString &crashId, QWidget *parent = nullptr);
    ~CrashHelperWindow() override;

    // Brings every widget in line with the session's report.
    void refresh();

    // Records `action` in the state file. A write failure is shown only
    // while visible and while the folder exists.
    void recordAction(const QString &action);

    const QString &requestedCrashId() const { return m_session->crashId(); }
    const PendingCrashReport &report() const { return m_session->report(); }
    // The owner of the crash folder, whose view this window is.
    ReportSession &session() { return *m_session; }

    bool isFullDecodeRunning() const { return m_session->isFullDecodeRunning(); }
    bool isSendRunning() const { return !m_sendJob.isNull(); }

    // Sized to the screen before the first show too: it is then laid out at that size
    // only, instead of at the preferred size and again once fitted.
    void setVisible(bool visible) override;

protected:
    // During a send, a close request cancels it and closes once it has ended.
    void closeEvent(QCloseEvent *event) override;
    // The first show fits the window into the work area of its screen.
    void showEvent(QShowEvent *event) override;

private:
    void buildWidgets();
    // The preferred size, grown for what the content needs.
    QSize firstShowSize() const;
    void refreshContent();
    void setButtonsEnabled(bool enabled);
    void sendReport();
    void cancelSend();
    void onSendFinished();
    void showSendProgress(const QString &stageText, int percent);
    void exportReport();
    void deleteReport();
    void onDeleteFinished(ReportJob *job);
    void restart(bool safeMode);
    void showUploadPreview();

    ReportSession *m_session = nullptr;
    bool m_closingActionRecorded = false;
    // A close asked during a send: done once the send has ended.
    bool m_closeWhenSendEnds = false;
    bool m_fittedToScreen = false;
    QPointer<ReportJob> m_sendJob;
    QPointer<ReportJob> m_deleteJob;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_subtitleLabel = nullptr;
    QPlainTextEdit *m_reportView = nullptr;
    QPlainTextEdit *m_fullDecodeView = nullptr;
    QWidget *m_sendProgressPanel = nullptr;
    QLabel *m_sendStageLabel = nullptr;
    QProgressBar *m_sendProgressBar = nullptr;
    QPushButton *m_cancelSendButton = nullptr;
    QPushButton *m_sendButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_restartButton = nullptr;
    QPushButton *m_safeModeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_previewLink = nullptr;
    CrashServiceStatusLine *m_serviceStatus = nullptr;
};

} // namespace ql
