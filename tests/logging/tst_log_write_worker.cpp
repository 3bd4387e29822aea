/*
 * Tests LogWriteWorker, which queues log entries and writes them as formatted lines to a
 * size-limited file with numbered backups. Each test builds a worker from a path, a byte limit and
 * a backup count, enqueues entries and calls flushAndClose to write them out. Expectations come
 * from the same formatLogLine the worker's lines come from and are compared with the file read in
 * text mode, so platform line ends do not matter. init gives every test function and data row a
 * fresh temporary folder. Rotation moves the current file to .1 and each backup one number up,
 * dropping the one past the count.
 */
#include "shared/logging/log_write_worker.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <optional>

using namespace ql;

namespace {

// Every field but the message is fixed, so two entries with equal messages format to identical
// lines and a test's expected bytes never depend on the clock or the calling thread.
LogEntry makeEntry(const QString &message)
{
    LogEntry entry;
    entry.timestamp = QDateTime(QDate(2025, 3, 4), QTime(10, 11, 12, 345), Qt::UTC);
    entry.level = QtInfoMsg;
    entry.topic = QStringLiteral("ql.core.user");
    entry.message = message;
    entry.threadId = 0x1c60;
    return entry;
}

// The expected bytes of one entry in the file, as the tests concatenate them; UTF-8, so its size
// counts bytes, not characters.
QByteArray lineOf(const LogEntry &entry)
{
    return formatLogLine(entry).toUtf8();
}

// File content with the platform's line ends read back as line feeds.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? file.readAll() : QByteArray();
}

// What text written in text mode takes in a file: Windows adds a carriage
// return to each line end, which the file's size counts and a line's bytes do not.
qint64 sizeInTextFile(const QString &probePath, const QByteArray &text)
{
    // The probe file is written, measured after close and removed again; -1 tells the caller that
    // opening or writing failed.
    QFile file(probePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text) != text.size())
        return -1;
    file.close();
    const qint64 size = file.size();
    file.remove();
    return size;
}

} // namespace

class LogWriteWorkerTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writesQueuedEntriesInOrder();
    void rotation_data();
    void rotation();
    void batchCrossingTheLimit();
    void backupCountZeroKeepsAppending();
    void emptyFileIsNotRotated();
    void unopenableFileDropsTakenEntries();
    void reopensAfterFlushAndClose();
    void timerDrainsOnWorkerThread();
    void cutLineIsTakenBack();
    void failedRotationKeepsBackups();

private:
    // The logs sub-folder does not exist until a fixture or the worker creates it.
    QString logPath() const { return m_dir->filePath(QStringLiteral("logs/quorlane.log")); }
    // Backups are path.1, path.2 and so on, .1 being the newest, as the rotation checks expect.
    QString backup(int number) const { return logPath() + QLatin1Char('.') + QString::number(number); }
    // path = current, path.1 ... path.3 = "one", "two", "three".
    void writeRotationFixture(const QByteArray &current) const
    {
        QVERIFY(test::writeFile(logPath(), current));
        QVERIFY(test::writeFile(backup(1), "one"));
        QVERIFY(test::writeFile(backup(2), "two"));
        QVERIFY(test::writeFile(backup(3), "three"));
    }

    // Optional so that init can put a new QTemporaryDir in place for each test; emplacing destroys
    // the previous one with its files.
    std::optional<QTemporaryDir> m_dir;
};

void LogWriteWorkerTest::init()
{
    QVERIFY(m_dir.emplace().isValid());
}

void LogWriteWorkerTest::writesQueuedEntriesInOrder()
{
    const QString path = m_dir->filePath(QStringLiteral("a/b/c/app.log"));
    // A 1 MiB limit with three backups, far above what two lines take, so no rotation can happen
    // here.
    LogWriteWorker worker(path, 1 << 20, 3);
    // The CR LF inside the message is not special-cased here: whatever formatLogLine makes of it,
    // the worker must write the same bytes.
    const LogEntry first = makeEntry(QStringLiteral("first\r\nline"));
    LogEntry second = makeEntry(QStringLiteral("second"));
    second.file = QStringLiteral("main.cpp");
    second.line = 42;
    worker.enqueue(first);
    worker.enqueue(second);
    QVERIFY(!QFileInfo::exists(path)); // nothing is written before a drain

    worker.flushAndClose();
    // The lines appear in enqueue order, and the missing folders a/b/c were created on the way.
    QCOMPARE(readText(path), lineOf(first) + lineOf(second));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".1")));
}

void LogWriteWorkerTest::rotation_data()
{
    QTest::addColumn<int>("currentSize");
    QTest::addColumn<bool>("limitAllowsLine");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("rotates");
    // With limit = currentSize + line bytes + offset, here current plus line ends exactly at the
    // limit, so the file keeps growing.
    QTest::newRow("line fits exactly") << 20 << true << 0 << false;
    // The limit is one byte below current plus line, so the line does not fit and the current file
    // rotates.
    QTest::newRow("one byte over") << 20 << true << -1 << true;
    // The limit equals the 20 bytes already there, so any line pushes the file over it.
    QTest::newRow("current at limit when opened") << 20 << false << 0 << true;
    // Limit 30 - 10 = 20, below the 30 bytes the file already holds when opened.
    QTest::newRow("current above limit when opened") << 30 << false << -10 << true;
}

void LogWriteWorkerTest::rotation()
{
    QFETCH(int, currentSize);
    QFETCH(bool, limitAllowsLine);
    QFETCH(int, offset);
    QFETCH(bool, rotates);

    // A two-byte character makes bytes and characters differ.
    const LogEntry entry = makeEntry(QStringLiteral("caf\u00e9"));
    const QByteArray line = lineOf(entry);
    // Written without line ends, so its size is exactly currentSize on every platform.
    const QByteArray current(currentSize, 'c');
    writeRotationFixture(current);
    // The limit must use line.size() in bytes; counting the é as one character would make the
    // fitting row one byte short and rotate it.
    const qint64 limit = currentSize + (limitAllowsLine ? line.size() : 0) + offset;

    LogWriteWorker worker(logPath(), limit, 3);
    worker.enqueue(entry);
    worker.flushAndClose();

    // After rotation the old current file is .1, "one" and "two" moved up one place, "three" is
    // gone and the new file holds only the line.
    if (rotates) {
        QCOMPARE(readText(logPath()), line);
        QCOMPARE(test::readFile(backup(1)), current);
        QCOMPARE(test::readFile(backup(2)), QByteArray("one"));
        QCOMPARE(test::readFile(backup(3)), QByteArray("two"));
    } else {
        QCOMPARE(readText(logPath()), current + line);
        QCOMPARE(test::readFile(backup(1)), QByteArray("one"));
        QCOMPARE(test::readFile(backup(2)), QByteArray("two"));
        QCOMPARE(test::readFile(backup(3)), QByteArray("three"));
    }
    // With three backups no fourth number is ever made.
    QVERIFY(!QFileInfo::exists(backup(4)));
}

void LogWriteWorkerTest::batchCrossingTheLimit()
{
    const LogEntry a = makeEntry(QStringLiteral("a"));
    const LogEntry b = makeEntry(QStringLiteral("b"));
    const LogEntry c = makeEntry(QStringLiteral("c"));
    QVERIFY(test::writeFile(backup(1), "older"));

    // Room for a's line as the file holds it and b's bytes, not for c's.
    const qint64 aInFile = sizeInTextFile(m_dir->filePath(QStringLiteral("probe")), lineOf(a));
    // A failed probe gives -1, and text mode only ever adds bytes, so the limit cannot fall below
    // a's own line.
    QVERIFY(aInFile >= lineOf(a).size());
    // Worked through: after a the file holds aInFile bytes; b's line then ends exactly at the
    // limit and fits, while c's line would pass it, so the file rotates before c.
    LogWriteWorker worker(logPath(), aInFile + lineOf(b).size(), 1);
    for (const LogEntry &entry : {a, b, c})
        worker.enqueue(entry);
    worker.flushAndClose();

    QCOMPARE(readText(backup(1)), lineOf(a) + lineOf(b));
    QCOMPARE(readText(logPath()), lineOf(c));
    // With a backup count of 1, "older" is dropped rather than moved to .2.
    QVERIFY(!QFileInfo::exists(backup(2)));
}

void LogWriteWorkerTest::backupCountZeroKeepsAppending()
{
    const QByteArray current(30, 'c');
    QVERIFY(test::writeFile(logPath(), current));
    const LogEntry a = makeEntry(QStringLiteral("a"));
    const LogEntry b = makeEntry(QStringLiteral("b"));

    // The 30 bytes already exceed the limit of 20, but with no backups allowed the worker keeps
    // appending instead of rotating.
    LogWriteWorker worker(logPath(), 20, 0);
    worker.enqueue(a);
    worker.enqueue(b);
    worker.flushAndClose();

    QCOMPARE(readText(logPath()), current + lineOf(a) + lineOf(b));
    QVERIFY(!QFileInfo::exists(backup(1)));
}

void LogWriteWorkerTest::emptyFileIsNotRotated()
{
    // Rotating an empty file would only push the oldest real backup out.
    writeRotationFixture(QByteArray());
    // The line alone exceeds the limit of 10, yet with an empty current file it is written there
    // rather than dropped.
    const LogEntry entry = makeEntry(QStringLiteral("longer than the whole limit"));

    LogWriteWorker worker(logPath(), 10, 3);
    worker.enqueue(entry);
    worker.flushAndClose();

    QCOMPARE(readText(logPath()), lineOf(entry));
    QCOMPARE(test::readFile(backup(1)), QByteArray("one"));
    QCOMPARE(test::readFile(backup(3)), QByteArray("three"));
}

void LogWriteWorkerTest::unopenableFileDropsTakenEntries()
{
    // A folder at the file's path makes opening the file fail.
    QVERIFY(QDir().mkpath(logPath())); // a folder where the file should be
    LogWriteWorker worker(logPath(), 1 << 20, 3);
    worker.enqueue(makeEntry(QStringLiteral("lost")));
    worker.flushAndClose();
    QVERIFY(QFileInfo(logPath()).isDir());

    QVERIFY(QDir().rmdir(logPath()));
    const LogEntry later = makeEntry(QStringLiteral("later"));
    // The worker is usable again once the folder is gone; the file then holds only this entry, so
    // the failed "lost" entry was not kept for a retry.
    worker.enqueue(later);
    worker.flushAndClose();
    QCOMPARE(readText(logPath()), lineOf(later));
}

void LogWriteWorkerTest::reopensAfterFlushAndClose()
{
    LogWriteWorker worker(logPath(), 1 << 20, 3);
    worker.flushAndClose();
    // The existing comment on this line already makes the point; adding an entry afterwards
    // reopens the file and appends to it, as the next steps check.
    QVERIFY(!QFileInfo::exists(logPath())); // opened only when there is something to write

    const LogEntry a = makeEntry(QStringLiteral("a"));
    const LogEntry b = makeEntry(QStringLiteral("b"));
    worker.enqueue(a);
    worker.flushAndClose();
    QCOMPARE(readText(logPath()), lineOf(a));
    worker.enqueue(b);
    worker.flushAndClose();
    // The reopened file is appended to, not truncated.
    QCOMPARE(readText(logPath()), lineOf(a) + lineOf(b));
}

void LogWriteWorkerTest::timerDrainsOnWorkerThread()
{
    QThread thread;
    // Has no parent, so it can be moved to the thread; deleteLater on finished destroys it on its
    // own thread.
    auto *worker = new LogWriteWorker(logPath(), 1 << 20, 3);
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    // start is called by name on the worker's thread, and the blocking connection returns only
    // after it ran, so the timer exists when it is looked up below.
    QVERIFY(QMetaObject::invokeMethod(worker, "start", Qt::BlockingQueuedConnection));

    const auto timers = worker->findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    // The drain timer fires every 250 ms, well inside the 5 s allowed for the file to fill below.
    QCOMPARE(timers.first()->interval(), 250);

    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        const LogEntry entry = makeEntry(QString::number(i));
        expected += lineOf(entry);
        worker->enqueue(entry);
    }
    // Written by the timer alone, without any explicit drain.
    QTRY_COMPARE_WITH_TIMEOUT(readText(logPath()), expected, 5000);

    const LogEntry last = makeEntry(QStringLiteral("last"));
    worker->enqueue(last);
    // Runs on the worker's thread and blocks until done, so the file is complete when the
    // comparison reads it.
    QVERIFY(QMetaObject::invokeMethod(worker, "flushAndClose", Qt::BlockingQueuedConnection));
    QCOMPARE(readText(logPath()), expected + lineOf(last));

    thread.quit();
    // finished triggers the worker's deleteLater; waiting ensures it ran before the thread object
    // goes out of scope.
    QVERIFY(thread.wait(5000));
}

void LogWriteWorkerTest::cutLineIsTakenBack()
{
    QByteArray before;
    for (int i = 0; i < 20; ++i)
        before += lineOf(makeEntry(QStringLiteral("earlier %1").arg(i)));
    QVERIFY(test::writeFile(logPath(), before));
    // Its line is far longer than the 100 bytes of room the child process gets above the existing
    // content.
    const LogEntry cut = makeEntry(QString(2000, QLatin1Char('x')));
    const LogEntry later = makeEntry(QStringLiteral("after the failure"));

    // The file may grow by a few bytes only: the long entry is cut half-way.
    const test::ChildRun run = test::runInChild(
        [&]() -> QByteArray {
            // Runs in a child process whose file size is capped at the existing content plus 100
            // bytes, so writing the long line fails part-way.
            LogWriteWorker worker(logPath(), 1 << 20, 3);
            worker.enqueue(cut);
            worker.flushAndClose();
            // Read while the cap still holds, to see what the failed write left behind.
            const QByteArray afterFailure = test::readFile(logPath());
            test::liftFileSizeLimit();
            worker.enqueue(later);
            worker.flushAndClose();
            // A NUL byte, which neither file contains, separates the two reads so the parent can
            // split them.
            return afterFailure + QByteArray(1, '\0') + test::readFile(logPath());
        },
        30000, before.size() + 100);
    if (!run.supported)
        QSKIP("no child process with a file-size limit on this system");
    QVERIFY2(run.finished, qPrintable(run.how));
    const qsizetype split = run.output.indexOf('\0');
    QVERIFY(split >= 0);
    // No half line was left behind, and the next entry starts its own line.
    QCOMPARE(run.output.left(split), before);
    // The later line follows the earlier ones directly, so no trace of the cut line remains.
    QCOMPARE(run.output.mid(split + 1), before + lineOf(later));
}

void LogWriteWorkerTest::failedRotationKeepsBackups()
{
    // 40 bytes at a limit of 40: any line would rotate the file.
    const QByteArray current(40, 'c');
    QVERIFY(test::writeFile(logPath(), current));
    QVERIFY(test::writeFile(backup(1), "one"));
    QVERIFY(test::writeFile(backup(2), "two"));
    // The oldest backup cannot be removed, so nothing can move up.
    QVERIFY(test::writeFile(backup(3) + QStringLiteral("/inside"), "three"));

    const LogEntry entry = makeEntry(QStringLiteral("rotation fails"));
    LogWriteWorker worker(logPath(), 40, 3);
    worker.enqueue(entry);
    worker.flushAndClose();

    // Because .3 is a folder holding a file, it cannot be removed, so .1 and .2 stay where they
    // were.
    QCOMPARE(test::readFile(backup(1)), QByteArray("one"));
    QCOMPARE(test::readFile(backup(2)), QByteArray("two"));
    QCOMPARE(test::readFile(backup(3) + QStringLiteral("/inside")), QByteArray("three"));
    // The entry is not lost: the current file grows past its limit instead.
    QCOMPARE(readText(logPath()), current + lineOf(entry));
}

QL_TEST_GUILESS_MAIN(LogWriteWorkerTest)
#include "tst_log_write_worker.moc"
