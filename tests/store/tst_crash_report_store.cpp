/*
 * Exercises the store that reads a crash folder under QL_CRASH_ROOT into a PendingCrashReport,
 * records helper actions and resolutions into its state.json, and deletes it. init gives each test
 * a fresh temporary root, and makeFolder lays out the raw/crash.json and state.json files a case
 * needs under the fixed identifier kId. Loads are checked for derived values (status defaulting to
 * pending, capture time from the metadata or else the identifier), for loading only the parts
 * asked for, and for ignoring links, FIFOs and refused identifiers. Writes are checked for what
 * they keep and clear, and for leaving the previous file untouched when they fail.
 */
#include "crashhelper/analysis/frames.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <ctime>
#include <optional>

using namespace ql;

namespace {
// A valid identifier whose first 15 characters are a local date and time, so cases without usable
// metadata can check the capture time taken from it.
const QString kId = QStringLiteral("20250131_140509_a1");

// Tests change QL_CRASH_ROOT between and within cases while using this one instance, so the store
// has to resolve the root on each call.
const CrashReportStore &store()
{
    return CrashReportStore::instance();
}
} // namespace

class CrashReportStoreTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void parseCaptureTime_data();
    void parseCaptureTime();
    void identifierTimeAsTheFrameworkReadsIt_data();
    void identifierTimeAsTheFrameworkReadsIt();

    void missingReports_data();
    void missingReports();
    void emptyFolder();
    void loadsFilesAndPaths();
    void unreadableJsonFiles_data();
    void unreadableJsonFiles();
    void fingerprintFilledInMemoryOnly();
    void statusAndCaptureTime_data();
    void statusAndCaptureTime();

    void recordPresentedCreatesState();
    void recordLaterActionKeepsFirstTimeAndStatus();
    void recordOnMissingReport();
    void recordOnReadOnlyState();
    void recordHandsBackWhatALoadGives_data();
    void recordHandsBackWhatALoadGives();
    void resolveClearsUploadKeysAndMirrorsManifest();
    void resolveWithoutManifestWritesOnlyState();
    void clearUploadState();

    void deleteReport();
    void deleteNothingForInvalidOrMissing_data();
    void deleteNothingForInvalidOrMissing();
    void deleteDoesNotFollowLinks();
    void deleteFailureKeepsFolder();
    void deleteKeepsWhatIsNotTheCrashFolders_data();
    void deleteKeepsWhatIsNotTheCrashFolders();

    void loadsOnlyTheAskedParts();
    void linksAndSpecialFilesReadAsMissing_data();
    void linksAndSpecialFilesReadAsMissing();
    void refusedIdentifiersAreLeftAlone_data();
    void refusedIdentifiersAreLeftAlone();
    void deleteTrimsLikeLoad();
    void failedStateWriteKeepsPreviousFile_data();
    void failedStateWriteKeepsPreviousFile();

private:
    // The report folder for kId inside the current temporary root, with QTemporaryDir's own
    // separators.
    QString crashDir() const { return m_root->filePath(kId); }
    void makeFolder(const QJsonObject &metadata = {}, const QJsonObject &state = {});
    // Recreated by init before each test; emplacing a new one destroys the previous folder and its
    // files.
    std::optional<QTemporaryDir> m_root;
};

// Runs once before all tests. tzset makes the C library reread TZ, so local-time conversions in
// this process use the pinned rules from then on.
void CrashReportStoreTest::initTestCase()
{
    // Local-time parsing is part of the contract: pin a zone with an offset,
    // Paris's rules written out, which the Windows C library reads too.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
}

void CrashReportStoreTest::init()
{
    QVERIFY(m_root.emplace().isValid());
    // The root is given with native separators, as a user would set it; loadsFilesAndPaths then
    // expects paths back with forward slashes.
    qputenv("QL_CRASH_ROOT", QDir::toNativeSeparators(m_root->path()).toUtf8());
}

void CrashReportStoreTest::cleanup()
{
    // The temporary folder itself stays until the next init replaces m_root.
    qunsetenv("QL_CRASH_ROOT");
}

// Always creates raw/, so the crash folder exists even when both objects are empty. An empty
// object means that file is not written at all, which is how cases get missing metadata or a
// missing state file.
void CrashReportStoreTest::makeFolder(const QJsonObject &metadata, const QJsonObject &state)
{
    QVERIFY(QDir().mkpath(crashDir() + QStringLiteral("/raw")));
    if (!metadata.isEmpty())
        QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/raw/crash.json"), metadata));
    if (!state.isEmpty())
        QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/state.json"), state));
}

void CrashReportStoreTest::parseCaptureTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime utc(QDate(2025, 1, 31), QTime(14, 5, 9), Qt::UTC);
    // Paris is UTC+1 in January.
    const QDateTime fromLocal(QDate(2025, 1, 31), QTime(13, 5, 9), Qt::UTC);
    QTest::newRow("zulu") << "2025-01-31T14:05:09Z" << utc;
    // +02:00 means the wall time is two hours ahead of UTC, so 14:05:09 becomes 12:05:09 UTC.
    QTest::newRow("offset") << "2025-01-31T14:05:09+02:00"
                            << QDateTime(QDate(2025, 1, 31), QTime(12, 5, 9), Qt::UTC);
    // Surrounding blanks are trimmed and the fraction is kept: .250 becomes 250 ms.
    QTest::newRow("milliseconds") << " 2025-01-31T14:05:09.250Z "
                                  << QDateTime(QDate(2025, 1, 31), QTime(14, 5, 9, 250), Qt::UTC);
    QTest::newRow("no offset is local") << "2025-01-31T14:05:09" << fromLocal;
    // The identifier form yyyyMMdd_hhmmss is local time: 14:05:09 in the pinned winter zone is
    // 13:05:09 UTC, and anything after the 15 characters, such as _a1, is ignored.
    QTest::newRow("identifier form is local") << "20250131_140509" << fromLocal;
    QTest::newRow("identifier with suffix") << "20250131_140509_a1" << fromLocal;
    QTest::newRow("blank") << "   " << QDateTime();
    QTest::newRow("not a date") << "yesterday" << QDateTime();
    // Month 13 gives an invalid QDateTime rather than a date carried into the next year.
    QTest::newRow("impossible date") << "20251331_140509" << QDateTime();
}

void CrashReportStoreTest::parseCaptureTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = ql::parseCaptureTime(text);
    // Validity is compared first so an invalid result is never compared by value. QDateTime
    // equality compares instants, so the spec check separately requires the result in UTC.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(parsed, expected);
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
    }
}

void CrashReportStoreTest::identifierTimeAsTheFrameworkReadsIt_data()
{
    // The identifier's time is read without the framework's format parser
    // when it is plain digits; every reading must still be the framework's.
    QTest::addColumn<QString>("text");
    QTest::newRow("winter") << "20250131_140509";
    QTest::newRow("summer") << "20250715_235959_ff";
    QTest::newRow("first second") << "00010101_000000";
    // Year zero, zero months and days, hour 24 and second 60 test whether the digit reading
    // accepts and rejects exactly where the framework does.
    QTest::newRow("year zero") << "00000101_120000";
    QTest::newRow("year with leading zero") << "09991231_120000";
    QTest::newRow("leap day") << "20240229_120000";
    QTest::newRow("no leap day") << "20250229_120000";
    QTest::newRow("month zero") << "20250031_120000";
    QTest::newRow("day zero") << "20250100_120000";
    QTest::newRow("hour 24") << "20250131_240000";
    QTest::newRow("minute 60") << "20250131_126000";
    QTest::newRow("second 60") << "20250131_120060";
    // Rows around the pinned zone's spring gap and repeated autumn hour: a wall time there must
    // map to the same instant the framework picks.
    QTest::newRow("before the spring gap") << "20250330_015959";
    QTest::newRow("in the spring gap") << "20250330_023000";
    QTest::newRow("after the spring gap") << "20250330_030000";
    QTest::newRow("autumn, twice") << "20251026_023000";
    QTest::newRow("autumn, after") << "20251026_030000";
    // A sign, a blank, another separator, a short string and a non-ASCII digit must each be
    // accepted or rejected as the framework does.
    QTest::newRow("sign") << "+2025013_140509";
    QTest::newRow("blank inside") << "2025013 _140509";
    QTest::newRow("other separator") << "20250131-140509";
    QTest::newRow("short") << "20250131_14050";
    // U+0661 is a decimal digit outside 0 to 9, so a reading that tests for any Unicode digit
    // would differ from one that takes only ASCII.
    QTest::newRow("other digits") << QString::fromUtf8("2025013\u0661_140509");
}

void CrashReportStoreTest::identifierTimeAsTheFrameworkReadsIt()
{
    QFETCH(QString, text);
    // The reference reading: fromString on the first 15 characters with no zone gives local time
    // under the pinned TZ, and its UTC form is what the store must return.
    const QDateTime framework =
        QDateTime::fromString(text.left(15), QStringLiteral("yyyyMMdd_hhmmss"));
    const QDateTime parsed = ql::parseCaptureTime(text);
    QCOMPARE(parsed.isValid(), framework.isValid());
    if (framework.isValid()) {
        QCOMPARE(parsed, framework.toUTC());
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
    }
}

void CrashReportStoreTest::missingReports_data()
{
    QTest::addColumn<QString>("crashId");
    QTest::newRow("empty") << "";
    // Blanks trim to an empty identifier, which is refused like the empty one.
    QTest::newRow("blank") << "   ";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("escaping") << "../outside";
    QTest::newRow("backslash") << "a\\b";
    // A valid name whose folder does not exist: absence alone is enough for not found.
    QTest::newRow("no such folder") << "20250101_000000_zz";
}

void CrashReportStoreTest::missingReports()
{
    QFETCH(QString, crashId);
    // A folder beside the root that ".." tricks would reach.
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("outside/raw"))));
    // Every row must give the same empty report: not found, no paths, no status and no derived
    // capture time.
    const PendingCrashReport report = store().loadReport(crashId);
    QVERIFY(!report.isFound());
    // Even the paths stay empty, so a caller gets no folder to write into for a refused
    // identifier.
    QVERIFY(report.crashDir.isEmpty());
    QVERIFY(report.statePath.isEmpty());
    QVERIFY(report.status.isEmpty());
    QVERIFY(!report.capturedAtUtc.isValid());
    QVERIFY(report.metadata.isEmpty() && report.state.isEmpty() && report.analysis.isEmpty()
            && report.manifest.isEmpty());
}

void CrashReportStoreTest::emptyFolder()
{
    // A folder with no files is still a report: status defaults to pending and the capture time
    // comes from the identifier, since there is no metadata.
    QVERIFY(QDir().mkpath(crashDir()));
    const PendingCrashReport report = store().loadReport(kId);
    QCOMPARE(report.crashId, kId);
    QCOMPARE(report.status, QStringLiteral("pending"));
    QVERIFY(report.metadata.isEmpty() && report.state.isEmpty() && report.analysis.isEmpty()
            && report.manifest.isEmpty());
    QCOMPARE(report.capturedAtUtc, ql::parseCaptureTime(QStringLiteral("20250131_140509")));
}

void CrashReportStoreTest::loadsFilesAndPaths()
{
    // A fingerprint already present in the metadata is kept, and the extra key shows the metadata
    // is loaded whole.
    makeFolder(QJsonObject{{QStringLiteral("fingerprint"), QStringLiteral("ql2-0123456789abcdef")},
                           {QStringLiteral("extra"), 5}},
               QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}});
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/analysis/analysis.json"),
                                QJsonObject{{QStringLiteral("schemaVersion"), 1}}));
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/bundle/manifest.json"),
                                QJsonObject{{QStringLiteral("profile"), QStringLiteral("upload-minimal")}}));

    const PendingCrashReport r = store().loadReport(kId);
    // Built with forward slashes although init gave the root with native separators, so every path
    // must come back in that form.
    const QString dir = QDir::fromNativeSeparators(m_root->path()) + QLatin1Char('/') + kId;
    QCOMPARE(r.folderName, kId);
    QCOMPARE(r.crashDir, dir);
    QCOMPARE(r.rawDir, dir + QStringLiteral("/raw"));
    QCOMPARE(r.analysisDir, dir + QStringLiteral("/analysis"));
    QCOMPARE(r.bundleDir, dir + QStringLiteral("/bundle"));
    QCOMPARE(r.exportsDir, dir + QStringLiteral("/exports"));
    QCOMPARE(r.rawMetadataPath, dir + QStringLiteral("/raw/crash.json"));
    QCOMPARE(r.statePath, dir + QStringLiteral("/state.json"));
    QCOMPARE(r.dumpPath, dir + QStringLiteral("/raw/crash.dmp"));
    QCOMPARE(r.logPath, dir + QStringLiteral("/raw/crash.log"));
    QCOMPARE(r.analysisPath, dir + QStringLiteral("/analysis/analysis.json"));
    QCOMPARE(r.fullDecodePath, dir + QStringLiteral("/analysis/full_decode.txt"));
    QCOMPARE(r.fullDecodeStderrPath, dir + QStringLiteral("/analysis/full_decode.stderr.txt"));
    QCOMPARE(r.manifestPath, dir + QStringLiteral("/bundle/manifest.json"));
    // The archive sits in exports and is named after the identifier plus .zip.
    QCOMPARE(r.archivePath, dir + QStringLiteral("/exports/") + kId + QStringLiteral(".zip"));

    QCOMPARE(r.metadata.value(QStringLiteral("extra")).toInt(), 5);
    QCOMPARE(r.metadata.value(QStringLiteral("fingerprint")).toString(), QStringLiteral("ql2-0123456789abcdef"));
    QCOMPARE(r.analysis.value(QStringLiteral("schemaVersion")).toInt(), 1);
    // An existing manifest is taken as it is.
    QCOMPARE(r.manifest, (QJsonObject{{QStringLiteral("profile"), QStringLiteral("upload-minimal")}}));
}

void CrashReportStoreTest::unreadableJsonFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("array") << QByteArray("[1,2,3]");
    QTest::newRow("not json") << QByteArray("crash!");
}

void CrashReportStoreTest::unreadableJsonFiles()
{
    QFETCH(QByteArray, content);
    // The same bad content goes into metadata and state: a JSON array and text that is not JSON
    // must both read as empty objects, not as a failed load.
    QVERIFY(test::writeFile(crashDir() + QStringLiteral("/raw/crash.json"), content));
    QVERIFY(test::writeFile(crashDir() + QStringLiteral("/state.json"), content));
    const PendingCrashReport r = store().loadReport(kId);
    // The report is still found; only the unreadable parts are empty, and status and capture time
    // fall back to pending and the identifier.
    QVERIFY(r.isFound());
    QVERIFY(r.metadata.isEmpty());
    QVERIFY(r.state.isEmpty());
    // With no metadata the manifest stays empty too, unlike fingerprintFilledInMemoryOnly, where
    // readable metadata gives it a fingerprint entry.
    QVERIFY(r.manifest.isEmpty());
    QCOMPARE(r.status, QStringLiteral("pending"));
    QCOMPARE(r.capturedAtUtc, ql::parseCaptureTime(kId));
}

void CrashReportStoreTest::fingerprintFilledInMemoryOnly()
{
    // A fingerprint of blanks only counts as missing.
    const QJsonObject metadata{{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
                               {QStringLiteral("fingerprint"), QStringLiteral("  ")}};
    makeFolder(metadata);
    const QByteArray before = test::readFile(crashDir() + QStringLiteral("/raw/crash.json"));

    const PendingCrashReport r = store().loadReport(kId);
    // The expected value is whatever computeFingerprint gives for the metadata as written, blank
    // fingerprint included.
    const QString expected = computeFingerprint(metadata);
    QCOMPARE(r.metadata.value(QStringLiteral("fingerprint")).toString(), expected);
    // With no manifest file, the loaded manifest holds only the computed fingerprint.
    QCOMPARE(r.manifest, (QJsonObject{{QStringLiteral("fingerprint"), expected}}));
    // Nothing is written back: crash.json stays byte for byte the same, and no manifest or state
    // file appears.
    QCOMPARE(test::readFile(crashDir() + QStringLiteral("/raw/crash.json")), before);
    QVERIFY(!QFile::exists(crashDir() + QStringLiteral("/bundle/manifest.json")));
    QVERIFY(!QFile::exists(crashDir() + QStringLiteral("/state.json")));
}

void CrashReportStoreTest::statusAndCaptureTime_data()
{
    QTest::addColumn<QJsonValue>("status");
    QTest::addColumn<QJsonValue>("capturedAt");
    QTest::addColumn<QString>("expectedStatus");
    QTest::addColumn<QDateTime>("expectedTime");
    const QDateTime fromId = ql::parseCaptureTime(kId);
    // The status is trimmed, and an ISO time ending in Z is taken as it is.
    QTest::newRow("trimmed status, zulu time")
        << QJsonValue(QStringLiteral("  exported ")) << QJsonValue(QStringLiteral("2025-01-31T14:05:09Z"))
        << "exported" << QDateTime(QDate(2025, 1, 31), QTime(14, 5, 9), Qt::UTC);
    // An unparsable capturedAtUtc falls back to the time in the identifier, and a missing status
    // gives pending.
    QTest::newRow("missing status, time from identifier")
        << QJsonValue(QJsonValue::Undefined) << QJsonValue(QStringLiteral("no date")) << "pending"
        << fromId;
    // Values of the wrong JSON type count as missing: the number 3 gives pending and the number
    // 20250131 is not read as a date.
    QTest::newRow("non-text status and time")
        << QJsonValue(3) << QJsonValue(20250131) << "pending" << fromId;
}

void CrashReportStoreTest::statusAndCaptureTime()
{
    QFETCH(QJsonValue, status);
    QFETCH(QJsonValue, capturedAt);
    QFETCH(QString, expectedStatus);
    QFETCH(QDateTime, expectedTime);
    // The unrelated key keeps the state object non-empty, so makeFolder still writes state.json in
    // the row without a status.
    QJsonObject state{{QStringLiteral("other"), true}};
    if (!status.isUndefined())
        state.insert(QStringLiteral("status"), status);
    makeFolder(QJsonObject{{QStringLiteral("capturedAtUtc"), capturedAt}}, state);
    const PendingCrashReport r = store().loadReport(kId);
    QCOMPARE(r.status, expectedStatus);
    QCOMPARE(r.capturedAtUtc, expectedTime);
}

void CrashReportStoreTest::recordPresentedCreatesState()
{
    makeFolder();
    QString error;
    // A blank action is recorded as presented, and with no state.json the call creates one.
    QVERIFY(store().recordHelperAction(kId, QStringLiteral("  "), &error));
    QVERIFY(error.isEmpty());
    const QJsonObject state = test::readJsonFile(crashDir() + QStringLiteral("/state.json"));
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
    QCOMPARE(state.value(QStringLiteral("helperLastAction")).toString(), QStringLiteral("presented"));
    QCOMPARE(state.value(QStringLiteral("suppressNextLaunchPrompt")), QJsonValue(true));
    const QDateTime presented = QDateTime::fromString(
        state.value(QStringLiteral("helperPresentedAtUtc")).toString(), Qt::ISODateWithMs);
    QVERIFY(presented.isValid());
    // The timestamp is the time of the call, within 60 seconds of now in either direction.
    QVERIFY(qAbs(presented.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    // Written in UTC with a Z suffix, not with a local offset.
    QVERIFY(state.value(QStringLiteral("helperPresentedAtUtc")).toString().endsWith(QLatin1Char('Z')));
}

void CrashReportStoreTest::recordLaterActionKeepsFirstTimeAndStatus()
{
    // A state in which the first presentation already happened and the prompt flag is off.
    makeFolder({}, QJsonObject{{QStringLiteral("status"), QStringLiteral("exported")},
                               {QStringLiteral("helperPresentedAtUtc"), QStringLiteral("2025-01-01T00:00:00.000Z")},
                               {QStringLiteral("suppressNextLaunchPrompt"), false},
                               {QStringLiteral("appOwned"), QStringLiteral("kept")}});
    // The action is trimmed before it is stored, so " closed " is written as closed.
    QVERIFY(store().recordHelperAction(kId, QStringLiteral(" closed ")));
    const QJsonObject state = test::readJsonFile(crashDir() + QStringLiteral("/state.json"));
    // The first presentation time and the status stay, suppressNextLaunchPrompt goes back to true,
    // and keys the store does not set pass through untouched.
    QCOMPARE(state,
             (QJsonObject{{QStringLiteral("status"), QStringLiteral("exported")},
                          {QStringLiteral("helperPresentedAtUtc"), QStringLiteral("2025-01-01T00:00:00.000Z")},
                          {QStringLiteral("helperLastAction"), QStringLiteral("closed")},
                          {QStringLiteral("suppressNextLaunchPrompt"), true},
                          {QStringLiteral("appOwned"), QStringLiteral("kept")}}));
}

void CrashReportStoreTest::recordOnMissingReport()
{
    QString error;
    // The error names the identifier exactly as given.
    QVERIFY(!store().recordHelperAction(QStringLiteral("nope"), QStringLiteral("closed"), &error));
    QCOMPARE(error, QStringLiteral("Crash introuvable: nope"));
    // resolveReport refuses .. with the same message.
    QVERIFY(!store().resolveReport(QStringLiteral(".."), QString(), &error));
    QCOMPARE(error, QStringLiteral("Crash introuvable: .."));
    // Neither failed call may create anything under the root, not even a folder for the missing
    // identifier.
    QVERIFY(QDir(m_root->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void CrashReportStoreTest::recordOnReadOnlyState()
{
    const QJsonObject state{{QStringLiteral("status"), QStringLiteral("pending")}};
    makeFolder({}, state);
    const QString statePath = crashDir() + QStringLiteral("/state.json");
    const QByteArray before = test::readFile(statePath);
    // Held until the function ends; the case goes on only if isLocked reports that the lock took
    // hold.
    test::WriteLock lock(statePath);
    QVERIFY(lock.isLocked());
    QString error;
    // The store must report that it could not open the file, with the path in native separators,
    // and leave its bytes as they were.
    QVERIFY(!store().recordHelperAction(kId, QStringLiteral("closed"), &error));
    QCOMPARE(error, QStringLiteral("Impossible d'ouvrir %1.").arg(QDir::toNativeSeparators(statePath)));
    QCOMPARE(test::readFile(statePath), before);
}

namespace {

// Every field, for comparing two records.
QString recordText(const PendingCrashReport &r)
{
    // Joins the identifier, status, time, the main paths and all four JSON objects into one text,
    // so a single QCOMPARE covers them and shows the difference when it fails.
    const QStringList fields{r.crashId, r.status, r.capturedAtUtc.toString(Qt::ISODateWithMs),
                             r.crashDir, r.statePath, r.analysisPath, r.manifestPath, r.archivePath,
                             QString::fromUtf8(QJsonDocument(r.metadata).toJson()),
                             QString::fromUtf8(QJsonDocument(r.state).toJson()),
                             QString::fromUtf8(QJsonDocument(r.analysis).toJson()),
                             QString::fromUtf8(QJsonDocument(r.manifest).toJson())};
    return fields.join(QLatin1Char('\n'));
}

} // namespace

void CrashReportStoreTest::recordHandsBackWhatALoadGives_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("recorded");
    // parts is an int so it can be a data column, and fromInt turns it back. 0 asks for no
    // optional part, so only state and metadata are loaded.
    const int manifest = int(ReportParts(ReportPart::Manifest));
    QTest::newRow("new state, state and metadata only") << "new" << 0 << true;
    QTest::newRow("blank status, with the manifest") << "blank" << manifest << true;
    QTest::newRow("all parts") << "blank" << int(kAllReportParts) << true;
    // In the readonly and missing rows the record fails, and the report handed back must still
    // equal a fresh load, that is, what is on disk.
    QTest::newRow("read-only state: as before the write") << "readonly" << manifest << false;
    QTest::newRow("no folder") << "missing" << manifest << false;
}

void CrashReportStoreTest::recordHandsBackWhatALoadGives()
{
    QFETCH(QString, folder);
    QFETCH(int, parts);
    QFETCH(bool, recorded);
    const QJsonObject metadata{{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
                               {QStringLiteral("capturedAtUtc"), QStringLiteral("2025-01-31T14:05:09Z")}};
    // Lives for the whole function, so state.json stays locked through both the record and the
    // later load.
    std::optional<test::WriteLock> lock;
    if (folder != QLatin1StringView("missing")) {
        // The new row gets no state.json; the others get a blank status and an extra key, plus a
        // manifest and an analysis file for the parts rows.
        makeFolder(metadata, folder == QLatin1StringView("new")
                                 ? QJsonObject()
                                 : QJsonObject{{QStringLiteral("status"), QStringLiteral("  ")},
                                               {QStringLiteral("note"), 7}});
        QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/bundle/manifest.json"),
                                    QJsonObject{{QStringLiteral("profile"), QStringLiteral("x")}}));
        QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/analysis/analysis.json"),
                                    QJsonObject{{QStringLiteral("summary"), QStringLiteral("s")}}));
    }
    if (folder == QLatin1StringView("readonly")) {
        lock.emplace(crashDir() + QStringLiteral("/state.json"));
        QVERIFY(lock->isLocked());
    }

    PendingCrashReport handedBack;
    // The error pointer is nullptr here, while handedBack receives the report as the store sees it
    // after its attempt.
    QCOMPARE(store().recordHelperAction(kId, QStringLiteral("closed"), nullptr,
                                        ReportParts::fromInt(uint(parts)), &handedBack),
             recorded);
    // Loaded afterwards with the same parts, so both sides reflect the same file state.
    const PendingCrashReport loaded = store().loadReport(kId, ReportParts::fromInt(uint(parts)));
    QCOMPARE(recordText(handedBack), recordText(loaded));
    // Only a successful record must show the new action; in the failing rows the comparison with
    // the load already shows that nothing changed.
    if (recorded)
        QCOMPARE(handedBack.state.value(QStringLiteral("helperLastAction")).toString(),
                 QStringLiteral("closed"));
}

void CrashReportStoreTest::resolveClearsUploadKeysAndMirrorsManifest()
{
    // A state carrying every upload key, together with one helper key.
    makeFolder({}, QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")},
                               {QStringLiteral("uploadAccepted"), true},
                               {QStringLiteral("uploadQueued"), true},
                               {QStringLiteral("lastUploadAttemptAtUtc"), QStringLiteral("t")},
                               {QStringLiteral("lastUploadOutcome"), QStringLiteral("queued")},
                               {QStringLiteral("lastUploadHttpStatus"), 503},
                               {QStringLiteral("lastUploadErrorCode"), QStringLiteral("busy")},
                               {QStringLiteral("lastUploadMessage"), QStringLiteral("m")},
                               {QStringLiteral("helperLastAction"), QStringLiteral("presented")}});
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/bundle/manifest.json"),
                                QJsonObject{{QStringLiteral("profile"), QStringLiteral("full-support")}}));

    // A blank outcome resolves as dismissed.
    QVERIFY(store().resolveReport(kId, QStringLiteral("  ")));
    const QJsonObject state = test::readJsonFile(crashDir() + QStringLiteral("/state.json"));
    const QString resolvedAt = state.value(QStringLiteral("resolvedAtUtc")).toString();
    QVERIFY(QDateTime::fromString(resolvedAt, Qt::ISODateWithMs).isValid());
    // Every upload key except uploadAccepted is removed, helperLastAction stays, and resolvedAtUtc
    // is added.
    QCOMPARE(state,
             (QJsonObject{{QStringLiteral("status"), QStringLiteral("dismissed")},
                          {QStringLiteral("resolvedAtUtc"), resolvedAt},
                          {QStringLiteral("uploadAccepted"), true},
                          {QStringLiteral("helperLastAction"), QStringLiteral("presented")}}));
    // The existing manifest keeps its own keys and gains the same status and resolvedAtUtc as the
    // state.
    QCOMPARE(test::readJsonFile(crashDir() + QStringLiteral("/bundle/manifest.json")),
             (QJsonObject{{QStringLiteral("profile"), QStringLiteral("full-support")},
                          {QStringLiteral("status"), QStringLiteral("dismissed")},
                          {QStringLiteral("resolvedAtUtc"), resolvedAt}}));

    // Resolving again overwrites the status with the trimmed outcome.
    QVERIFY(store().resolveReport(kId, QStringLiteral(" uploaded ")));
    QCOMPARE(store().loadReport(kId).status, QStringLiteral("uploaded"));
}

void CrashReportStoreTest::resolveWithoutManifestWritesOnlyState()
{
    makeFolder();
    QVERIFY(store().resolveReport(kId, QStringLiteral("exported")));
    QCOMPARE(test::readJsonFile(crashDir() + QStringLiteral("/state.json")).value(QStringLiteral("status")).toString(),
             QStringLiteral("exported"));
    // No manifest file means no bundle folder is created for one.
    QVERIFY(!QDir(crashDir() + QStringLiteral("/bundle")).exists());
}

void CrashReportStoreTest::clearUploadState()
{
    QJsonObject state{{QStringLiteral("uploadAccepted"), true},   {QStringLiteral("uploadQueued"), false},
                      {QStringLiteral("lastUploadAttemptAtUtc"), 1}, {QStringLiteral("lastUploadOutcome"), 1},
                      {QStringLiteral("lastUploadHttpStatus"), 1}, {QStringLiteral("lastUploadErrorCode"), 1},
                      {QStringLiteral("lastUploadMessage"), 1},    {QStringLiteral("status"), QStringLiteral("pending")}};
    // Works on the object in memory: it drops the same upload keys resolveReport drops, keeping
    // uploadAccepted and other keys, whatever the value types.
    CrashReportStore::clearUploadState(state);
    QCOMPARE(state, (QJsonObject{{QStringLiteral("uploadAccepted"), true},
                                 {QStringLiteral("status"), QStringLiteral("pending")}}));
}

void CrashReportStoreTest::deleteReport()
{
    makeFolder(QJsonObject{{QStringLiteral("a"), 1}}, QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}});
    // Everything a crash folder is made of.
    for (const char *file : {"raw/crash.dmp", "raw/crash.log", "analysis/analysis.json",
                             "analysis/full_decode.txt", "analysis/full_decode.stderr.txt",
                             "analysis/.ql-save-analysis.json.aBcDeF", ".ql-save-state.json.Qx9Zk2",
                             "bundle/snapshots/config/appdata/deep.txt", "bundle/manifest.json",
                             "exports/20250131_140509_a1.zip", "exports/.ql-archive-1-aBcDeF/x.zip"})
        QVERIFY(test::writeFile(crashDir() + QLatin1Char('/') + QString::fromLatin1(file), "x"));
    QString error;
    // All of it goes, including the dot-prefixed .ql-save- and .ql-archive- entries and the deep
    // snapshot tree.
    QVERIFY(store().deleteReport(kId, &error));
    QVERIFY(error.isEmpty());
    // The crash folder is gone but the root stays.
    QVERIFY(!QFileInfo::exists(crashDir()));
    QVERIFY(QDir(m_root->path()).exists());
    QVERIFY(!store().loadReport(kId).isFound());
}

void CrashReportStoreTest::deleteNothingForInvalidOrMissing_data()
{
    QTest::addColumn<QString>("crashId");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("parent") << "..";
    QTest::newRow("escaping") << "../victim";
    QTest::newRow("missing") << "20990101_000000_none";
}

void CrashReportStoreTest::deleteNothingForInvalidOrMissing()
{
    QFETCH(QString, crashId);
    // ".." would name the folder holding the root; make sure it survives.
    QTemporaryDir outside;
    QVERIFY(test::writeFile(outside.filePath(QStringLiteral("victim/keep.txt")), "keep"));
    // The root is a fresh folder inside outside, so .. from it is outside itself and ../victim is
    // the folder holding keep.txt.
    qputenv("QL_CRASH_ROOT", QDir::toNativeSeparators(outside.filePath(QStringLiteral("root"))).toUtf8());
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("root"))));

    QString error;
    // Nothing to delete counts as success with no error, for refused and absent identifiers alike.
    QVERIFY(store().deleteReport(crashId, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(QFile::exists(outside.filePath(QStringLiteral("victim/keep.txt"))));
    QVERIFY(QDir(outside.filePath(QStringLiteral("root"))).exists());
}

void CrashReportStoreTest::deleteDoesNotFollowLinks()
{
    QTemporaryDir outside;
    const QString precious = outside.filePath(QStringLiteral("precious.txt"));
    QVERIFY(test::writeFile(precious, "keep"));

    // A link inside the crash folder, and a crash folder that is itself a link.
    makeFolder();
    QVERIFY(QDir().mkpath(crashDir() + QStringLiteral("/bundle")));
    // A link inside the crash folder pointing at the outside folder.
    QVERIFY(QFile::link(outside.path(), crashDir() + QStringLiteral("/bundle/linked")));
    if (!QFileInfo(crashDir() + QStringLiteral("/bundle/linked")).isSymLink())
        QSKIP("QFile::link makes a shell shortcut on Windows, and Wine makes no folder links");
    // exports does not exist yet, so this link stands in its place in the layout.
    QVERIFY(QFile::link(outside.path(), crashDir() + QStringLiteral("/exports")));
    // The crash folder goes with both links, while the file behind them survives.
    QVERIFY(store().deleteReport(kId));
    QVERIFY(!QFileInfo::exists(crashDir()));
    QVERIFY(QFile::exists(precious));

    const QString linkedId = QStringLiteral("20250131_140509_link");
    // A root entry that is itself a link to the outside folder.
    QVERIFY(QFile::link(outside.path(), m_root->filePath(linkedId)));
    // A link in place of the crash folder is no report: it is never read or written through.
    QVERIFY(!store().loadReport(linkedId).isFound());
    // Deleting it removes the link entry itself without reaching the folder it points to.
    QVERIFY(store().deleteReport(linkedId));
    QVERIFY(!QFileInfo(m_root->filePath(linkedId)).isSymLink());
    QVERIFY(QFile::exists(precious));
}

void CrashReportStoreTest::deleteFailureKeepsFolder()
{
    makeFolder(QJsonObject{{QStringLiteral("a"), 1}});
    // The lock on raw makes the removal fail partway through.
    test::WriteLock lock(crashDir() + QStringLiteral("/raw"));
    QVERIFY(lock.isLocked());
    QString error;
    QVERIFY(!store().deleteReport(kId, &error));
    // The error names the crash folder in native separators, and the report must still load
    // afterwards.
    QCOMPARE(error, QStringLiteral("Impossible de supprimer %1.").arg(QDir::toNativeSeparators(crashDir())));
    QVERIFY(store().loadReport(kId).isFound());
}

void CrashReportStoreTest::deleteKeepsWhatIsNotTheCrashFolders_data()
{
    QTest::addColumn<QStringList>("userFiles");
    QTest::newRow("the user's files beside the layout")
            << QStringList{QStringLiteral("notes.txt"), QStringLiteral(".hidden")};
    QTest::newRow("inside the layout's raw and analysis folders")
            << QStringList{QStringLiteral("raw/photo.cr2"), QStringLiteral("analysis/mine.txt")};
    // Plain files named bundle and exports are not the layout's folders and must stay.
    QTest::newRow("files named like the layout's folders")
            << QStringList{QStringLiteral("bundle"), QStringLiteral("exports")};
    // Only state.json itself belongs to the layout, not a file sharing its name as a prefix.
    QTest::newRow("a backup beside the state file")
            << QStringList{QStringLiteral("state.json.backup")};
}

// The crash root pointed at a home folder and the identifier "Documents":
// only what makes a crash folder goes, the user's files stay with the folder,
// and the removal reports that it is not complete.
void CrashReportStoreTest::deleteKeepsWhatIsNotTheCrashFolders()
{
    QFETCH(QStringList, userFiles);
    const QString home = m_root->filePath(QStringLiteral("home"));
    qputenv("QL_CRASH_ROOT", QDir::toNativeSeparators(home).toUtf8());
    const QString documents = home + QStringLiteral("/Documents");
    for (const QString &file : userFiles)
        QVERIFY(test::writeFile(documents + QLatin1Char('/') + file, "the user's"));
    // The layout's own files, written with {} content; these are what the delete may remove.
    for (const char *file : {"raw/crash.json", "raw/crash.dmp", "state.json",
                             "analysis/analysis.json"})
        QVERIFY(test::writeFile(documents + QLatin1Char('/') + QString::fromLatin1(file), "{}"));
    QTemporaryDir outside;
    QVERIFY(test::writeFile(outside.filePath(QStringLiteral("kept.txt")), "outside"));
    QVERIFY(QDir().mkpath(documents + QStringLiteral("/analysis")));
    // On Windows QFile::link makes a shell shortcut (and Wine no folder
    // links): the case then runs without the link.
    const QString link = documents + QStringLiteral("/analysis/link");
    QVERIFY(QFile::link(outside.path(), link));
    const bool linked = QFileInfo(link).isSymLink();
    if (!linked)
        QVERIFY(QFile::remove(link));

    QString error;
    // The delete fails because the folder cannot be emptied, and that failure tells the caller
    // user files remain.
    QVERIFY(!store().deleteReport(QStringLiteral("Documents"), &error));

    QCOMPARE(error, QStringLiteral("Impossible de supprimer %1.").arg(QDir::toNativeSeparators(documents)));
    QStringList expected = userFiles;
    expected.sort();
    // Exactly the user's files are left, sorted: every layout file has gone.
    QCOMPARE(test::filesUnder(documents), expected);
    // The link, when it could be made, is still there, and the outside file behind it is
    // unchanged.
    QCOMPARE(QFileInfo(link).isSymLink(), linked);
    for (const QString &file : userFiles)
        QCOMPARE(test::readFile(documents + QLatin1Char('/') + file), QByteArray("the user's"));
    QCOMPARE(test::readFile(outside.filePath(QStringLiteral("kept.txt"))), QByteArray("outside"));
}

namespace {

// A one-key object naming where it was written, so a loaded part shows which file it came from.
QJsonObject marked(const char *where)
{
    return QJsonObject{{QStringLiteral("where"), QString::fromLatin1(where)}};
}

// Compact JSON of what a load found, so a child process can print it and the parent can parse it
// back.
QByteArray describe(const PendingCrashReport &report)
{
    const QJsonObject parts{{QStringLiteral("found"), report.isFound()},
                            {QStringLiteral("metadata"), report.metadata},
                            {QStringLiteral("state"), report.state},
                            {QStringLiteral("analysis"), report.analysis},
                            {QStringLiteral("manifest"), report.manifest}};
    return QJsonDocument(parts).toJson(QJsonDocument::Compact);
}

} // namespace

void CrashReportStoreTest::loadsOnlyTheAskedParts()
{
    makeFolder(QJsonObject{{QStringLiteral("capturedAtUtc"), QStringLiteral("2025-01-31T14:05:09Z")}},
               QJsonObject{{QStringLiteral("status"), QStringLiteral(" exported ")}});
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/analysis/analysis.json"), marked("analysis")));
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/bundle/manifest.json"), marked("manifest")));

    // With no parts given, the load includes analysis and manifest.
    const PendingCrashReport all = store().loadReport(kId);
    QCOMPARE(all.analysis, marked("analysis"));
    QCOMPARE(all.manifest, marked("manifest"));

    // {} asks for no optional part: status, time, metadata, state and paths still come, analysis
    // and manifest do not.
    const PendingCrashReport light = store().loadReport(kId, {});
    QVERIFY(light.isFound());
    QCOMPARE(light.status, QStringLiteral("exported"));
    QCOMPARE(light.capturedAtUtc, all.capturedAtUtc);
    QCOMPARE(light.metadata, all.metadata);
    QCOMPARE(light.state, all.state);
    QCOMPARE(light.analysisPath, all.analysisPath);
    QCOMPARE(light.manifestPath, all.manifestPath);
    QVERIFY(light.analysis.isEmpty());
    // Not even the fingerprint stand-in: the manifest was not asked for.
    QVERIFY(light.manifest.isEmpty());

    // A single ReportPart converts to a set holding just that part.
    const PendingCrashReport analysisOnly = store().loadReport(kId, ReportPart::Analysis);
    QCOMPARE(analysisOnly.analysis, marked("analysis"));
    QVERIFY(analysisOnly.manifest.isEmpty());
    const PendingCrashReport manifestOnly = store().loadReport(kId, ReportPart::Manifest);
    QVERIFY(manifestOnly.analysis.isEmpty());
    QCOMPARE(manifestOnly.manifest, marked("manifest"));
}

void CrashReportStoreTest::linksAndSpecialFilesReadAsMissing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("part");
    // Each row replaces one entry with a file link, a folder link or a FIFO, and part names the
    // loaded object that must come back without its marker.
    QTest::newRow("crash.json link") << "raw/crash.json" << "link" << "metadata";
    QTest::newRow("raw folder link") << "raw" << "folder-link" << "metadata";
    QTest::newRow("state.json link") << "state.json" << "link" << "state";
    QTest::newRow("analysis.json link") << "analysis/analysis.json" << "link" << "analysis";
    QTest::newRow("analysis folder link") << "analysis" << "folder-link" << "analysis";
    QTest::newRow("manifest link") << "bundle/manifest.json" << "link" << "manifest";
    QTest::newRow("bundle folder link") << "bundle" << "folder-link" << "manifest";
    QTest::newRow("crash.json fifo") << "raw/crash.json" << "fifo" << "metadata";
    QTest::newRow("state.json fifo") << "state.json" << "fifo" << "state";
    QTest::newRow("analysis.json fifo") << "analysis/analysis.json" << "fifo" << "analysis";
    QTest::newRow("manifest fifo") << "bundle/manifest.json" << "fifo" << "manifest";
}

void CrashReportStoreTest::linksAndSpecialFilesReadAsMissing()
{
    QFETCH(QString, entry);
    QFETCH(QString, kind);
    QFETCH(QString, part);
    const QStringList files{QStringLiteral("raw/crash.json"), QStringLiteral("state.json"),
                            QStringLiteral("analysis/analysis.json"),
                            QStringLiteral("bundle/manifest.json")};
    const QStringList parts{QStringLiteral("metadata"), QStringLiteral("state"),
                            QStringLiteral("analysis"), QStringLiteral("manifest")};
    // Each real file is marked with its own part name.
    for (qsizetype i = 0; i < files.size(); ++i)
        QVERIFY(test::writeJsonFile(crashDir() + QLatin1Char('/') + files.at(i),
                                    marked(qPrintable(parts.at(i)))));

    // An outside folder holding the same names, all marked "outside".
    QTemporaryDir outside;
    for (const QString &file : files)
        QVERIFY(test::writeJsonFile(outside.filePath(file), marked("outside")));

    const QString target = crashDir() + QLatin1Char('/') + entry;
    // A folder link replaces the whole folder with a link to the outside folder of the same name.
    if (kind == QLatin1StringView("folder-link")) {
        QVERIFY(QDir(target).removeRecursively());
        QVERIFY(QFile::link(outside.filePath(entry), target));
    } else {
        // The real file is removed first, so the link or FIFO takes its exact name.
        QVERIFY(QFile::remove(target));
        if (kind == QLatin1StringView("link"))
            QVERIFY(QFile::link(outside.filePath(entry), target));
        else if (!test::makeFifo(target))
            QSKIP("no FIFOs on this system");
    }

    // A FIFO would block the read for good: load in a child under a watchdog.
    const test::ChildRun run = test::runInChild([] { return describe(store().loadReport(kId)); }, 5000);
    if (!run.supported)
        QSKIP("no child process on this system");
    // Not finishing within the 5000 ms watchdog means a read blocked.
    QVERIFY2(run.finished, "loading the report blocked");
    const QJsonObject loaded = QJsonDocument::fromJson(run.output).object();
    // The report as a whole is still found.
    QVERIFY(loaded.value(QStringLiteral("found")).toBool());
    // No part may carry the outside marker, so nothing was read through the link.
    QVERIFY2(!run.output.contains("outside"), run.output.constData());
    // The affected part has no where key, while every other part keeps its own marker, so a bad
    // entry spoils only itself.
    for (const QString &other : parts) {
        const QJsonObject object = loaded.value(other).toObject();
        if (other == part)
            QVERIFY2(!object.contains(QStringLiteral("where")), run.output.constData());
        else
            QCOMPARE(object.value(QStringLiteral("where")).toString(), other);
    }
}

void CrashReportStoreTest::refusedIdentifiersAreLeftAlone_data()
{
    QTest::addColumn<QString>("crashId");
    QTest::newRow("the root's runtime folder") << "runtime";
    QTest::newRow("trailing dot") << "20250131_140509_a1.";
    QTest::newRow("trailing space") << "20250131_140509_a1 ";
    QTest::newRow("device name") << "nul.txt";
    QTest::newRow("colon") << "a:b";
}

void CrashReportStoreTest::refusedIdentifiersAreLeftAlone()
{
    QFETCH(QString, crashId);
    // The folder exists here; on another system it could not, or would be another one.
    const QString folder = m_root->filePath(crashId);
    // For the runtime row this is the root's real startup state file, which no crash operation may
    // touch.
    const QString file = folder + QStringLiteral("/startup_state.json");
    if (!test::writeJsonFile(file, QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}})) {
        // Only a device name may be no folder at all: the refusals still count there.
        QVERIFY2(QSysInfo::productType() == QLatin1StringView("windows")
                         && crashId == QLatin1StringView("nul.txt"),
                 "the refused folder could not be made");
    }
    const QByteArray before = test::readFile(file);

    // Load, record and resolve all refuse. Delete reports success because there is nothing it may
    // remove, and the file stays as it was.
    QVERIFY(!store().loadReport(crashId).isFound());
    QString error;
    QVERIFY(!store().recordHelperAction(crashId, QStringLiteral("closed"), &error));
    // The message carries the identifier untrimmed, trailing dot or space included.
    QCOMPARE(error, QStringLiteral("Crash introuvable: %1").arg(crashId));
    QVERIFY(!store().resolveReport(crashId, QStringLiteral("exported")));
    QVERIFY(store().deleteReport(crashId));
    QCOMPARE(test::readFile(file), before);
}

void CrashReportStoreTest::deleteTrimsLikeLoad()
{
    makeFolder(QJsonObject{{QStringLiteral("a"), 1}});
    // Leading blanks and a trailing tab are trimmed by both load and delete, so both reach the
    // same folder.
    const QString padded = QStringLiteral("  ") + kId + QStringLiteral("\t");
    QVERIFY(store().loadReport(padded).isFound());
    QVERIFY(store().deleteReport(padded));
    QVERIFY(!QFileInfo::exists(crashDir()));
}

void CrashReportStoreTest::failedStateWriteKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file-size limit") << "limit";
    QTest::newRow("full file system") << "full";
}

void CrashReportStoreTest::failedStateWriteKeepsPreviousFile()
{
    QFETCH(QString, fault);
    // Only the full row mounts a small file system; the limit row instead runs the write in a
    // child with a file-size limit.
    std::optional<test::SmallFileSystem> small;
    if (fault == QLatin1StringView("full")) {
        const QString root = m_root->filePath(QStringLiteral("small"));
        small.emplace(root, 64 * 1024);
        if (!small->isMounted())
            QSKIP(qPrintable(small->reason()));
        qputenv("QL_CRASH_ROOT", QDir::toNativeSeparators(root).toUtf8());
    }
    // Built with crashDirectory, so it follows whichever root the row set.
    const QString crashFolder = crashDirectory(kId);
    QVERIFY(QDir().mkpath(crashFolder + QStringLiteral("/raw")));
    const QString statePath = crashFolder + QStringLiteral("/state.json");
    // Indented, multi-line content, so any rewrite in another layout would show in the byte
    // comparison.
    const QByteArray previous = R"({
    "status": "pending",
    "helperPresentedAtUtc": "2025-01-31T14:05:09.123Z",
    "helperLastAction": "presented",
    "suppressNextLaunchPrompt": true,
    "crashHandler": "written before the failure"
}
)";
    QVERIFY(test::writeFile(statePath, previous));

    // Returns 1 or 0 for success followed by the error text, so a child's output and a direct call
    // give comparable results.
    const auto record = []() -> QByteArray {
        QString error;
        const bool ok = store().recordHelperAction(kId, QStringLiteral("closed"), &error);
        return (ok ? "1" : "0") + error.toUtf8();
    };
    QByteArray outcome;
    if (fault == QLatin1StringView("limit")) {
        const test::ChildRun run = test::runInChild(record, 30000, 64);
        if (!run.supported)
            QSKIP("no child process with a file-size limit on this system");
        QVERIFY(run.finished);
        outcome = run.output;
    } else {
        // A filler file uses up the small file system's space, so the state write finds none; it
        // is removed afterwards.
        QVERIFY(test::fillFileSystem(crashFolder + QStringLiteral("/raw/filler")));
        outcome = record();
        QFile::remove(crashFolder + QStringLiteral("/raw/filler"));
    }
    // The record must fail with the write error naming state.json in native separators.
    QCOMPARE(QString::fromUtf8(outcome),
             QStringLiteral("0Impossible d'ecrire %1.").arg(QDir::toNativeSeparators(statePath)));
    // The previous bytes remain in place.
    QCOMPARE(test::readFile(statePath), previous);
    // Hidden takes in dot files, so any leftover save file beside state.json would show here; raw
    // is a folder and is not listed.
    QCOMPARE(QDir(crashFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")});
}

QL_TEST_GUILESS_MAIN(CrashReportStoreTest)
#include "tst_crash_report_store.moc"
