/*
 * Checks the helper's command-line handling and its wait on another process. parseHelperOptions,
 * parseParentPid and publishCrashRoot get fixed inputs; the wait tests start the test tool through
 * QProcess and time waitForProcessEnd against it. cleanup unsets QL_CRASH_ROOT after every test
 * because publishCrashRoot writes it into this process's environment.
 */
#include "crashhelper/app/command_line.h"
#include "crashhelper/platform/process_wait.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

using namespace ql;

class CommandLineTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { qunsetenv("QL_CRASH_ROOT"); }
    void parsesOptions();
    void parentPid_data();
    void parentPid();
    void crashRootIsPublished();
    void blankCrashRootKeepsInheritedValue();
    void waitEndsWithTheProcess();
    void waitIsBounded();
    void waitOnMissingProcess();
};

void CommandLineTest::parsesOptions()
{
    // Both the "--name value" and "--name=value" forms appear, with padding that must be trimmed;
    // the pid stays text here and is checked separately by parseParentPid.
    const HelperOptions options = parseHelperOptions(
        {QStringLiteral("helper"), QStringLiteral("--crash-id"), QStringLiteral("  20250131_140509_a1 "),
         QStringLiteral("--crash-root= /data/crashes "), QStringLiteral("--parent-pid"), QStringLiteral("42")});
    QCOMPARE(options.crashId, QStringLiteral("20250131_140509_a1"));
    QCOMPARE(options.crashRoot, QStringLiteral("/data/crashes"));
    QCOMPARE(options.parentPid, QStringLiteral("42"));

    // With only the program name, every field comes back empty.
    const HelperOptions none = parseHelperOptions({QStringLiteral("helper")});
    QVERIFY(none.crashId.isEmpty() && none.crashRoot.isEmpty() && none.parentPid.isEmpty());
}

void CommandLineTest::parentPid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("pid");
    // Only plain decimals from 1 to 4294967295 are accepted; zero, a sign, a hex prefix, letters,
    // one past the largest quint32 and empty text all give no value.
    QTest::newRow("decimal") << "4242" << true << 4242u;
    QTest::newRow("largest") << "4294967295" << true << 4294967295u;
    QTest::newRow("zero") << "0" << false << 0u;
    QTest::newRow("negative") << "-5" << false << 0u;
    QTest::newRow("hex") << "0x1A" << false << 0u;
    QTest::newRow("letters") << "abc" << false << 0u;
    QTest::newRow("too large") << "4294967296" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
}

void CommandLineTest::parentPid()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(uint, pid);
    const std::optional<quint32> parsed = parseParentPid(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, pid);
}

void CommandLineTest::crashRootIsPublished()
{
    // Trimmed, trailing slash kept, and converted to native separators before it is stored.
    publishCrashRoot(QStringLiteral("  /data/crash root/ "));
    QCOMPARE(qEnvironmentVariable("QL_CRASH_ROOT"),
             QDir::toNativeSeparators(QStringLiteral("/data/crash root/")));
    // A French user folder must come back as written.
    const QString accented = QStringLiteral("/Users/H\u00e9l\u00e8ne/donn\u00e9es");
    publishCrashRoot(accented);
    QCOMPARE(qEnvironmentVariable("QL_CRASH_ROOT"), QDir::toNativeSeparators(accented));
}

void CommandLineTest::blankCrashRootKeepsInheritedValue()
{
    qputenv("QL_CRASH_ROOT", "/inherited");
    // A whitespace-only root leaves the value set by the parent untouched.
    publishCrashRoot(QStringLiteral("   "));
    QCOMPARE(qEnvironmentVariable("QL_CRASH_ROOT"), QStringLiteral("/inherited"));
}

void CommandLineTest::waitEndsWithTheProcess()
{
    QProcess sleeper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("sleep"));
    env.insert(QStringLiteral("QL_TEST_TOOL_SLEEP_MS"), QStringLiteral("400"));
    sleeper.setProcessEnvironment(env);
    sleeper.start(QStringLiteral(QL_TEST_TOOL_PATH), {});
    QVERIFY(sleeper.waitForStarted());

    QElapsedTimer timer;
    timer.start();
    // The tool sleeps 400 ms; the wait must end then, far under its 10000 limit. The bounds of 200
    // and 5000 leave room for slow start-up while proving the wait neither returned at once nor
    // ran to its limit.
    QCOMPARE(waitForProcessEnd(quint32(sleeper.processId()), 10000), ProcessWaitResult::Ended);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(timer.elapsed() >= 200);
    sleeper.waitForFinished();
}

void CommandLineTest::waitIsBounded()
{
    QProcess sleeper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("sleep"));
    sleeper.setProcessEnvironment(env);
    sleeper.start(QStringLiteral(QL_TEST_TOOL_PATH), {});
    QVERIFY(sleeper.waitForStarted());

    QElapsedTimer timer;
    timer.start();
    // No sleep time is set here and the row expects TimedOut, so the tool outlives the 300 limit;
    // the elapsed bounds show the wait stopped near that limit, and the tool is killed afterwards.
    QCOMPARE(waitForProcessEnd(quint32(sleeper.processId()), 300), ProcessWaitResult::TimedOut);
    QVERIFY(timer.elapsed() >= 250);
    QVERIFY(timer.elapsed() < 3000);
    sleeper.kill();
    sleeper.waitForFinished();
}

void CommandLineTest::waitOnMissingProcess()
{
    // Time-outs far beyond the bound: a wait that sat them out shows, a slow
    // machine does not.
    QElapsedTimer timer;
    timer.start();
    // Pid 0 must fail straight away instead of waiting out the 60000 limit.
    QCOMPARE(waitForProcessEnd(0, 60000), ProcessWaitResult::Failed);
    QProcess finished;
    finished.start(QStringLiteral(QL_TEST_TOOL_PATH), {});
    QVERIFY(finished.waitForFinished());
    // The tool has already exited, so this pid names a process that is gone; the fixed value is
    // used only when QProcess reports 0. The wait may fail or report the end, but must not time
    // out.
    const auto gone = quint32(finished.processId() ? finished.processId() : 0x7ffffffe);
    QVERIFY(waitForProcessEnd(gone, 60000) != ProcessWaitResult::TimedOut);
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
}

QL_TEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
