#include "crashhelper/app/report_job.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ql {

namespace detail {

// Lives on the job's thread and is owned jointly by the job and the worker;
// the worker only emits its signals, which reach the job queued and in order.
class JobChannel final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void progressed(const QString &stageText, int percent);
    void resultReady();
    void removalRequested();
};

// What the worker and the job share.
struct JobShared {
    std::unique_ptr<JobChannel, void (*)(JobChannel *)> channel{
        new JobChannel, [](JobChannel *channel) { channel->deleteLater(); }};
    std::mutex mutex;
    std::condition_variable removalAllowed;
    bool removalOpen = false;
    std::any result;
    bool hasResult = false;

    void allowRemoval()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            removalOpen = true;
        }
        removalAllowed.notify_all();
    }
};

} // namespace detail

namespace {

// A job whose owner does not answer (gone, or its thread stuck) does not
// hold the worker for ever: the removal is then attempted anyway and fails
// cleanly when a file is still held.
constexpr auto kRemovalWait = std::chrono::seconds(10);

} // namespace

ReportJob::ReportJob(QObject *parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &ReportJob::onFinished);
}

ReportJob::~ReportJob()
{
    cancel();
    // The worker must not wait for a removal nobody will allow any more.
    if (m_shared)
        m_shared->allowRemoval();
    m_watcher.disconnect(this);
}

void ReportJob::setBeforeRemoval(std::function<void()> beforeRemoval)
{
    m_beforeRemoval = std::move(beforeRemoval);
}

void ReportJob::cancel()
{
    // A job not started yet starts cancelled.
    m_cancelledEarly = true;
    if (m_cancelFlag)
        m_cancelFlag->store(true);
}

void ReportJob::waitForFinished()
{
    if (!m_running || !m_shared)
        return;
    if (m_beforeRemoval)
        m_beforeRemoval();
    m_shared->allowRemoval();
    m_watcher.waitForFinished();
}

void ReportJob::run(std::function<std::any(const JobControl &)> work, std::function<void()> tail)
{
    Q_ASSERT(!m_running);
    m_cancelFlag = makeCancelFlag();
    m_cancelFlag->store(m_cancelledEarly);
    m_shared = std::make_shared<detail::JobShared>();
    m_result.reset();
    m_running = true;
    detail::JobChannel *channel = m_shared->channel.get();
    connect(channel, &detail::JobChannel::progressed, this,
            [this](const QString &stageText, int percent) {
                m_stageText = stageText;
                m_percent = percent;
                Q_EMIT progressed(stageText, percent);
            });
    connect(channel, &detail::JobChannel::resultReady, this, &ReportJob::takeResult);
    connect(channel, &detail::JobChannel::removalRequested, this, [this] {
        if (m_beforeRemoval)
            m_beforeRemoval();
        if (m_shared)
            m_shared->allowRemoval();
    });

    JobControl control;
    control.cancelFlag = m_cancelFlag;
    const std::shared_ptr<detail::JobShared> shared = m_shared;
    control.progress = [shared](const QString &stageText, int percent) {
        Q_EMIT shared->channel->progressed(stageText, percent);
    };
    // Nobody to ask: the worker removes at once.
    if (m_beforeRemoval) {
        control.beforeRemoval = [shared] {
            Q_EMIT shared->channel->removalRequested();
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->removalAllowed.wait_for(lock, kRemovalWait,
                                            [&] { return shared->removalOpen; });
        };
    }
    m_watcher.setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(),
        [shared, control, work = std::move(work), tail = std::move(tail)] {
            std::any result = work(control);
            {
                const std::lock_guard<std::mutex> lock(shared->mutex);
                shared->result = std::move(result);
                shared->hasResult = true;
            }
            Q_EMIT shared->channel->resultReady();
            if (tail)
                tail();
        }));
}

void ReportJob::takeResult()
{
    if (!m_shared || m_result.has_value())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (!m_shared->hasResult)
            return;
        m_result = std::move(m_shared->result);
    }
    Q_EMIT resultReady();
}

void ReportJob::onFinished()
{
    // The result's own signal is queued before this one; taken here too in
    // case it was not delivered.
    takeResult();
    m_running = false;
    if (m_shared)
        m_shared->channel->disconnect(this);
    Q_EMIT finished();
}

} // namespace ql

#include "report_job.moc"
