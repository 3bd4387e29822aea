// The owner of a crash folder: what it lets run together, the debugger
// stopped before every removal, decode states never written after one, and
// its jobs' progress handed over before their results.
#include "crashhelper/app/report_job.h"
#include "crashhelper/app/report_session.h"
#include "crashhelper/upload/send_flow.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <optional>

using namespace ql;
using Service = ql::test::ReferenceCrashService;

namespace {

const QString kSecret = QStringLiteral("Zt8aV6nL6dM3nR4gH1qY8sV0yH2kG9fX0mF1dR2wD2oA4kY2");
const QString kId = QStringLiteral("20250131_140509_a1");

} // namespace

// Each test builds its own ReportSession on the folder init writes, drives it through jobs or
// direct slot calls, and checks the folder on disk and the session's queue of pending writes.
class TestReportSession final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void debuggerStoppedBeforeEveryRemoval_data();
    void debuggerStoppedBeforeEveryRemoval();
    void decodeStateAfterARemovalIsDropped_data();
    void decodeStateAfterARemovalIsDropped();
    void decodeStateUnderWayDelaysTheRemoval();
    void heldAnalysisIsWrittenBeforeAJob();
    void sendProgressComesBeforeItsResult();

private:
    // With no argument this is the crash folder itself, which the tests check is gone.
    QString crash(const QString &relative = QString()) const
    {
        return test::crashPath(*m_root, kId, relative);
    }
    QString destination() const { return m_root->filePath(QStringLiteral("exported")); }
    ReportJob *startRemoval(ReportSession &session, const QString &kind);

    // Both are held so that init can create them and cleanup destroy them for each test function
    // and each data row.
    std::optional<QTemporaryDir> m_root;
    std::unique_ptr<Service> m_service;
};

void TestReportSession::init()
{
    QVERIFY(test::startCrashRootAndService(m_root, m_service, kSecret));
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("raw/crash.json")), test::sampleCrashRecord()));
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.log")), "#0 Map::draw\n#1 main\n"));
    // The explicit length keeps the embedded zero byte, where the const char * constructor would
    // stop at it.
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.dmp")), QByteArray("MDMP\x00\x01", 6)));
}

void TestReportSession::cleanup()
{
    // The removal test sets these with qputenv in this process; unsetting them keeps them from
    // reaching the sessions of later tests.
    for (const char *name : {"QL_CDB_PATH", "QL_TEST_TOOL_MODE", "QL_TEST_TOOL_SLEEP_MS",
                             "QL_TEST_TOOL_OUTPUT", "QL_TEST_TOOL_STDOUT"})
        qunsetenv(name);
    test::stopCrashRootAndService(m_root, m_service);
}

// Any kind other than send or export starts a delete.
ReportJob *TestReportSession::startRemoval(ReportSession &session, const QString &kind)
{
    if (kind == QLatin1StringView("send"))
        return session.startSend();
    if (kind == QLatin1StringView("export"))
        return session.startExport(destination());
    return session.startDelete();
}

void TestReportSession::debuggerStoppedBeforeEveryRemoval_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("accepted send") << QStringLiteral("send");
    QTest::newRow("finished export") << QStringLiteral("export");
    QTest::newRow("delete") << QStringLiteral("delete");
}

void TestReportSession::debuggerStoppedBeforeEveryRemoval()
{
    QFETCH(QString, kind);
    // A debugger that holds its output files open in the folder and does
    // not end by itself while the test runs.
    const QString marker = m_root->filePath(QStringLiteral("debugger-lived-on"));
    // Unlike the helper tests, the session launches the debugger from this process, so the
    // settings go into this process's environment.
    qputenv("QL_CDB_PATH", QFile::encodeName(QDir::toNativeSeparators(QStringLiteral(QL_TEST_TOOL_PATH))));
    qputenv("QL_TEST_TOOL_MODE", "linger");
    qputenv("QL_TEST_TOOL_SLEEP_MS", "60000");
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(marker));

    ReportSession session(kId);
    session.open(nullptr);
    session.startFullDecode();
    QVERIFY(session.isFullDecodeRunning());
    // Queued writes finish first, so the debugger is the only thing still using the folder when
    // the removal starts.
    QTRY_VERIFY(!session.hasPendingWrites());
    // The first QProcess child of the session is taken as the debugger the decode started.
    auto *debugger = session.findChild<QProcess *>();
    QVERIFY(debugger);
    // Whether the folder was still there when the debugger went.
    std::optional<bool> folderAtStop;
    // folderAtStop stays empty if the debugger never finishes, and becomes false if raw was
    // already gone when it did.
    connect(debugger, &QProcess::finished, this,
            [&] { folderAtStop = QFileInfo::exists(crash(QStringLiteral("raw"))); });

    ReportJob *job = startRemoval(session, kind);
    bool ended = false;
    connect(job, &ReportJob::finished, this, [&] { ended = true; });
    // The tool sleeps for 60000 ms, as long as this timeout, so a job that ends in time shows that
    // the session stopped the debugger rather than waiting for it.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);

    QVERIFY(!QFileInfo::exists(crash()));
    QVERIFY(folderAtStop.has_value());
    QVERIFY2(*folderAtStop, "the folder went while the debugger still ran");
    // After the removal the session reports no decode running and no report found.
    QVERIFY(!session.isFullDecodeRunning());
    QVERIFY(!session.report().isFound());
}

void TestReportSession::decodeStateAfterARemovalIsDropped_data()
{
    debuggerStoppedBeforeEveryRemoval_data();
}

void TestReportSession::decodeStateAfterARemovalIsDropped()
{
    QFETCH(QString, kind);
    ReportSession session(kId);
    session.open(nullptr);
    ReportJob *job = startRemoval(session, kind);
    bool ended = false;
    connect(job, &ReportJob::finished, this, [&] { ended = true; });
    // The debugger ends while the job runs: its state waits in the queue.
    session.onFullDecodeFinished(QStringLiteral("cdb"), QStringLiteral("srv*c*u"), 0,
                                 QProcess::NormalExit);
    // Calling the slot directly, with no debugger, queues a state write while the job is still
    // running.
    QVERIFY(session.hasPendingWrites());
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);

    // The removal went through, and the queued state with it.
    QTRY_VERIFY(!session.hasPendingWrites());
    // A short pause after the queue drains gives a late write time to recreate the folder, so the
    // check below would catch it.
    QTest::qWait(100);
    QVERIFY2(!QFileInfo::exists(crash()), "a decode state brought the folder back");
}

void TestReportSession::decodeStateUnderWayDelaysTheRemoval()
{
    ReportSession session(kId);
    session.open(nullptr);
    // The state is being written when the delete is asked for.
    session.onFullDecodeFinished(QStringLiteral("cdb"), QStringLiteral("srv*c*u"), 0,
                                 QProcess::NormalExit);
    QVERIFY(session.hasPendingWrites());
    ReportJob *job = session.startDelete();
    // The delete job exists but has not started, because a write is still under way; it starts
    // once the queue drains.
    QVERIFY(!job->isRunning());
    DeleteJobResult result;
    connect(job, &ReportJob::finished, this, [&] { result = job->result<DeleteJobResult>(); });
    // removed turns true only after the queued write has finished and the folder is gone.
    QTRY_VERIFY_WITH_TIMEOUT(result.removed, 30000);
    QVERIFY(!session.hasPendingWrites());
    QVERIFY(!QFileInfo::exists(crash()));
}

// A view opens the report with its analysis file held back for the first
// frame; a job asked for before that gets the folder complete.
void TestReportSession::heldAnalysisIsWrittenBeforeAJob()
{
    ReportSession session(kId);
    session.openForView();
    const QString analysisFile = crash() + QStringLiteral("/analysis/analysis.json");
    QVERIFY(session.report().analysis.contains(QStringLiteral("stackText")));
    // One event-loop turn is not enough for the held write to land on disk.
    QCoreApplication::processEvents();
    QVERIFY(!QFileInfo::exists(analysisFile));
    QVERIFY(session.hasPendingWrites());

    // Starting a job forces the held analysis write to happen before the job reads the folder.
    ReportJob *job = session.startPreview();
    PreviewJobResult result;
    bool ended = false;
    connect(job, &ReportJob::finished, this, [&] {
        result = job->result<PreviewJobResult>();
        ended = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    QVERIFY2(result.errorText.isEmpty(), qPrintable(result.errorText));
    // What the preview bundled was built after the analysis was written.
    QStringList bundled;
    for (const UploadPreviewFile &file : std::as_const(result.preview.files))
        bundled << file.path;
    QVERIFY2(bundled.contains(QStringLiteral("analysis/analysis.json")), qPrintable(bundled.join(u' ')));
    // The analysis loaded again from the store must match the session's copy in memory.
    QCOMPARE(CrashReportStore::instance().loadReport(kId).analysis, session.report().analysis);
}

void TestReportSession::sendProgressComesBeforeItsResult()
{
    ReportSession session(kId);
    session.open(nullptr);
    ReportJob *job = session.startSend();
    QList<std::pair<QString, int>> progress;
    // -1 means resultReady has not been seen yet.
    qsizetype progressAtResult = -1;
    SendResult result;
    connect(job, &ReportJob::progressed, this,
            [&](const QString &text, int percent) { progress.append({text, percent}); });
    connect(job, &ReportJob::resultReady, this, [&] {
        progressAtResult = progress.size();
        result = job->result<SendResult>();
    });
    QTRY_VERIFY_WITH_TIMEOUT(progressAtResult >= 0, 60000);
    // A short pause lets any progress sent after the result arrive, so the next comparison would
    // fail on it.
    QTest::qWait(50);

    QCOMPARE(result.outcome, SendOutcome::Sent);
    QCOMPARE(progressAtResult, progress.size());
    // The first step comes at 5 percent and compression at 15, and the last step must reach 100.
    QCOMPARE(progress.first(), std::make_pair(QStringLiteral("Preparation du bundle de crash..."), 5));
    QVERIFY(progress.contains(std::make_pair(QStringLiteral("Compression de l'archive crash..."), 15)));
    QCOMPARE(progress.last().second, 100);
    for (qsizetype i = 1; i < progress.size(); ++i)
        QVERIFY2(progress.at(i).second >= progress.at(i - 1).second, "progress went back");
    // A sent report leaves no crash folder behind.
    QVERIFY(!QFileInfo::exists(crash()));
}

QL_TEST_MAIN(TestReportSession)
#include "tst_report_session.moc"
