/*
 * Tests exportCrash, which turns a crash folder into a zip archive in a destination folder, falls
 * back to a plain folder copy when compression cannot run, and then removes the local crash. init
 * builds a fresh crash under a new temporary root, points the data roots there and saves the
 * archiver environment. cleanup restores that environment, clears the fake tool's variables and
 * deletes the default export root. Each test steers the outcome with a fake archiver driven by
 * QL_TEST_TOOL_* variables, an empty search path, file faults, or a cancel flag that a watcher
 * sets once a condition appears. Each test then checks the returned path, the exact error text,
 * what is left in the destination, and whether the crash is still there and pending.
 */
#include "crashhelper/bundle/crash_export.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/platform/archiver_command.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace ql;
using ql::test::readFile;
using ql::test::readJsonFile;
using ql::test::writeFile;

namespace {

// Name of the crash folder and base name of every expected result: tests build the archive as
// destination/kId.zip and the folder copy as destination/kId.
const QString kId = QStringLiteral("20250131_140509_a1");
// The explicit length of 8 keeps the embedded NUL byte; without it the array would stop at the
// first NUL. These bytes are compared later to prove the dump was copied or left unchanged.
const QByteArray kDump("MDMP\x00\x01\xff\xfe", 8);

QString archiverName()
{
    // The two arguments only serve to obtain the archiver's display name, so expected messages
    // name whichever archiver the platform resolves.
    return platform::archiverCommand(QStringLiteral("a"), QStringLiteral("b.zip")).displayName;
}

QString removalFailureText(const QString &folder)
{
    // Expected messages use native separators because the comparisons against exportCrash's error
    // text are exact.
    return QStringLiteral("Impossible de supprimer %1.").arg(QDir::toNativeSeparators(folder));
}

QString insideCrashFolderText(const QString &folder)
{
    return QStringLiteral("Impossible d'exporter dans le dossier du rapport de crash: %1.")
        .arg(QDir::toNativeSeparators(folder));
}

// Entry names of a zip archive, sorted; empty without unzip.
QStringList archiveEntries(const QString &archive)
{
    // Searches PATH. Without unzip the empty list makes archiveLandsInDestination skip its entry
    // checks, as would an archive with no entries.
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    return unzip.isEmpty() ? QStringList() : test::archiveEntries(unzip, archive);
}

} // namespace

// The export operation against a crash folder, data roots and destination
// folders all under one temporary folder; the archiver is the system's zip
// or the test tool standing in for it.
class TestCrashExport final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void archiveLandsInDestination_data();
    void archiveLandsInDestination();
    void folderExportWhenCompressionFails_data();
    void folderExportWhenCompressionFails();
    void folderCopyFailure();
    void removalFailureMarksExported_data();
    void removalFailureMarksExported();
    void reportNotFound();
    void unreadableCrashFileStopsTheExport_data();
    void unreadableCrashFileStopsTheExport();
    void destinationInsideCrashFolderRefused_data();
    void destinationInsideCrashFolderRefused();

    void cancellation_data();
    void cancellation();
    void lateCancellationKeepsArchive();
    void cancelledExportRemovesFoldersItCreated();
    void leftoversHandedBackOnRequest();

private:
    // Only valid between init and cleanup, since cleanup resets m_root.
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString crashRoot() const { return path(QStringLiteral("crashes")); }
    // Layout is crashes/<kId>. The bundle folder inside it is where the export assembles files
    // before compressing, and cancellation must leave it gone.
    QString crashDir() const { return crashRoot() + QLatin1Char('/') + kId; }
    QString bundleDir() const { return crashDir() + QStringLiteral("/bundle"); }
    // Not created by init: tests that need it existing write a file into it, and writeFile creates
    // missing parent folders (createCrash relies on that too).
    QString destination() const { return path(QStringLiteral("exports")); }
    void createCrash();
    void fillLargeDataRoot();
    void installFakeArchiver(const QByteArray &mode)
    {
        // A failed QVERIFY here only returns from this helper; the calling test goes on running.
        QVERIFY(test::installFakeArchiver(path(QStringLiteral("bin")), mode));
    }
    // With no archiver findable, compression cannot start and the export goes to the folder copy.
    void useEmptySearchPath() { QVERIFY(test::removeArchiver(path(QStringLiteral("empty-bin")))); }
    QString crashStatus() const
    {
        return readJsonFile(crashDir() + QStringLiteral("/state.json"))
            .value(QStringLiteral("status"))
            .toString();
    }
    // Whatever happened, the crash files themselves are untouched.
    bool crashIntact() const
    {
        // Both conditions are needed: the dump bytes match kDump and state.json still says
        // pending.
        return readFile(crashDir() + QStringLiteral("/raw/crash.dmp")) == kDump
               && crashStatus() == QLatin1StringView("pending");
    }

    // Held in an optional so each test gets a new temporary folder from emplace in init, and loses
    // it through reset in cleanup.
    std::optional<QTemporaryDir> m_root;
    // Captures the archiver environment at init. removalFailureMarksExported restores it early,
    // and cleanup restores it again.
    std::optional<test::ArchiverEnvironment> m_savedArchiver;
};

void TestCrashExport::init()
{
    // isValid is false when the temporary folder could not be created, which stops the test before
    // anything is written.
    QVERIFY(m_root.emplace().isValid());
    m_savedArchiver.emplace();
    // Must come before createCrash so the app.ini written there lands under the redirected data
    // roots, which later shows up in the archive as snapshots/config/appdata/config/app.ini.
    test::useDataRootsUnder(m_root->path());
    createCrash();
}

void TestCrashExport::cleanup()
{
    m_savedArchiver->restore();
    for (const char *name : {"QL_TEST_TOOL_MODE", "QL_TEST_TOOL_PARTIAL", "QL_TEST_TOOL_OUTPUT",
                             "QL_TEST_TOOL_SLEEP_MS", "QL_TEST_TOOL_EXIT_CODE"})
        qunsetenv(name);
    QDir(defaultExportRoot()).removeRecursively();
    m_root.reset();
}

void TestCrashExport::createCrash()
{
    // The three raw files are the ones unreadableCrashFileStopsTheExport faults one at a time.
    QVERIFY(writeFile(crashDir() + QStringLiteral("/raw/crash.json"),
                      R"({"appVersion": "1.1.5", "exceptionCode": "0xC0000005",
                          "capturedAtUtc": "2025-01-31T14:05:09Z"})"));
    QVERIFY(writeFile(crashDir() + QStringLiteral("/raw/crash.dmp"), kDump));
    QVERIFY(writeFile(crashDir() + QStringLiteral("/raw/crash.log"), "#0 main\npassword=pw\n"));
    // The pending status is what crashIntact and the cancellation checks expect to survive.
    QVERIFY(writeFile(crashDir() + QStringLiteral("/state.json"), R"({"status": "pending"})"));
    QVERIFY(writeFile(path(QStringLiteral("appdata/config/app.ini")), "[ui]\nzoom=2\n"));
}

// Enough files that copying them takes a while, so a cancellation lands mid-way.
void TestCrashExport::fillLargeDataRoot()
{
    // Creates 40 folders × 100 files = 4000 files of 8 bytes under appdata/plugins. The
    // cancellation "bundle" stage watches for plugins appearing in the bundle.
    for (int folder = 0; folder < 40; ++folder) {
        for (int file = 0; file < 100; ++file)
            QVERIFY(writeFile(path(QStringLiteral("appdata/plugins/p%1/f%2.bin").arg(folder).arg(file)),
                              kDump));
    }
}

void TestCrashExport::archiveLandsInDestination_data()
{
    QTest::addColumn<QString>("destinationSuffix"); // below the temporary folder; null: blank
    QTest::addColumn<QString>("surrounding");

    // Both a and b are missing; the export must create the nested folders.
    QTest::newRow("missing nested folder") << QStringLiteral("exports/a/b") << QString();
    // The blanks are added on both sides of the native path, so the trimmed destination is the
    // exports folder.
    QTest::newRow("surrounding blanks trimmed") << QStringLiteral("exports") << QStringLiteral(" \t");
    // A destination of spaces only counts as blank and selects defaultExportRoot.
    QTest::newRow("blank: default export folder") << QString() << QStringLiteral("  ");
}

void TestCrashExport::archiveLandsInDestination()
{
    // The archive must really be written here, so the fake archiver cannot stand in.
    if (!test::systemArchiverWorks())
        QSKIP("a working system archiver is needed");
    QFETCH(QString, destinationSuffix);
    QFETCH(QString, surrounding);
    // A null suffix marks the blank row, whose expected folder is the default export root.
    const QString folder = destinationSuffix.isNull() ? defaultExportRoot() : path(destinationSuffix);
    QVERIFY(!QFileInfo::exists(folder));
    const QString destination = destinationSuffix.isNull()
                                    ? surrounding
                                    : surrounding + QDir::toNativeSeparators(folder) + surrounding;

    // The sentinel proves a successful export leaves the error string unwritten.
    QString error = QStringLiteral("untouched");
    const QString result = exportCrash(kId, destination, {}, makeCancelFlag(), &error);

    const QString archive = folder + QLatin1Char('/') + kId + QStringLiteral(".zip");
    QCOMPARE(result, archive);
    QCOMPARE(error, QStringLiteral("untouched"));
    QVERIFY(QFileInfo(archive).isFile());
    // On success the local crash folder is removed.
    QVERIFY(!QFileInfo::exists(crashDir()));
    const QStringList entries = archiveEntries(archive);
    if (!entries.isEmpty()) {
        for (const char *entry : {"manifest.json", "issue_template.md", "raw/crash.dmp",
                                  "snapshots/settings.json", "snapshots/config/appdata/config/app.ini"})
            QVERIFY2(entries.contains(QString::fromLatin1(entry)), entry);
    }
}

void TestCrashExport::folderExportWhenCompressionFails_data()
{
    QTest::addColumn<QByteArray>("mode"); // fake archiver mode; "missing": none on PATH
    QTest::addColumn<QString>("errorStart");
    // An earlier folder export of the same crash is already there.
    QTest::addColumn<bool>("earlierFolder");

    const QString name = archiverName();
    // Shared by the "archiver missing" row and the earlier-folder row, since both run with an
    // empty search path.
    const QString cannotStart = QStringLiteral("Impossible de lancer la compression %1.").arg(name);
    QTest::newRow("archiver missing") << QByteArray("missing") << cannotStart << false;
    QTest::newRow("archiver fails half-way")
        << QByteArray("broken") << QStringLiteral("Compression %1 impossible:").arg(name) << false;
    QTest::newRow("over an earlier folder export") << QByteArray("missing") << cannotStart << true;
}

void TestCrashExport::folderExportWhenCompressionFails()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, errorStart);
    QFETCH(bool, earlierFolder);
    const QString archive = destination() + QLatin1Char('/') + kId + QStringLiteral(".zip");
    const QString copy = destination() + QLatin1Char('/') + kId;
    // "missing" is not a tool mode: it selects the empty search path instead.
    if (mode == "missing") {
        useEmptySearchPath();
    } else {
        installFakeArchiver(mode);
        // The fake tool writes its partial archive at this path, so the later entry check catches
        // it if the export leaves it behind.
        qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archive));
    }
    if (earlierFolder) {
        // The earlier manifest has the same name as a bundle file and must be replaced, while
        // remarques.txt has no counterpart and must stay.
        QVERIFY(writeFile(copy + QStringLiteral("/manifest.json"), "earlier manifest"));
        QVERIFY(writeFile(copy + QStringLiteral("/raw/remarques.txt"), "earlier notes"));
    }

    QString error;
    const QString result = exportCrash(kId, destination(), {}, makeCancelFlag(), &error);

    // With compression failed, the result is the folder copy path, without .zip.
    QCOMPARE(result, copy);
    QVERIFY2(error.startsWith(errorStart), qPrintable(error));
    QCOMPARE(readFile(copy + QStringLiteral("/raw/crash.dmp")), kDump);
    QVERIFY(QFileInfo(copy + QStringLiteral("/manifest.json")).isFile());
    QVERIFY(QFileInfo(copy + QStringLiteral("/issue_template.md")).isFile());
    // Same names are replaced, the rest of an earlier export stays.
    QVERIFY(readFile(copy + QStringLiteral("/manifest.json")).contains("\"bundleProfile\""));
    QCOMPARE(QFileInfo::exists(copy + QStringLiteral("/raw/remarques.txt")), earlierFolder);
    // No half-written archive or unfinished copy beside the folder, and the
    // local report is gone.
    QCOMPARE(test::entriesOf(destination()), QStringList{kId});
    // The fallback copy still counts as an export, so the crash folder is removed.
    QVERIFY(!QFileInfo::exists(crashDir()));
}

void TestCrashExport::folderCopyFailure()
{
    // With no archiver, the export goes straight to the folder copy, which the file at blocked
    // then prevents.
    useEmptySearchPath();
    // A file where the destination folder should be: neither archive nor copy fits.
    const QString blocked = path(QStringLiteral("blocked"));
    QVERIFY(writeFile(blocked, "a file"));

    QString error;
    QVERIFY(exportCrash(kId, blocked, {}, makeCancelFlag(), &error).isEmpty());
    QVERIFY(!error.trimmed().isEmpty());
    // The reported error must be the copy failure, not the compression-start warning that came
    // first.
    QVERIFY2(!error.startsWith(QLatin1StringView("Impossible de lancer")), qPrintable(error));
    // The blocking file must not be overwritten or removed.
    QCOMPARE(readFile(blocked), QByteArray("a file"));
    QVERIFY(crashIntact());
}

void TestCrashExport::unreadableCrashFileStopsTheExport_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fault");
    // 3 files × 2 faults = 6 rows, named like "crash.dmp, permissions".
    for (const char *file : {"crash.dmp", "crash.log", "crash.json"}) {
        for (const char *fault : {"permissions", "read error"})
            QTest::addRow("%s, %s", file, fault)
                    << QString::fromLatin1(file) << QString::fromLatin1(fault);
    }
}

// A crash file that is there but cannot be read is a failure, never "nothing
// to copy": the export stops and the crash folder, the only copy, stays.
void TestCrashExport::unreadableCrashFileStopsTheExport()
{
    QFETCH(QString, file);
    QFETCH(QString, fault);
    const QString source = crashDir() + QStringLiteral("/raw/") + file;
    // Content and listing are taken before any fault is applied, for the after-comparison.
    const QByteArray content = readFile(source);
    const QStringList rawBefore = test::filesUnder(crashDir() + QStringLiteral("/raw"));

    QString error;
    // The sentinel makes the empty-result check fail if neither branch ran the export.
    QString result = QStringLiteral("not run");
    if (fault == QLatin1String("permissions")) {
        // The export runs while this fault object is alive. Where the platform cannot apply the
        // fault, the row is skipped rather than failed.
        const test::UnreadableFile unreadable(source);
        if (!unreadable.isUnreadable())
            QSKIP("the file cannot be made unreadable here");
        result = exportCrash(kId, destination(), {}, makeCancelFlag(), &error);
    } else {
        const test::FailingReads failing(source);
        if (!failing.isActive())
            QSKIP(qPrintable(failing.reason()));
        result = exportCrash(kId, destination(), {}, makeCancelFlag(), &error);
    }

    QCOMPARE(result, QString());
    // The message names the faulted source file in native form.
    QCOMPARE(error, QStringLiteral("Impossible de copier %1.").arg(QDir::toNativeSeparators(source)));
    QCOMPARE(readFile(source), content);
    // The raw folder gains and loses no files.
    QCOMPARE(test::filesUnder(crashDir() + QStringLiteral("/raw")), rawBefore);
    QVERIFY(crashIntact());
    QVERIFY(!QFileInfo::exists(destination() + QLatin1Char('/') + kId + QStringLiteral(".zip")));
}

void TestCrashExport::removalFailureMarksExported_data()
{
    QTest::addColumn<bool>("folderExport");
    QTest::newRow("archive") << false;
    QTest::newRow("folder") << true;
}

void TestCrashExport::removalFailureMarksExported()
{
    QFETCH(bool, folderExport);
    // The archive row needs a real archiver; the folder row forces the fallback instead.
    if (!folderExport
        && !test::systemArchiverWorks())
        QSKIP("a working system archiver is needed");

    QString error;
    QString result;
    {
        // The lock on raw makes removal of the crash folder fail after the export itself
        // succeeded. The lock is released at the closing brace, before the checks.
        test::WriteLock lock(crashDir() + QStringLiteral("/raw"));
        QVERIFY(lock.isLocked());
        // The lock itself needs the search path to be undone.
        if (folderExport)
            useEmptySearchPath();
        result = exportCrash(kId, destination(), {}, makeCancelFlag(), &error);
        // Restoring inside the block means it happens before the lock's destructor runs.
        m_savedArchiver->restore();
    }

    const QString expected = destination() + QLatin1Char('/') + kId
                             + (folderExport ? QString() : QStringLiteral(".zip"));
    QCOMPARE(result, expected);
    QVERIFY(QFileInfo::exists(expected));
    // The removal message replaces a compression warning too.
    QCOMPARE(error, removalFailureText(crashDir()));
    QVERIFY(QFileInfo(crashDir()).isDir());
    const QJsonObject state = readJsonFile(crashDir() + QStringLiteral("/state.json"));
    // Although the folder could not be removed, its state is switched to exported with a
    // resolution time.
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("exported"));
    QVERIFY(!state.value(QStringLiteral("resolvedAtUtc")).toString().isEmpty());
}

void TestCrashExport::reportNotFound()
{
    QString error;
    // An id with no crash folder under the crash root.
    QVERIFY(exportCrash(QStringLiteral("20990101_000000_zz"), destination(), {}, CancelFlag(), &error)
                .isEmpty());
    QCOMPARE(error, QStringLiteral("Crash introuvable: 20990101_000000_zz"));
    // A failed lookup creates no destination folder.
    QVERIFY(!QFileInfo::exists(destination()));
    QVERIFY(crashIntact());
}

void TestCrashExport::destinationInsideCrashFolderRefused_data()
{
    QTest::addColumn<QString>("destination");  // below the crash root; "<link>": through a link
    QTest::addColumn<bool>("archiverMissing");
    QTest::addColumn<QString>("refused");       // below the crash root

    const QString crash = kId;
    // In every row the refused path is the destination itself or the crash folder, and the error
    // names it.
    QTest::newRow("crash folder") << crash << false << crash;
    QTest::newRow("raw folder") << crash + QStringLiteral("/raw") << false << crash + QStringLiteral("/raw");
    // Refused even though bundle/out does not exist yet.
    QTest::newRow("bundle folder, not yet there")
        << crash + QStringLiteral("/bundle/out") << false << crash + QStringLiteral("/bundle/out");
    QTest::newRow("through a link") << QStringLiteral("<link>") << false << QStringLiteral("<link>");
    // The archive could sit beside the crash folder; the plain copy would be it.
    QTest::newRow("crash root, folder copy") << QStringLiteral("") << true << crash;
}

void TestCrashExport::destinationInsideCrashFolderRefused()
{
    QFETCH(QString, destination);
    QFETCH(bool, archiverMissing);
    QFETCH(QString, refused);
    if (archiverMissing)
        useEmptySearchPath();
    // For the empty-destination row this gives crashRoot plus a slash, which the next lines
    // replace with the plain crash root.
    QString target = crashRoot() + QLatin1Char('/') + destination;
    QString refusedPath = crashRoot() + QLatin1Char('/') + refused;
    if (destination == QLatin1StringView("<link>")) {
        const QString link = path(QStringLiteral("to-crash"));
        // The link points at the crash folder. Without symbolic link support the row is skipped.
        if (!QFile::link(crashDir(), link) || !QFileInfo(link).isSymLink())
            QSKIP("no symbolic links here");
        // The error must name the path through the link as given, so target and refused path are
        // the same.
        target = refusedPath = link + QStringLiteral("/exports");
    }
    if (destination.isEmpty())
        target = crashRoot();

    QString error;
    QVERIFY(exportCrash(kId, target, {}, makeCancelFlag(), &error).isEmpty());
    QCOMPARE(error, insideCrashFolderText(refusedPath));
    QVERIFY(crashIntact());
    // Refusal happens before anything is written at the target.
    QVERIFY(!QFileInfo::exists(target + QLatin1Char('/') + kId + QStringLiteral(".zip")));
}

void TestCrashExport::cancellation_data()
{
    QTest::addColumn<QString>("stage");
    // A folder named after the crash already in the destination, as an
    // earlier folder export leaves it.
    QTest::addColumn<bool>("earlierFolder");
    QTest::newRow("before start") << QStringLiteral("before") << false;
    QTest::newRow("during the bundle") << QStringLiteral("bundle") << false;
    QTest::newRow("during the compression") << QStringLiteral("compression") << false;
    QTest::newRow("during the compression, archiver deaf to the end request")
        << QStringLiteral("stubborn") << false;
    QTest::newRow("during the compression, system archiver") << QStringLiteral("archiver") << false;
    QTest::newRow("during the folder copy") << QStringLiteral("copy") << false;
    QTest::newRow("during the folder copy, earlier folder kept") << QStringLiteral("copy") << true;
}

void TestCrashExport::cancellation()
{
    QFETCH(QString, stage);
    QFETCH(bool, earlierFolder);
    const QString archive = destination() + QLatin1Char('/') + kId + QStringLiteral(".zip");
    const QString copy = destination() + QLatin1Char('/') + kId;
    // What the user already had there stays, byte for byte.
    QVERIFY(writeFile(destination() + QStringLiteral("/notes.txt"), "mine"));
    if (earlierFolder) {
        QVERIFY(writeFile(copy + QStringLiteral("/manifest.json"), "earlier manifest"));
        QVERIFY(writeFile(copy + QStringLiteral("/raw/crash.dmp"), "earlier dump"));
        QVERIFY(writeFile(copy + QStringLiteral("/remarques.txt"), "earlier notes"));
    }
    // Snapshots of the destination's top level, of all files under the copy folder, and of its top
    // level, taken before any stage setup.
    const QStringList before = test::entriesOf(destination());
    const QStringList beforeCopy = test::filesUnder(copy);
    const QStringList beforeCopyTop = test::entriesOf(copy);
    // Reports a change once any top-level entry appears or vanishes in the destination or the copy
    // folder, i.e. as soon as the export starts writing there. Only names are compared, not
    // contents.
    const auto destinationChanged = [&] {
        return test::entriesOf(destination()) != before || test::entriesOf(copy) != beforeCopyTop;
    };

    const CancelFlag flag = makeCancelFlag();
    std::function<bool()> cancelWhen;
    if (stage == QLatin1StringView("before")) {
        // Setting the flag before the call needs no watcher, so cancelWhen stays empty.
        flag->store(true);
    } else if (stage == QLatin1StringView("bundle")) {
        fillLargeDataRoot();
        // This folder appears once the bundle starts copying the plugins, and the 4000 files keep
        // it busy long enough for the cancel to land mid-copy.
        const QString watched = bundleDir() + QStringLiteral("/snapshots/config/appdata/plugins");
        cancelWhen = [watched] { return QFileInfo::exists(watched); };
    } else if (stage == QLatin1StringView("compression") || stage == QLatin1StringView("stubborn")) {
        // The stand-in writes part of the archive, then would work for a minute.
        installFakeArchiver(stage == QLatin1StringView("compression") ? "partial" : "stubborn");
        qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archive));
        qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(path(QStringLiteral("marker"))));
        // Sleeping 60000 ms means the row would hang for a minute if cancellation did not end the
        // tool.
        qputenv("QL_TEST_TOOL_SLEEP_MS", "60000");
        cancelWhen = destinationChanged;
    } else if (stage == QLatin1StringView("archiver")) {
        if (!test::systemArchiverWorks())
            QSKIP("a working system archiver is needed");
        // Enough incompressible data that the archiver is caught mid-way,
        // with its temporary file in the destination.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // Seed 7 makes the data repeatable. fillRange writes 1048576 / 4 = 262144 words, filling
        // the block, and 48 copies give a 48 MiB dump.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QVERIFY(writeFile(crashDir() + QStringLiteral("/raw/crash.dmp"), block.repeated(48)));
        cancelWhen = destinationChanged;
    } else {
        // The remaining stage is "copy": no archiver forces the folder copy, and the large data
        // root slows it down.
        useEmptySearchPath();
        fillLargeDataRoot();
        cancelWhen = destinationChanged;
    }
    // Read after the stage setup because the "archiver" stage replaced the dump.
    const QByteArray dump = readFile(crashDir() + QStringLiteral("/raw/crash.dmp"));

    QString error;
    QString result;
    {
        // The watcher only exists for stages with a condition and is destroyed at the brace, after
        // exportCrash has returned.
        std::optional<test::CancelWhen> canceller;
        if (cancelWhen)
            canceller.emplace(flag, cancelWhen);
        result = exportCrash(kId, destination(), {}, flag, &error);
    }

    // Proves the cancellation was really triggered, not that the export failed on its own.
    QVERIFY(flag->load());
    QCOMPARE(result, QString());
    QCOMPARE(error, QStringLiteral("Export annule."));
    // The destination keeps exactly the entries it had, so nothing the export created remains.
    QCOMPARE(test::entriesOf(destination()), before);
    QCOMPARE(readFile(destination() + QStringLiteral("/notes.txt")), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(archive));
    QCOMPARE(test::filesUnder(copy), beforeCopy);
    if (earlierFolder) {
        QCOMPARE(readFile(copy + QStringLiteral("/manifest.json")), QByteArray("earlier manifest"));
        QCOMPARE(readFile(copy + QStringLiteral("/raw/crash.dmp")), QByteArray("earlier dump"));
    }
    // Without a leftovers argument, the export removes its own bundle folder when cancelled.
    QVERIFY(!QFileInfo::exists(bundleDir()));
    QCOMPARE(readFile(crashDir() + QStringLiteral("/raw/crash.dmp")), dump);
    // A cancelled export leaves the crash pending.
    QCOMPARE(crashStatus(), QStringLiteral("pending"));
}

void TestCrashExport::lateCancellationKeepsArchive()
{
    // The stand-in writes the archive, then its marker, and exits at once;
    // the flag is set as soon as the marker appears. Timing decides whether
    // that is before or after the archiver ended: before, the export is
    // cancelled like any other; after, it must finish. A few tries make sure
    // the second happens, even on a slow (sanitized) build.
    installFakeArchiver("partial");
    const QString archive = destination() + QLatin1Char('/') + kId + QStringLiteral(".zip");
    qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archive));
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(path(QStringLiteral("marker"))));
    qputenv("QL_TEST_TOOL_SLEEP_MS", "0");
    // In a sanitized build the stand-in's leak check at exit would stretch
    // the moment between its marker and its end past every polling slice.
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    const test::ScopedEnvironmentVariable quickExit(
            "ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") + "detect_leaks=0");

    bool finishedDespiteFlag = false;
    // Up to 40 attempts; the loop ends at the first one that finished with the flag set before
    // exportCrash returned.
    for (int attempt = 0; attempt < 40 && !finishedDespiteFlag; ++attempt) {
        // A finished attempt removes the crash folder, so it is rebuilt before the next try.
        if (!QFileInfo::exists(crashDir()))
            createCrash();
        // Drops the archive from an earlier finished attempt, so the not-exists check of a
        // cancelled attempt stays meaningful.
        QFile::remove(archive);
        const CancelFlag flag = makeCancelFlag();
        std::atomic_bool returned{false};
        std::atomic_bool flagBeforeReturn{false};
        QString error;
        QString result;
        // The export runs on a worker so the main thread can poll for the marker and set the flag
        // while exportCrash is still running.
        std::thread worker([&] {
            result = exportCrash(kId, destination(), {}, flag, &error);
            returned = true;
        });
        // Clears the marker of an earlier attempt so the poll waits for this attempt's tool.
        QFile::remove(path(QStringLiteral("marker")));
        // Polls every 100 µs until the marker appears or the worker has returned.
        while (!returned && !QFileInfo::exists(path(QStringLiteral("marker"))))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // True only when the marker was seen while the worker had not yet returned, i.e. the flag
        // is set during the export.
        flagBeforeReturn = !returned;
        flag->store(true);
        worker.join();

        // An empty result means the flag was honoured while the archiver was still running.
        if (result.isEmpty()) {
            // Caught while the archiver still ran: an ordinary cancellation.
            QCOMPARE(error, QStringLiteral("Export annule."));
            QVERIFY(!QFileInfo::exists(archive));
            QVERIFY(crashIntact());
            continue;
        }
        QCOMPARE(result, archive);
        QCOMPARE(error, QString());
        QCOMPARE(readFile(archive), QByteArray("PK\x03\x04"));
        QVERIFY(!QFileInfo::exists(crashDir()));
        // A finish only counts when the flag was set before the worker returned; if the export
        // ended first, the attempt proves nothing.
        finishedDespiteFlag = flagBeforeReturn;
    }
    QVERIFY2(finishedDespiteFlag, "no attempt set the flag between the archive and the end");
}

void TestCrashExport::cancelledExportRemovesFoldersItCreated()
{
    // "exports" exists with the user's file; the two folders below it do not.
    QVERIFY(writeFile(destination() + QStringLiteral("/notes.txt"), "mine"));
    // Neither nouveau nor rapports exists; the export creates both.
    const QString target = destination() + QStringLiteral("/nouveau/rapports");
    installFakeArchiver("partial");
    const QString archive = target + QLatin1Char('/') + kId + QStringLiteral(".zip");
    qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archive));
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(path(QStringLiteral("marker"))));
    qputenv("QL_TEST_TOOL_SLEEP_MS", "60000");

    const CancelFlag flag = makeCancelFlag();
    QString error;
    QString result;
    {
        // The flag is set while the archiver is working on the archive, after the export has
        // created the two folders.
        const test::CancelWhen canceller(flag, [archive] { return test::isBeingArchived(archive); });
        result = exportCrash(kId, target, {}, flag, &error);
    }

    QCOMPARE(result, QString());
    QCOMPARE(error, QStringLiteral("Export annule."));
    // Only the user's file remains: both created levels are removed together with the partial
    // archive.
    QCOMPARE(test::entriesOf(destination()), QStringList{QStringLiteral("notes.txt")});
    QVERIFY(crashIntact());
}

void TestCrashExport::leftoversHandedBackOnRequest()
{
    // Here even exports does not exist, so the export creates two levels, exports and nouveau.
    const QString target = destination() + QStringLiteral("/nouveau");
    installFakeArchiver("partial");
    const QString archive = target + QLatin1Char('/') + kId + QStringLiteral(".zip");
    qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(archive));
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(path(QStringLiteral("marker"))));
    qputenv("QL_TEST_TOOL_SLEEP_MS", "60000");

    const CancelFlag flag = makeCancelFlag();
    QString error;
    // Passing leftovers makes a cancelled export leave its bundle and the folders it created,
    // listed here, instead of removing them itself.
    ExportLeftovers leftovers;
    {
        const test::CancelWhen canceller(flag, [archive] { return test::isBeingArchived(archive); });
        QCOMPARE(exportCrash(kId, target, {}, flag, &error, &leftovers), QString());
    }
    QCOMPARE(error, QStringLiteral("Export annule."));
    // The outcome comes first; the bundle and the folders made for the
    // destination are left for the caller.
    QVERIFY(!QFileInfo::exists(archive));
    QVERIFY(QFileInfo(bundleDir()).isDir());
    QVERIFY(QFileInfo(target).isDir());
    QVERIFY(!leftovers.isEmpty());

    // Removes the bundle and the created folders; exports goes too, since this export created it.
    removeExportLeftovers(leftovers);
    QVERIFY(!QFileInfo::exists(bundleDir()));
    QVERIFY(!QFileInfo::exists(destination()));
    QVERIFY(crashIntact());
}

QL_TEST_GUILESS_MAIN(TestCrashExport)
#include "tst_crash_export.moc"
