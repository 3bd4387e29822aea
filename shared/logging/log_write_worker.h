#pragma once

#include "shared/logging/log_entry.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class QTimer;

namespace ql {

// Appends queued log entries to a rotating log file, in batches every 250 ms
// once started. Entries may be queued from any thread; all file work runs on
// the worker's thread, and the queue lock is never held during it. Nothing
// is reported: entries that cannot be written are lost, but never half of one
// (a cut line is taken back), and a rotation that fails half-way keeps every
// backup it has not moved yet.
class LogWriteWorker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogWriteWorker)

public:
    // The current file may reach `sizeLimit` bytes; `backupCount` rotated
    // files "<path>.1" (newest) ... "<path>.<n>" are kept beside it.
    LogWriteWorker(const QString &filePath, qint64 sizeLimit, int backupCount,
                   QObject *parent = nullptr);
    ~LogWriteWorker() override;

    QString filePath() const { return m_filePath; }

    // Thread-safe; the entry is written by the next drain.
    void enqueue(const LogEntry &entry);

public Q_SLOTS:
    // Creates and starts the repeating drain timer.
    void start();

public:
    // Writes what is still queued, then flushes and closes the file; a later
    // drain with entries opens it again.
    Q_INVOKABLE void flushAndClose();

private Q_SLOTS:
    void drainQueue();

private:
    void openLogFile();
    void writeLine(const QByteArray &line);
    // "<path>.<number>"; 1 is the newest backup.
    QString rotatedPath(int number) const;
    // Closes the file and moves every backup up by one, dropping the oldest;
    // stops at the first removal or rename that fails.
    void rotate();

    const QString m_filePath;
    const qint64 m_sizeLimit;
    const int m_backupCount;
    QFile m_file;
    QTimer *m_drainTimer = nullptr;
    QMutex m_queueMutex;
    QList<LogEntry> m_queue;
    bool m_pending = false;
};

} // namespace ql
