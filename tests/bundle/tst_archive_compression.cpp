/*
 * Tests compressFolder and the PowerShell command text it builds, running either the system
 * archiver or a copy of the test tool placed under the archiver's name on a private PATH. Each
 * test gets a fresh temporary folder holding a small source tree whose names contain spaces and
 * quotes, plus an empty target folder for the archive. init saves PATH and SystemRoot, and cleanup
 * restores them and unsets the QL_TEST_TOOL_ variables that the test tool reads. The tests cover
 * argument passing, error texts, cancellation latency, and that a failed or stopped run leaves the
 * target folder as it found it.
 */
#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/platform/archiver_command.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopedPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>

using namespace ql;

namespace {

// Folder and file names with a space, an apostrophe and a typographic quote,
// the characters that break a naively quoted command.
const QString kSourceName = QStringLiteral("bundle l'export \u2019x");
const QString kTargetName = QStringLiteral("sortie l'archive");

// Converts a literal path to native separators, so expected strings match on every platform.
QString native(const char *path)
{
    return QDir::toNativeSeparators(QString::fromUtf8(path));
}

// Where the archiver was told to write a file named `name`: the folder of its
// own beside the archive (empty when there is none).
QString stagedFile(const QString &archiveFolder, const QString &name)
{
    // The archiver writes into a hidden .ql-archive-* folder beside the target; the first such
    // folder that holds name gives the path, which lets a test wait until writing has begun.
    const QStringList staging = QDir(archiveFolder).entryList(
            {QStringLiteral(".ql-archive-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &folder : staging) {
        const QString path = archiveFolder + QLatin1Char('/') + folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString archiverName()
{
    // The display name does not depend on the paths, so short placeholder paths are enough.
    return platform::archiverCommand(QStringLiteral("a"), QStringLiteral("b.zip")).displayName;
}

// Entry names of a zip archive as `unzip -Z1` lists them, sorted.
QByteArray archivedFile(const QString &unzip, const QString &archive, const QString &entry)
{
    // Prints one entry's bytes with unzip -p and returns whatever unzip wrote to standard output
    // within 10 seconds.
    QProcess process;
    process.start(unzip, {QStringLiteral("-p"), archive, entry});
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

} // namespace

class TestArchiveCompression final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void powerShellCommandText_data();
    void powerShellCommandText();
    void zipsFolderContentsAtTopLevel();
    void passesEachArgumentUnchanged();
    void failures_data();
    void failures();
    void cancellationWhileRunningKillsAndRemovesPartialArchive();
    void archiverSeesEndOfInput();
    void stoppedArchiverLeavesNothingNew_data();
    void stoppedArchiverLeavesNothingNew();

private:
    QString sourceFolder() const { return m_dir->filePath(kSourceName); }
    QString archivePath() const { return m_dir->filePath(kTargetName + QStringLiteral("/out.zip")); }
    void installFakeArchiver(const QByteArray &mode)
    {
        QVERIFY(test::installFakeArchiver(m_dir->filePath(QStringLiteral("bin")), mode));
    }
    void useEmptySearchPath()
    {
        QVERIFY(test::removeArchiver(m_dir->filePath(QStringLiteral("empty-bin"))));
    }

    // Recreated in init and dropped in cleanup, so each test starts from an empty folder and its
    // files go away afterwards.
    QScopedPointer<QTemporaryDir> m_dir;
    // Emplaced in init with a fresh snapshot of PATH and SystemRoot; cleanup dereferences it, so
    // it needs init to have run.
    std::optional<test::ArchiverEnvironment> m_savedArchiver;
};

void TestArchiveCompression::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Taken before any test step changes PATH or SystemRoot.
    m_savedArchiver.emplace();
    QVERIFY(test::writeFile(sourceFolder() + QStringLiteral("/a.txt"), "alpha"));
    QVERIFY(test::writeFile(sourceFolder() + QStringLiteral("/sous dossier/b.txt"), "beta"));
    QVERIFY(QDir().mkpath(m_dir->filePath(kTargetName)));
}

void TestArchiveCompression::cleanup()
{
    m_savedArchiver->restore();
    // Unsetting every variable the test tool reads keeps one test's mode, exit code or paths out
    // of the next test.
    const char *names[] = {"QL_TEST_TOOL_MODE",   "QL_TEST_TOOL_STDERR",  "QL_TEST_TOOL_EXIT_CODE",
                           "QL_TEST_TOOL_OUTPUT", "QL_TEST_TOOL_PARTIAL", "QL_TEST_TOOL_SLEEP_MS"};
    for (const char *name : names)
        qunsetenv(name);
    m_dir.reset();
}

void TestArchiveCompression::powerShellCommandText_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("quotedSource");  // native separators, quotes doubled
    QTest::addColumn<QString>("quotedArchive");

    QTest::newRow("plain") << QStringLiteral("C:/Temp/bundle") << QStringLiteral("C:/Temp/out.zip")
                           << native("C:/Temp/bundle") << native("C:/Temp/out.zip");
    // A single quote inside a PowerShell single-quoted string is written twice.
    QTest::newRow("apostrophes doubled")
        << QStringLiteral("C:/Temp/l'export") << QStringLiteral("D:/x'/l'archive.zip")
        << native("C:/Temp/l''export") << native("D:/x''/l''archive.zip");
    // The curly single quotes U+2018, U+2019, U+201A and U+201B also end a PowerShell
    // single-quoted string, so each is doubled like an apostrophe.
    QTest::newRow("typographic quotes doubled")
        << QStringLiteral("C:/a\u2018b\u2019c\u201Ad\u201Be") << QStringLiteral("C:/\u2019.zip")
        << QDir::toNativeSeparators(QStringLiteral("C:/a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be"))
        << QDir::toNativeSeparators(QStringLiteral("C:/\u2019\u2019.zip"));
    // With U+2019 doubled the string stays open, so the semicolons and Remove-Item remain part of
    // the path instead of becoming new statements.
    QTest::newRow("injection stays inside the string")
        << QStringLiteral("C:/x\u2019; Remove-Item C:/ -Recurse; \u2019") << QStringLiteral("C:/o.zip")
        << QDir::toNativeSeparators(
               QStringLiteral("C:/x\u2019\u2019; Remove-Item C:/ -Recurse; \u2019\u2019"))
        << native("C:/o.zip");
    // %1 and %2 in the paths come out as written, untouched by any placeholder filling of the
    // command text.
    QTest::newRow("placeholders in paths kept")
        << QStringLiteral("C:/x/%2 %1") << QStringLiteral("C:/y/%1.zip") << native("C:/x/%2 %1")
        << native("C:/y/%1.zip");
    // Double quotes, $ and % mean nothing inside single quotes, so they pass unchanged.
    QTest::newRow("other characters untouched")
        << QStringLiteral("C:/a\"b$c%d") << QStringLiteral("C:/o\"$.zip") << native("C:/a\"b$c%d")
        << native("C:/o\"$.zip");
    // -Path is a wildcard pattern: its folder part is escaped with backticks,
    // the backtick included. So is the folder of the destination, whose file
    // name is taken as written.
    QTest::newRow("wildcards escaped in the folders only")
        << QStringLiteral("C:/Users/Jean [Admin]/a*b?c`d") << QStringLiteral("C:/[x]/a`b/*?`[1].zip")
        << native("C:/Users/Jean `[Admin`]/a`*b`?c``d") << native("C:/`[x`]/a``b/*?`[1].zip");
    // Both rules meet in one path: the brackets get backticks, while the apostrophe and U+2019 are
    // doubled without one.
    QTest::newRow("escaped before quotes doubled")
        << QStringLiteral("C:/l'[1]\u2019") << QStringLiteral("C:/o.zip")
        << QDir::toNativeSeparators(QStringLiteral("C:/l''`[1`]\u2019\u2019")) << native("C:/o.zip");
}

void TestArchiveCompression::powerShellCommandText()
{
    QFETCH(QString, source);
    QFETCH(QString, archive);
    QFETCH(QString, quotedSource);
    QFETCH(QString, quotedArchive);
    // The source gets \* inside its quotes so that the folder's contents, not the folder, go into
    // the archive, and -Force replaces an archive already there.
    const QString expected = QStringLiteral("Compress-Archive -Path '") + quotedSource
                             + QStringLiteral("\\*' -DestinationPath '") + quotedArchive
                             + QStringLiteral("' -Force");
    QCOMPARE(platform::powerShellCompressCommand(source, archive), expected);
}

void TestArchiveCompression::zipsFolderContentsAtTopLevel()
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        QSKIP("unzip is needed to read the archive back");
    // An old archive in the way: it must be replaced, not updated.
    QVERIFY(test::writeFile(archivePath(), "not a zip archive"));

    // The sentinel shows that a successful run leaves the error text alone.
    QString error = QStringLiteral("untouched");
    QVERIFY(compressFolder(sourceFolder(), archivePath(), makeCancelFlag(), &error));
    QCOMPARE(error, QStringLiteral("untouched"));

    QStringList files;
    // Entries that end in '/' are folders and are dropped, so only files are compared.
    for (const QString &entry : test::archiveEntries(unzip, archivePath())) {
        if (!entry.endsWith(QLatin1Char('/')))
            files.append(QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/')));
    }
    QCOMPARE(files, QStringList({QStringLiteral("a.txt"), QStringLiteral("sous dossier/b.txt")}));
    QCOMPARE(archivedFile(unzip, archivePath(), QStringLiteral("sous dossier/b.txt")),
             QByteArray("beta"));
}

void TestArchiveCompression::passesEachArgumentUnchanged()
{
    // In record mode the tool writes its arguments, the archive path it read and its working
    // directory to the JSON file named by QL_TEST_TOOL_OUTPUT.
    installFakeArchiver("record");
    const QString recorded = m_dir->filePath(QStringLiteral("recorded.json"));
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(recorded));

    // The recorder exits 0 without writing an archive: a failure without a message.
    QString error = QStringLiteral("untouched");
    QVERIFY(!compressFolder(sourceFolder(), archivePath(), {}, &error));
    QCOMPARE(error, QStringLiteral("untouched"));

    // The archiver is told to write the archive in a folder of its own
    // beside the target, under the target's name.
    const QJsonObject seen = test::readJsonFile(recorded);
    const QJsonArray arguments = seen.value(QStringLiteral("arguments")).toArray();
    // As the archiver reads it from its command line (inside the PowerShell
    // command on Windows).
    const QString staged = seen.value(QStringLiteral("archive")).toString();
    const QFileInfo stagedInfo(staged);
    // The staged path keeps the target's file name, and its folder's parent is the target's
    // folder.
    QCOMPARE(stagedInfo.fileName(), QFileInfo(archivePath()).fileName());
    QCOMPARE(QFileInfo(stagedInfo.absolutePath()).absolutePath(),
             QFileInfo(archivePath()).absolutePath());
    QVERIFY2(stagedInfo.absolutePath().contains(QLatin1String("/.ql-archive-")), qPrintable(staged));
    // Rebuilding the command for the staged path gives the exact arguments the tool should have
    // received, so nothing was re-quoted or split on the way.
    const platform::ArchiverCommand command = platform::archiverCommand(sourceFolder(), staged);
    QCOMPARE(arguments, QJsonArray::fromStringList(command.arguments));
    // Nothing of the run is left beside the target.
    QCOMPARE(test::entriesOf(QFileInfo(archivePath()).absolutePath()), QStringList());
    // An empty workingDirectory means the child starts in the current folder; canonical paths make
    // symlinked temporary folders compare equal.
    const QString workingDirectory =
        command.workingDirectory.isEmpty() ? QDir::currentPath() : command.workingDirectory;
    QCOMPARE(QFileInfo(seen.value(QStringLiteral("workingDirectory")).toString()).canonicalFilePath(),
             QFileInfo(workingDirectory).canonicalFilePath());
}

void TestArchiveCompression::failures_data()
{
    QTest::addColumn<QByteArray>("mode");  // fake archiver mode; "missing": none on PATH
    QTest::addColumn<QByteArray>("stderrText");
    QTest::addColumn<bool>("cancelFirst");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("exactError");  // else the error only starts with it

    const QString name = archiverName();
    // A flag that is already set stops the run before the archiver starts, giving the plain
    // cancellation text.
    QTest::newRow("cancelled before start")
        << QByteArray("output") << QByteArray() << true << exportCancelledText() << true;
    // With an empty PATH nothing can be started, so the error names the archiver that could not be
    // launched.
    QTest::newRow("archiver missing")
        << QByteArray("missing") << QByteArray() << false
        << QStringLiteral("Impossible de lancer la compression %1.").arg(name) << true;
    // The tool's stderr is trimmed of the surrounding blanks and line ends, and its %1 is kept as
    // written rather than filled in.
    QTest::newRow("archiver fails with a message")
        << QByteArray("output") << QByteArray(" \t disque plein %1 \r\n\n") << false
        << QStringLiteral("Compression ") + name + QStringLiteral(" impossible: disque plein %1")
        << true;
    // After a crash or a half-way failure only the fixed prefix of the error is predictable, so
    // these rows compare the start alone.
    QTest::newRow("archiver crashes")
        << QByteArray("crash") << QByteArray() << false
        << QStringLiteral("Compression %1 impossible:").arg(name) << false;
    QTest::newRow("archiver fails half-way through the archive")
        << QByteArray("broken") << QByteArray() << false
        << QStringLiteral("Compression %1 impossible:").arg(name) << false;
}

void TestArchiveCompression::failures()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, stderrText);
    QFETCH(bool, cancelFirst);
    QFETCH(QString, error);
    QFETCH(bool, exactError);

    // missing is handled here, not by the tool: it empties PATH instead of installing a program.
    if (mode == "missing") {
        useEmptySearchPath();
    } else {
        installFakeArchiver(mode);
        qputenv("QL_TEST_TOOL_STDERR", stderrText);
        // Exit code 12 makes the tool fail; the cancelled row uses 0, since the set flag must
        // decide the result whatever the exit code.
        qputenv("QL_TEST_TOOL_EXIT_CODE", cancelFirst ? "0" : "12");
        // Tells the modes that write a partial archive where to write it.
        qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archivePath()));
    }
    // An archive already there stays whole whatever happens to the new one.
    QVERIFY(test::writeFile(archivePath(), "old archive"));
    // The snapshot includes the old archive, so the final comparison proves that no staging folder
    // or partial file is left behind.
    const QStringList before = test::entriesOf(QFileInfo(archivePath()).absolutePath());
    const CancelFlag cancel = makeCancelFlag();
    cancel->store(cancelFirst);

    QString actual;
    QVERIFY(!compressFolder(sourceFolder(), archivePath(), cancel, &actual));
    if (exactError)
        QCOMPARE(actual, error);
    else
        QVERIFY2(actual.startsWith(error), qPrintable(actual));
    QCOMPARE(test::readFile(archivePath()), QByteArray("old archive"));
    QCOMPARE(test::entriesOf(QFileInfo(archivePath()).absolutePath()), before);

    // Without an out-parameter the failure is the same, only silent.
    QVERIFY(!compressFolder(sourceFolder(), archivePath(), cancel, nullptr));
}

void TestArchiveCompression::cancellationWhileRunningKillsAndRemovesPartialArchive()
{
    // The fake writes a partial archive at once, and a marker only if it
    // lives to the end of its sleep.
    installFakeArchiver("partial");
    const QString marker = m_dir->filePath(QStringLiteral("finished.marker"));
    const int sleepMs = 3000;
    qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archivePath()));
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(marker));
    qputenv("QL_TEST_TOOL_SLEEP_MS", QByteArray::number(sleepMs));

    const CancelFlag cancel = makeCancelFlag();
    bool result = true;
    QString error;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // compressFolder blocks until the archiver ends, so it runs on a worker thread while this
    // thread cancels it.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = compressFolder(sourceFolder(), archivePath(), cancel, &error);
    }));
    worker->start();
    const QString folder = QFileInfo(archivePath()).absolutePath();
    const QString name = QFileInfo(archivePath()).fileName();
    // Cancels only once the archiver has begun writing its staged file, so the kill hits a running
    // process that has partial output.
    QVERIFY(test::waitUntil([&] { return !stagedFile(folder, name).isEmpty(); }, 10000));

    QElapsedTimer sinceCancel;
    sinceCancel.start();
    cancel->store(true);
    QVERIFY(worker->wait(10000));
    const qint64 latency = sinceCancel.elapsed();

    QVERIFY(!result);
    QCOMPARE(error, exportCancelledText());
    // One 200 ms slice plus the kill, with room for a loaded machine; an
    // uncancelled archiver would run its full three seconds.
    QVERIFY2(latency < 1500, qPrintable(QString::number(latency)));
    // Neither the partial file nor its staging folder is left, and no archive took their place.
    QVERIFY(!QFileInfo::exists(archivePath()));
    QCOMPARE(test::entriesOf(folder), QStringList());

    // Had the archiver survived, it would have left its marker by now.
    QTest::qWait(int(qMax<qint64>(0, sleepMs + 700 - sinceStart.elapsed())));
    QVERIFY(!QFileInfo::exists(marker));
}

void TestArchiveCompression::archiverSeesEndOfInput()
{
    // The fake ends only once its input is closed, as older PowerShell does.
    // Left open, the export would wait until it is cancelled.
    installFakeArchiver("drain");
    qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archivePath()));

    const CancelFlag cancel = makeCancelFlag();
    bool result = false;
    QString error = QStringLiteral("untouched");
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = compressFolder(sourceFolder(), archivePath(), cancel, &error);
    }));
    worker->start();
    // The first wait shows whether the run ends by itself; the flag is set only afterwards, so
    // that a hung run still stops and the thread can be joined before the checks.
    const bool ended = worker->wait(10000);
    cancel->store(true);
    QVERIFY(worker->wait(10000));
    QVERIFY2(ended, "the archiver still waited for its input after 10 s");
    // Success shows that the tool saw the end of its input and finished.
    QVERIFY(result);
    QCOMPARE(error, QStringLiteral("untouched"));
}

void TestArchiveCompression::stoppedArchiverLeavesNothingNew_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << QByteArray("partial") << true;
    QTest::newRow("cancelled, deaf to the end request") << QByteArray("stubborn") << true;
    QTest::newRow("failed half-way") << QByteArray("broken") << false;
}

void TestArchiveCompression::stoppedArchiverLeavesNothingNew()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, cancel);
    // The pattern, with ? wildcards, names the temporary file the system archiver makes beside the
    // archive; it is empty where the archiver makes none.
    const QString pattern =
        platform::archiverCommand(sourceFolder(), archivePath()).temporaryFilePattern;
    if (pattern.isEmpty())
        QSKIP("this system's archiver writes no temporary file of its own");
    // Names the archiver's pattern matches: one the user already had, and the
    // one the stand-in writes as its temporary file.
    const QString folder = QFileInfo(archivePath()).absolutePath();
    const QString theirs = folder + QLatin1Char('/') + QString(pattern).replace(QLatin1Char('?'), QLatin1Char('0'));
    const QString temporary = folder + QLatin1Char('/') + QString(pattern).replace(QLatin1Char('?'), QLatin1Char('Q'));
    QVERIFY(test::writeFile(theirs, "already there"));
    QVERIFY(test::writeFile(folder + QStringLiteral("/notes.txt"), "mine"));
    const QStringList before = test::entriesOf(folder);

    installFakeArchiver(mode);
    qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(temporary));
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(m_dir->filePath(QStringLiteral("marker"))));
    // A 60 s sleep keeps the tool running until it is stopped, so a run that waited for it to
    // finish would stand out.
    qputenv("QL_TEST_TOOL_SLEEP_MS", "60000");

    const CancelFlag flag = makeCancelFlag();
    QString error;
    {
        // The scope stops and joins the canceller thread before the folder is inspected.
        std::optional<test::CancelWhen> canceller;
        if (cancel)
            canceller.emplace(flag, [&] {
                return !stagedFile(folder, QFileInfo(temporary).fileName()).isEmpty();
            });
        // In the half-way row no canceller exists and the tool fails on its own.
        QVERIFY(!compressFolder(sourceFolder(), archivePath(), flag, &error));
    }
    if (cancel)
        QCOMPARE(error, exportCancelledText());
    else
        QVERIFY2(error.startsWith(QStringLiteral("Compression ")), qPrintable(error));
    // The folder matches the snapshot: the user's files stay and no temporary or staging entry
    // remains.
    QCOMPARE(test::entriesOf(folder), before);
    // A file is not removed merely because its name matches the archiver's pattern.
    QCOMPARE(test::readFile(theirs), QByteArray("already there"));
}

QL_TEST_GUILESS_MAIN(TestArchiveCompression)
#include "tst_archive_compression.moc"
