/*
 * Checks how log entries become text lines and how they cross threads. A helper builds one fixed
 * warning entry that each case edits, so every expected line can be written out in full.
 * Data-driven cases cover level names, line formatting, optional file and line fields, and
 * timestamp zones; each formatted timestamp is parsed back to the same instant. The last test
 * registers the entry's meta type, then sends an entry through a queued signal from a second
 * thread.
 */
#include "shared/logging/log_entry.h"
#include "shared/logging/log_manager.h"
#include "tests/support/test_environment.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTimeZone>

#include <memory>

using namespace ql;

namespace {

LogEntry entry(const QString &message, const QString &file = QString(), int line = 0)
{
    LogEntry e;
    e.timestamp = QDateTime(QDate(2025, 3, 4), QTime(10, 11, 12, 345), Qt::UTC);
    e.level = QtWarningMsg;
    e.topic = QStringLiteral("ql.core.user");
    e.message = message;
    e.file = file;
    e.line = line;
    // 7264 is 0x1c60, the tid every expected line in formatLine_data carries.
    e.threadId = 7264;
    return e;
}

} // namespace

class LogEntryTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void levelName_data();
    void levelName();
    void formatLine_data();
    void formatLine();
    void timestampKeepsZone_data();
    void timestampKeepsZone();
    void travelsThroughQueuedSignal();
};

void LogEntryTest::levelName_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    // The numbers follow Qt's QtMsgType order, where info is 4 and not 1.
    QTest::newRow("debug") << 0 << QStringLiteral("DEBUG");
    QTest::newRow("warning") << 1 << QStringLiteral("WARNING");
    QTest::newRow("critical") << 2 << QStringLiteral("CRITICAL");
    QTest::newRow("fatal") << 3 << QStringLiteral("FATAL");
    QTest::newRow("info") << 4 << QStringLiteral("INFO");
    // Any value outside 0 to 4, in either direction, falls back to LOG.
    QTest::newRow("unknown") << 9 << QStringLiteral("LOG");
    QTest::newRow("negative") << -1 << QStringLiteral("LOG");
}

void LogEntryTest::levelName()
{
    QFETCH(int, level);
    QFETCH(QString, name);
    QCOMPARE(ql::levelName(level), name);
}

void LogEntryTest::formatLine_data()
{
    QTest::addColumn<LogEntry>("entry");
    QTest::addColumn<QString>("line");
    const QString head = QStringLiteral("timestamp=2025-03-04T10:11:12.345Z level=WARNING topic=ql.core.user tid=0x1c60");

    QTest::newRow("plain") << entry(QStringLiteral("hello")) << head + QStringLiteral(" message=hello\n");
    // Both CRLF and a bare LF become the two characters backslash and n, so one entry stays on one
    // line.
    QTest::newRow("line breaks") << entry(QStringLiteral("a\r\nb\nc"))
                                 << head + QStringLiteral(" message=a\\nb\\nc\n");
    // A carriage return not followed by LF stays raw; "\n\r" gives "\\n" and then the raw CR.
    QTest::newRow("lone carriage return") << entry(QStringLiteral("a\rb\n\r"))
                                          << head + QStringLiteral(" message=a\rb\\n\r\n");
    QTest::newRow("file and line") << entry(QStringLiteral("x"), QStringLiteral("main.cpp"), 42)
                                   << head + QStringLiteral(" file=main.cpp line=42 message=x\n");
    // Percent placeholders in file and message come out unchanged, so no argument substitution
    // touches them.
    QTest::newRow("placeholders stay literal")
        << entry(QStringLiteral("%1 done"), QStringLiteral("a%2.cpp"), 7)
        << head + QStringLiteral(" file=a%2.cpp line=7 message=%1 done\n");

    LogEntry info = entry(QStringLiteral("\u00e9"));
    info.level = QtInfoMsg;
    info.threadId = 0;
    info.topic = QStringLiteral("ql.core.user_context");
    QTest::newRow("info, thread zero")
        << info
        << QStringLiteral("timestamp=2025-03-04T10:11:12.345Z level=INFO topic=ql.core.user_context tid=0x0 message=\u00e9\n");

    LogEntry big = entry(QString());
    // The largest 64-bit id prints as sixteen lowercase hex digits, and an empty message still
    // writes "message=".
    big.threadId = Q_UINT64_C(0xFFFFFFFFFFFFFFFF);
    QTest::newRow("largest thread id, empty message")
        << big
        << QStringLiteral("timestamp=2025-03-04T10:11:12.345Z level=WARNING topic=ql.core.user tid=0xffffffffffffffff message=\n");
}

void LogEntryTest::formatLine()
{
    QFETCH(LogEntry, entry);
    QFETCH(QString, line);
    QCOMPARE(formatLogLine(entry), line);
}

void LogEntryTest::timestampKeepsZone_data()
{
    QTest::addColumn<QDateTime>("timestamp");
    QTest::addColumn<QString>("pattern");
    const QDate date(2025, 7, 1);
    const QTime time(8, 9, 10, 11);
    QTest::newRow("offset") << QDateTime(date, time, Qt::OffsetFromUTC, 2 * 3600)
                            << QStringLiteral("^2025-07-01T08:09:10\\.011\\+02:00$");
    // Local time may print as Z or as an offset, depending on the machine's zone.
    QTest::newRow("local time") << QDateTime(date, time, Qt::LocalTime)
                                << QStringLiteral("^2025-07-01T08:09:10\\.011(Z|[+-]\\d\\d:\\d\\d)$");
}

void LogEntryTest::timestampKeepsZone()
{
    QFETCH(QDateTime, timestamp);
    QFETCH(QString, pattern);
    LogEntry e = entry(QStringLiteral("m"));
    e.timestamp = timestamp;
    const QString line = formatLogLine(e);
    // The timestamp is the first space-separated field; dropping its 10-character "timestamp="
    // prefix leaves the bare date text.
    const QString text = line.section(QLatin1Char(' '), 0, 0).mid(int(qstrlen("timestamp=")));
    QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    // The written text names the same moment.
    QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), timestamp.toMSecsSinceEpoch());
}

void LogEntryTest::travelsThroughQueuedSignal()
{
    // The queued connection below copies LogEntry through its meta type, so registration comes
    // before connecting.
    registerLogEntryMetaType();
    QCOMPARE(QMetaType::fromName("LogEntry"), QMetaType::fromType<LogEntry>());

    // Emitted on another thread, received on this one.
    LogManager manager(QStringLiteral("log.txt"));
    QObject receiver;
    LogEntry received;
    connect(&manager, &LogManager::entryAdded, &receiver,
            [&received](const LogEntry &e) { received = e; }, Qt::QueuedConnection);
    const LogEntry sent = entry(QStringLiteral("across"), QStringLiteral("f.cpp"), 3);
    std::unique_ptr<QThread> thread(QThread::create([&manager, sent] { Q_EMIT manager.entryAdded(sent); }));
    thread->start();
    QVERIFY(thread->wait(5000));
    // QTRY_COMPARE runs this thread's event loop until the queued call is delivered.
    QTRY_COMPARE(received.message, sent.message);
    QCOMPARE(formatLogLine(received), formatLogLine(sent));
}

QL_TEST_GUILESS_MAIN(LogEntryTest)
#include "tst_log_entry.moc"
