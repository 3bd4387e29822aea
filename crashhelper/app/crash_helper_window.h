#pragma once

#include "crashhelper/store/crash_report_store.h"

#include <QProcess>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ql {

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
    void recordAction(const QString &action);

    const QString &requestedCrashId() const { return m_requestedCrashId; }
    const PendingCrashReport &report() const { return m_report; }
    void reloadReport();

    bool isFullDecodeRunning() const { return m_fullDecodeProcess != nullptr; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWidgets();
    void refreshContent();
    void setButtonsEnabled(bool enabled);
    void sendReport();
    void exportReport();
    void deleteReport();
    void restart(bool safeMode);

    // The decode driver owns the process reference.
    friend void startFullDecode(CrashHelperWindow &window);
    friend void stopFullDecode(CrashHelperWindow &window);
    friend void onFullDecodeFinished(CrashHelperWindow &window, const QString &cdbPath,
                                     const QString &symbolPath, int exitCode,
                                     QProcess::ExitStatus exitStatus);

    const QString m_requestedCrashId;
    PendingCrashReport m_report;
    bool m_closingActionRecorded = false;
    // The send runs nested event loops; while set, no second send, no close.
    bool m_sendRunning = false;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_subtitleLabel = nullptr;
    QPlainTextEdit *m_reportView = nullptr;
    QPlainTextEdit *m_fullDecodeView = nullptr;
    QPushButton *m_sendButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_restartButton = nullptr;
    QPushButton *m_safeModeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QProcess *m_fullDecodeProcess = nullptr;
};

} // namespace ql
