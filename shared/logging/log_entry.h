#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace ql {

// One log message as it travels from the producer to the log file writer,
// also through queued signals (registered under the name "LogEntry").
struct LogEntry {
    QDateTime timestamp;
    QtMsgType level = QtDebugMsg;
    QString topic;
    QString message;
    QString file; // empty when the producer has none
    int line = 0;
    quint64 threadId = 0;
};

// "DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"; "LOG" for any other value.
QString levelName(int level);

// The entry's line in the log file, closing line feed included; line breaks
// inside the message become the two characters \n.
QString formatLogLine(const LogEntry &entry);

// Makes "LogEntry" known to the meta-type system; safe to call repeatedly.
void registerLogEntryMetaType();

} // namespace ql

Q_DECLARE_METATYPE(ql::LogEntry)
