/*
 * Drives the full decode of the crash helper window against the test tool standing in for cdb.exe:
 * QL_CDB_PATH points at the tool and QL_TEST_TOOL_* variables pick its mode, its output, its exit
 * code and how long it sleeps. Each test writes a crash under a fresh QL_CRASH_ROOT, opens a
 * CrashHelperWindow or a bare ReportSession for kCrashId and starts or feeds the decode; most then
 * wait with SETTLE until the debugger has ended and every queued state is written. Results are
 * read back from the fullDecode object in analysis.json, the output files beside it and the
 * window's widgets, while an observer collects message box texts into m_messages so a test can
 * show that none appeared. init and cleanup restore PATH, the environment and QSettings around
 * each test.
 */
#include "crashhelper/analysis/full_decode.h"
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/report_session.h"
#include "crashhelper/app/message_box.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <thread>

using namespace ql;

// The debugger has ended and every decode state is on disk: the states are
// written on a worker, in order.
#define SETTLE(window)                                                                    \
    QTRY_VERIFY(!(window).isFullDecodeRunning() && !(window).session().hasPendingWrites())

namespace {

// Name of the crash folder under the root; each test gets a fresh root from init, so one name
// serves all of them.
const QString kCrashId = QStringLiteral("20250131_140509_a1");

// Native separators, the form the decode state records as cdbPath and the tests compare against.
QString toolPath()
{
    return QDir::toNativeSeparators(QStringLiteral(QL_TEST_TOOL_PATH));
}

// Takes the window's second plain text editor as the decode view; a change in the order of these
// editors would point it at the wrong one.
QString decodeView(const CrashHelperWindow &window)
{
    return window.findChildren<QPlainTextEdit *>().at(1)->toPlainText();
}

// The crashSubtitle label carries the decode status line: "Decodage complet: " and the status,
// then the message on a second line.
QString subtitle(const CrashHelperWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("crashSubtitle"))->text();
}

} // namespace

// The window's decode driven against the test tool standing in for the debugger.
class TestFullDecodeControl final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void debuggerEnd_data();
    void debuggerEnd();
    void passesDumpSymbolsAndScript();
    void unavailableWithoutDumpOrDebugger_data();
    void unavailableWithoutDumpOrDebugger();
    void debuggerThatCannotStartFails();
    void secondStartWhileRunningIsIgnored();
    void finishedWithCodeOrCrash_data();
    void finishedWithCodeOrCrash();
    void stateWriteFailureIsShown();
    void destroyingTheWindowStopsTheDebugger();
    void folderDeletedDuringDecodeStaysDeleted();
    void dumpThatIsNoRegularFileIsUnavailable_data();
    void dumpThatIsNoRegularFileIsUnavailable();
    void outputsNeverLandOutsideTheCrashFolder_data();
    void outputsNeverLandOutsideTheCrashFolder();
    void deleteWhileDecodeRunsStopsTheDebugger();

private:
    QString crashDir() const { return m_root->filePath(kCrashId); }
    QString analysisPath() const { return crashDir() + QStringLiteral("/analysis/analysis.json"); }
    QString outputPath() const { return crashDir() + QStringLiteral("/analysis/full_decode.txt"); }
    QString errorPath() const { return crashDir() + QStringLiteral("/analysis/full_decode.stderr.txt"); }
    QJsonObject decodeState() const
    {
        // Reads back the fullDecode object the session stores inside analysis.json.
        return test::readJsonFile(analysisPath()).value(QStringLiteral("fullDecode")).toObject();
    }
    void createCrash(bool withDump);
    void useTool(const QByteArray &mode);

    // Recreated by init, so each test sees an empty crash root; resetting it removes the previous
    // directory.
    QScopedPointer<QTemporaryDir> m_root;
    // Text of each crash message box reported through the observer, in order; tests compare it
    // with an empty list to show that no box appeared.
    QStringList m_messages;
    QByteArray m_savedPath;
};

void TestFullDecodeControl::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    // The crash root must be in place before any window or session looks up kCrashId.
    qputenv("QL_CRASH_ROOT", QFile::encodeName(m_root->path()));
    // Saved because some tests replace PATH to hide a debugger; cleanup puts it back.
    m_savedPath = qgetenv("PATH");
    m_messages.clear();
    setCrashMessageObserver([this](QWidget *, QMessageBox::Icon, const QString &text) {
        m_messages.append(text);
    });
}

void TestFullDecodeControl::cleanup()
{
    setCrashMessageObserver({});
    qputenv("PATH", m_savedPath);
    // Every variable a test may set, cleared so that a mode, output or exit code cannot leak into
    // the next test.
    const char *names[] = {"QL_CRASH_ROOT", "QL_CDB_PATH", "QL_TEST_TOOL_MODE",
                           "QL_TEST_TOOL_STDOUT", "QL_TEST_TOOL_STDERR", "QL_TEST_TOOL_EXIT_CODE",
                           "QL_TEST_TOOL_OUTPUT", "QL_TEST_TOOL_SLEEP_MS"};
    for (const char *name : names)
        qunsetenv(name);
    // Settings written by a window are dropped between tests.
    QSettings().clear();
}

void TestFullDecodeControl::createCrash(bool withDump)
{
    // crash.json is always written; withDump adds a small crash.dmp so that the session finds a
    // dump to decode.
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/raw/crash.json"),
                                {{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")}}));
    if (withDump)
        QVERIFY(test::writeFile(crashDir() + QStringLiteral("/raw/crash.dmp"), "MDMP"));
}

void TestFullDecodeControl::useTool(const QByteArray &mode)
{
    // The test tool takes the debugger's place through QL_CDB_PATH; the mode tells it what to do.
    qputenv("QL_CDB_PATH", QFile::encodeName(toolPath()));
    qputenv("QL_TEST_TOOL_MODE", mode);
}

void TestFullDecodeControl::debuggerEnd_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // Completed only when the trimmed output is non-blank and the code is 0; here the leading
    // newline and spaces and the trailing blank lines are cut from what is shown.
    QTest::newRow("output and code 0")
        << QByteArray("\n  ExceptionAddress: 00007ff6\nSTACK_TEXT: draw\n\n") << QByteArray() << 0
        << "completed" << "Decodage complet termine." << "ExceptionAddress: 00007ff6\nSTACK_TEXT: draw";
    // No standard output: the message and the view fall back to the trimmed error output, and the
    // status is failed although the code is 0.
    QTest::newRow("only error output, code 0")
        << QByteArray() << QByteArray(" Symbol load failed \n") << 0 << "failed"
        << "Symbol load failed" << "Symbol load failed";
    QTest::newRow("output but non-zero code")
        << QByteArray("partial\n") << QByteArray() << 2 << "failed" << "partial" << "partial";
    // Output of spaces only counts as none, and without error output the message names the exit
    // code.
    QTest::newRow("blank output, code 0")
        << QByteArray("  \n") << QByteArray() << 0 << "failed"
        << "cdb.exe a termine avec le code 0." << "cdb.exe a termine avec le code 0.";
    QTest::newRow("nothing written, non-zero code")
        << QByteArray() << QByteArray() << 5 << "failed"
        << "cdb.exe a termine avec le code 5." << "cdb.exe a termine avec le code 5.";
}

void TestFullDecodeControl::debuggerEnd()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(QString, shown);

    createCrash(true);
    useTool("output");
    qputenv("QL_TEST_TOOL_STDOUT", out);
    qputenv("QL_TEST_TOOL_STDERR", err);
    qputenv("QL_TEST_TOOL_EXIT_CODE", QByteArray::number(exitCode));

    CrashHelperWindow window(kCrashId);
    // Each recorded state as the window shows it, in the order written.
    QStringList shownStates;
    // Connected before the start so that the first state, written when the debugger is launched,
    // is captured too.
    connect(&window.session(), &ReportSession::reportChanged, this,
            [&] { shownStates.append(subtitle(window)); });
    window.session().startFullDecode();
    QVERIFY(window.isFullDecodeRunning());

    SETTLE(window);
    // The first state shown is running, before any end state.
    QCOMPARE(shownStates.first(),
             QStringLiteral("Decodage complet: running\nDecodage complet en cours..."));
    const QJsonObject state = decodeState();
    QCOMPARE(state.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(state.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(state.value(QStringLiteral("cdbPath")).toString(), toolPath());
    QVERIFY(state.value(QStringLiteral("symbolPath")).toString().startsWith(QLatin1StringView("srv*")));
    // The files hold the raw streams byte for byte; only the message and the view are trimmed.
    QCOMPARE(test::readFile(outputPath()), out);
    QCOMPARE(test::readFile(errorPath()), err);
    QCOMPARE(subtitle(window), QStringLiteral("Decodage complet: ") + status + QLatin1Char('\n') + message);
    QCOMPARE(decodeView(window), shown);
    // Polled: the QProcess child may still be there when SETTLE first holds.
    QTRY_VERIFY(window.findChildren<QProcess *>().isEmpty()); // the process object is released
    // A debugger ending with any of these results raises no message box.
    QCOMPARE(m_messages, QStringList());
}

void TestFullDecodeControl::passesDumpSymbolsAndScript()
{
    createCrash(true);
    const QString recorded = m_root->filePath(QStringLiteral("debugger-call.json"));
    // In record mode the tool writes the arguments it was started with to the file named by
    // QL_TEST_TOOL_OUTPUT.
    useTool("record");
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(recorded));

    CrashHelperWindow window(kCrashId);
    window.session().startFullDecode();
    SETTLE(window);

    const QString symbolPath = decodeState().value(QStringLiteral("symbolPath")).toString();
    const QString cache = QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/crash-symbol-cache"));
    QVERIFY2(symbolPath.startsWith(QStringLiteral("srv*") + cache + QStringLiteral("*https://")),
             qPrintable(symbolPath));
    QVERIFY(QFileInfo(cache).isDir()); // created before the start
    const QJsonArray arguments = test::readJsonFile(recorded).value(QStringLiteral("arguments")).toArray();
    // The dump follows -z, the symbol path -y, and -c gives the command script, which ends with q
    // so the debugger quits by itself.
    QCOMPARE(arguments, (QJsonArray{QStringLiteral("-z"), QString(crashDir() + QStringLiteral("/raw/crash.dmp")),
                                    QStringLiteral("-y"), symbolPath, QStringLiteral("-c"),
                                    QStringLiteral(".ecxr;!analyze -v;kv;lm;q")}));
}

void TestFullDecodeControl::unavailableWithoutDumpOrDebugger_data()
{
    QTest::addColumn<bool>("withDump");
    QTest::addColumn<QString>("message");
    QTest::newRow("no minidump") << false << "Aucun minidump n'est disponible pour ce crash.";
    QTest::newRow("no debugger")
        << true << "cdb.exe est introuvable. Le decodage complet n'est pas disponible sur ce poste.";
}

void TestFullDecodeControl::unavailableWithoutDumpOrDebugger()
{
    QFETCH(bool, withDump);
    QFETCH(QString, message);
    createCrash(withDump);
    // Row one has a debugger but no dump; row two has a dump but neither QL_CDB_PATH nor PATH
    // leads to a debugger.
    if (!withDump)
        useTool("output"); // a debugger exists, but there is nothing to decode
    else {
        qputenv("QL_CDB_PATH", QFile::encodeName(m_root->filePath(QStringLiteral("missing/cdb"))));
        qputenv("PATH", QFile::encodeName(m_root->filePath(QStringLiteral("no-debugger-here"))));
    }

    CrashHelperWindow window(kCrashId);
    window.session().startFullDecode();
    // Unavailable is settled at once: no process is started.
    QVERIFY(!window.isFullDecodeRunning());
    SETTLE(window);
    const QJsonObject state = decodeState();
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("unavailable"));
    QCOMPARE(state.value(QStringLiteral("message")).toString(), message);
    // Empty strings are stored, not missing keys: an absent key would read as an undefined value
    // and fail this comparison.
    QCOMPARE(state.value(QStringLiteral("cdbPath")), QJsonValue(QString()));
    QCOMPARE(state.value(QStringLiteral("symbolPath")), QJsonValue(QString()));
    QCOMPARE(subtitle(window), QStringLiteral("Decodage complet: unavailable\n") + message);
    QCOMPARE(decodeView(window), message);
    QVERIFY(!QFileInfo::exists(outputPath()));
}

void TestFullDecodeControl::debuggerThatCannotStartFails()
{
    createCrash(true);
    // A plain text file: found at QL_CDB_PATH, yet it cannot be started.
    const QString notExecutable = m_root->filePath(QStringLiteral("cdb-not-executable"));
    QVERIFY(test::writeFile(notExecutable, "not a program"));
    qputenv("QL_CDB_PATH", QFile::encodeName(notExecutable));

    CrashHelperWindow window(kCrashId);
    window.session().startFullDecode();
    // The failed start is handled within startFullDecode, so nothing is running afterwards.
    QVERIFY(!window.isFullDecodeRunning());
    SETTLE(window);
    const QJsonObject state = decodeState();
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(state.value(QStringLiteral("message")).toString(), QStringLiteral("Impossible de lancer cdb.exe."));
    // Both paths are recorded for a failed start, the symbol path included, since it is built
    // before the launch.
    QCOMPARE(state.value(QStringLiteral("cdbPath")).toString(), QDir::toNativeSeparators(notExecutable));
    QVERIFY(!state.value(QStringLiteral("symbolPath")).toString().isEmpty());
    QCOMPARE(decodeView(window), QStringLiteral("Impossible de lancer cdb.exe."));
    QCOMPARE(m_messages, QStringList());
}

void TestFullDecodeControl::secondStartWhileRunningIsIgnored()
{
    createCrash(true);
    useTool("sleep");
    // 400 ms keeps the first attempt running while the second call is made.
    qputenv("QL_TEST_TOOL_SLEEP_MS", "400");
    CrashHelperWindow window(kCrashId);
    window.session().startFullDecode();
    QVERIFY(window.isFullDecodeRunning());
    window.session().startFullDecode();
    // Only one QProcess child exists: the second call started nothing.
    QCOMPARE(window.findChildren<QProcess *>().size(), 1);
    SETTLE(window);
    // The sleeping tool writes nothing, so the one attempt ends as failed.
    QCOMPARE(decodeState().value(QStringLiteral("message")).toString(),
             QStringLiteral("cdb.exe a termine avec le code 0."));
}

void TestFullDecodeControl::finishedWithCodeOrCrash_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");

    // A Windows exit code does not fit the 8 bits of a POSIX one: fed directly.
    QTest::newRow("access violation code")
        << QByteArray() << int(0xC0000005u) << false << "failed"
        << "cdb.exe a termine avec le code -1073741819.";
    // A crash exit makes the attempt fail even with code 0; the output then becomes the message.
    QTest::newRow("crashed with output")
        << QByteArray("half a stack\n") << 0 << true << "failed" << "half a stack";
    QTest::newRow("normal end") << QByteArray("stack\n") << 0 << false << "completed"
                                << "Decodage complet termine.";
}

void TestFullDecodeControl::finishedWithCodeOrCrash()
{
    QFETCH(QByteArray, out);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QString, status);
    QFETCH(QString, message);

    createCrash(true);
    // The session alone: the window would start an attempt of its own.
    ReportSession session(kCrashId);
    session.open(nullptr);
    // A null row value writes no output file; QByteArray() in a row is null, unlike an empty
    // literal.
    if (!out.isNull())
        QVERIFY(test::writeFile(outputPath(), out));
    // Fed the end of an attempt directly, with made-up paths that must come back unchanged in the
    // stored state.
    session.onFullDecodeFinished(QStringLiteral("C:\\dbg\\cdb.exe"), QStringLiteral("srv*c*u"),
                                 exitCode, crashed ? QProcess::CrashExit : QProcess::NormalExit);
    QTRY_VERIFY(!session.hasPendingWrites());
    const QJsonObject state = decodeState();
    QCOMPARE(state.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(state.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(state.value(QStringLiteral("cdbPath")).toString(), QStringLiteral("C:\\dbg\\cdb.exe"));
    QCOMPARE(state.value(QStringLiteral("symbolPath")).toString(), QStringLiteral("srv*c*u"));
    // fullDecodeStatusLine builds the same status line the window's subtitle shows.
    QCOMPARE(fullDecodeStatusLine(session.report().analysis),
             QStringLiteral("Decodage complet: ") + status + QLatin1Char('\n') + message);
}

void TestFullDecodeControl::stateWriteFailureIsShown()
{
    createCrash(false);
    CrashHelperWindow window(kCrashId);
    // The analysis file is written first (a view holds it for its first frame).
    window.session().releaseWrites();
    QTRY_VERIFY(!window.session().hasPendingWrites());
    QVERIFY(QFileInfo::exists(analysisPath()));
    // The document itself too: Wine enforces no permission entries, and a
    // document held open cannot be replaced there either.
    test::WriteLock documentLock(analysisPath());
    test::WriteLock lock(crashDir() + QStringLiteral("/analysis"));
    QVERIFY(documentLock.isLocked() && lock.isLocked());
    window.session().startFullDecode();
    const QString native = QDir::toNativeSeparators(analysisPath());
    SETTLE(window);
    // Exactly one message box; which of the two texts appears depends on whether opening or
    // writing the document fails on the platform.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.at(0) == QStringLiteral("Impossible d'ouvrir %1.").arg(native)
                 || m_messages.at(0) == QStringLiteral("Impossible d'ecrire %1.").arg(native),
             qPrintable(m_messages.at(0)));
    // The previous document stays, and the window shows it.
    QCOMPARE(decodeState().value(QStringLiteral("status")).toString(), QStringLiteral("not-started"));
    QCOMPARE(subtitle(window),
             QStringLiteral("Decodage complet: not-started\nLe decodage complet n'a pas encore ete tente."));
}

void TestFullDecodeControl::destroyingTheWindowStopsTheDebugger()
{
    createCrash(true);
    const QString marker = m_root->filePath(QStringLiteral("debugger-lived-on"));
    // In linger mode the tool writes the marker file after its sleep unless it is ended first.
    useTool("linger");
    qputenv("QL_TEST_TOOL_SLEEP_MS", "700");
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(marker));

    {
        // The window is destroyed at the end of this scope while the debugger still runs.
        CrashHelperWindow window(kCrashId);
        window.session().startFullDecode();
        QVERIFY(window.isFullDecodeRunning());
    }
    // A debugger left running would write its marker after 700 ms.
    QTest::qWait(1200);
    QVERIFY(!QFileInfo::exists(marker));
    // Nothing reported the killed debugger: the stored state stays "running".
    QTRY_COMPARE(decodeState().value(QStringLiteral("status")).toString(), QStringLiteral("running"));
}

void TestFullDecodeControl::folderDeletedDuringDecodeStaysDeleted()
{
    createCrash(true);
    useTool("output");
    qputenv("QL_TEST_TOOL_STDOUT", "decoded");
    CrashHelperWindow window(kCrashId);
    window.session().startFullDecode();
    QVERIFY(window.isFullDecodeRunning());
    // Removed behind the window's back, as the export job does on its thread
    // while the window's copy of the report still says "found". Windows
    // removes no file the debugger still holds open: the removal is tried
    // until it has ended, with no events handled, so its end is not recorded yet.
    QElapsedTimer waited;
    waited.start();
    // Up to 30 s in steps of 50 ms.
    while (!QDir(crashDir()).removeRecursively() && waited.elapsed() < 30000)
        QThread::msleep(50);
    QVERIFY(!QFileInfo::exists(crashDir()));

    // The end is handled only now, after the folder is gone.
    SETTLE(window);
    // Recording the end would bring back part of the removed folder.
    QVERIFY(!QFileInfo::exists(crashDir()));
    // The vanished folder raises no message box.
    QCOMPARE(m_messages, QStringList());
}

void TestFullDecodeControl::dumpThatIsNoRegularFileIsUnavailable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link to a dump outside") << "link";
}

void TestFullDecodeControl::dumpThatIsNoRegularFileIsUnavailable()
{
    QFETCH(QString, kind);
    createCrash(false);
    const QString dump = crashDir() + QStringLiteral("/raw/crash.dmp");
    QTemporaryDir outside;
    if (kind == QLatin1StringView("folder")) {
        // A folder at the dump's path, with a child so it is not empty.
        QVERIFY(QDir().mkpath(dump + QStringLiteral("/inner")));
    } else if (kind == QLatin1StringView("fifo")) {
        if (!test::makeFifo(dump))
            QSKIP("no FIFOs on this system");
    } else {
        QVERIFY(test::writeFile(outside.filePath(QStringLiteral("crash.dmp")), "MDMP"));
        // Windows makes a shortcut, a plain file, where no link can be made.
        if (!QFile::link(outside.filePath(QStringLiteral("crash.dmp")), dump)
            || !QFileInfo(dump).isSymbolicLink())
            QSKIP("symbolic links are not available here");
    }
    useTool("output");
    qputenv("QL_TEST_TOOL_STDOUT", "decoded");

    CrashHelperWindow window(kCrashId);
    window.session().startFullDecode();
    // A dump path that is no regular file counts as no dump: nothing starts.
    QVERIFY(!window.isFullDecodeRunning());
    SETTLE(window);
    const QJsonObject state = decodeState();
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("unavailable"));
    QCOMPARE(state.value(QStringLiteral("message")).toString(),
             QStringLiteral("Aucun minidump n'est disponible pour ce crash."));
    // The analysis and the decode agree.
    QCOMPARE(test::readJsonFile(analysisPath()).value(QStringLiteral("dumpPresent")), QJsonValue(false));
    // Nothing was written as decode output.
    QVERIFY(!QFileInfo::exists(outputPath()));
}

void TestFullDecodeControl::outputsNeverLandOutsideTheCrashFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("analysis folder is a link") << "folder-link";
    QTest::newRow("full_decode.txt is a link") << "output-link";
    QTest::newRow("full_decode.stderr.txt is a link") << "error-link";
    QTest::newRow("full_decode.txt is a fifo") << "output-fifo";
}

void TestFullDecodeControl::outputsNeverLandOutsideTheCrashFolder()
{
    QFETCH(QString, kind);
    createCrash(true);
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath(QStringLiteral("precious.txt"));
    QVERIFY(test::writeFile(outsideFile, "precious"));
    // The analysis folder is made first so the link rows can place links in it; the folder-link
    // row then replaces it with a link to the outside directory.
    QVERIFY(QDir().mkpath(crashDir() + QStringLiteral("/analysis")));
    QString fifo;
    if (kind == QLatin1StringView("folder-link")) {
        QVERIFY(QDir(crashDir() + QStringLiteral("/analysis")).removeRecursively());
        QVERIFY(QFile::link(outside.path(), crashDir() + QStringLiteral("/analysis")));
    } else if (kind == QLatin1StringView("output-link")) {
        QVERIFY(QFile::link(outsideFile, outputPath()));
    } else if (kind == QLatin1StringView("error-link")) {
        QVERIFY(QFile::link(outsideFile, errorPath()));
    } else {
        fifo = outputPath();
        if (!test::makeFifo(fifo))
            QSKIP("no FIFOs on this system");
    }
    useTool("output");
    qputenv("QL_TEST_TOOL_STDOUT", "decoded");
    qputenv("QL_TEST_TOOL_STDERR", "warnings");

    // Opening a FIFO for writing waits for a reader: a watchdog becomes that
    // reader after a while, so a blocked start shows as a failure, not a hang.
    std::atomic<bool> started{false};
    std::atomic<bool> unblocked{false};
    std::thread watchdog([&] {
        if (fifo.isEmpty())
            return;
        // Up to 100 steps of 50 ms, about 5 s, before the watchdog concludes that the start is
        // blocked.
        for (int i = 0; i < 100 && !started; ++i)
            QThread::msleep(50);
        if (started)
            return;
        unblocked = true;
        test::openFifoBriefly(fifo);
    });
    {
        CrashHelperWindow window(kCrashId);
        window.session().startFullDecode();
        started = true;
        // Joined before the check, so unblocked holds the watchdog's final answer.
        watchdog.join();
        QVERIFY2(!unblocked, "starting the decode blocked on the FIFO");
        SETTLE(window);
    }
    // The outside file and directory are unchanged: no write went through a link or into the
    // outside folder.
    QCOMPARE(test::readFile(outsideFile), QByteArray("precious"));
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("precious.txt")});
    if (kind == QLatin1StringView("folder-link")) {
        // Refused, not written through: the write error is what the user sees.
        QVERIFY(m_messages.contains(QStringLiteral("Impossible d'ouvrir %1.")
                                        .arg(QDir::toNativeSeparators(analysisPath()))));
    } else {
        // The link or FIFO was not written through: the decode files now hold the tool's output
        // while the outside file keeps its own content.
        QCOMPARE(decodeState().value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
        QCOMPARE(test::readFile(outputPath()), QByteArray("decoded"));
        QCOMPARE(test::readFile(errorPath()), QByteArray("warnings"));
    }
}

void TestFullDecodeControl::deleteWhileDecodeRunsStopsTheDebugger()
{
    createCrash(true);
    const QString marker = m_root->filePath(QStringLiteral("debugger-lived-on"));
    useTool("linger");
    qputenv("QL_TEST_TOOL_SLEEP_MS", "700");
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(marker));

    CrashHelperWindow window(kCrashId);
    // Shown so that the window's hiding after the delete can be observed.
    window.show();
    window.session().startFullDecode();
    QVERIFY(window.isFullDecodeRunning());
    QPushButton *deleteButton = nullptr;
    // The delete button is found by its text.
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1StringView("Supprimer"))
            deleteButton = button;
    }
    QVERIFY(deleteButton);
    deleteButton->click();

    // The debugger was ended before the folder went, not left to run on.
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(!window.isFullDecodeRunning());
    QVERIFY(!QFileInfo::exists(crashDir()));
    // Longer than the tool's 700 ms sleep: a debugger left running would have written the marker
    // by now.
    QTest::qWait(1200);
    QVERIFY(!QFileInfo::exists(marker));
    // Nothing recreated the folder once the decode ended.
    QVERIFY(!QFileInfo::exists(crashDir()));
    QCOMPARE(m_messages, QStringList());
}

QL_TEST_MAIN(TestFullDecodeControl)
#include "tst_full_decode_control.moc"
