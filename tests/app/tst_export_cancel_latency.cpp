// How long the export dialog takes, from Annuler to showing the cancelled
// state, wherever the export job is when the user asks: loading a large
// report, copying a large dump, redacting a large log, compressing, copying
// the plain folder. Each row builds a fixture large enough that the phase
// lasts well over the bound, cancels when the phase is seen to run, prints
// the latency and checks that nothing is left behind.
#include "crashhelper/app/crash_export_dialog.h"
#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <optional>

using namespace ql;
using ql::test::readFile;
using ql::test::writeFile;

namespace {

const QString kId = QStringLiteral("20250131_140509_a1");
constexpr qint64 kMiB = 1024 * 1024;
// Generous against a loaded machine, yet far below what an export that
// ignores its flag takes on these fixtures (seconds).
constexpr qint64 kBoundMs = 1000;

// Writes `size` bytes made of one random MiB repeated: incompressible within
// deflate's window, so compressing it takes as long as real dump data.
bool writeRandomFile(const QString &path, qint64 size)
{
    QByteArray block(kMiB, Qt::Uninitialized);
    QRandomGenerator generator(20250131);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qint64 written = 0; written < size; written += block.size()) {
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

// A log of `size` bytes where every tenth line holds a secret.
bool writeLog(const QString &path, qint64 size)
{
    QByteArray chunk;
    for (int line = 0; chunk.size() < kMiB; ++line) {
        chunk += line % 10 == 0 ? QByteArray("2025-01-31 14:05:09 INFO login password=hunter2 ok\n")
                                : QByteArray("2025-01-31 14:05:09 INFO Engine::tick frame drawn\n");
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qint64 written = 0; written < size; written += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return file.flush();
}

// An analysis document whose stack text is the whole of a `size`-byte log,
// as the helper writes it for a crash with a large log.
bool writeLargeAnalysis(const QString &path, qint64 size)
{
    QFile file(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // In the indented form the helper itself writes.
    file.write("{\n    \"schemaVersion\": 1,\n    \"stackText\": \"");
    const QByteArray line("#0 Quorlane!Engine::tick+0x12 token=abc\\n");
    QByteArray chunk;
    while (chunk.size() < kMiB)
        chunk += line;
    for (qint64 written = 0; written < size; written += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    file.write("\",\n    \"topFrames\": [\n        \"Quorlane!main+0x40\"\n    ]\n}\n");
    return file.flush();
}

} // namespace

class TestExportCancelLatency final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void cancelEndsWithinBound_data();
    void cancelEndsWithinBound();

private:
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString crashDir() const { return path(QStringLiteral("crashes/")) + kId; }
    QString bundleDir() const { return crashDir() + QStringLiteral("/bundle"); }
    QString destination() const { return path(QStringLiteral("exports")); }

    std::optional<QTemporaryDir> m_root;
    QByteArray m_savedPath;
};

void TestExportCancelLatency::init()
{
    QVERIFY(m_root.emplace(QDir::tempPath() + QStringLiteral("/ql-cancel-latency-XXXXXX")).isValid());
    m_savedPath = qgetenv("PATH");
    test::useDataRootsUnder(m_root->path());
    QVERIFY(QDir().mkpath(destination()));
    // What the user already had in the folder stays as it was.
    QVERIFY(writeFile(destination() + QStringLiteral("/notes.txt"), "mine"));
}

void TestExportCancelLatency::cleanup()
{
    qputenv("PATH", m_savedPath);
    for (const char *name : {"QL_TEST_TOOL_MODE", "QL_TEST_TOOL_PARTIAL", "QL_TEST_TOOL_OUTPUT",
                             "QL_TEST_TOOL_SLEEP_MS"})
        qunsetenv(name);
    m_root.reset();
}

void TestExportCancelLatency::cancelEndsWithinBound_data()
{
    QTest::addColumn<QString>("phase");
    // Whether the bound is asserted for this row; otherwise the figure is
    // only printed. Every row checks what the cancellation leaves behind.
    QTest::addColumn<bool>("bounded");
    // How long after the phase is seen to start Annuler is pressed, so that
    // it lands inside the long part of the phase rather than at its start.
    QTest::addColumn<int>("settleMs");

    QTest::newRow("report load") << QStringLiteral("load") << true << 0;
    QTest::newRow("dump copy") << QStringLiteral("copy") << true << 20;
    QTest::newRow("log redaction") << QStringLiteral("redaction") << true << 50;
    QTest::newRow("compression, system archiver") << QStringLiteral("archiver") << true << 0;
    QTest::newRow("compression, slow archiver") << QStringLiteral("slow") << true << 0;
    QTest::newRow("compression, archiver deaf to the end request")
        << QStringLiteral("stubborn") << true << 0;
    QTest::newRow("plain folder copy") << QStringLiteral("folder") << true << 20;
}

void TestExportCancelLatency::cancelEndsWithinBound()
{
    QFETCH(QString, phase);
    QFETCH(bool, bounded);
    QFETCH(int, settleMs);

    QVERIFY(writeFile(crashDir() + QStringLiteral("/raw/crash.json"),
                      R"({"capturedAtUtc": "2025-01-31T14:05:09Z"})"));
    QVERIFY(writeFile(crashDir() + QStringLiteral("/state.json"), R"({"status": "pending"})"));
    QVERIFY(writeFile(crashDir() + QStringLiteral("/raw/crash.log"), "#0 main\n"));
    const QString dump = crashDir() + QStringLiteral("/raw/crash.dmp");
    const QString archive = destination() + QLatin1Char('/') + kId + QStringLiteral(".zip");

    // When to press Annuler: as soon as this holds.
    std::function<bool()> phaseRunning;
    const auto destinationHasNews = [this] {
        return QDir(destination()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                             | QDir::System)
                   .size()
               > 1;
    };
    if (phase == QLatin1StringView("load")) {
        QVERIFY(writeLargeAnalysis(crashDir() + QStringLiteral("/analysis/analysis.json"), 64 * kMiB));
        QVERIFY(test::setEmptySearchPath(path(QStringLiteral("empty-bin"))));
        phaseRunning = [] { return true; };
    } else if (phase == QLatin1StringView("copy")) {
        QVERIFY(writeRandomFile(dump, 256 * kMiB));
        phaseRunning = [this] { return QFileInfo::exists(bundleDir() + QStringLiteral("/raw/crash.log")); };
    } else if (phase == QLatin1StringView("redaction")) {
        QVERIFY(writeLog(path(QStringLiteral("appdata/big.log")), 64 * kMiB));
        phaseRunning = [this] {
            return QFileInfo::exists(bundleDir() + QStringLiteral("/snapshots/config/appdata"));
        };
    } else if (phase == QLatin1StringView("archiver")) {
        if (QStandardPaths::findExecutable(platform::archiverCommand({}, {}).program).isEmpty())
            QSKIP("the system's archiver is needed");
        QVERIFY(writeRandomFile(dump, 96 * kMiB));
        phaseRunning = destinationHasNews;
    } else if (phase == QLatin1StringView("slow") || phase == QLatin1StringView("stubborn")) {
        QVERIFY(test::installFakeArchiver(path(QStringLiteral("bin")),
                                          phase == QLatin1StringView("slow") ? "partial" : "stubborn"));
        qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archive));
        qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(path(QStringLiteral("marker"))));
        qputenv("QL_TEST_TOOL_SLEEP_MS", "60000");
        phaseRunning = destinationHasNews;
    } else {
        QVERIFY(writeRandomFile(dump, 256 * kMiB));
        QVERIFY(test::setEmptySearchPath(path(QStringLiteral("empty-bin"))));
        // Wherever the copy is made (the final folder or one beside it),
        // once its raw folder exists the dump is being copied.
        phaseRunning = [this] {
            const QStringList folders = QDir(destination()).entryList(
                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QString &folder : folders) {
                if (QFileInfo::exists(destination() + QLatin1Char('/') + folder + QStringLiteral("/raw")))
                    return true;
            }
            return false;
        };
    }
    const bool hadDump = QFileInfo::exists(dump);
    const qint64 dumpSize = QFileInfo(dump).size();

    const PendingCrashReport report = CrashReportStore::instance().loadReport(kId);
    QVERIFY(report.isFound());
    {
        CrashExportDialog dialog(report, destination());
        dialog.show();
        QLabel *badge = dialog.findChild<QLabel *>(QStringLiteral("crashBadge"));
        const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 3);
        QPushButton *cancel = buttons.at(0);
        QPushButton *close = buttons.at(2);

        // Polled finely: the phase may be short once the code is fast.
        QElapsedTimer waited;
        waited.start();
        while (!phaseRunning() && !close->isEnabled() && waited.elapsed() < 60000) {
            QCoreApplication::processEvents();
            QThread::usleep(300);
        }
        QVERIFY2(!close->isEnabled(), "the export ended before the phase was reached");
        QVERIFY2(waited.elapsed() < 60000, "the phase was never reached");
        QTest::qWait(settleMs);
        QVERIFY2(!close->isEnabled(), "the export ended before Annuler was pressed");

        QElapsedTimer latency;
        latency.start();
        QTest::mouseClick(cancel, Qt::LeftButton);
        while (!close->isEnabled() && latency.elapsed() < 60000) {
            QCoreApplication::processEvents();
            QThread::usleep(300);
        }
        const qint64 elapsedMs = latency.elapsed();
        qInfo("cancel latency, %s: %lld ms", QTest::currentDataTag(), elapsedMs);

        QVERIFY(close->isEnabled());
        QCOMPARE(badge->text(), QStringLiteral("ANNULE"));
        QVERIFY(!dialog.hasArchive());
        if (bounded)
            QVERIFY2(elapsedMs < kBoundMs, qPrintable(QString::number(elapsedMs)));
    }

    // Once the dialog is gone (it waits for its job): nothing new in the
    // destination, the user's own file untouched, no bundle left, the crash
    // itself as it was.
    QCOMPARE(QDir(destination()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                           | QDir::System),
             QStringList{QStringLiteral("notes.txt")});
    QCOMPARE(readFile(destination() + QStringLiteral("/notes.txt")), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(bundleDir()));
    QCOMPARE(QFileInfo::exists(dump), hadDump);
    QCOMPARE(QFileInfo(dump).size(), dumpSize);
}

QL_TEST_MAIN(TestExportCancelLatency)
#include "tst_export_cancel_latency.moc"
