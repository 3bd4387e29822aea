// Runs the real helper executable: options, help, crash root and the bounded
// wait for the crashed process.
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Name of the crash folder each test creates under its root and passes to the helper as the crash
// id.
const QString kId = QStringLiteral("20250131_140509_a1");

// Starts from the shared isolated environment under the temporary home and points QL_CDB_PATH at a
// path that does not exist, so the helper finds no debugger there.
QProcessEnvironment helperEnvironment(const QString &home)
{
    QProcessEnvironment env = ql::test::isolatedProcessEnvironment(home);
    env.insert(QStringLiteral("QL_CDB_PATH"), QStringLiteral("/nonexistent/cdb"));
    return env;
}

// Polls through waitUntil until the file exists or timeoutMs runs out, and returns whether it
// appeared; these tests take a written state.json as the sign that the helper presented the crash.
bool waitForFile(const QString &path, int timeoutMs)
{
    return ql::test::waitUntil([&path] { return QFile::exists(path); }, timeoutMs);
}

} // namespace

// Runs the real helper at QL_HELPER_PATH as a child process; the crashed parent is played by the
// test tool at QL_TEST_TOOL_PATH in its sleep mode.
class EntryPointTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helpListsOptionsWithoutWindow();
    void opensTheRequestedCrashAfterTheParentEnds();
    void invalidParentPidDoesNotWait_data();
    void invalidParentPidDoesNotWait();
    void parentThatNeverEndsHoldsTheWindowBackAtMost15Seconds();
};

void EntryPointTest::helpListsOptionsWithoutWindow()
{
    QTemporaryDir home;
    QProcess helper;
    helper.setProcessEnvironment(helperEnvironment(home.path()));
    helper.start(QStringLiteral(QL_HELPER_PATH), {QStringLiteral("--help")});
    // A help run must end by itself; 20 s leaves room for a slow start.
    QVERIFY(helper.waitForFinished(20000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    const QString out = QString::fromUtf8(helper.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("Quorlane post-crash helper")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("--crash-id <crash-id>")));
    QVERIFY(out.contains(QStringLiteral("Crash identifier.")));
    QVERIFY(out.contains(QStringLiteral("--crash-root <crash-root>")));
    QVERIFY(out.contains(QStringLiteral("Crash root path.")));
    QVERIFY(out.contains(QStringLiteral("--parent-pid <parent-pid>")));
    QVERIFY(out.contains(QStringLiteral("PID of the crashed process.")));
    // The help lists the three options but no version option.
    QVERIFY(!out.contains(QStringLiteral("--version")));
    // No window means nothing was presented anywhere under the home folder.
    QVERIFY(QDir(home.path() + QStringLiteral("/.local/share/Tolvark")).isEmpty());
}

void EntryPointTest::opensTheRequestedCrashAfterTheParentEnds()
{
    QTemporaryDir home;
    QTemporaryDir root;
    // The crash folder and its raw subfolder exist so the helper finds the crash; state.json is
    // not there yet.
    QVERIFY(QDir().mkpath(root.filePath(kId + QStringLiteral("/raw"))));
    const QString statePath = root.filePath(kId + QStringLiteral("/state.json"));

    QProcess parent;
    QProcessEnvironment parentEnv = QProcessEnvironment::systemEnvironment();
    parentEnv.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("sleep"));
    parentEnv.insert(QStringLiteral("QL_TEST_TOOL_SLEEP_MS"), QStringLiteral("1500"));
    parent.setProcessEnvironment(parentEnv);
    parent.start(QStringLiteral(QL_TEST_TOOL_PATH), {});
    QVERIFY(parent.waitForStarted());

    QProcess helper;
    helper.setProcessEnvironment(helperEnvironment(home.path()));
    // Timed from just before the helper starts; the parent is already running by then, so what is
    // left of its life is somewhat under 1500 ms.
    QElapsedTimer timer;
    timer.start();
    // The id and the root carry surrounding spaces; state.json must still appear in the folder
    // named without them, so the helper is expected to trim both.
    helper.start(QStringLiteral(QL_HELPER_PATH),
                 {QStringLiteral("--crash-id"), QStringLiteral("  ") + kId + QStringLiteral(" "),
                  QStringLiteral("--crash-root"), QStringLiteral("  ") + root.path() + QStringLiteral("  "),
                  QStringLiteral("--parent-pid"), QString::number(parent.processId())});
    QVERIFY(helper.waitForStarted());

    QVERIFY(waitForFile(statePath, 20000));
    const qint64 elapsed = timer.elapsed();
    helper.kill();
    helper.waitForFinished();
    parent.waitForFinished();
    // At least 1200 ms: state.json was written only near or after the parent's end, not as soon as
    // the helper started; the 300 ms slack absorbs the time the parent ran before the timer began.
    QVERIFY2(elapsed >= 1200, qPrintable(QString::number(elapsed)));
    // The helper records in state.json that it presented the crash.
    QCOMPARE(ql::test::readJsonFile(statePath).value(QStringLiteral("helperLastAction")).toString(),
             QStringLiteral("presented"));
}

void EntryPointTest::invalidParentPidDoesNotWait_data()
{
    // %1 is the pid of a process that stays alive: any of these forms, were it
    // taken as that number, would hold the window back for 15 seconds.
    QTest::addColumn<QString>("pidPattern");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-%1";
    // %2 is replaced by the pid in base 16, so this row reads as 0x followed by the hex pid.
    QTest::newRow("hex") << "0x%2";
    QTest::newRow("trailing letters") << "%1abc";
    QTest::newRow("letters") << "abc";
}

// Each row's pattern is filled with the pid of a process that stays alive; the helper must reject
// the text and present within 10 s, less than the 15 s it would wait for a valid live parent.
void EntryPointTest::invalidParentPidDoesNotWait()
{
    QFETCH(QString, pidPattern);
    QProcess alive;
    QProcessEnvironment aliveEnv = QProcessEnvironment::systemEnvironment();
    aliveEnv.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("sleep"));
    alive.setProcessEnvironment(aliveEnv);
    alive.start(QStringLiteral(QL_TEST_TOOL_PATH), {});
    QVERIFY(alive.waitForStarted());
    // For a pid of 4660 the rows give 0, -4660, 0x1234, 4660abc and abc.
    const QString pidText = QString(pidPattern)
                                .replace(QStringLiteral("%1"), QString::number(alive.processId()))
                                .replace(QStringLiteral("%2"), QString::number(alive.processId(), 16));

    QTemporaryDir home;
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(kId)));
    QProcess helper;
    QProcessEnvironment env = helperEnvironment(home.path());
    env.insert(QStringLiteral("QL_CRASH_ROOT"), root.path());
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(QL_HELPER_PATH),
                 {QStringLiteral("--crash-id"), kId, QStringLiteral("--parent-pid"), pidText});
    const bool presented = waitForFile(root.filePath(kId + QStringLiteral("/state.json")), 10000);
    // Both processes are ended before the check, so a failing QVERIFY2, which returns at once,
    // leaves nothing running.
    helper.kill();
    helper.waitForFinished();
    alive.kill();
    alive.waitForFinished();
    QVERIFY2(presented, qPrintable(pidText));
}

// A crashed process that never goes away: the helper gives up waiting after
// 15 seconds and shows the report (the bound here leaves room for a loaded
// machine; only a wait far beyond 15 s fails it).
void EntryPointTest::parentThatNeverEndsHoldsTheWindowBackAtMost15Seconds()
{
    QProcess stuck;
    QProcessEnvironment stuckEnv = QProcessEnvironment::systemEnvironment();
    stuckEnv.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("sleep"));
    stuckEnv.insert(QStringLiteral("QL_TEST_TOOL_SLEEP_MS"), QStringLiteral("120000"));
    stuck.setProcessEnvironment(stuckEnv);
    stuck.start(QStringLiteral(QL_TEST_TOOL_PATH), {});
    QVERIFY(stuck.waitForStarted());

    QTemporaryDir home;
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(kId)));
    QProcess helper;
    QProcessEnvironment env = helperEnvironment(home.path());
    env.insert(QStringLiteral("QL_CRASH_ROOT"), root.path());
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(QL_HELPER_PATH),
                 {QStringLiteral("--crash-id"), kId, QStringLiteral("--parent-pid"),
                  QString::number(stuck.processId())});
    // 25 s allows 10 s over the helper's 15 s wait.
    const bool presented = waitForFile(root.filePath(kId + QStringLiteral("/state.json")), 25000);
    // Sampled before anything is killed: a parent still running shows the window came from the
    // time limit, not from the parent ending.
    const bool parentStillRunning = stuck.state() == QProcess::Running;
    helper.kill();
    helper.waitForFinished();
    stuck.kill();
    stuck.waitForFinished();
    QVERIFY(parentStillRunning);
    QVERIFY2(presented, "the window was still held back after 25 s");
}

QL_TEST_GUILESS_MAIN(EntryPointTest)
#include "tst_entry_point.moc"
