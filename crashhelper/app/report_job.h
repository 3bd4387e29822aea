#pragma once

#include "crashhelper/store/job_control.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <any>
#include <functional>
#include <memory>

namespace ql {

namespace detail {
struct JobShared;
}

// The one shape of every long operation on a crash folder (send, export,
// preview, delete): started on the global thread pool with a JobControl,
// reporting stage and percent, cancellable, delivering one result. The worker
// holds nothing of this object: its progress, its result and its requests
// travel through shared state and queued signals, so the job object may go at
// any time (it then cancels the work and no longer hears from it) and its
// owner never waits for the worker.
class ReportJob final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportJob)

public:
    explicit ReportJob(QObject *parent = nullptr);
    ~ReportJob() override;

    // Runs `work` on the global thread pool; its value becomes the result.
    // `tail`, when given, runs on the worker after the result was handed
    // over (clean-up the user need not wait for); finished() comes after it.
    template <typename Result>
    void start(std::function<Result(const JobControl &)> work,
               std::function<void()> tail = {})
    {
        run([work = std::move(work)](const JobControl &control) -> std::any {
            return std::any(work(control));
        }, std::move(tail));
    }

    // Called on this object's thread when the worker asks before removing
    // the crash folder; the worker goes on once it has returned.
    void setBeforeRemoval(std::function<void()> beforeRemoval);

    // Sets the shared cancel flag; the work notices it at its next check.
    void cancel();

    // Blocks until the worker has ended, for an owner that must not go
    // before its job's clean-up (a dialog opened on its own). A removal the
    // worker asks for meanwhile is allowed here, after the removal hook.
    void waitForFinished();

    bool isRunning() const { return m_running; }
    bool hasResult() const { return m_result.has_value(); }
    bool isCancelRequested() const { return m_cancelledEarly; }
    const QString &stageText() const { return m_stageText; }
    int percent() const { return m_percent; }

    // The delivered result; a default value before it came, or of another type.
    template <typename Result>
    Result result() const
    {
        const Result *value = std::any_cast<Result>(&m_result);
        return value ? *value : Result{};
    }

Q_SIGNALS:
    void progressed(const QString &stageText, int percent);
    // The result is there; the worker may still be cleaning up.
    void resultReady();
    // The worker has ended.
    void finished();

private:
    void run(std::function<std::any(const JobControl &)> work, std::function<void()> tail);
    void takeResult();
    void onFinished();

    CancelFlag m_cancelFlag;
    std::shared_ptr<detail::JobShared> m_shared;
    std::function<void()> m_beforeRemoval;
    QFutureWatcher<void> m_watcher;
    std::any m_result;
    QString m_stageText;
    int m_percent = 0;
    bool m_running = false;
    bool m_cancelledEarly = false;
};

} // namespace ql
