#pragma once

#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/send_flow.h"

#include <QFutureWatcher>
#include <QList>
#include <QProcess>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace ql {

class CrashServiceStatusLine;

// The helper's only window: shows one crash report, starts its full decode
// once, and offers send, export, delete, restart (normal or safe mode) and
// close. For a found report every way of leaving records one action in the
// state file; failures are shown in warning boxes and keep the window open.
class CrashHelperWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashHelperWindow)

public:
    explicit CrashHelperWindow(const QString &crashId, QWidget *parent = nullptr);
    ~CrashHelperWindow() override;

    // Brings every widget in line with the current report.
    void refresh();

    // Records `action` in the state file and reloads the report (no refresh).
    // A write failure is shown only while visible and while the folder exists.
    // `parts` as for loadReport: the construction reads the analysis later.
    void recordAction(const QString &action, ReportParts parts = kAllReportParts);

    const QString &requestedCrashId() const { return m_requestedCrashId; }
    const PendingCrashReport &report() const { return m_report; }
    void reloadReport(ReportParts parts = kAllReportParts);
    // Reloads everything but analysis.json, whose content the caller has just
    // written (or just loaded) in the same operation: a 64 MiB crash log makes
    // each parse of it cost seconds.
    void reloadReport(QJsonObject analysis);

    bool isFullDecodeRunning() const { return m_fullDecodeProcess != nullptr; }

    // A send works on the crash folder from its worker thread meanwhile.
    bool isSendRunning() const { return m_sendRunning; }
    // Runs `work` once the running send has ended and its result is handled;
    // at once when no send runs.
    void runAfterSend(const std::function<void()> &work);

protected:
    void closeEvent(QCloseEvent *event) override;
    // The first show fits the window into the work area of its screen.
    void showEvent(QShowEvent *event) override;

private:
    void buildWidgets();
    void refreshContent();
    void setButtonsEnabled(bool enabled);
    void sendReport();
    void onSendFinished();
    void showSendProgress(const UploadProgress &progress);
    void runDeferredWork();
    void exportReport();
    void deleteReport();
    void restart(bool safeMode);
    void showUploadPreview();

    // The decode driver owns the process reference.
    friend void startFullDecode(CrashHelperWindow &window);
    friend void stopFullDecode(CrashHelperWindow &window);
    friend void onFullDecodeFinished(CrashHelperWindow &window, const QString &cdbPath,
                                     const QString &symbolPath, int exitCode,
                                     QProcess::ExitStatus exitStatus);

    const QString m_requestedCrashId;
    PendingCrashReport m_report;
    bool m_closingActionRecorded = false;
    // The send runs on a worker; while set, no second send, no close.
    bool m_sendRunning = false;
    bool m_fittedToScreen = false;
    QFutureWatcher<SendResult> m_sendWatcher;
    QList<std::function<void()>> m_afterSend;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_subtitleLabel = nullptr;
    QPlainTextEdit *m_reportView = nullptr;
    QPlainTextEdit *m_fullDecodeView = nullptr;
    QWidget *m_sendProgressPanel = nullptr;
    QLabel *m_sendStageLabel = nullptr;
    QProgressBar *m_sendProgressBar = nullptr;
    QPushButton *m_sendButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_restartButton = nullptr;
    QPushButton *m_safeModeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_previewLink = nullptr;
    CrashServiceStatusLine *m_serviceStatus = nullptr;
    QProcess *m_fullDecodeProcess = nullptr;
};

} // namespace ql
