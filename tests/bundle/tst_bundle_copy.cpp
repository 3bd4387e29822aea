/*
 * Tests for the three copy helpers used by the bundle builder: the byte copy copyFileIfExists, the
 * redacting copy copyRedactedFile and the tree copy copyPath. Each test is judged by the return
 * value, the error text and what ends up at the target. Every test works in a new QTemporaryDir
 * that init creates and cleanup drops, and builds its paths through path(). Data-driven rows pick
 * a helper by CopyKind through runCopy. Faults that could hang or harm this process (a FIFO, a
 * file-size limit, a locked folder) run in a child process through runBundleTool and are read back
 * from its exit code and error text; a row skips when the platform cannot produce its fault.
 */
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/redaction.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/bundle/bundle_tool_run.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <thread>

using namespace ql;
using ql::test::filesUnder;
using ql::test::readFile;
using ql::test::writeFile;

namespace {

// Binary content that holds what the text rules would rewrite.
const QByteArray kBinary("\x89PNG\r\n\x00\x01password=raw\xff\xfe", 22);

// Picks the helper that runCopy calls; it is registered as a metatype below so it can be a QTest
// data column.
enum class CopyKind { File, Redacted, Path };

// Calls one of the three helpers with the same source, target, flag and error pointer; the Path
// case always asks copyPath to redact.
bool runCopy(CopyKind kind, const QString &source, const QString &target, const CancelFlag &flag,
             QString *errorText)
{
    switch (kind) {
    case CopyKind::File:
        return copyFileIfExists(source, target, flag, errorText);
    case CopyKind::Redacted:
        return copyRedactedFile(source, target, flag, errorText);
    case CopyKind::Path:
        // Path leaves the switch so the final return handles it; any value outside the three cases
        // also ends there.
        break;
    }
    return copyPath(source, target, true, flag, errorText);
}

// True only if the link was made and really is a symbolic link, because QFile::link can make a
// Windows shortcut instead; callers skip when this fails.
bool makeLink(const QString &target, const QString &link)
{
    return QFile::link(target, link) && QFileInfo(link).isSymLink();
}

// Runs the external mkfifo tool; false when it is not on the PATH or exits non-zero, which callers
// turn into a skip.
bool makeFifo(const QString &path)
{
    const QString mkfifo = QStandardPaths::findExecutable(QStringLiteral("mkfifo"));
    return !mkfifo.isEmpty() && QProcess::execute(mkfifo, {path}) == 0;
}

// Everything in `folder`, hidden entries too: no temporary may be left over.
QStringList entriesOf(const QString &folder)
{
    // Sorted by name so the result compares stably with a QStringList; Hidden and System make
    // dot-named temporaries and special files show up. A folder that does not exist gives an empty
    // list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                          | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A log of about `size` bytes where one line in `secretEvery` holds a secret.
QByteArray largeLog(qsizetype size, int secretEvery = 10)
{
    QByteArray log;
    // The loop stops only once the size is reached, so the log overshoots by up to one line; the
    // 128 extra bytes reserve room for that last line.
    log.reserve(size + 128);
    for (int line = 0; log.size() < size; ++line) {
        log += "2025-01-31T14:05:09.123Z [INFO] ql.net.sync: line " + QByteArray::number(line);
        log += line % secretEvery == 0 ? " password=pw" + QByteArray::number(line) + "\n"
                              : QByteArray(" nothing to see here\n");
    }
    return log;
}

} // namespace

// Lets QTest::addColumn<CopyKind> and QFETCH keep the enum in a QVariant.
Q_DECLARE_METATYPE(CopyKind)

// The three copies the bundle builder and the export's folder fallback use.
class BundleCopyTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Creates the temporary directory that every path() of the test resolves into.
    void init();
    // Destroying the QTemporaryDir removes it with whatever the test wrote.
    void cleanup();

    void textLikeSuffixes_data();
    void textLikeSuffixes();

    void byteCopyIsExactAndReplaces();
    void missingSource_data();
    void missingSource();
    void cancelledBeforeCopy_data();
    void cancelledBeforeCopy();
    void copyFailures_data();
    void copyFailures();
    void nonRegularSourceCountsAsMissing_data();
    void nonRegularSourceCountsAsMissing();
    void writeFailureNamesTarget_data();
    void writeFailureNamesTarget();

    void redactedCopy_data();
    void redactedCopy();
    void redactedCopyCancelledInsideLargeLog();
    void redactedCopyReplacesLinkAtTarget();

    void treeCopy_data();
    void treeCopy();
    void treeCopyLeavesLinksOut();
    void treeCopyIntoItsOwnSubfolder();
    void treeCopyReportsFailingEntry();

private:
    // Only valid between init and cleanup, since m_dir is empty otherwise and this dereferences
    // it.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // QTest runs every slot on one object, so the optional gives each test its own directory.
    std::optional<QTemporaryDir> m_dir;
};

void BundleCopyTest::init()
{
    QVERIFY(m_dir.emplace().isValid());
}

void BundleCopyTest::cleanup()
{
    m_dir.reset();
}

// Rows show that the suffix match ignores case, that a trailing space after ".json" still counts,
// that only the last suffix counts (".json.gz" and ".log.1" are not text), that a ".json" folder
// does not make the file inside it text, and that a name without a suffix is not text here.
void BundleCopyTest::textLikeSuffixes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("textLike");
    const struct {
        const char *path;
        bool textLike;
    } rows[] = {
            {"a.json", true},
            {"C:/x/Settings.JSON", true},
            {"notes.txt", true},
            {"quorlane.log", true},
            {"app.ini", true},
            {"plugin.cfg", true},
            {"nginx.conf", true},
            {"layout.xml", true},
            {"README.md", true},
            {"table.csv", true},
            {"ci.yaml", true},
            {"ci.yml", true},
            {"name.json ", true},
            {"archive.json.gz", false},
            {"breadcrumbs.jsonl", true},
            {"quorlane.log.1", false},
            {"avatar.png", false},
            {"users.db", false},
            {"crash.dmp", false},
            {"Makefile", false},
            {"folder.json/file", false},
    };
    // Each row is named by its path, so a failing row tells which path it tested.
    for (const auto &row : rows)
        QTest::newRow(row.path) << QString::fromLatin1(row.path) << row.textLike;
}

void BundleCopyTest::textLikeSuffixes()
{
    QFETCH(QString, path);
    QFETCH(bool, textLike);
    QCOMPARE(isRedactableTextFile(path), textLike);
}

// The older target is longer than the source, so the exact compare shows the old file is replaced
// and no tail of it remains.
void BundleCopyTest::byteCopyIsExactAndReplaces()
{
    const QString source = path(QStringLiteral("in/avatar.png"));
    const QString target = path(QStringLiteral("out/deep/avatar.png"));
    QVERIFY(writeFile(source, kBinary));
    QVERIFY(writeFile(target, QByteArrayLiteral("an older, longer file that must go away")));

    // Pre-filled so the test can see that success leaves the error text alone.
    QString error = QStringLiteral("untouched");
    QVERIFY(copyFileIfExists(source, target, makeCancelFlag(), &error));
    QCOMPARE(readFile(target), kBinary);
    QCOMPARE(error, QStringLiteral("untouched"));
}

// Byte and path copies treat an absent source as success with nothing written; the redacting copy
// fails with the open message.
void BundleCopyTest::missingSource_data()
{
    QTest::addColumn<CopyKind>("kind");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("byte copy") << CopyKind::File << true;
    QTest::newRow("path copy") << CopyKind::Path << true;
    // The builder tests the logs for existence first; elsewhere this is a failure.
    QTest::newRow("redacted copy") << CopyKind::Redacted << false;
}

void BundleCopyTest::missingSource()
{
    QFETCH(CopyKind, kind);
    QFETCH(bool, succeeds);
    const QString source = path(QStringLiteral("missing.txt"));
    const QString target = path(QStringLiteral("out/missing.txt"));

    QString error;
    // An empty CancelFlag is passed; the expected results show the helpers accept it as not
    // cancelled.
    QCOMPARE(runCopy(kind, source, target, {}, &error), succeeds);
    QVERIFY(!QFileInfo::exists(target));
    // The message names the source with native separators, so on Windows it carries backslashes.
    QCOMPARE(error,
             succeeds ? QString()
                      : QStringLiteral("Impossible d'ouvrir %1.")
                                .arg(QDir::toNativeSeparators(source)));
}

// Covers each helper, and the path copy of both a file and a folder.
void BundleCopyTest::cancelledBeforeCopy_data()
{
    QTest::addColumn<CopyKind>("kind");
    QTest::addColumn<QString>("source");
    QTest::newRow("byte copy") << CopyKind::File << QStringLiteral("in/a.bin");
    QTest::newRow("redacted copy") << CopyKind::Redacted << QStringLiteral("in/a.txt");
    QTest::newRow("path copy of a file") << CopyKind::Path << QStringLiteral("in/a.txt");
    QTest::newRow("path copy of a folder") << CopyKind::Path << QStringLiteral("in");
}

void BundleCopyTest::cancelledBeforeCopy()
{
    QFETCH(CopyKind, kind);
    QFETCH(QString, source);
    QVERIFY(writeFile(path(QStringLiteral("in/a.bin")), kBinary));
    QVERIFY(writeFile(path(QStringLiteral("in/a.txt")), QByteArrayLiteral("token=abc")));
    const CancelFlag flag = makeCancelFlag();
    // The flag is set before the call, so each helper must check it before creating anything.
    flag->store(true);

    // Pre-filled so the test can see that the cancel message replaces an earlier error.
    QString error = QStringLiteral("earlier error");
    QVERIFY(!runCopy(kind, path(source), path(QStringLiteral("out/copy")), flag, &error));
    QCOMPARE(error, QStringLiteral("Export annule."));
    // Not even the target's parent folder may be made.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out"))));
}

// The byte copy reports the copy message for every fault, while the redacting copy tells opening
// and reading apart.
void BundleCopyTest::copyFailures_data()
{
    QTest::addColumn<CopyKind>("kind");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    // A folder where a file is expected cannot be read.
    QTest::newRow("redacted read of a folder")
            << CopyKind::Redacted << QStringLiteral("folder") << QStringLiteral("Impossible d'ouvrir %1.");
    // A file that is there but cannot be read is a failure, never "missing".
    QTest::newRow("bytes, no permission")
            << CopyKind::File << QStringLiteral("permissions") << QStringLiteral("Impossible de copier %1.");
    QTest::newRow("redacted, no permission")
            << CopyKind::Redacted << QStringLiteral("permissions") << QStringLiteral("Impossible d'ouvrir %1.");
    QTest::newRow("bytes, read error")
            << CopyKind::File << QStringLiteral("read error") << QStringLiteral("Impossible de copier %1.");
    QTest::newRow("redacted, read error")
            << CopyKind::Redacted << QStringLiteral("read error") << QStringLiteral("Impossible de lire %1.");
}

void BundleCopyTest::copyFailures()
{
    QFETCH(CopyKind, kind);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    const QString source = path(QStringLiteral("in/crash.log"));
    const QString target = path(QStringLiteral("out/crash.log"));
    // Held in optionals so each fault is set up only for its own row and lasts until the test
    // returns.
    std::optional<test::UnreadableFile> unreadable;
    std::optional<test::FailingReads> failing;
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(source));
    } else {
        QVERIFY(writeFile(source, "#0 main\n"));
        // When the platform will not make the file unreadable, the row skips rather than pass
        // without a fault.
        if (fault == QLatin1String("permissions")
            && !unreadable.emplace(source).isUnreadable())
            QSKIP("the file cannot be made unreadable here");
        if (fault == QLatin1String("read error") && !failing.emplace(source).isActive())
            QSKIP(qPrintable(failing->reason()));
    }

    QString error;
    // Any failure must leave no target and no temporary in out, which may not exist at all.
    QVERIFY(!runCopy(kind, source, target, {}, &error));
    QCOMPARE(error, message.arg(QDir::toNativeSeparators(source)));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(entriesOf(path(QStringLiteral("out"))), QStringList());
}

// Four kinds of non-regular source: a FIFO, a link to a real file, a dangling link and a folder,
// each tried with both helpers.
void BundleCopyTest::nonRegularSourceCountsAsMissing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("succeeds");
    for (const char *kind : {"bytes", "redacted"}) {
        // The byte copy skips a missing file; the redacting copy cannot open it.
        const bool succeeds = QByteArray(kind) == "bytes";
        for (const char *source : {"fifo.log", "link.log", "dangling.log", "folder.log"})
            QTest::addRow("%s %s", kind, source)
                    << QString::fromLatin1(kind) << QString::fromLatin1(source) << succeeds;
    }
}

void BundleCopyTest::nonRegularSourceCountsAsMissing()
{
    QFETCH(QString, kind);
    QFETCH(QString, source);
    QFETCH(bool, succeeds);
    // The link points here, so this content must never reach the target.
    const QString outside = path(QStringLiteral("outside.log"));
    QVERIFY(writeFile(outside, QByteArrayLiteral("outside secret content\n")));
    const QString from = path(source);
    if (source == QLatin1String("fifo.log") && !makeFifo(from))
        QSKIP("needs mkfifo");
    if (source == QLatin1String("link.log") && !makeLink(outside, from))
        QSKIP("symbolic links are not available here");
    if (source == QLatin1String("dangling.log") && !makeLink(path(QStringLiteral("none")), from))
        QSKIP("symbolic links are not available here");
    if (source == QLatin1String("folder.log"))
        QVERIFY(QDir().mkpath(from));

    // In a child process: a copy blocked on the FIFO is killed, not waited for.
    const QString target = path(QStringLiteral("out/copy.log"));
    // finished is false when the child did not end within the bound given last, which is how a
    // copy blocked on opening the FIFO shows up.
    const test::BundleToolRun run = test::runBundleTool(0, {kind, from, target}, 20000);
    QVERIFY2(run.finished, "the copy hung");
    // The child exits 0 on success and 1 on failure.
    QCOMPARE(run.exitCode, succeeds ? 0 : 1);
    QCOMPARE(run.errorText,
             succeeds ? QString()
                      : QStringLiteral("Impossible d'ouvrir %1.").arg(QDir::toNativeSeparators(from)));
    QVERIFY(!QFileInfo::exists(target));
}

// The byte copy reports the copy message and the redacting copy the write message; both name the
// target.
void BundleCopyTest::writeFailureNamesTarget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    // The small file fits the write buffer whole: only the final flush meets the limit.
    for (const char *fault : {"file-size limit", "file-size limit, small file", "read-only folder"}) {
        QTest::addRow("bytes, %s", fault) << QStringLiteral("bytes") << QString::fromLatin1(fault)
                                          << QStringLiteral("Impossible de copier %1.");
        QTest::addRow("redacted, %s", fault)
                << QStringLiteral("redacted") << QString::fromLatin1(fault)
                << QStringLiteral("Impossible d'ecrire %1.");
    }
}

// Real faults: a child process under a file-size limit (the signal ignored,
// so the write fails with an error), and a folder that cannot be written.
void BundleCopyTest::writeFailureNamesTarget()
{
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    // The small case writes a 6 KiB log under a 1 KiB limit, the large one 256 KiB under 16 KiB,
    // so both exceed their limit.
    const bool small = fault.endsWith(QLatin1String("small file"));
    const QString source = path(QStringLiteral("in/crash.log"));
    QVERIFY(writeFile(source, largeLog(small ? 6 * 1024 : 256 * 1024)));
    const QString folder = path(QStringLiteral("out"));
    const QString target = folder + QStringLiteral("/crash.log");
    const QByteArray previous("the previous copy stays whole");
    // The target already exists; the closing checks need it unchanged and alone in its folder, so
    // a failed copy may neither touch it nor leave a temporary.
    QVERIFY(writeFile(target, previous));

    test::BundleToolRun run;
    if (fault.startsWith(QLatin1String("file-size limit"))) {
        run = test::runBundleTool(small ? 1024 : 16 * 1024, {kind, source, target});
        // Exit code 3 means the child could not set a limit.
        if (run.exitCode == 3)
            QSKIP("no file-size limit on this system");
    } else {
        // The lock exists only in this block, so it is gone before the checks below read the
        // folder.
        const test::WriteLock lock(folder);
        if (!lock.isLocked())
            QSKIP("cannot lock a folder here");
        // A lock that still lets entries be created would let the copy succeed, so the row skips
        // instead.
        if (!test::refusesNewEntries(folder))
            QSKIP("the locked folder still takes new entries: Wine does not enforce access lists");
        run = test::runBundleTool(0, {kind, source, target});
    }
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errorText, message.arg(QDir::toNativeSeparators(target)));
    QCOMPARE(readFile(target), previous);
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("crash.log")});
}

// JSON is redacted by key, text by line, and a name with no suffix is still redacted by
// copyRedactedFile even though isRedactableTextFile calls such names not text.
void BundleCopyTest::redactedCopy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("json object by key")
            << QStringLiteral("notes.json") << QByteArray(R"({"token": "t-123", "note": "kept"})")
            << QByteArray("t-123");
    QTest::newRow("text line")
            << QStringLiteral("app.log")
            << QByteArray("connect Authorization: Bearer abc.DEF-1\npassword: pw9, next\n")
            << QByteArray("pw9");
    QTest::newRow("no suffix is text too")
            << QStringLiteral("notes") << QByteArray("secret=s3cr3t") << QByteArray("s3cr3t");
}

void BundleCopyTest::redactedCopy()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, secret);
    const QString source = path(QStringLiteral("in/") + name);
    const QString target = path(QStringLiteral("out/a/b/") + name);
    QVERIFY(writeFile(source, content));

    QString error = QStringLiteral("untouched");
    // The target's folders out/a/b do not exist yet, so success shows the copy makes them.
    QVERIFY(copyRedactedFile(source, target, makeCancelFlag(), &error));
    const QByteArray copied = readFile(target);
    // The copy must match the in-memory redaction of the same path and bytes.
    QCOMPARE(copied, redactFileContent(source, content));
    QVERIFY(!copied.contains(secret));
    QVERIFY(copied.contains("[redacted]"));
    QCOMPARE(error, QStringLiteral("untouched"));
    // The source is only read, never rewritten.
    QCOMPARE(readFile(source), content);
}

// Needs /proc/self/fd so the canceller thread can see how much of the target has been written.
void BundleCopyTest::redactedCopyCancelledInsideLargeLog()
{
    if (!QFileInfo(QStringLiteral("/proc/self/fd")).isDir())
        QSKIP("needs /proc to see how far the copy has come");
    const QString source = path(QStringLiteral("big.log"));
    // Secrets on every line keep the rules busy for a while on the whole log.
    QVERIFY(writeFile(source, largeLog(64 * 1024 * 1024, 1)));
    const QString target = path(QStringLiteral("out/big.log"));
    QVERIFY(writeFile(target, QByteArrayLiteral("previous")));

    // The flag is set once the copy has written 8 MiB (well inside the log),
    // or after 250 ms where the open files cannot be seen (under Wine); it
    // must be seen within a chunk, not after the whole file. The bound is
    // generous: a chunk against the whole log.
    const CancelFlag flag = makeCancelFlag();
    // Started by the canceller just before it sets the flag and read after the copy returns; if it
    // was never started the latency is -1 and the check fails.
    QElapsedTimer sinceCancel;
    std::thread canceller([&] {
        QElapsedTimer waited;
        waited.start();
        // The temporary may have no name yet; the open files show its size.
        const QString out = path(QStringLiteral("out/"));
        // Largest size among open descriptors whose link target lies under out/, which finds the
        // temporary before it has a name; 0 when none is open yet.
        const auto written = [&out] {
            qint64 size = 0;
            const QFileInfoList open = QDir(QStringLiteral("/proc/self/fd"))
                                               .entryInfoList(QDir::System | QDir::AllEntries
                                                              | QDir::NoDotAndDotDot);
            for (const QFileInfo &entry : open) {
                if (entry.symLinkTarget().startsWith(out))
                    size = std::max(size, QFileInfo(entry.filePath()).size());
            }
            return size;
        };
        // Polls every 2 ms until 8 MiB are written or 250 ms have passed.
        while (waited.elapsed() < 250 && written() < 8 * 1024 * 1024)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sinceCancel.start();
        flag->store(true);
    });
    QString error;
    const bool copied = copyRedactedFile(source, target, flag, &error);
    const qint64 latency = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    // Joined before any check, because a QVERIFY return would destroy a joinable std::thread,
    // which calls std::terminate.
    canceller.join();

    QVERIFY(!copied);
    QCOMPARE(error, QStringLiteral("Export annule."));
    // Less than 1000 ms from the flag to the return; the value is printed when it fails.
    QVERIFY2(latency >= 0 && latency < 1000, qPrintable(QString::number(latency)));
    QCOMPARE(readFile(target), QByteArrayLiteral("previous"));
    // A cancelled copy leaves only the old target, with no temporary beside it.
    QCOMPARE(entriesOf(path(QStringLiteral("out"))), QStringList{QStringLiteral("big.log")});
}

// The target is a symbolic link to a file outside; the copy must replace the link itself, not
// write through it.
void BundleCopyTest::redactedCopyReplacesLinkAtTarget()
{
    const QString outside = path(QStringLiteral("outside.txt"));
    QVERIFY(writeFile(outside, QByteArrayLiteral("outside")));
    const QString target = path(QStringLiteral("out/notes.txt"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("out"))));
    if (!makeLink(outside, target))
        QSKIP("symbolic links are not available here");
    const QString source = path(QStringLiteral("in/notes.txt"));
    QVERIFY(writeFile(source, QByteArrayLiteral("token=abc")));

    QVERIFY(copyRedactedFile(source, target));
    QCOMPARE(readFile(outside), QByteArrayLiteral("outside"));
    QVERIFY(!QFileInfo(target).isSymLink());
    // Only the value after "token=" is replaced by the marker.
    QCOMPARE(readFile(target), QByteArrayLiteral("token=[redacted]"));
}

void BundleCopyTest::treeCopy_data()
{
    QTest::addColumn<bool>("redact");
    QTest::newRow("redacting") << true;
    QTest::newRow("verbatim") << false;
}

void BundleCopyTest::treeCopy()
{
    QFETCH(bool, redact);
    const QString source = path(QStringLiteral("tree"));
    // These are exactly the files the copy must produce, binary ones and a user backup included.
    const QList<std::pair<QString, QByteArray>> files = {
            {QStringLiteral("config/app.ini"), "[net]\npassword = pw1\n"},
            {QStringLiteral("config/deep/plugin.json"), R"({"apiToken": "tok", "layout": "grid"})"},
            {QStringLiteral("logs/quorlane.log.3"), "secret=rotated\n"},
            {QStringLiteral("logs/archive.log.gz"), kBinary},
            {QStringLiteral("avatar.png"), kBinary},
            {QStringLiteral("breadcrumbs.jsonl"), R"({"password": "jl"})"},
            // The user's own backup, named like a temporary of other writers.
            {QStringLiteral("users.json.backup"), kBinary},
    };
    for (const auto &[name, content] : files)
        QVERIFY(writeFile(source + QLatin1Char('/') + name, content));
    QVERIFY(writeFile(source + QStringLiteral("/.env.txt"), "password=hidden"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/empty")));
    // What interrupted atomic saves left behind is not copied.
    QVERIFY(writeFile(source + QStringLiteral("/config/.ql-save-app.ini.Ab12Cd"), "password=half"));
    // A second leftover at the top of the tree.
    QVERIFY(writeFile(source + QStringLiteral("/.ql-save-users.json.x9Y8z7"), "{\"token\":"));

    const QString target = path(QStringLiteral("copy"));
    QString error;
    // Copies the tree with or without redaction, per row.
    QVERIFY(copyPath(source, target, redact, {}, &error));
    QVERIFY(error.isEmpty());

    QStringList expected;
    for (const auto &file : files)
        expected.append(file.first);
    // Sorted to compare with the relative paths filesUnder returns.
    expected.sort();
    QCOMPARE(filesUnder(target), expected);
    // Empty folders are copied too.
    QVERIFY(QFileInfo(target + QStringLiteral("/empty")).isDir());

    // Text-like files (JSON lines too) and rotated logs are redacted; everything else, and
    // everything when not redacting, travels byte for byte.
    const QStringList redactedNames = {QStringLiteral("config/app.ini"),
                                       QStringLiteral("config/deep/plugin.json"),
                                       QStringLiteral("logs/quorlane.log.3"),
                                       QStringLiteral("breadcrumbs.jsonl")};
    // In redacting mode the four listed files, the rotated log among them, must change and carry
    // the marker; every other file, and every file when not redacting, must match byte for byte.
    for (const auto &[name, content] : files) {
        const QByteArray copied = readFile(target + QLatin1Char('/') + name);
        if (redact && redactedNames.contains(name)) {
            QVERIFY2(copied.contains("[redacted]"), qPrintable(name));
            QVERIFY2(copied != content, qPrintable(name));
        } else {
            QVERIFY2(copied == content, qPrintable(name));
        }
    }
}

// A link to a file, a link to a folder and a dangling link are all left out; the raw listing with
// hidden entries shows nothing else arrived.
void BundleCopyTest::treeCopyLeavesLinksOut()
{
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/private.txt"), "not for the bundle"));
    const QString source = path(QStringLiteral("tree"));
    QVERIFY(writeFile(source + QStringLiteral("/kept.txt"), "kept"));
    if (!makeLink(outside + QStringLiteral("/private.txt"),
                  source + QStringLiteral("/file-link.txt"))
        || !makeLink(outside, source + QStringLiteral("/folder-link")))
        QSKIP("symbolic links are not available here");
    // Links already work by this point, so failing to make this one is a failure, not a skip.
    QVERIFY(makeLink(path(QStringLiteral("nowhere")), source + QStringLiteral("/dangling.txt")));

    const QString target = path(QStringLiteral("copy"));
    QVERIFY(copyPath(source, target, false));
    QCOMPARE(filesUnder(target), QStringList{QStringLiteral("kept.txt")});
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                    | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("kept.txt")});
}

// The target lies under crashes inside the source, so all of crashes is left out, the old crash
// too.
void BundleCopyTest::treeCopyIntoItsOwnSubfolder()
{
    const QString source = path(QStringLiteral("data"));
    QVERIFY(writeFile(source + QStringLiteral("/users.json"), "[]"));
    QVERIFY(writeFile(source + QStringLiteral("/crashes/old/raw/crash.log"), "old crash"));
    QVERIFY(writeFile(source + QStringLiteral("/other/notes.txt"), "notes"));

    // The folder that holds the target is left out, or the copy would chase itself.
    const QString target = source + QStringLiteral("/crashes/now/bundle/appdata");
    QVERIFY(copyPath(source, target, true));
    QCOMPARE(filesUnder(target),
             (QStringList{QStringLiteral("other/notes.txt"), QStringLiteral("users.json")}));
}

// A folder sits where the copied file must go, so writing it fails.
void BundleCopyTest::treeCopyReportsFailingEntry()
{
    const QString source = path(QStringLiteral("tree"));
    QVERIFY(writeFile(source + QStringLiteral("/sub/notes.txt"), "token=abc"));
    // A folder in the way of the copied file makes its write fail.
    const QString blocked = path(QStringLiteral("copy/sub/notes.txt"));
    QVERIFY(writeFile(blocked + QStringLiteral("/keep.bin"), kBinary));

    QString error;
    QVERIFY(!copyPath(source, path(QStringLiteral("copy")), true, {}, &error));
    // The error names the blocked target, not the source.
    QCOMPARE(error,
             QStringLiteral("Impossible d'ecrire %1.").arg(QDir::toNativeSeparators(blocked)));
    // The folder in the way and its content survive the failed copy.
    QCOMPARE(readFile(blocked + QStringLiteral("/keep.bin")), kBinary);
}

QL_TEST_GUILESS_MAIN(BundleCopyTest)
#include "tst_bundle_copy.moc"
