/*
 * Tests the crash analysis document built from one crash folder: which keys it holds, how raw
 * metadata, the log and the minidump become values, and how the full-decode state is carried from
 * one write to the next. Each test gets a fresh temporary crash root and points QL_CRASH_ROOT at
 * it. It then writes files under one fixed crash identifier and loads the report through the
 * store, so every path the code under test uses lies inside that root. Tests either call
 * buildAnalysis for the in-memory document, or call refreshAnalysis and updateFullDecode to write
 * analysis/analysis.json and read it back. Later tests cover failed writes, a file-size limit,
 * links and FIFOs, some run in a child process under a watchdog, and skip where the system cannot
 * set up the case.
 */
#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/analysis/frames.h"
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <time.h>
#include <utility>

using namespace ql;

namespace {

// Fixed crash identifier. Its leading digits are read as a local capture time, 2025-01-31
// 14:05:09, which in the two-hour zone set by initTestCase is 12:05:09 UTC, as
// missingFactsGiveEmptyValues checks.
const QString kCrashId = QStringLiteral("20250131_140509_a1");

QString text(const char *latin1)
{
    // Latin-1 maps each byte to one character, which covers the plain ASCII names the tests pass
    // in.
    return QString::fromLatin1(latin1);
}

QJsonObject frameObject(const char *module, const char *symbol, const char *file, int line)
{
    // A key is left out when its argument is null or, for the line, negative. A line of 0 is still
    // written, so callers can mix full, partial and nearly empty frames.
    QJsonObject frame;
    if (module)
        frame.insert(QStringLiteral("module"), text(module));
    if (symbol)
        frame.insert(QStringLiteral("symbol"), text(symbol));
    if (file)
        frame.insert(QStringLiteral("file"), text(file));
    if (line >= 0)
        frame.insert(QStringLiteral("line"), line);
    return frame;
}

// The crash whose fingerprint is ql2-f2b266adaed73faa.
QJsonObject fingerprintExampleMetadata()
{
    // The frames mix every shape the fingerprint must cope with: a full object, a bare string, a
    // bare number, an object without a file and one with only a symbol. The resulting fingerprint
    // is pinned in fingerprintOfWorkedExample and refreshCreatesAndKeepsDecodeState, so any change
    // here breaks both.
    return QJsonObject{
        {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
        {QStringLiteral("faultingModule"), QStringLiteral("C:\\Apps\\bin\\Qt6Core.dll")},
        {QStringLiteral("topFrames"),
         QJsonArray{frameObject("C:\\Apps\\bin\\Qt6Core.dll", "QObject::event",
                                "C:\\src\\corelib\\qobject.cpp", 1234),
                    QStringLiteral("App.exe+0x1A2B3C"), 42,
                    frameObject("App.exe", "MainWindow::onTimer", nullptr, 0),
                    frameObject(nullptr, "RtlUserThreadStart", nullptr, -1)}},
        {QStringLiteral("buildCommitSha"), QStringLiteral("unknown")},
        {QStringLiteral("appVersion"), QStringLiteral("2.4.0")},
        {QStringLiteral("buildChannel"), QStringLiteral("Stable")}};
}

} // namespace

// A crash root in a temporary folder, with one crash folder per test.
class AnalysisDocumentTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void copiesTheCrashFolder();
    void missingFactsGiveEmptyValues();
    void uptime_data();
    void uptime();
    void writtenDocumentIsWhatALoadReads_data();
    void writtenDocumentIsWhatALoadReads();
    void bigLogIsStreamedAndItsEndHandedBack_data();
    void bigLogIsStreamedAndItsEndHandedBack();
    void fingerprintOfWorkedExample();
    void carriesFullDecode_data();
    void carriesFullDecode();
    void symbols_data();
    void symbols();
    void summary_data();
    void summary();
    void refreshCreatesAndKeepsDecodeState();
    void updateFullDecodeRecordsTrimmedState();
    void writeBlockedByFileNamedAnalysis();
    void failedWriteKeepsPreviousDocument();
    void failedWriteUnderSizeLimitKeepsPreviousDocument();
    void linksAndSpecialFilesReadAsMissing_data();
    void linksAndSpecialFilesReadAsMissing();
    void analysisFolderLinkIsNotWrittenThrough();

private:
    PendingCrashReport writeCrash(const QJsonObject &metadata);
    QString crashFile(const QString &relative) const;

    // Owns the crash root of one test. It is reset in init and cleanup, so each test starts from
    // an empty folder and leaves none behind.
    QScopedPointer<QTemporaryDir> m_root;
};

void AnalysisDocumentTest::initTestCase()
{
    // Local time two hours ahead of UTC all year, whatever the machine says.
    qputenv("TZ", "QLT-2");
    // In POSIX TZ notation a negative offset lies east of UTC, and tzset makes the C library
    // reread TZ at once. From here on, 12:05 UTC prints as 14:05 local time.
    tzset();
}

void AnalysisDocumentTest::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    // writeCrash writes under m_root but loads through the store, so the store must be pointed at
    // this root before any load.
    qputenv("QL_CRASH_ROOT", QFile::encodeName(m_root->path()));
}

void AnalysisDocumentTest::cleanup()
{
    // The variable is cleared before the folder is deleted, so nothing is left pointing at a
    // removed root.
    qunsetenv("QL_CRASH_ROOT");
    m_root.reset();
}

namespace {

// The rebuild and the decode state both fail with the open message.
bool bothWritesRefusedToOpen(const PendingCrashReport &report)
{
    // Both messages must name analysis.json with native separators.
    const QString expected = QStringLiteral("Impossible d'ouvrir %1.")
                                 .arg(QDir::toNativeSeparators(report.analysisPath));
    QString refreshError;
    QString updateError;
    // The && skips updateFullDecode when refreshAnalysis succeeds, and refused is then false. A
    // refresh that succeeds therefore fails the helper without attempting the second write.
    const bool refused = !refreshAnalysis(report, &refreshError)
        && !updateFullDecode(report, QStringLiteral("running"), QString(), QString(), QString(),
                             &updateError);
    // All three strings are printed before returning false, since the caller's QVERIFY on the bool
    // alone would not show which message differed.
    if (!refused || refreshError != expected || updateError != expected) {
        qWarning("expected \"%s\", got \"%s\" and \"%s\"", qPrintable(expected),
                 qPrintable(refreshError), qPrintable(updateError));
        return false;
    }
    return true;
}

} // namespace

PendingCrashReport AnalysisDocumentTest::writeCrash(const QJsonObject &metadata)
{
    // Empty metadata means no crash.json at all, only an empty raw folder, so the store sees a
    // crash folder with nothing in it.
    if (!metadata.isEmpty())
        test::writeJsonFile(crashFile(QStringLiteral("raw/crash.json")), metadata);
    else
        QDir().mkpath(crashFile(QStringLiteral("raw")));
    // Loading through the store fills the report's paths and fields from the folder just written.
    return CrashReportStore::instance().loadReport(kCrashId);
}

QString AnalysisDocumentTest::crashFile(const QString &relative) const
{
    // Built with forward slashes; the document under test is expected to write paths with native
    // separators.
    return m_root->path() + QLatin1Char('/') + kCrashId + QLatin1Char('/') + relative;
}

void AnalysisDocumentTest::copiesTheCrashFolder()
{
    const QJsonArray frames{QStringLiteral("App.exe+0x10"), frameObject("M", "f", nullptr, -1)};
    const QJsonArray launchArgs{QStringLiteral("D:/gone/Quorlane.exe"), QStringLiteral("--x")};
    // The metadata shows which fields pass through as given and which are cleaned up: the
    // fingerprint and the name are both padded, and buildChannel is a number rather than text.
    const QJsonObject metadata{
        {QStringLiteral("capturedAtUtc"), QStringLiteral("2025-01-31T12:05:09.250Z")},
        {QStringLiteral("fingerprint"), QStringLiteral("  ql2-0123456789abcdef ")},
        {QStringLiteral("appName"), QStringLiteral(" Quorlane ")},
        {QStringLiteral("appVersion"), QStringLiteral("2.4.0")},
        {QStringLiteral("buildCommitSha"), QStringLiteral("abc123")},
        {QStringLiteral("buildPipelineId"), QStringLiteral("4711")},
        {QStringLiteral("buildChannel"), 5},
        {QStringLiteral("buildDateUtc"), QStringLiteral("2025-01-01")},
        {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
        {QStringLiteral("exceptionAddress"), QStringLiteral("0x7FF612345678")},
        {QStringLiteral("faultingModule"), QStringLiteral("C:\\Apps\\bin\\Qt6Core.dll")},
        {QStringLiteral("uptimeMs"), 98765},
        {QStringLiteral("topFrames"), frames},
        {QStringLiteral("launchArgs"), launchArgs}};
    const PendingCrashReport report = writeCrash(metadata);
    // CRLF line ends plus a two-byte UTF-8 character, so the stackText check covers both line-end
    // conversion and decoding.
    QVERIFY(test::writeFile(crashFile(QStringLiteral("raw/crash.log")),
                            QByteArray("premi\xc3\xa8re ligne\r\nseconde\r\n")));
    // The minidump only needs to exist for dumpPresent to be true.
    QVERIFY(test::writeFile(crashFile(QStringLiteral("raw/crash.dmp")), QByteArray("MDMP")));

    const QJsonObject document = buildAnalysis(report);

    // All 23 top-level keys. Sorting both lists makes the comparison ignore key order.
    const QStringList expectedKeys{
        QStringLiteral("schemaVersion"),  QStringLiteral("generatedAtUtc"),
        QStringLiteral("summary"),        QStringLiteral("crashId"),
        QStringLiteral("crashTimeUtc"),   QStringLiteral("appName"),
        QStringLiteral("appVersion"),     QStringLiteral("buildCommitSha"),
        QStringLiteral("buildPipelineId"), QStringLiteral("buildChannel"),
        QStringLiteral("buildDateUtc"),   QStringLiteral("exceptionCode"),
        QStringLiteral("exceptionAddress"), QStringLiteral("faultingModule"),
        QStringLiteral("fingerprint"),    QStringLiteral("uptimeMs"),
        QStringLiteral("topFrames"),      QStringLiteral("launchArgs"),
        QStringLiteral("stackText"),      QStringLiteral("dumpPresent"),
        QStringLiteral("artifacts"),      QStringLiteral("symbols"),
        QStringLiteral("fullDecode")};
    QStringList keys = document.keys();
    QStringList sortedExpected = expectedKeys;
    keys.sort();
    sortedExpected.sort();
    QCOMPARE(keys, sortedExpected);

    QVERIFY(document.value(QStringLiteral("schemaVersion")).isDouble());
    QCOMPARE(document.value(QStringLiteral("schemaVersion")).toInt(), 1);
    // generatedAtUtc is the time of the build, so only its form is fixed: an ISO date and time
    // with three-digit milliseconds and a trailing Z.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                .match(document.value(QStringLiteral("generatedAtUtc")).toString())
                .hasMatch());
    // Capture time 12:05:09.250 UTC appears as 14:05:09 in the two-hour local zone, with the
    // milliseconds dropped.
    QCOMPARE(document.value(QStringLiteral("summary")).toString(),
             QStringLiteral("Quorlane a crash le 2025-01-31T14:05:09. Code exception: 0xC0000005. "
                            "Module probable: C:\\Apps\\bin\\Qt6Core.dll."));
    QCOMPARE(document.value(QStringLiteral("crashId")).toString(), kCrashId);
    QCOMPARE(document.value(QStringLiteral("crashTimeUtc")).toString(),
             QStringLiteral("2025-01-31T12:05:09.250Z"));
    // appName keeps its spaces while the fingerprint below is trimmed. buildChannel, a number in
    // the metadata, becomes an empty string.
    QCOMPARE(document.value(QStringLiteral("appName")).toString(), QStringLiteral(" Quorlane "));
    QCOMPARE(document.value(QStringLiteral("buildPipelineId")).toString(), QStringLiteral("4711"));
    QCOMPARE(document.value(QStringLiteral("buildChannel")).toString(), QString());
    QCOMPARE(document.value(QStringLiteral("exceptionAddress")).toString(),
             QStringLiteral("0x7FF612345678"));
    QCOMPARE(document.value(QStringLiteral("fingerprint")).toString(),
             QStringLiteral("ql2-0123456789abcdef"));
    QCOMPARE(document.value(QStringLiteral("uptimeMs")).toDouble(), 98765.0);
    QCOMPARE(document.value(QStringLiteral("topFrames")).toArray(), frames);
    QCOMPARE(document.value(QStringLiteral("launchArgs")).toArray(), launchArgs);
    // CRLF becomes LF, and the UTF-8 pair c3 a8 decodes to U+00E8.
    QCOMPARE(document.value(QStringLiteral("stackText")).toString(),
             QStringLiteral("premi%1re ligne\nseconde\n").arg(QChar(0xe8)));
    QCOMPARE(document.value(QStringLiteral("dumpPresent")).toBool(), true);

    const QJsonObject artifacts = document.value(QStringLiteral("artifacts")).toObject();
    // Eight artifact paths, each taken from the loaded report and written with native separators.
    // The non-empty check guards against an empty report path, which would make the comparison
    // prove nothing.
    const QList<std::pair<const char *, QString>> expectedArtifacts{
        {"crashDir", report.crashDir},
        {"dumpPath", report.dumpPath},
        {"logPath", report.logPath},
        {"rawMetadataPath", report.rawMetadataPath},
        {"statePath", report.statePath},
        {"analysisPath", report.analysisPath},
        {"fullDecodePath", report.fullDecodePath},
        {"fullDecodeStderrPath", report.fullDecodeStderrPath}};
    QCOMPARE(artifacts.size(), expectedArtifacts.size());
    for (const auto &[key, path] : expectedArtifacts) {
        QVERIFY2(!path.isEmpty(), key);
        QCOMPARE(artifacts.value(QLatin1StringView(key)).toString(), QDir::toNativeSeparators(path));
    }
    // analysisPath is also pinned to its fixed place inside the crash folder, not only to whatever
    // the report holds.
    QCOMPARE(artifacts.value(QStringLiteral("analysisPath")).toString(),
             QDir::toNativeSeparators(crashFile(QStringLiteral("analysis/analysis.json"))));
}

void AnalysisDocumentTest::missingFactsGiveEmptyValues()
{
    // An empty folder: no metadata, log or minidump; a folder in place of the minidump.
    const PendingCrashReport report = writeCrash({});
    // A folder where the minidump belongs must not count as a present dump.
    QVERIFY(QDir().mkpath(crashFile(QStringLiteral("raw/crash.dmp"))));

    const QJsonObject document = buildAnalysis(report);
    // Missing facts drop no keys: the document still has all 23.
    QCOMPARE(document.size(), 23);
    for (const char *key : {"appName", "appVersion", "buildCommitSha", "buildPipelineId",
                            "buildChannel", "buildDateUtc", "exceptionCode", "exceptionAddress",
                            "faultingModule", "stackText"}) {
        const QJsonValue value = document.value(QLatin1StringView(key));
        QVERIFY2(value.isString() && value.toString().isEmpty(), key);
    }
    // An unknown uptime is -1 rather than 0, because 0 is a valid uptime (see uptime_data).
    QCOMPARE(document.value(QStringLiteral("uptimeMs")).toDouble(), -1.0);
    QVERIFY(document.value(QStringLiteral("topFrames")).isArray());
    QVERIFY(document.value(QStringLiteral("topFrames")).toArray().isEmpty());
    QVERIFY(document.value(QStringLiteral("launchArgs")).isArray());
    QVERIFY(document.value(QStringLiteral("launchArgs")).toArray().isEmpty());
    QCOMPARE(document.value(QStringLiteral("dumpPresent")).toBool(), false);
    // A fingerprint is produced even without any metadata, and its value is pinned.
    QCOMPARE(document.value(QStringLiteral("fingerprint")).toString(),
             QStringLiteral("ql2-da39a3ee5e6b4b0d"));
    // The capture time comes from the identifier, read as local time.
    QCOMPARE(document.value(QStringLiteral("crashTimeUtc")).toString(),
             QStringLiteral("2025-01-31T12:05:09.000Z"));

    PendingCrashReport timeless = report;
    // Clearing the report's capture time leaves crashTimeUtc empty even though crashId is
    // unchanged. This shows the time comes from capturedAtUtc, not from reading the identifier
    // here.
    timeless.capturedAtUtc = QDateTime();
    const QJsonObject withoutTime = buildAnalysis(timeless);
    QCOMPARE(withoutTime.value(QStringLiteral("crashTimeUtc")).toString(), QString());
    QCOMPARE(withoutTime.value(QStringLiteral("summary")).toString(),
             QStringLiteral("Quorlane a crash le heure inconnue."));
}

void AnalysisDocumentTest::uptime_data()
{
    QTest::addColumn<QJsonValue>("uptime");
    QTest::addColumn<double>("expected");

    // Only JSON numbers are kept, including fractions and 0. Text, null and a missing key all
    // become -1.
    QTest::newRow("fraction") << QJsonValue(1234.5) << 1234.5;
    QTest::newRow("zero") << QJsonValue(0) << 0.0;
    QTest::newRow("text") << QJsonValue(QStringLiteral("1234")) << -1.0;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << -1.0;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << -1.0;
}

void AnalysisDocumentTest::uptime()
{
    QFETCH(QJsonValue, uptime);
    QFETCH(double, expected);
    QJsonObject metadata{{QStringLiteral("appName"), QStringLiteral("Quorlane")}};
    // Undefined stands for a missing key, so nothing is inserted for that row.
    if (!uptime.isUndefined())
        metadata.insert(QStringLiteral("uptimeMs"), uptime);

    QVERIFY(refreshAnalysis(writeCrash(metadata)));
    const QJsonValue written =
        test::readJsonFile(crashFile(QStringLiteral("analysis/analysis.json")))
            .value(QStringLiteral("uptimeMs"));
    // Even -1 is written as a JSON number, never as null or text.
    QVERIFY(written.isDouble());
    QCOMPARE(written.toDouble(), expected);
}

void AnalysisDocumentTest::writtenDocumentIsWhatALoadReads_data()
{
    QTest::addColumn<QJsonValue>("uptime");
    QTest::addColumn<QByteArray>("log");

    // Every control byte from 0x01 to 0x1F, so each one must survive JSON escaping and come back
    // unchanged.
    QByteArray controls;
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    QByteArray longLog;
    // Many lines full of quotes, backslashes and CRLF, to push escaping and line-end handling
    // through a long text.
    for (int i = 0; i < 20000; ++i)
        longLog += "at frame " + QByteArray::number(i) + " \"quoted\" C:\\dir\r\n";
    // 3600000.0 is integral though given as a double, so the row checks that it reads back as the
    // same number from the written bytes.
    QTest::newRow("integral floating uptime") << QJsonValue(3600000.0) << QByteArray("a\nb\n");
    QTest::newRow("integer uptime") << QJsonValue(123456) << QByteArray("line\r\nnext\r\n");
    QTest::newRow("fraction, controls")
        << QJsonValue(1234.5) << QByteArray("x\ty\b\f\"\\") + controls;
    // Valid multi-byte UTF-8 followed by bytes that are not valid UTF-8. The stored text must
    // match QString::fromUtf8 of the same bytes.
    QTest::newRow("non-ASCII and invalid UTF-8")
        << QJsonValue(1.0) << QByteArray("d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80 \xff\xc3 end");
    QTest::newRow("long log with CRLF") << QJsonValue(-1) << longLog;
    // Lone CRs, doubled CRs and CRLF mixed, so the line-end handling must agree with a text-mode
    // read in every case.
    QTest::newRow("carriage returns alone")
        << QJsonValue(2.0) << QByteArray("\ra\r\r\nb\rc\n\r\n\r");
}

void AnalysisDocumentTest::writtenDocumentIsWhatALoadReads()
{
    QFETCH(QJsonValue, uptime);
    QFETCH(QByteArray, log);
    const PendingCrashReport report = writeCrash(
        QJsonObject{{QStringLiteral("appName"), QStringLiteral("Quorlane")},
                    {QStringLiteral("uptimeMs"), uptime}});
    QVERIFY(test::writeFile(report.logPath, log));

    // The window shows the document handed back instead of parsing the file.
    QJsonObject written;
    // refreshAnalysis hands back the document it wrote through its third argument, and that
    // document must equal what parsing the file gives.
    QVERIFY(refreshAnalysis(report, nullptr, &written));
    const QByteArray bytes = test::readFile(report.analysisPath);
    const QJsonObject parsed = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(written, parsed);
    // The bytes are the framework's own indented form of that document.
    QCOMPARE(bytes, QJsonDocument(parsed).toJson(QJsonDocument::Indented));
    // The log as a text-mode read gives it.
    QFile logFile(report.logPath);
    // The expected text is whatever QFile's text mode yields, so the document follows Qt's own
    // line-end conversion.
    QVERIFY(logFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(parsed.value(QStringLiteral("stackText")).toString(),
             QString::fromUtf8(logFile.readAll()));

    // updateFullDecode hands back its document the same way, through its last argument, and that
    // document must match the file it rewrote.
    QVERIFY(updateFullDecode(report, QStringLiteral("failed"), QStringLiteral("m"), {}, {},
                             nullptr, &written));
    QCOMPARE(written, test::readJsonFile(report.analysisPath));
}

void AnalysisDocumentTest::bigLogIsStreamedAndItsEndHandedBack_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<bool>("handedBackWhole");

    // Several read pieces long, and longer than what the window is handed.
    QByteArray frames;
    // Built to just past 3 MiB. Each line holds a two-byte and a three-byte UTF-8 sequence and a
    // stray 0xff byte, so reading in pieces must decode exactly as one whole read does.
    for (int i = 0; frames.size() < 3 * 1024 * 1024; ++i)
        frames += "at fr\xc3\xa9me " + QByteArray::number(i) + " \"q\" \xe4\xb8\xad\xff\r\n";
    QTest::newRow("frames with CRLF and non-ASCII") << frames << false;
    // Its end alone would show next to nothing: the window gets it whole.
    QTest::newRow("mostly blank")
        << QByteArray("head\r\n") + QByteArray(3 * 1024 * 1024, ' ') + "tail" << true;
}

void AnalysisDocumentTest::bigLogIsStreamedAndItsEndHandedBack()
{
    QFETCH(QByteArray, log);
    QFETCH(bool, handedBackWhole);
    const PendingCrashReport report =
        writeCrash(QJsonObject{{QStringLiteral("appName"), QStringLiteral("Quorlane")}});
    QVERIFY(test::writeFile(report.logPath, log));

    QJsonObject written;
    QVERIFY(refreshAnalysis(report, nullptr, &written));
    const QByteArray bytes = test::readFile(report.analysisPath);
    QJsonObject parsed = QJsonDocument::fromJson(bytes).object();
    // Whatever is handed back, the file holds the full log, in Qt's indented form.
    QCOMPARE(bytes, QJsonDocument(parsed).toJson(QJsonDocument::Indented));
    QFile logFile(report.logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString stackText = QString::fromUtf8(logFile.readAll());
    QCOMPARE(parsed.value(QStringLiteral("stackText")).toString(), stackText);

    const QString handedBack = written.value(QStringLiteral("stackText")).toString();
    if (handedBackWhole) {
        QCOMPARE(handedBack, stackText);
    } else {
        // A long log is handed back as its tail: at least 300 * 1024 characters, shorter than the
        // whole text, and ending where the log ends.
        QVERIFY(handedBack.size() >= 300 * 1024);
        QVERIFY(handedBack.size() < stackText.size());
        QVERIFY(stackText.endsWith(handedBack));
    }
    // Apart from stackText, the handed-back document must match the file exactly.
    written.remove(QStringLiteral("stackText"));
    parsed.remove(QStringLiteral("stackText"));
    QCOMPARE(written, parsed);
}

void AnalysisDocumentTest::fingerprintOfWorkedExample()
{
    const QString expected = QStringLiteral("ql2-f2b266adaed73faa");

    // Loaded from the folder: the store fills in the fingerprint.
    const PendingCrashReport loaded = writeCrash(fingerprintExampleMetadata());
    // The example metadata stores no fingerprint, so this value is the one the store computes on
    // load.
    QCOMPARE(buildAnalysis(loaded).value(QStringLiteral("fingerprint")).toString(), expected);

    // A blank stored fingerprint is computed here.
    PendingCrashReport blank = loaded;
    // Three spaces count as blank, so buildAnalysis computes the fingerprint itself and must reach
    // the same value as the store.
    blank.metadata.insert(QStringLiteral("fingerprint"), QStringLiteral("   "));
    QCOMPARE(buildAnalysis(blank).value(QStringLiteral("fingerprint")).toString(), expected);
}

void AnalysisDocumentTest::carriesFullDecode_data()
{
    QTest::addColumn<QByteArray>("previousFile");
    QTest::addColumn<QJsonObject>("expectedKept");

    // The state a document starts with when nothing usable can be carried over.
    const QJsonObject initial{
        {QStringLiteral("status"), QStringLiteral("not-started")},
        {QStringLiteral("message"), QStringLiteral("Le decodage complet n'a pas encore ete tente.")}};
    QTest::newRow("no previous document") << QByteArray() << initial;
    // Unparsable text, a top-level array, a missing key, a non-object and an empty object all fall
    // back to the initial state.
    QTest::newRow("not JSON") << QByteArray("{ broken") << initial;
    QTest::newRow("JSON array") << QByteArray("[{\"fullDecode\":{\"status\":\"completed\"}}]")
                                << initial;
    QTest::newRow("no fullDecode") << QByteArray("{\"summary\":\"old\"}") << initial;
    QTest::newRow("fullDecode not an object")
        << QByteArray("{\"fullDecode\":\"completed\"}") << initial;
    QTest::newRow("empty fullDecode") << QByteArray("{\"fullDecode\":{}}") << initial;

    const QJsonObject completed{{QStringLiteral("status"), QStringLiteral("completed")},
                                {QStringLiteral("message"), QStringLiteral("Decodage complet termine.")},
                                {QStringLiteral("cdbPath"), QStringLiteral("C:\\dbg\\cdb.exe")},
                                {QStringLiteral("symbolPath"), QStringLiteral("srv*C:\\sym")},
                                {QStringLiteral("extra"), 7}};
    QJsonObject previous = completed;
    // Stale output paths in the old file are replaced by the report's own paths, while unknown
    // keys such as extra are kept.
    previous.insert(QStringLiteral("outputPath"), QStringLiteral("C:\\stale\\full_decode.txt"));
    previous.insert(QStringLiteral("stderrPath"), QStringLiteral("C:\\stale\\err.txt"));
    QTest::newRow("completed with extra keys")
        << QJsonDocument(QJsonObject{{QStringLiteral("fullDecode"), previous}}).toJson()
        << completed;
    // A state holding only a status is carried as it is, with no message added.
    const QJsonObject running{{QStringLiteral("status"), QStringLiteral("running")}};
    QTest::newRow("running without message")
        << QJsonDocument(QJsonObject{{QStringLiteral("fullDecode"), running}}).toJson() << running;
}

void AnalysisDocumentTest::carriesFullDecode()
{
    QFETCH(QByteArray, previousFile);
    QFETCH(QJsonObject, expectedKept);

    PendingCrashReport report = writeCrash({});
    if (!previousFile.isEmpty())
        QVERIFY(test::writeFile(report.analysisPath, previousFile));
    // What was loaded earlier does not count: the file is read again.
    report.analysis = QJsonObject{
        {QStringLiteral("fullDecode"), QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")}}}};

    // In every row, outputPath and stderrPath are set from the report whatever was carried, so
    // they are added to the expected object here.
    QJsonObject expected = expectedKept;
    expected.insert(QStringLiteral("outputPath"), QDir::toNativeSeparators(report.fullDecodePath));
    expected.insert(QStringLiteral("stderrPath"),
                    QDir::toNativeSeparators(report.fullDecodeStderrPath));
    QCOMPARE(buildAnalysis(report).value(QStringLiteral("fullDecode")).toObject(), expected);
}

void AnalysisDocumentTest::symbols_data()
{
    // Under a temporary folder: "app" holds the executable when `recorded`,
    // "helper" is the helper's folder. `entries` are files to create.
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QString>("executableName");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("appAvailable");
    QTest::addColumn<bool>("pluginAvailable");
    QTest::addColumn<QStringList>("roots");

    // Most rows use the platform's executable name; two rows use a name with an inner dot.
    const QString exe = platform::applicationExecutableName();
    QTest::newRow("nothing installed")
        << true << exe << QStringList{QStringLiteral("helper/x.txt")} << false << false
        << QStringList{QStringLiteral("app"), QStringLiteral("helper")};
    QTest::newRow("application database, none in plug-ins")
        << true << exe << QStringList{QStringLiteral("app/Quorlane.pdb"), QStringLiteral("helper/x.txt")}
        << true << false << QStringList{QStringLiteral("app"), QStringLiteral("helper")};
    // Other.pdb next to the executable does not make the application database available. The
    // database under app/plugins/geoservices does make plug-in symbols available and adds that
    // folder to the roots.
    QTest::newRow("other database only counts for the plug-ins")
        << true << exe
        << QStringList{QStringLiteral("app/Other.pdb"),
                       QStringLiteral("app/plugins/geoservices/Geo.pdb"),
                       QStringLiteral("helper/x.txt")}
        << false << true
        << QStringList{QStringLiteral("app"), QStringLiteral("app/plugins/geoservices"),
                       QStringLiteral("helper")};
    // For a name with an inner dot, only the last extension is dropped. A database named without
    // the inner dot therefore does not count, and the next row's database with it does.
    QTest::newRow("base name keeps inner dots")
        << true << QStringLiteral("Quorlane.v2.exe")
        << QStringList{QStringLiteral("app/Quorlane.pdb"), QStringLiteral("helper/x.txt")} << false
        << false << QStringList{QStringLiteral("app"), QStringLiteral("helper")};
    QTest::newRow("base name drops only the last extension")
        << true << QStringLiteral("Quorlane.v2.exe")
        << QStringList{QStringLiteral("app/Quorlane.v2.pdb"), QStringLiteral("helper/x.txt")} << true
        << false << QStringList{QStringLiteral("app"), QStringLiteral("helper")};
    // A database in the helper's folder counts for plug-ins, not for the application.
    QTest::newRow("helper folder holds plug-in databases")
        << true << exe << QStringList{QStringLiteral("helper/QuorlaneHelper.pdb")} << false << true
        << QStringList{QStringLiteral("app"), QStringLiteral("helper")};
    // With no executable recorded there is no app root, and any database in the helper's folder
    // then counts for the application.
    QTest::newRow("application not located: any database in the helper's folder")
        << false << exe << QStringList{QStringLiteral("helper/Other.pdb")} << true << false
        << QStringList{QStringLiteral("helper")};
}

void AnalysisDocumentTest::symbols()
{
    QFETCH(bool, recorded);
    QFETCH(QString, executableName);
    QFETCH(QStringList, entries);
    QFETCH(bool, appAvailable);
    QFETCH(bool, pluginAvailable);
    QFETCH(QStringList, roots);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The trailing slash lets rows name entries relative to the temporary folder.
    const QString base = dir.path() + QLatin1Char('/');
    for (const QString &entry : entries)
        QVERIFY(test::writeFile(base + entry, QByteArray()));
    QJsonObject metadata{{QStringLiteral("appName"), QStringLiteral("Quorlane")}};
    if (recorded) {
        const QString executable = base + QStringLiteral("app/") + executableName;
        QVERIFY(test::writeFile(executable, QByteArray()));
        // Recording the executable as the first launch argument is what these rows call located;
        // without it the app folder drops out of the roots.
        metadata.insert(QStringLiteral("launchArgs"), QJsonArray{executable});
    }

    // The helper folder is passed as buildAnalysis's second argument.
    const QJsonObject symbols = buildAnalysis(writeCrash(metadata), base + QStringLiteral("helper"))
                                    .value(QStringLiteral("symbols"))
                                    .toObject();
    QCOMPARE(symbols.value(QStringLiteral("appAvailable")).toBool(), appAvailable);
    QCOMPARE(symbols.value(QStringLiteral("pluginAvailable")).toBool(), pluginAvailable);
    QStringList expectedRoots;
    for (const QString &root : roots)
        expectedRoots.append(base + root);
    // Roots are compared in order and with the separators built here.
    QCOMPARE(symbols.value(QStringLiteral("roots")).toArray(), QJsonArray::fromStringList(expectedRoots));
}

void AnalysisDocumentTest::summary_data()
{
    QTest::addColumn<QDateTime>("captured");
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QString>("expected");

    // 12:05:09.500 UTC, which prints as 14:05:09 in the two-hour zone with the milliseconds
    // dropped.
    const QDateTime captured(QDate(2025, 1, 31), QTime(12, 5, 9, 500), Qt::UTC);
    const QString code = QStringLiteral("exceptionCode");
    const QString module = QStringLiteral("faultingModule");
    QTest::newRow("code only")
        << captured << QJsonObject{{code, QStringLiteral("0xC0000005")}}
        << QStringLiteral("Quorlane a crash le 2025-01-31T14:05:09. Code exception: 0xC0000005.");
    QTest::newRow("module only, full path")
        << captured << QJsonObject{{module, QStringLiteral("C:\\Apps\\bin\\Qt6Core.dll")}}
        << QStringLiteral("Quorlane a crash le 2025-01-31T14:05:09. Module probable: "
                          "C:\\Apps\\bin\\Qt6Core.dll.");
    // Only string values are used. A numeric code and an array module leave just the time
    // sentence.
    QTest::newRow("non-text values ignored")
        << captured << QJsonObject{{code, 5}, {module, QJsonArray{}}}
        << QStringLiteral("Quorlane a crash le 2025-01-31T14:05:09.");
    QTest::newRow("no time, nothing known")
        << QDateTime() << QJsonObject() << QStringLiteral("Quorlane a crash le heure inconnue.");
    // 23:00 UTC on 31 December is 01:00 on 1 January locally, so the printed date is the local
    // one. The %1 code appears as it is, unsubstituted.
    QTest::newRow("date changes in local time")
        << QDateTime(QDate(2024, 12, 31), QTime(23, 0), Qt::UTC)
        << QJsonObject{{code, QStringLiteral("%1")}}
        << QStringLiteral("Quorlane a crash le 2025-01-01T01:00:00. Code exception: %1.");
}

void AnalysisDocumentTest::summary()
{
    QFETCH(QDateTime, captured);
    QFETCH(QJsonObject, metadata);
    QFETCH(QString, expected);
    // A report built by hand, with no folder behind it, is enough for the summary.
    PendingCrashReport report;
    report.crashId = kCrashId;
    report.capturedAtUtc = captured;
    report.metadata = metadata;
    QCOMPARE(analysisSummary(report), expected);
}

void AnalysisDocumentTest::refreshCreatesAndKeepsDecodeState()
{
    const PendingCrashReport report = writeCrash(fingerprintExampleMetadata());
    // The analysis folder does not exist yet, so refreshAnalysis must create it.
    QVERIFY(!QFileInfo::exists(report.analysisDir));

    // A preset error string shows that a successful refresh leaves it untouched.
    QString error = QStringLiteral("untouched");
    QVERIFY(refreshAnalysis(report, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    const QByteArray bytes = test::readFile(report.analysisPath);
    // Four-space indentation, with schemaVersion written as a number.
    QVERIFY(bytes.contains("\n    \"schemaVersion\": 1"));
    QJsonObject written = test::readJsonFile(report.analysisPath);
    QCOMPARE(written.size(), 23);
    QCOMPARE(written.value(QStringLiteral("fingerprint")).toString(),
             QStringLiteral("ql2-f2b266adaed73faa"));
    QCOMPARE(written.value(QStringLiteral("fullDecode")).toObject().value(QStringLiteral("status")).toString(),
             QStringLiteral("not-started"));

    // A decode state recorded meanwhile survives the next refresh, which
    // also follows the folder (a minidump that appeared).
    QVERIFY(updateFullDecode(report, QStringLiteral("running"),
                             QStringLiteral("Decodage complet en cours..."),
                             QStringLiteral("C:/dbg/cdb.exe"), QStringLiteral("srv*x")));
    // A minidump that appears after the first write is picked up by the next refresh.
    QVERIFY(test::writeFile(report.dumpPath, QByteArray("MDMP")));
    QVERIFY(refreshAnalysis(report));
    written = test::readJsonFile(report.analysisPath);
    QCOMPARE(written.value(QStringLiteral("dumpPresent")).toBool(), true);
    const QJsonObject fullDecode = written.value(QStringLiteral("fullDecode")).toObject();
    // The refresh rebuilt the other keys but carried over the running state and the tool path from
    // the file.
    QCOMPARE(fullDecode.value(QStringLiteral("status")).toString(), QStringLiteral("running"));
    QCOMPARE(fullDecode.value(QStringLiteral("cdbPath")).toString(), QStringLiteral("C:/dbg/cdb.exe"));
}

void AnalysisDocumentTest::updateFullDecodeRecordsTrimmedState()
{
    const PendingCrashReport report = writeCrash(fingerprintExampleMetadata());
    // The old file holds only two keys and an old timestamp. This shows updateFullDecode rebuilds
    // the whole document rather than patching fullDecode in place.
    QJsonObject previous{{QStringLiteral("status"), QStringLiteral("completed")},
                         {QStringLiteral("extra"), QStringLiteral("kept")}};
    QVERIFY(test::writeJsonFile(report.analysisPath,
                                QJsonObject{{QStringLiteral("generatedAtUtc"),
                                             QStringLiteral("2000-01-01T00:00:00.000Z")},
                                            {QStringLiteral("fullDecode"), previous}}));

    // Padded arguments: status, message, tool path and symbol path are each trimmed before being
    // stored.
    QVERIFY(updateFullDecode(report, QStringLiteral(" failed "), QStringLiteral("  boom \n"),
                             QStringLiteral(" /opt/cdb "), QStringLiteral("\tsrv*c\t")));

    const QJsonObject written = test::readJsonFile(report.analysisPath);
    QCOMPARE(written.size(), 23);
    // ISO timestamps in one format sort as text in time order, so this comparison shows
    // generatedAtUtc was renewed.
    QVERIFY(written.value(QStringLiteral("generatedAtUtc")).toString()
            > QStringLiteral("2025-01-01T00:00:00.000Z"));
    // Keys not passed in, such as extra, are kept from the previous state.
    const QJsonObject expected{
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("message"), QStringLiteral("boom")},
        {QStringLiteral("cdbPath"), QStringLiteral("/opt/cdb")},
        {QStringLiteral("symbolPath"), QStringLiteral("srv*c")},
        {QStringLiteral("extra"), QStringLiteral("kept")},
        {QStringLiteral("outputPath"), QDir::toNativeSeparators(report.fullDecodePath)},
        {QStringLiteral("stderrPath"), QDir::toNativeSeparators(report.fullDecodeStderrPath)}};
    QCOMPARE(written.value(QStringLiteral("fullDecode")).toObject(), expected);
}

void AnalysisDocumentTest::writeBlockedByFileNamedAnalysis()
{
    const PendingCrashReport report = writeCrash(fingerprintExampleMetadata());
    // A plain file where the analysis folder belongs blocks both writes.
    QVERIFY(test::writeFile(report.analysisDir, QByteArray("in the way")));
    QVERIFY(bothWritesRefusedToOpen(report));
    QVERIFY(!refreshAnalysis(report));
    // The blocking file is neither removed nor overwritten.
    QCOMPARE(test::readFile(report.analysisDir), QByteArray("in the way"));

    // A report that was not found has nothing to write to.
    QString error;
    // A default-constructed report is not found, and refreshing it must fail with a non-empty
    // message.
    QVERIFY(!refreshAnalysis(PendingCrashReport(), &error));
    QVERIFY(!error.isEmpty());
}

void AnalysisDocumentTest::failedWriteKeepsPreviousDocument()
{
    const PendingCrashReport report = writeCrash(fingerprintExampleMetadata());
    QVERIFY(refreshAnalysis(report));
    const QByteArray before = test::readFile(report.analysisPath);
    QVERIFY(!before.isEmpty());

    // Makes the analysis folder unwritable for the rest of the test.
    test::WriteLock lock(report.analysisDir);
    if (!lock.isLocked())
        QSKIP("cannot make the analysis folder unwritable here");
    // Writing a probe file checks that the lock is really enforced before the test relies on it.
    const QString probe = report.analysisDir + QStringLiteral("/probe");
    if (test::writeFile(probe, "x")) {
        QFile::remove(probe);
        QSKIP("the lock's deny entry is not enforced: Wine keeps access lists without checking them");
    }
    QString error;
    QVERIFY(!updateFullDecode(report, QStringLiteral("running"),
                              QStringLiteral("Decodage complet en cours..."), QString(), QString(),
                              &error));
    QCOMPARE(error, QStringLiteral("Impossible d'ouvrir %1.")
                        .arg(QDir::toNativeSeparators(report.analysisPath)));
    // The failed update leaves the earlier file unchanged byte for byte, and leaves no other file,
    // hidden ones included, in the folder.
    QCOMPARE(test::readFile(report.analysisPath), before);
    QCOMPARE(QDir(report.analysisDir).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("analysis.json")});
}

void AnalysisDocumentTest::failedWriteUnderSizeLimitKeepsPreviousDocument()
{
    // An 8 KiB log makes the document far larger than the child's 1024-byte file-size limit. The
    // write therefore fails partway, with a write error rather than an open error.
    QVERIFY(test::writeFile(crashFile(QStringLiteral("raw/crash.log")), QByteArray(8192, 'x')));
    const PendingCrashReport report = writeCrash(fingerprintExampleMetadata());
    QVERIFY(refreshAnalysis(report));
    const QByteArray before = test::readFile(report.analysisPath);

    // Runs the update in a child process with a 30-second watchdog and a 1024-byte file-size
    // limit. The child outputs the result flag, then the error text.
    const test::ChildRun run = test::runInChild(
        [&]() -> QByteArray {
            QString error;
            const bool ok = updateFullDecode(report, QStringLiteral("running"),
                                             QStringLiteral("Decodage complet en cours..."),
                                             QString(), QString(), &error);
            return (ok ? "1" : "0") + error.toUtf8();
        },
        30000, 1024);
    if (!run.supported)
        QSKIP("no child process with a file-size limit on this system");
    QVERIFY(run.finished);
    // A write cut short must report the write error, keep the previous file whole and leave no
    // partial or extra file behind.
    QCOMPARE(QString::fromUtf8(run.output),
             QStringLiteral("0Impossible d'ecrire %1.")
                 .arg(QDir::toNativeSeparators(report.analysisPath)));
    QCOMPARE(test::readFile(report.analysisPath), before);
    QCOMPARE(QDir(report.analysisDir).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("analysis.json")});
}

void AnalysisDocumentTest::linksAndSpecialFilesReadAsMissing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("kind");
    // Each row replaces one entry of the crash folder with a link to the same name in an outside
    // folder, a FIFO, or a folder.
    QTest::newRow("crash.log link") << "raw/crash.log" << "link";
    QTest::newRow("crash.log fifo") << "raw/crash.log" << "fifo";
    QTest::newRow("raw folder link") << "raw" << "link";
    QTest::newRow("crash.dmp link") << "raw/crash.dmp" << "link";
    QTest::newRow("crash.dmp fifo") << "raw/crash.dmp" << "fifo";
    QTest::newRow("crash.dmp folder") << "raw/crash.dmp" << "folder";
    QTest::newRow("analysis.json link") << "analysis/analysis.json" << "link";
    QTest::newRow("analysis folder link") << "analysis" << "link";
}

void AnalysisDocumentTest::linksAndSpecialFilesReadAsMissing()
{
    QFETCH(QString, entry);
    QFETCH(QString, kind);
    // An outside folder with the same names, every content marked "outside".
    QTemporaryDir outside;
    QVERIFY(test::writeFile(outside.filePath(QStringLiteral("raw/crash.log")), "outside log"));
    QVERIFY(test::writeFile(outside.filePath(QStringLiteral("raw/crash.dmp")), "MDMP outside"));
    // Every outside file contains the word outside, so any read through a link shows up in the
    // output.
    const QJsonObject outsideDecode{{QStringLiteral("status"), QStringLiteral("outside")}};
    QVERIFY(test::writeJsonFile(outside.filePath(QStringLiteral("analysis/analysis.json")),
                                QJsonObject{{QStringLiteral("fullDecode"), outsideDecode}}));

    QDir().mkpath(crashFile(QStringLiteral("raw")));
    QDir().mkpath(crashFile(QStringLiteral("analysis")));
    const QString target = crashFile(entry);
    // Clears the folder made just above when the entry is one of those, so the link or FIFO can
    // take its place. For file entries nothing is there yet.
    QDir(target).removeRecursively();
    if (kind == QLatin1StringView("link"))
        QVERIFY(QFile::link(outside.filePath(entry), target));
    else if (kind == QLatin1StringView("folder"))
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inner")));
    else if (!test::makeFifo(target))
        QSKIP("no FIFOs on this system");
    const PendingCrashReport report = CrashReportStore::instance().loadReport(kCrashId);
    QVERIFY(report.isFound());

    // A FIFO would block the read for good: build in a child under a watchdog.
    const test::ChildRun run = test::runInChild(
        [&] { return QJsonDocument(buildAnalysis(report)).toJson(QJsonDocument::Compact); }, 5000);
    if (!run.supported)
        QSKIP("no child process on this system");
    QVERIFY2(run.finished, "building the analysis blocked");
    const QJsonObject document = QJsonDocument::fromJson(run.output).object();
    QVERIFY(!document.isEmpty());
    // Nothing from the outside folder reached the document, and each replaced entry reads as
    // missing.
    QVERIFY2(!run.output.contains("outside"), run.output.constData());
    QCOMPARE(document.value(QStringLiteral("stackText")).toString(), QString());
    QCOMPARE(document.value(QStringLiteral("dumpPresent")).toBool(), false);
    QCOMPARE(document.value(QStringLiteral("fullDecode")).toObject().value(QStringLiteral("status")),
             QStringLiteral("not-started"));
}

void AnalysisDocumentTest::analysisFolderLinkIsNotWrittenThrough()
{
    QTemporaryDir outside;
    const PendingCrashReport report = writeCrash(fingerprintExampleMetadata());
    // analysis becomes a link to an empty outside folder.
    QVERIFY(QFile::link(outside.path(), report.analysisDir));
    if (!QFileInfo(report.analysisDir).isSymLink())
        QSKIP("QFile::link makes a shell shortcut on Windows, and Wine makes no folder links");
    QVERIFY(bothWritesRefusedToOpen(report));
    // Both writes were refused, and nothing was created through the link.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // The link itself is left in place rather than replaced with a real folder.
    QVERIFY(QFileInfo(report.analysisDir).isSymLink());
}

QL_TEST_GUILESS_MAIN(AnalysisDocumentTest)
#include "tst_analysis_document.moc"
