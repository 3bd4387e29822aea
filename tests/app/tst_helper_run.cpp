// Runs the real helper on a crash folder with a stand-in debugger and follows
// what it records on disk: presented, the analysis, then the decode's end.
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Crash id used both as the folder name under the crash root and as the --crash-id argument, so
// the helper's analysis.json is expected to echo it back as crashId.
const QString kId = QStringLiteral("20250131_140509_a1");

// A missing fullDecode key, a fullDecode that is not an object, or a missing status all give an
// empty string through the QJson defaults, which the waits below treat as a status not reached
// yet.
QString decodeStatus(const QString &analysisPath)
{
    return ql::test::readJsonFile(analysisPath)
        .value(QStringLiteral("fullDecode"))
        .toObject()
        .value(QStringLiteral("status"))
        .toString();
}

} // namespace

// Each test starts the helper executable as its own process on a fresh crash folder and judges it
// only by the JSON and text files it leaves on disk.
class HelperRunTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesInTheBackground_data();
    void decodesInTheBackground();
    void specialFilesDoNotBlockTheWindow_data();
    void specialFilesDoNotBlockTheWindow();
    void regularExpressionJitOffOnWindows();
};

// The rows are a debugger that prints stack text and exits with 0, one that prints nothing and
// exits with 7, and a folder with no dump, where the stdout and exit code given should never be
// used; status and message are what fullDecode must end with.
void HelperRunTest::decodesInTheBackground_data()
{
    QTest::addColumn<bool>("withDump");
    QTest::addColumn<QString>("stdoutText");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("decoded") << true << QStringLiteral("STACK_TEXT:\n00 Quorlane!Map::draw\n") << 0
                             << QStringLiteral("completed") << QStringLiteral("Decodage complet termine.");
    QTest::newRow("debugger fails silently")
        << true << QString() << 7 << QStringLiteral("failed")
        << QStringLiteral("cdb.exe a termine avec le code 7.");
    QTest::newRow("no minidump") << false << QStringLiteral("unused") << 0
                                 << QStringLiteral("unavailable")
                                 << QStringLiteral("Aucun minidump n'est disponible pour ce crash.");
}

void HelperRunTest::decodesInTheBackground()
{
    QFETCH(bool, withDump);
    QFETCH(QString, stdoutText);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, message);

    // A separate home keeps the helper's per-user data, including the symbol cache checked below,
    // out of the real profile; root holds the crash folder.
    QTemporaryDir home;
    QTemporaryDir root;
    QVERIFY(home.isValid() && root.isValid());
    const QString crashDir = root.filePath(kId);
    // A minimal crash record is enough; the only thing the rows vary is whether crash.dmp exists.
    QVERIFY(ql::test::writeJsonFile(crashDir + QStringLiteral("/raw/crash.json"),
                                    {{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")}}));
    if (withDump)
        QVERIFY(ql::test::writeFile(crashDir + QStringLiteral("/raw/crash.dmp"), "MDMP"));
    const QString analysisPath = crashDir + QStringLiteral("/analysis/analysis.json");

    // QL_CDB_PATH points the helper at the test tool; the rows expect that tool, in output mode,
    // to print QL_TEST_TOOL_STDOUT and exit with QL_TEST_TOOL_EXIT_CODE, as full_decode.txt and
    // the exit-code message are compared against them.
    QProcessEnvironment env = ql::test::isolatedProcessEnvironment(home.path());
    env.insert(QStringLiteral("QL_CDB_PATH"), QStringLiteral(QL_TEST_TOOL_PATH));
    env.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("output"));
    env.insert(QStringLiteral("QL_TEST_TOOL_STDOUT"), stdoutText);
    env.insert(QStringLiteral("QL_TEST_TOOL_EXIT_CODE"), QString::number(exitCode));

    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(QL_HELPER_PATH),
                 {QStringLiteral("--crash-id"), kId, QStringLiteral("--crash-root"), root.path()});
    // This only confirms the launch; nothing the helper writes is checked yet.
    QVERIFY(helper.waitForStarted());

    // The helper has no way out but its window; once the decode has ended
    // there is nothing left to observe, so the test ends it.
    ql::test::waitUntil([&] { return decodeStatus(analysisPath) == status
                                     || helper.state() != QProcess::Running; },
                        60000);
    // Read again rather than trusting the wait, which also stops when the helper exits or after 60
    // seconds; the comparison then reports the status actually reached.
    const QString reached = decodeStatus(analysisPath);
    // Killed before any QCOMPARE, so a failing check, which returns from the test, leaves no
    // helper process behind.
    helper.kill();
    helper.waitForFinished();
    QCOMPARE(reached, status);

    // Running a decode must leave the report pending, with presented as the helper's last action.
    const QJsonObject state = ql::test::readJsonFile(crashDir + QStringLiteral("/state.json"));
    QCOMPARE(state.value(QStringLiteral("helperLastAction")).toString(), QStringLiteral("presented"));
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));

    const QJsonObject analysis = ql::test::readJsonFile(analysisPath);
    QCOMPARE(analysis.value(QStringLiteral("crashId")).toString(), kId);
    // dumpPresent must follow whether crash.dmp was written.
    QCOMPARE(analysis.value(QStringLiteral("dumpPresent")).toBool(), withDump);
    const QJsonObject decode = analysis.value(QStringLiteral("fullDecode")).toObject();
    QCOMPARE(decode.value(QStringLiteral("message")).toString(), message);
    if (withDump) {
        // The helper stores the debugger path with native separators, so the expected value is
        // converted too; on Linux it stays as it is.
        QCOMPARE(decode.value(QStringLiteral("cdbPath")).toString(),
                 QDir::toNativeSeparators(QStringLiteral(QL_TEST_TOOL_PATH)));
        QVERIFY(decode.value(QStringLiteral("symbolPath")).toString().startsWith(QLatin1StringView("srv*")));
        // full_decode.txt must hold exactly the debugger's stdout, read as UTF-8.
        QCOMPARE(QString::fromUtf8(ql::test::readFile(crashDir + QStringLiteral("/analysis/full_decode.txt"))),
                 stdoutText);
        // The symbol cache lives in the helper's own per-user data folder: the
        // one its environment names (HOME's on Linux; on Windows the user
        // profile's, which no variable moves).
        const ql::test::ScopedEnvironmentVariable dataHome(
            "XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
        // With XDG_DATA_HOME pointed into the temporary home, this process works out the location
        // the helper used; the endsWith check confirms this test binary resolves to the same
        // organisation and application folders.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            + QStringLiteral("/crash-symbol-cache");
        QVERIFY(cache.endsWith(QLatin1StringView("/Tolvark/Quorlane/crash-symbol-cache")));
        // The cache folder must exist after a decode; its path is printed when it does not.
        QVERIFY2(QFileInfo(cache).isDir(), qPrintable(cache));
    } else {
        // With no dump, cdbPath and symbolPath must be present as empty strings: a missing key
        // gives an undefined QJsonValue, which does not compare equal to QJsonValue(QString()).
        QCOMPARE(decode.value(QStringLiteral("cdbPath")), QJsonValue(QString()));
        QCOMPARE(decode.value(QStringLiteral("symbolPath")), QJsonValue(QString()));
        QVERIFY(!QFileInfo::exists(crashDir + QStringLiteral("/analysis/full_decode.txt")));
    }
}

// Each row replaces one file the helper reads with a FIFO; opening a FIFO for reading blocks until
// a writer appears, so a helper that opened it plainly would hang before its window.
void HelperRunTest::specialFilesDoNotBlockTheWindow_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("crash.json") << "raw/crash.json";
    QTest::newRow("state.json") << "state.json";
    QTest::newRow("crash.log") << "raw/crash.log";
    QTest::newRow("crash.dmp") << "raw/crash.dmp";
}

void HelperRunTest::specialFilesDoNotBlockTheWindow()
{
    QFETCH(QString, entry);
    QTemporaryDir home;
    QTemporaryDir root;
    QVERIFY(home.isValid() && root.isValid());
    const QString crashDir = root.filePath(kId);
    // raw must exist before a FIFO can be made in it; mkpath also creates crashDir for the
    // state.json row.
    QVERIFY(QDir().mkpath(crashDir + QStringLiteral("/raw")));
    // When makeFifo fails, the row is skipped rather than failed.
    if (!ql::test::makeFifo(crashDir + QLatin1Char('/') + entry))
        QSKIP("no FIFOs on this system");
    const QString analysisPath = crashDir + QStringLiteral("/analysis/analysis.json");

    // The tool gets no output or exit code here, since the folder has no readable dump.
    QProcessEnvironment env = ql::test::isolatedProcessEnvironment(home.path());
    env.insert(QStringLiteral("QL_CDB_PATH"), QStringLiteral(QL_TEST_TOOL_PATH));
    env.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("output"));
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(QL_HELPER_PATH),
                 {QStringLiteral("--crash-id"), kId, QStringLiteral("--crash-root"), root.path()});
    QVERIFY(helper.waitForStarted());

    // A FIFO counts as a missing file: the window comes up, and its first
    // event-loop turn records the decode as having no dump.
    ql::test::waitUntil([&] { return decodeStatus(analysisPath) == QLatin1StringView("unavailable")
                                     || helper.state() != QProcess::Running; },
                        60000);
    const QString reached = decodeStatus(analysisPath);
    // Sampled before kill, which would change it: a helper that exited by itself fails this even
    // if it had written the expected status.
    const bool stillRunning = helper.state() == QProcess::Running;
    helper.kill();
    helper.waitForFinished();
    QVERIFY(stillRunning);
    QCOMPARE(reached, QStringLiteral("unavailable"));
    // presented must be recorded in every row, including the one where state.json itself was the
    // FIFO.
    const QJsonObject state = ql::test::readJsonFile(crashDir + QStringLiteral("/state.json"));
    QCOMPARE(state.value(QStringLiteral("helperLastAction")).toString(), QStringLiteral("presented"));
}

// With the MinGW run-time the helper ships, a thread that ran Qt's JIT for
// regular expressions can crash as it ends: on Windows the helper switches the
// JIT off before anything else. Its children inherit the setting, and the
// stand-in debugger records what it got.
void HelperRunTest::regularExpressionJitOffOnWindows()
{
    QTemporaryDir home;
    QTemporaryDir root;
    QVERIFY(home.isValid() && root.isValid());
    const QString crashDir = root.filePath(kId);
    QVERIFY(ql::test::writeJsonFile(crashDir + QStringLiteral("/raw/crash.json"),
                                    {{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")}}));
    QVERIFY(ql::test::writeFile(crashDir + QStringLiteral("/raw/crash.dmp"), "MDMP"));
    // The tool writes its record into the temporary home, outside the crash folder the helper
    // works in.
    const QString recorded = home.filePath(QStringLiteral("debugger.json"));

    QProcessEnvironment env = ql::test::isolatedProcessEnvironment(home.path());
    // This test program was started the helper's way: the setting must come
    // from the helper itself, not from here.
    env.remove(QStringLiteral("QT_ENABLE_REGEXP_JIT"));
    env.insert(QStringLiteral("QL_CDB_PATH"), QStringLiteral(QL_TEST_TOOL_PATH));
    // In record mode the tool is expected to write what it received as JSON to
    // QL_TEST_TOOL_OUTPUT; the test reads an environment object from it.
    env.insert(QStringLiteral("QL_TEST_TOOL_MODE"), QStringLiteral("record"));
    env.insert(QStringLiteral("QL_TEST_TOOL_OUTPUT"), QDir::toNativeSeparators(recorded));
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(QL_HELPER_PATH),
                 {QStringLiteral("--crash-id"), kId, QStringLiteral("--crash-root"), root.path()});
    QVERIFY(helper.waitForStarted());
    // The wait is for the record file, not for a decode status: once the debugger has run there is
    // nothing more to check.
    ql::test::waitUntil(
        [&] { return QFileInfo::exists(recorded) || helper.state() != QProcess::Running; }, 60000);
    helper.kill();
    helper.waitForFinished();

    // Fails when the helper exited or the 60 seconds ran out before the tool wrote anything.
    QVERIFY2(QFileInfo::exists(recorded), "the stand-in debugger never ran");
    const QJsonObject environment =
        ql::test::readJsonFile(recorded).value(QStringLiteral("environment")).toObject();
    // Off Windows the variable must not reach the debugger with any value; toString gives an empty
    // string both for a missing key and for an empty value.
    const bool windows = QSysInfo::productType() == QLatin1StringView("windows");
    QCOMPARE(environment.value(QStringLiteral("QT_ENABLE_REGEXP_JIT")).toString(),
             windows ? QStringLiteral("0") : QString());
}

QL_TEST_GUILESS_MAIN(HelperRunTest)
#include "tst_helper_run.moc"
