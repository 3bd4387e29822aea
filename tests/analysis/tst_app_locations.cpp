/*
 * Tests how the crash helper finds the crashed application from a pending report. It covers
 * reading recorded launch arguments from metadata, choosing the executable and its folder between
 * the recorded path and the helper's folder, building restart arguments, and gathering symbol
 * folders with plug-in folders and program database checks. Most tests build a temporary tree with
 * createEntries and pass absolute paths inside it to the functions under test.
 * metadataWithLaunchArgs and reportLaunchedAs omit "launchArgs" entirely for undefined values or
 * empty lists, so those rows test an absent key, not a null or empty one.
 */
#include "crashhelper/analysis/app_locations.h"
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace ql;

namespace {

// An undefined value yields an empty object, so the "missing" rows exercise an absent key rather
// than a key holding null.
QJsonObject metadataWithLaunchArgs(const QJsonValue &launchArgs)
{
    QJsonObject metadata;
    if (!launchArgs.isUndefined())
        metadata.insert(QStringLiteral("launchArgs"), launchArgs);
    return metadata;
}

// An empty command line leaves metadata empty, which the functions under test must treat as no
// recorded launch.
PendingCrashReport reportLaunchedAs(const QStringList &commandLine)
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250131_140509_a1");
    if (!commandLine.isEmpty())
        report.metadata = metadataWithLaunchArgs(QJsonArray::fromStringList(commandLine));
    return report;
}

// Creates each entry under `root`: a trailing '/' makes a folder, anything
// else an empty file.
void createEntries(const QString &root, const QStringList &entries)
{
    // A failed QVERIFY here returns only from this helper; the failure is recorded, but the
    // calling test keeps running with a partial tree.
    for (const QString &entry : entries) {
        const QString path = root + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(test::writeFile(path, QByteArray()));
    }
}

} // namespace

class AppLocationsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchArgumentList_data();
    void launchArgumentList();
    void executableAndFolder_data();
    void executableAndFolder();
    void restartArguments_data();
    void restartArguments();
    void defaultHelperFolderIsTheRunningExecutables();
    void pluginSymbolFolders();
    void existingUniqueFolders();
    void symbolRootsOfSeparateHelper();
    void symbolRootsOfHelperInsideApplication();
    void hasProgramDatabase_data();
    void hasProgramDatabase();
    void hasProgramDatabaseOnMissingOrEmptyFolder();
};

void AppLocationsTest::launchArgumentList_data()
{
    QTest::addColumn<QJsonValue>("launchArgs");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QStringList();
    // A single string is not split into arguments; only a JSON array is read, so this gives an
    // empty list.
    QTest::newRow("text instead of array")
        << QJsonValue(QStringLiteral("Quorlane.exe --x")) << QStringList();
    // Elements come back exactly as recorded, blanks included and in their original order.
    QTest::newRow("untrimmed, in order")
        << QJsonValue(QJsonArray{QStringLiteral(" C:/A/Quorlane.exe "), QStringLiteral("--b"),
                                 QStringLiteral("a")})
        << QStringList{QStringLiteral(" C:/A/Quorlane.exe "), QStringLiteral("--b"),
                       QStringLiteral("a")};
    // Each non-text element (number, null, nested array) becomes an empty string at its own
    // position, so indices still match the recorded array.
    QTest::newRow("non-text elements read as empty")
        << QJsonValue(QJsonArray{QStringLiteral("p"), 3, QJsonValue::Null, QJsonArray{},
                                 QStringLiteral("x")})
        << QStringList{QStringLiteral("p"), QString(), QString(), QString(), QStringLiteral("x")};
}

void AppLocationsTest::launchArgumentList()
{
    QFETCH(QJsonValue, launchArgs);
    QFETCH(QStringList, expected);
    QCOMPARE(ql::launchArgumentList(metadataWithLaunchArgs(launchArgs)), expected);
}

void AppLocationsTest::executableAndFolder_data()
{
    // Paths are relative to a temporary folder; "<app>" holds a recorded
    // executable, "<helper>" the helper. Empty `recorded` means no launchArgs.
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("expectedExecutable");
    QTest::addColumn<QString>("expectedFolder");

    // The executable name comes from the platform layer so the same rows hold on each system.
    const QString exe = platform::applicationExecutableName();
    // With no recorded path and no executable beside the helper, the executable is empty and the
    // folder falls back to the helper's folder.
    QTest::newRow("nothing recorded, nothing beside the helper")
        << QString() << QStringList{QStringLiteral("helper/")} << QString()
        << QStringLiteral("helper");
    QTest::newRow("nothing recorded, executable beside the helper")
        << QString() << QStringList{QStringLiteral("helper/") + exe}
        << QStringLiteral("helper/") + exe << QStringLiteral("helper");
    // "app/bin/../exe" is cleaned to "app/exe". The recorded path wins while it exists, even
    // though the helper's folder also holds an executable. app/bin is created so the recorded path
    // exists whether or not it is cleaned before the check.
    QTest::newRow("recorded executable exists, cleaned, wins over the helper's")
        << QStringLiteral("app/bin/../") + exe
        << QStringList{QStringLiteral("app/bin/"), QStringLiteral("app/") + exe,
                       QStringLiteral("helper/") + exe}
        << QStringLiteral("app/") + exe << QStringLiteral("app");
    // Once the recorded file is missing, an executable beside the helper is preferred over the
    // stale recorded path.
    QTest::newRow("recorded executable gone, the helper's wins")
        << QStringLiteral("old/") + exe << QStringList{QStringLiteral("helper/") + exe}
        << QStringLiteral("helper/") + exe << QStringLiteral("helper");
    // With nothing existing anywhere, the recorded path is still returned, only cleaned
    // ("old//bin/./" becomes "old/bin/"), and its folder is used even though it does not exist.
    QTest::newRow("recorded executable gone, nothing beside the helper")
        << QStringLiteral("old//bin/./") + exe << QStringList{QStringLiteral("helper/")}
        << QStringLiteral("old/bin/") + exe << QStringLiteral("old/bin");
}

void AppLocationsTest::executableAndFolder()
{
    QFETCH(QString, recorded);
    QFETCH(QStringList, entries);
    QFETCH(QString, expectedExecutable);
    QFETCH(QString, expectedFolder);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    createEntries(dir.path(), entries);
    // The trailing slash lets the relative columns be appended directly.
    const QString root = dir.path() + QLatin1Char('/');
    const QString helperDir = root + QStringLiteral("helper");

    // The recorded command line is the absolute executable followed by one extra argument, so the
    // executable must come from the first element only.
    const PendingCrashReport report = reportLaunchedAs(
        recorded.isEmpty() ? QStringList() : QStringList{root + recorded, QStringLiteral("--x")});

    // An empty expectation stays empty instead of being prefixed, since root plus "" would name
    // the temporary folder itself.
    QCOMPARE(applicationExecutablePath(report, helperDir),
             expectedExecutable.isEmpty() ? QString() : root + expectedExecutable);
    QCOMPARE(applicationDirectory(report, helperDir), root + expectedFolder);
}

void AppLocationsTest::restartArguments_data()
{
    QTest::addColumn<QJsonValue>("launchArgs");
    QTest::addColumn<QStringList>("expected");

    // A missing key, an empty array and an array holding only the program all give no restart
    // arguments.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QStringList();
    QTest::newRow("empty") << QJsonValue(QJsonArray{}) << QStringList();
    QTest::newRow("program only") << QJsonValue(QJsonArray{QStringLiteral("C:/A/Quorlane.exe")})
                                  << QStringList();
    // The first element is the program and is dropped; the rest are passed on.
    QTest::newRow("program and two arguments")
        << QJsonValue(QJsonArray{QStringLiteral("C:/Apps/Quorlane/Quorlane.exe"),
                                 QStringLiteral("--profile"), QStringLiteral("x")})
        << QStringList{QStringLiteral("--profile"), QStringLiteral("x")};
    // Arguments keep their blanks, and the non-text 7 becomes an empty string rather than being
    // skipped or converted to "7".
    QTest::newRow("arguments kept as recorded")
        << QJsonValue(QJsonArray{QStringLiteral("p"), QStringLiteral(" a b "), 7})
        << QStringList{QStringLiteral(" a b "), QString()};
}

void AppLocationsTest::restartArguments()
{
    QFETCH(QJsonValue, launchArgs);
    QFETCH(QStringList, expected);
    PendingCrashReport report;
    report.metadata = metadataWithLaunchArgs(launchArgs);
    QCOMPARE(ql::restartArguments(report), expected);
}

void AppLocationsTest::defaultHelperFolderIsTheRunningExecutables()
{
    const QString ownFolder = QCoreApplication::applicationDirPath();
    // The helper folder defaults to the running program's folder, which is also what the
    // one-argument overloads below fall back to.
    QCOMPARE(helperExecutableDirectory(), ownFolder);
    // An executable beside the test program would be found by the fallback and make the empty-path
    // check meaningless.
    if (QFileInfo::exists(ownFolder + QLatin1Char('/') + platform::applicationExecutableName()))
        QSKIP("an application executable lies beside the test program");

    const PendingCrashReport report = reportLaunchedAs({});
    QVERIFY(applicationExecutablePath(report).isEmpty());
    QCOMPARE(applicationDirectory(report), ownFolder);
    // With no recorded executable, the first symbol root is the application folder, which here is
    // the test program's own folder.
    QCOMPARE(symbolRoots(report).value(0), ownFolder);
}

void AppLocationsTest::pluginSymbolFolders()
{
    // Empty and whitespace-only folders yield no candidates.
    QVERIFY(ql::pluginSymbolFolders(QString()).isEmpty());
    QVERIFY(ql::pluginSymbolFolders(QStringLiteral("  ")).isEmpty());
    // Candidates are built as text only: the two plug-in folders under the folder, then under its
    // parent, with ".." left uncleaned and no existence check.
    QCOMPARE(ql::pluginSymbolFolders(QStringLiteral("C:/Apps/Quorlane")),
             (QStringList{QStringLiteral("C:/Apps/Quorlane/plugins/DeviceInterface"),
                          QStringLiteral("C:/Apps/Quorlane/plugins/geoservices"),
                          QStringLiteral("C:/Apps/Quorlane/../plugins/DeviceInterface"),
                          QStringLiteral("C:/Apps/Quorlane/../plugins/geoservices")}));
}

void AppLocationsTest::existingUniqueFolders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    createEntries(root, {QStringLiteral("Sym/"), QStringLiteral("sym/"), QStringLiteral("b/c/")});

    // Entries are trimmed and cleaned ("  /b//c/  " becomes "/b/c"). Empty, blank and missing
    // entries are dropped, and repeats are removed keeping the first occurrence and its spelling.
    // That is why the final "/b/c" disappears and the result starts with it.
    const QStringList result = ql::existingUniqueFolders(
        {QStringLiteral("  ") + root + QStringLiteral("/b//c/  "), QString(), QStringLiteral("   "),
         root + QStringLiteral("/missing"), root + QStringLiteral("/Sym"),
         root + QStringLiteral("/x/../sym"), root + QStringLiteral("/b/c")});
    QCOMPARE(result, (QStringList{root + QStringLiteral("/b/c"), root + QStringLiteral("/Sym")}));
}

void AppLocationsTest::symbolRootsOfSeparateHelper()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    const QString exe = platform::applicationExecutableName();
    // The application's own DeviceInterface plug-ins, geoservices only beside
    // the application folder; the helper is a sibling with its own plug-ins.
    createEntries(root, {QStringLiteral("app/") + exe, QStringLiteral("app/plugins/DeviceInterface/"),
                         QStringLiteral("plugins/geoservices/"), QStringLiteral("helper/"),
                         QStringLiteral("helper/plugins/geoservices/")});

    const PendingCrashReport report = reportLaunchedAs({root + QStringLiteral("/app/") + exe});
    // Order is application folder, its existing plug-in folders (own before parent's, cleaned),
    // then helper folder and its existing plug-in folders. root/plugins/geoservices appears once
    // although it is a parent candidate for the helper too.
    QCOMPARE(symbolRoots(report, root + QStringLiteral("/helper")),
             (QStringList{root + QStringLiteral("/app"),
                          root + QStringLiteral("/app/plugins/DeviceInterface"),
                          root + QStringLiteral("/plugins/geoservices"),
                          root + QStringLiteral("/helper"),
                          root + QStringLiteral("/helper/plugins/geoservices")}));
}

void AppLocationsTest::symbolRootsOfHelperInsideApplication()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    const QString exe = platform::applicationExecutableName();
    // The lowercase "inst" folder is created so that, on a case-sensitive system, it exists and is
    // dropped only as a case-insensitive repeat of "Inst".
    createEntries(root, {QStringLiteral("Inst/") + exe, QStringLiteral("Inst/plugins/geoservices/"),
                         QStringLiteral("plugins/DeviceInterface/"), QStringLiteral("inst/")});

    // The recorded path is gone: the application beside the helper is used,
    // so the helper's entries repeat the application's.
    const PendingCrashReport moved = reportLaunchedAs({QStringLiteral("D:/gone/") + exe});
    const QStringList expected{root + QStringLiteral("/Inst"),
                               root + QStringLiteral("/Inst/plugins/geoservices"),
                               root + QStringLiteral("/plugins/DeviceInterface")};
    // Because the application and helper folders match, the helper contributes nothing new and the
    // list holds just three folders.
    QCOMPARE(symbolRoots(moved, root + QStringLiteral("/Inst")), expected);

    // A helper folder that differs from the application's only in letter case
    // names the same folder on the system the application ships for.
    const PendingCrashReport recorded = reportLaunchedAs({root + QStringLiteral("/Inst/") + exe});
    QCOMPARE(symbolRoots(recorded, root + QStringLiteral("/inst")), expected);
}

void AppLocationsTest::hasProgramDatabase_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<bool>("expected");

    const QStringList other{QStringLiteral("Other.pdb")};
    // A blank base name is trimmed to empty, and then any ".pdb" file in the folder matches.
    QTest::newRow("any database, blank base") << other << QStringLiteral("  ") << true;
    QTest::newRow("other database, named module") << other << QStringLiteral("Quorlane") << false;
    QTest::newRow("exact name") << QStringList{QStringLiteral("Quorlane.pdb")}
                                << QStringLiteral("Quorlane") << true;
    // The base name need only be a prefix of the database name, so "QuorlaneCore.pdb" counts for
    // "Quorlane".
    QTest::newRow("name beginning with the module")
        << QStringList{QStringLiteral("QuorlaneCore.pdb")} << QStringLiteral("Quorlane") << true;
    QTest::newRow("letter case ignored")
        << QStringList{QStringLiteral("quorlane.PDB")} << QStringLiteral("QUORLANE") << true;
    QTest::newRow("base name trimmed")
        << QStringList{QStringLiteral("Quorlane.pdb")} << QStringLiteral(" Quorlane ") << true;
    // The match is anchored at the start; the module name appearing later in the name is not
    // enough.
    QTest::newRow("module name elsewhere in the name")
        << QStringList{QStringLiteral("libQuorlane.pdb")} << QStringLiteral("Quorlane") << false;
    // Only the final suffix counts, and it must be ".pdb": "Quorlane.pdb.txt" and the executable
    // both fail.
    QTest::newRow("not a database")
        << QStringList{QStringLiteral("Quorlane.pdb.txt"), QStringLiteral("Quorlane.exe")}
        << QString() << false;
    // Only regular files count, so a folder named like a database does not.
    QTest::newRow("folder named like a database")
        << QStringList{QStringLiteral("Quorlane.pdb/")} << QString() << false;
    // Only the folder's direct entries are searched.
    QTest::newRow("sub-folders not searched")
        << QStringList{QStringLiteral("sub/Quorlane.pdb")} << QString() << false;
}

void AppLocationsTest::hasProgramDatabase()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, baseName);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    createEntries(dir.path(), entries);
    QCOMPARE(ql::hasProgramDatabase(dir.path(), baseName), expected);
}

void AppLocationsTest::hasProgramDatabaseOnMissingOrEmptyFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    createEntries(dir.path(), {QStringLiteral("elsewhere/Quorlane.pdb"), QStringLiteral("folder/")});
    const QString folder = dir.path() + QStringLiteral("/folder");

    // A folder that does not exist answers false rather than failing.
    QVERIFY(!ql::hasProgramDatabase(dir.path() + QStringLiteral("/missing"), QString()));

    // A link to a database is not the database itself. On Windows QFile::link
    // makes a shell shortcut, a plain file to the system: no link to check.
    const QString link = folder + QStringLiteral("/Quorlane.pdb");
    // The check runs only where a real symbolic link was made, so systems without one skip it
    // instead of testing a plain file.
    if (QFile::link(dir.path() + QStringLiteral("/elsewhere/Quorlane.pdb"), link)
        && QFileInfo(link).isSymLink())
        QVERIFY(!ql::hasProgramDatabase(folder, QString()));

    // An empty folder path must not fall back to the current folder.
    const QString previous = QDir::currentPath();
    // The current folder is moved to one that holds a database, so falling back to it would
    // wrongly answer true.
    QVERIFY(QDir::setCurrent(dir.path() + QStringLiteral("/elsewhere")));
    const bool emptyPathHasDatabase = ql::hasProgramDatabase(QString(), QString());
    // The folder is restored before the check, so a failing QVERIFY cannot leave the process
    // inside a temporary folder that is deleted at scope end.
    QDir::setCurrent(previous);
    QVERIFY(!emptyPathHasDatabase);
}

QL_TEST_GUILESS_MAIN(AppLocationsTest)
#include "tst_app_locations.moc"
