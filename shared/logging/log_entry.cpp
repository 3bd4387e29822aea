#include "shared/logging/log_entry.h"

namespace ql {

namespace {

// ISO 8601 with milliseconds and always a zone designator: local times get
// their offset written out, UTC keeps its Z.
QString timestampText(const QDateTime &timestamp)
{
    if (timestamp.timeSpec() == Qt::LocalTime)
        return timestamp.toOffsetFromUtc(timestamp.offsetFromUtc()).toString(Qt::ISODateWithMs);
    return timestamp.toString(Qt::ISODateWithMs);
}

} // namespace

QString levelName(int level)
{
    switch (level) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtWarningMsg:
        return QStringLiteral("WARNING");
    case QtCriticalMsg:
        return QStringLiteral("CRITICAL");
    case QtFatalMsg:
        return QStringLiteral("FATAL");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    default:
        return QStringLiteral("LOG");
    }
}

QString formatLogLine(const LogEntry &entry)
{
    QString line = QStringLiteral("timestamp=%1 level=%2 topic=%3 tid=0x%4")
                       .arg(timestampText(entry.timestamp), levelName(entry.level), entry.topic,
                            QString::number(entry.threadId, 16));
    if (!entry.file.isEmpty())
        line += QStringLiteral(" file=") + entry.file + QStringLiteral(" line=")
                + QString::number(entry.line);
    // One entry per line; a lone carriage return is left as it is.
    QString message = entry.message;
    message.replace(QLatin1StringView("\r\n"), QLatin1StringView("\\n"));
    message.replace(QLatin1Char('\n'), QLatin1StringView("\\n"));
    line += QStringLiteral(" message=") + message + QLatin1Char('\n');
    return line;
}

void registerLogEntryMetaType()
{
    qRegisterMetaType<ql::LogEntry>("LogEntry");
}

} // namespace ql
