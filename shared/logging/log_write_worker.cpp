#include "shared/logging/log_write_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTimer>

namespace ql {

LogWriteWorker::LogWriteWorker(const QString &filePath, qint64 sizeLimit, int backupCount,
                               QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_sizeLimit(sizeLimit)
    , m_backupCount(backupCount)
    , m_file(filePath)
{
    registerLogEntryMetaType();
}

LogWriteWorker::~LogWriteWorker() = default;

void LogWriteWorker::enqueue(const LogEntry &entry)
{
    const QMutexLocker locker(&m_queueMutex);
    m_queue.append(entry);
    m_pending = true;
}

void LogWriteWorker::start()
{
    if (m_drainTimer)
        return;
    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(250);
    connect(m_drainTimer, &QTimer::timeout, this, &LogWriteWorker::drainQueue);
    m_drainTimer->start();
}

void LogWriteWorker::flushAndClose()
{
    drainQueue();
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

void LogWriteWorker::drainQueue()
{
    QList<LogEntry> entries;
    {
        const QMutexLocker locker(&m_queueMutex);
        if (m_queue.isEmpty())
            return;
        entries.swap(m_queue);
        m_pending = false;
    }

    openLogFile();
    if (!m_file.isOpen())
        return;
    for (const LogEntry &entry : std::as_const(entries))
        writeLine(formatLogLine(entry).toUtf8());
    // Unbuffered: each line has reached the file or been taken back already.
    if (m_file.isOpen())
        m_file.flush();
}

void LogWriteWorker::openLogFile()
{
    if (m_file.isOpen())
        return;
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const QFileInfo current(m_filePath);
    // An empty file is never rotated: that would only push out a real backup.
    if (current.exists() && current.size() > 0 && current.size() >= m_sizeLimit)
        rotate();
    // Unbuffered, so a failed write shows at once and what reached the file is known.
    m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text
                | QIODevice::Unbuffered);
}

void LogWriteWorker::writeLine(const QByteArray &line)
{
    // A failed write closed the file; the next line tries again.
    openLogFile();
    if (!m_file.isOpen())
        return;
    qint64 currentSize = m_file.size();
    if (currentSize > 0 && currentSize + line.size() > m_sizeLimit) {
        rotate();
        openLogFile();
        if (!m_file.isOpen())
            return;
        currentSize = m_file.size();
    }
    if (m_file.write(line) == line.size())
        return;
    // A full disk or a size limit cut the line: take the piece back so the
    // file holds whole lines only, and drop the entry.
    m_file.resize(currentSize);
    m_file.close();
}

QString LogWriteWorker::rotatedPath(int number) const
{
    return m_filePath + QLatin1Char('.') + QString::number(number);
}

void LogWriteWorker::rotate()
{
    if (m_file.isOpen())
        m_file.close();
    // Stops at the first step that fails: going on would delete the backup
    // that could not be moved. The current file then keeps growing instead.
    for (int k = m_backupCount; k >= 1; --k) {
        const QString target = rotatedPath(k);
        const QString source = k == 1 ? m_filePath : rotatedPath(k - 1);
        if (QFile::exists(target) && !QFile::remove(target))
            return;
        if (QFile::exists(source) && !QFile::rename(source, target))
            return;
    }
}

} // namespace ql
