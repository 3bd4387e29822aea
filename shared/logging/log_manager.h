#pragma once

#include "shared/logging/log_entry.h"

#include <QObject>
#include <QString>

namespace ql {

// The process's log manager: publishes log entries and knows the current log
// file. The first manager constructed while none is alive registers itself;
// the registration is weak and ends with the object. The crash helper never
// creates one, so instance() is none there.
class LogManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogManager)

public:
    explicit LogManager(const QString &logFilePath, QObject *parent = nullptr);
    ~LogManager() override;

    // The registered manager, or none when no manager is alive.
    static LogManager *instance();

    QString logFilePath() const { return m_logFilePath; }

Q_SIGNALS:
    void entryAdded(const ql::LogEntry &entry);
    void topicRegistered(const QString &topic);
    void rulesChanged();

private:
    const QString m_logFilePath;
};

} // namespace ql
