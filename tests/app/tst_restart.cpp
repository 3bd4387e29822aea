/*
 * Tests restartApplication, which starts the application again from the command line stored in a
 * crash report's metadata under "launchArgs". init sets environment variables that make the test
 * tool write a record file when it starts, and routes message boxes into m_messages.
 * installApplication copies that tool under the application's executable name into a folder whose
 * name holds a space. The tests check the recorded program, arguments, working directory and
 * environment. They also check two failure paths: no stored command line shows one warning, and a
 * stored executable that does not exist fails without a message.
 */
#include "crashhelper/app/message_box.h"
#include "crashhelper/app/restart.h"
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/app/window_test_support.h"
#include "tests/support/fake_programs.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

using namespace ql;
using ql::test::recordMessages;
using ql::test::ShownMessage;

namespace {

// The list holds the executable first, then its arguments. An empty list leaves the key out
// entirely, which is the "no command line" case.
PendingCrashReport reportLaunchedAs(const QStringList &commandLine)
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250131_140509_a1");
    if (!commandLine.isEmpty())
        report.metadata.insert(QStringLiteral("launchArgs"),
                               QJsonArray::fromStringList(commandLine));
    return report;
}

} // namespace

// The test tool, copied under the application's executable name, records how
// it was started.
class RestartTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startsRecordedCommandLine_data();
    void startsRecordedCommandLine();
    void noExecutableShowsWarning();
    void missingExecutableFailsSilently();

private:
    QString installApplication();

    // Recreated in init, so each test gets a fresh folder and record path, and deleted in cleanup.
    QScopedPointer<QTemporaryDir> m_dir;
    // The tool writes here once started; the file's existence is the sign that a program ran.
    QString m_outputPath;
    QList<ShownMessage> m_messages;
};

void RestartTest::init()
{
    // reset deletes any previous directory before the new one is made.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_outputPath = m_dir->path() + QStringLiteral("/record.json");
    qputenv("QL_TEST_TOOL_MODE", "record");
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(m_outputPath));
    // The restarted program is expected to inherit this value unchanged in every row.
    qputenv("QL_CRASH_ROOT", "/crash/root");
    recordMessages(&m_messages);
}

void RestartTest::cleanup()
{
    // Stops routing message boxes into m_messages once the test ends.
    setCrashMessageObserver({});
    // The safe-mode variables are included because startsRecordedCommandLine sets them.
    for (const char *name : {"QL_TEST_TOOL_MODE", "QL_TEST_TOOL_OUTPUT", "QL_CRASH_ROOT",
                             "QL_SAFE_MODE", "QL_SAFE_MODE_REASON"})
        qunsetenv(name);
    m_dir.reset();
}

QString RestartTest::installApplication()
{
    // A blank in the folder name: the path must reach the system as one argument.
    const QString folder = m_dir->path() + QStringLiteral("/Quorlane App");
    const QString name = platform::applicationExecutableName();
    // Returns an empty path when the copy fails, which the caller rejects with QVERIFY.
    if (!test::installFakeProgram(folder, name))
        return {};
    return folder + QLatin1Char('/') + name;
}

void RestartTest::startsRecordedCommandLine_data()
{
    QTest::addColumn<bool>("safeMode");
    QTest::addColumn<QStringList>("arguments");
    // The environment the tool records must equal this object exactly, key for key.
    QTest::addColumn<QJsonObject>("expectedEnvironment");

    const QString crashRoot = QStringLiteral("/crash/root");
    // The helper's own environment holds QL_SAFE_MODE=0 and a reason in every row.
    QTest::newRow("normal, environment unchanged")
        << false << QStringList{QStringLiteral("--profile"), QStringLiteral("x")}
        << QJsonObject{{QStringLiteral("QL_CRASH_ROOT"), crashRoot},
                       {QStringLiteral("QL_SAFE_MODE"), QStringLiteral("0")},
                       {QStringLiteral("QL_SAFE_MODE_REASON"), QStringLiteral("manual")}};
    // Safe mode overrides QL_SAFE_MODE to 1 and the reason to post-crash-helper, and adds the two
    // disable switches.
    QTest::newRow("safe mode replaces and adds the switches")
        << true << QStringList{QStringLiteral("--profile"), QStringLiteral("x")}
        << QJsonObject{{QStringLiteral("QL_CRASH_ROOT"), crashRoot},
                       {QStringLiteral("QL_SAFE_MODE"), QStringLiteral("1")},
                       {QStringLiteral("QL_DISABLE_SESSION_RESTORE"), QStringLiteral("1")},
                       {QStringLiteral("QL_DISABLE_OPTIONAL_PLUGINS"), QStringLiteral("1")},
                       {QStringLiteral("QL_SAFE_MODE_REASON"), QStringLiteral("post-crash-helper")}};
    // launchArgs holds only the executable, and the recorded argument list is empty.
    QTest::newRow("no arguments")
        << false << QStringList()
        << QJsonObject{{QStringLiteral("QL_CRASH_ROOT"), crashRoot},
                       {QStringLiteral("QL_SAFE_MODE"), QStringLiteral("0")},
                       {QStringLiteral("QL_SAFE_MODE_REASON"), QStringLiteral("manual")}};
    // Spaces, shell syntax, quotes and an empty string must each arrive as one separate, unchanged
    // argument. No file named "pwned" may appear.
    QTest::newRow("arguments reach the program verbatim, no shell")
        << true
        << QStringList{QStringLiteral("a b"), QStringLiteral("$(touch pwned)"),
                       QStringLiteral("x;y|z&"), QStringLiteral("\"q\""), QString()}
        << QJsonObject{{QStringLiteral("QL_CRASH_ROOT"), crashRoot},
                       {QStringLiteral("QL_SAFE_MODE"), QStringLiteral("1")},
                       {QStringLiteral("QL_DISABLE_SESSION_RESTORE"), QStringLiteral("1")},
                       {QStringLiteral("QL_DISABLE_OPTIONAL_PLUGINS"), QStringLiteral("1")},
                       {QStringLiteral("QL_SAFE_MODE_REASON"), QStringLiteral("post-crash-helper")}};
}

void RestartTest::startsRecordedCommandLine()
{
    QFETCH(bool, safeMode);
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, expectedEnvironment);

    const QString executable = installApplication();
    QVERIFY(!executable.isEmpty());
    // Set after init so every row starts from the same values; cleanup unsets them.
    qputenv("QL_SAFE_MODE", "0");
    qputenv("QL_SAFE_MODE_REASON", "manual");

    QWidget window;
    // The executable goes first, as a stored command line has it.
    const PendingCrashReport report = reportLaunchedAs(QStringList{executable} + arguments);
    QVERIFY(restartApplication(report, safeMode, &window));
    // The program is started without waiting for it, so the test polls for the record file for up
    // to 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_outputPath), 15000);

    const QJsonObject recorded = test::readJsonFile(m_outputPath);
    // Canonical paths are compared so that differences in separators or links do not count.
    QCOMPARE(QFileInfo(recorded.value(QStringLiteral("program")).toString()).canonicalFilePath(),
             QFileInfo(executable).canonicalFilePath());
    QCOMPARE(recorded.value(QStringLiteral("arguments")).toArray(),
             QJsonArray::fromStringList(arguments));
    // The working directory must be the folder that holds the executable.
    QCOMPARE(QFileInfo(recorded.value(QStringLiteral("workingDirectory")).toString())
                 .canonicalFilePath(),
             QFileInfo(QFileInfo(executable).absolutePath()).canonicalFilePath());
    QCOMPARE(recorded.value(QStringLiteral("environment")).toObject(), expectedEnvironment);
    QVERIFY(m_messages.isEmpty());
    // A shell would have run "$(touch pwned)" in the working directory; the file must not exist.
    QVERIFY(!QFileInfo::exists(QFileInfo(executable).absolutePath() + QStringLiteral("/pwned")));
}

void RestartTest::noExecutableShowsWarning()
{
    const QString besideHelper = QCoreApplication::applicationDirPath() + QLatin1Char('/')
        + platform::applicationExecutableName();
    // The test needs no application executable beside the test program, so it skips when one
    // exists.
    if (QFileInfo::exists(besideHelper))
        QSKIP("an application executable lies beside the test program");

    QWidget window;
    for (const bool safeMode : {false, true}) {
        m_messages.clear();
        // With no launchArgs, the call fails in both modes.
        QVERIFY(!restartApplication(reportLaunchedAs({}), safeMode, &window));
        QCOMPARE(m_messages.size(), 1);
        // The warning is parented to the window passed in.
        QCOMPARE(m_messages.first().parent, &window);
        QCOMPARE(m_messages.first().icon, QMessageBox::Warning);
        QCOMPARE(m_messages.first().text,
                 QStringLiteral("Impossible de retrouver Quorlane.exe pour relancer l'application."));
    }
    // Gives any wrongly started program time to write its record before checking that none did.
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(m_outputPath));
}

void RestartTest::missingExecutableFailsSilently()
{
    const QString besideHelper = QCoreApplication::applicationDirPath() + QLatin1Char('/')
        + platform::applicationExecutableName();
    if (QFileInfo::exists(besideHelper))
        QSKIP("an application executable lies beside the test program");

    QWidget window;
    // The "gone" folder is never created, so this path cannot exist.
    const QString missing =
        m_dir->path() + QStringLiteral("/gone/") + platform::applicationExecutableName();
    for (const bool safeMode : {false, true}) {
        QVERIFY(!restartApplication(reportLaunchedAs({missing, QStringLiteral("--x")}), safeMode,
                                    &window));
    }
    // A stored executable that is missing fails without showing any message.
    QVERIFY(m_messages.isEmpty());
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(m_outputPath));
}

QL_TEST_MAIN(RestartTest)
#include "tst_restart.moc"
