/*
 * Checks the helpers that run a command-line debugger over a crash minidump: finding the debugger,
 * choosing the symbol server and symbol path, building the debugger's arguments, and turning its
 * output, exit code and stored analysis into text. Each test calls one free function with inputs
 * built here and compares the result with a fixed expectation. Data-driven tests pair a _data slot
 * that adds rows with a slot that fetches them. init saves PATH; cleanup restores it, unsets the
 * debugger-path variable and clears QSettings, so a row never inherits an override from the row
 * before. reportIn builds a report whose paths all hang under one folder.
 */
#include "crashhelper/analysis/full_decode.h"
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace ql;

namespace {

// Fallback server: every unset or refused row in symbolServerUrl_data expects exactly this value,
// and symbolPathHasServerThenRoots builds its expected path with it.
const QString kDefaultServer = QStringLiteral("https://msdl.microsoft.com/download/symbols");

// Writes a two-line shell script, then adds owner execute permission to what the file already has,
// so it can stand as an executable candidate; returns false if either the write or the permission
// change fails.
bool writeExecutable(const QString &path)
{
    return test::writeFile(path, QByteArrayLiteral("#!/bin/sh\nexit 0\n"))
        && QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner
                                           | QFileDevice::ExeUser);
}

// Fills only the fields the tested functions read, all rooted at folder: the dump under raw/ and
// both decode outputs under analysis/. Nothing is created on disk here.
PendingCrashReport reportIn(const QString &folder)
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250131_140509_a1");
    report.crashDir = folder;
    report.dumpPath = folder + QStringLiteral("/raw/crash.dmp");
    report.analysisDir = folder + QStringLiteral("/analysis");
    report.fullDecodePath = folder + QStringLiteral("/analysis/full_decode.txt");
    report.fullDecodeStderrPath = folder + QStringLiteral("/analysis/full_decode.stderr.txt");
    return report;
}

} // namespace

class TestFullDecode final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void resolveDebuggerPathOrder_data();
    void resolveDebuggerPathOrder();
    void symbolCacheFolderIsInLocalAppData();
    void symbolServerUrl_data();
    void symbolServerUrl();
    void symbolPathHasServerThenRoots();
    void debuggerArguments();
    void failureMessage_data();
    void failureMessage();
    void statusLine_data();
    void statusLine();
    void outputText_data();
    void outputText();
    void outputTextReadsNothingOutside_data();
    void outputTextReadsNothingOutside();

private:
    // PATH as found before each test; it is put back in cleanup because resolveDebuggerPathOrder
    // replaces PATH with a single temporary folder.
    QByteArray m_savedPath;
};

void TestFullDecode::init()
{
    m_savedPath = qgetenv("PATH");
}

void TestFullDecode::cleanup()
{
    qputenv("PATH", m_savedPath);
    qunsetenv("QL_CDB_PATH");
    // Drops the crashReporter/cdbPath and crashReporter/symbolServerUrl values written by rows,
    // and with them anything else held in the default settings.
    QSettings().clear();
}

void TestFullDecode::resolveDebuggerPathOrder_data()
{
    // Which candidates exist; the expected winner ("" when none).
    QTest::addColumn<bool>("envSet");
    QTest::addColumn<bool>("envExists");
    QTest::addColumn<bool>("settingSet");
    QTest::addColumn<bool>("settingExists");
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<QString>("expected");

    // Columns read: variable set, its file exists, setting set, its file exists, debugger in PATH,
    // winner. Example: the second row sets the variable but writes no file there, so the setting's
    // file wins over PATH.
    QTest::newRow("environment first") << true << true << true << true << true << "env";
    QTest::newRow("missing environment path is skipped")
        << true << false << true << true << true << "setting";
    QTest::newRow("setting before PATH") << false << false << true << true << true << "setting";
    QTest::newRow("missing setting path is skipped")
        << false << false << true << false << true << "path";
    QTest::newRow("PATH search") << false << false << false << false << true << "path";
    // Both configured paths are set but point at nothing, and PATH holds no debugger, so the
    // expected result is empty; the empty label maps to an empty string in candidates.
    QTest::newRow("nothing found") << true << false << true << false << false << "";
}

void TestFullDecode::resolveDebuggerPathOrder()
{
    QFETCH(bool, envSet);
    QFETCH(bool, envExists);
    QFETCH(bool, settingSet);
    QFETCH(bool, settingExists);
    QFETCH(bool, onPath);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString envPath = dir.filePath(QStringLiteral("env/cdb-from-env"));
    const QString settingPath = dir.filePath(QStringLiteral("setting/cdb-from-setting"));
    const QString pathFolder = dir.filePath(QStringLiteral("bin"));
    // Named with the platform's debugger file name; the "path" rows expect resolveDebuggerPath to
    // return exactly this file.
    const QString onPathFile = pathFolder + QLatin1Char('/') + platform::debuggerExecutableName();
    QDir().mkpath(pathFolder);
    if (envExists)
        QVERIFY(writeExecutable(envPath));
    if (settingExists)
        QVERIFY(writeExecutable(settingPath));
    if (onPath)
        QVERIFY(writeExecutable(onPathFile));
    // Padded with spaces on both sides, so every row with envSet also requires the value to be
    // trimmed before the file is checked.
    if (envSet)
        qputenv("QL_CDB_PATH", QFile::encodeName(QStringLiteral("  ") + envPath + QStringLiteral(" ")));
    // The setting carries a leading space for the same reason: it must be trimmed before use.
    if (settingSet)
        QSettings().setValue(QStringLiteral("crashReporter/cdbPath"),
                             QString(QStringLiteral(" ") + settingPath));
    // PATH is cut down to the one temporary folder, so a debugger installed on the machine cannot
    // win the "nothing found" row.
    qputenv("PATH", QFile::encodeName(pathFolder));

    // Maps each row's expected label to its path; the empty key yields an empty string, which is
    // what "nothing found" compares against.
    const QHash<QString, QString> candidates = {
        {QStringLiteral("env"), envPath},
        {QStringLiteral("setting"), settingPath},
        {QStringLiteral("path"), onPathFile},
        {QString(), QString()},
    };
    // Compared in native separators, so on Windows the forward slashes from QTemporaryDir must
    // come back as backslashes.
    QCOMPARE(resolveDebuggerPath(), QDir::toNativeSeparators(candidates.value(expected)));
}

// The cache folder must sit directly under the writable app-local data location and must not exist
// yet: asking for its path must not create it.
void TestFullDecode::symbolCacheFolderIsInLocalAppData()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The base must contain the application's name, so the test depends on the application name
    // being set before it runs.
    QVERIFY(base.contains(QLatin1StringView("Quorlane")));
    QCOMPARE(symbolCacheFolder(), base + QStringLiteral("/crash-symbol-cache"));
    QVERIFY(!QFileInfo::exists(symbolCacheFolder()));
}

void TestFullDecode::symbolServerUrl_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");

    // A null setting means the key is never written. Accepted values are trimmed; anything other
    // than a single https URL, such as one adding a symbol path entry with ';' or a second server
    // with '*', falls back to the default.
    QTest::newRow("unset") << QString() << kDefaultServer;
    QTest::newRow("https server")
        << QStringLiteral(" https://symbols.example.org/download/symbols ")
        << QStringLiteral("https://symbols.example.org/download/symbols");
    QTest::newRow("plain http refused") << QStringLiteral("http://symbols.example.org/s")
                                        << kDefaultServer;
    QTest::newRow("extra symbol path entry refused")
        << QStringLiteral("https://a.example.org/s;C:/evil") << kDefaultServer;
    QTest::newRow("extra server refused")
        << QStringLiteral("https://a.example.org/s*https://b.example.org") << kDefaultServer;
    QTest::newRow("not a url") << QStringLiteral("symbols") << kDefaultServer;
}

void TestFullDecode::symbolServerUrl()
{
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    // Null rows skip the write entirely, which is not the same as storing an empty string.
    if (!setting.isNull())
        QSettings().setValue(QStringLiteral("crashReporter/symbolServerUrl"), setting);
    QCOMPARE(ql::symbolServerUrl(), expected);
}

void TestFullDecode::symbolPathHasServerThenRoots()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString app = dir.filePath(QStringLiteral("Apps/Quorlane"));
    const QString executable = app + QLatin1Char('/') + platform::applicationExecutableName();
    // An empty file is enough; only its location enters the expected symbol path.
    QVERIFY(test::writeFile(executable, QByteArray()));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/plugins/geoservices")));
    PendingCrashReport report = reportIn(dir.filePath(QStringLiteral("crash")));
    // The executable is the first launchArgs element; the expected symbol path lists its folder as
    // the first root.
    report.metadata.insert(QStringLiteral("launchArgs"), QJsonArray{executable});

    // Passed in directly and never created, so the test does not touch the real cache location.
    const QString cache = dir.filePath(QStringLiteral("cache/crash-symbol-cache"));
    // Expected form: "srv*", the cache, "*", the server, then ';'-separated roots: the
    // executable's folder, its plugins/geoservices subfolder, and this test binary's own folder,
    // all in native separators.
    const QString expected = QStringLiteral("srv*") + QDir::toNativeSeparators(cache)
        + QLatin1Char('*') + kDefaultServer + QLatin1Char(';') + QDir::toNativeSeparators(app)
        + QLatin1Char(';') + QDir::toNativeSeparators(app + QStringLiteral("/plugins/geoservices"))
        + QLatin1Char(';') + QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    QCOMPARE(buildSymbolPath(report, cache), expected);
}

void TestFullDecode::debuggerArguments()
{
    // The folder is never touched on disk; the dump path must appear in the arguments exactly as
    // reportIn built it, forward slashes kept.
    const PendingCrashReport report = reportIn(QStringLiteral("C:/crashes/x"));
    // -z names the dump, -y passes the symbol path unchanged, and -c passes the whole command list
    // as a single argument.
    const QStringList expected = {QStringLiteral("-z"), QStringLiteral("C:/crashes/x/raw/crash.dmp"),
                                  QStringLiteral("-y"), QStringLiteral("srv*c*u;d"),
                                  QStringLiteral("-c"), QStringLiteral(".ecxr;!analyze -v;kv;lm;q")};
    QCOMPARE(fullDecodeArguments(report, QStringLiteral("srv*c*u;d")), expected);
}

void TestFullDecode::failureMessage_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    // Precedence: trimmed error output, then trimmed output, then a French message naming the
    // debugger and the exit code. Blank means whitespace only, as with the " \n" error output of
    // the second row.
    QTest::newRow("error output wins") << "out" << "\n err line\n" << 1 << "err line";
    QTest::newRow("output when no error output") << " partial\nlines \n" << " \n" << 0
                                                 << "partial\nlines";
    QTest::newRow("exit code when both blank") << "  " << "" << 3
                                               << "cdb.exe a termine avec le code 3.";
    // 0xC0000005 cast to int is -1073741819; the message must print this signed value rather than
    // 3221225477.
    QTest::newRow("access violation as signed code")
        << "" << "" << int(0xC0000005u) << "cdb.exe a termine avec le code -1073741819.";
}

void TestFullDecode::failureMessage()
{
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QCOMPARE(fullDecodeFailureMessage(output, errorOutput, exitCode), expected);
}

void TestFullDecode::statusLine_data()
{
    QTest::addColumn<QJsonObject>("analysis");
    QTest::addColumn<QString>("expected");

    // Wraps an inner object under the fullDecode key, as the analysis stores it.
    const auto decode = [](const QJsonObject &fullDecode) {
        return QJsonObject{{QStringLiteral("fullDecode"), fullDecode}};
    };
    // The line says "inconnu" unless fullDecode is an object with a status; a message alone is not
    // shown, and a message with a status goes on a second line.
    QTest::newRow("no fullDecode") << QJsonObject() << "Decodage complet: inconnu";
    QTest::newRow("fullDecode not an object")
        << QJsonObject{{QStringLiteral("fullDecode"), QStringLiteral("running")}}
        << "Decodage complet: inconnu";
    QTest::newRow("message without status")
        << decode({{QStringLiteral("message"), QStringLiteral("m")}}) << "Decodage complet: inconnu";
    QTest::newRow("status without message")
        << decode({{QStringLiteral("status"), QStringLiteral("running")}})
        << "Decodage complet: running";
    QTest::newRow("status and message")
        << decode({{QStringLiteral("status"), QStringLiteral("unavailable")},
                   {QStringLiteral("message"), QStringLiteral("Aucun minidump n'est disponible pour ce crash.")}})
        << "Decodage complet: unavailable\nAucun minidump n'est disponible pour ce crash.";
}

void TestFullDecode::statusLine()
{
    QFETCH(QJsonObject, analysis);
    QFETCH(QString, expected);
    QCOMPARE(fullDecodeStatusLine(analysis), expected);
}

void TestFullDecode::outputText_data()
{
    QTest::addColumn<QByteArray>("output");   // null: no file
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<QString>("expected");

    // Non-blank output wins and is trimmed, with \r\n turned into \n; otherwise the trimmed error
    // output; otherwise the stored message, returned with its spaces kept.
    QTest::newRow("output file, trimmed") << QByteArray("\n  frame 0\r\nframe 1 \n") << QByteArray("err")
                                          << "frame 0\nframe 1";
    QTest::newRow("error file when output blank") << QByteArray(" \n") << QByteArray(" symbols? \n")
                                                  << "symbols?";
    QTest::newRow("stored message when both blank") << QByteArray("") << QByteArray("\n")
                                                    << "  stored message ";
    // Null arrays write no file at all, unlike the empty file in the row above; both fall back to
    // the stored message.
    QTest::newRow("stored message when no files") << QByteArray() << QByteArray()
                                                  << "  stored message ";
}

void TestFullDecode::outputText()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errorOutput);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PendingCrashReport report = reportIn(dir.path());
    // The stored message has spaces at both ends, so the rows can show it comes back untrimmed.
    report.analysis = QJsonObject{
        {QStringLiteral("fullDecode"),
         QJsonObject{{QStringLiteral("message"), QStringLiteral("  stored message ")}}}};
    if (!output.isNull())
        QVERIFY(test::writeFile(report.fullDecodePath, output));
    if (!errorOutput.isNull())
        QVERIFY(test::writeFile(report.fullDecodeStderrPath, errorOutput));
    QCOMPARE(fullDecodeOutputText(report), expected);
}

void TestFullDecode::outputTextReadsNothingOutside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("analysis folder is a link") << "folder-link";
    QTest::newRow("output is a link") << "output-link";
    QTest::newRow("output is a fifo") << "output-fifo";
}

// Each row puts something other than a plain file in the way: the analysis folder as a link to
// another temporary folder, the output as a link to a file there, or the output as a FIFO. Every
// row expects the stored message, never the outside file's text and never a hang.
void TestFullDecode::outputTextReadsNothingOutside()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QTemporaryDir outside;
    QVERIFY(dir.isValid() && outside.isValid());
    // Marker text outside the crash folder; if it were read, the final comparison would fail.
    QVERIFY(test::writeFile(outside.filePath(QStringLiteral("full_decode.txt")), "outside"));
    PendingCrashReport report = reportIn(dir.path());
    report.analysis = QJsonObject{
        {QStringLiteral("fullDecode"), QJsonObject{{QStringLiteral("message"), QStringLiteral("stored")}}}};
    if (kind == QLatin1StringView("folder-link")) {
        // analysisDir does not exist yet, so the link takes its place.
        QVERIFY(QFile::link(outside.path(), report.analysisDir));
    } else {
        QVERIFY(QDir().mkpath(report.analysisDir));
        if (kind == QLatin1StringView("output-link"))
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("full_decode.txt")), report.fullDecodePath));
        else if (!test::makeFifo(report.fullDecodePath))
            QSKIP("no FIFOs on this system");
    }
    // A FIFO would block the read: read in a child under a watchdog.
    const test::ChildRun run =
        test::runInChild([&]() -> QByteArray { return fullDecodeOutputText(report).toUtf8(); }, 5000);
    if (!run.supported)
        QSKIP("no child process on this system");
    // run.how is printed when the child did not finish; run.output holds the bytes the child
    // returned.
    QVERIFY2(run.finished, qPrintable(run.how));
    QCOMPARE(run.output, QByteArray("stored"));
}

QL_TEST_GUILESS_MAIN(TestFullDecode)
#include "tst_full_decode.moc"
