/*
 * Checks the crash path functions: crashRoot takes QL_CRASH_ROOT trimmed, or falls back to a
 * crashes folder under the application's writable data location, and each per-crash path is built
 * under that root from an identifier. isValidCrashId gates those builders, so for a refused
 * identifier every path function and archivePathFor return an empty string. The refused rows cover
 * names that climb out of the root, reach its runtime folder, or that Windows would read as
 * another file or a device. Each test sets the variable itself and cleanup unsets it.
 */
#include "crashhelper/store/crash_locations.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QStandardPaths>

using namespace ql;

class CrashLocationsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test, so a root set by one case never reaches the next, and defaultRoot
    // needs it unset.
    void cleanup() { qunsetenv("QL_CRASH_ROOT"); }
    void rootFromEnvironment_data();
    void rootFromEnvironment();
    void defaultRoot();
    void pathsUnderTheRoot();
    void invalidIdentifiersNameNoFolder_data();
    void invalidIdentifiersNameNoFolder();
    void validIdentifiers_data();
    void validIdentifiers();
    void archivePath();
    void joinPath_data();
    void joinPath();
};

void CrashLocationsTest::rootFromEnvironment_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // Trimmed, native separators turned, nothing appended.
    QTest::newRow("blanks and trailing separator")
        << QStringLiteral("  %1  ").arg(QDir::toNativeSeparators(QStringLiteral("/data/Crashes/")))
        << "/data/Crashes/";
    // Spaces inside the path survive; only the ends are trimmed.
    QTest::newRow("plain") << QDir::toNativeSeparators(QStringLiteral("/srv/crash root")) << "/srv/crash root";
}

void CrashLocationsTest::rootFromEnvironment()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // qputenv takes bytes, so the value goes in as UTF-8.
    qputenv("QL_CRASH_ROOT", value.toUtf8());
    QCOMPARE(crashRoot(), expected);
    QVERIFY(!QDir(expected).exists()); // resolving never creates it
}

void CrashLocationsTest::defaultRoot()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The comparison below only means something if this location carries the application's own
    // folder names; the check makes that hold first.
    QVERIFY(base.contains(QStringLiteral("Tolvark/Quorlane")));
    QCOMPARE(crashRoot(), base + QStringLiteral("/crashes"));
    // A value of blanks alone trims to empty and counts as unset, so the default comes back.
    qputenv("QL_CRASH_ROOT", "   ");
    QCOMPARE(crashRoot(), base + QStringLiteral("/crashes"));
}

void CrashLocationsTest::pathsUnderTheRoot()
{
    // A short root keeps the expected paths readable. Per-crash folders are root/id with raw,
    // analysis, bundle and exports below, while runtime files sit in root/runtime, outside any
    // crash folder.
    qputenv("QL_CRASH_ROOT", "/r");
    const QString id = QStringLiteral("20250131_140509_a1");
    QCOMPARE(crashDirectory(id), QStringLiteral("/r/20250131_140509_a1"));
    QCOMPARE(rawDirectory(id), QStringLiteral("/r/20250131_140509_a1/raw"));
    QCOMPARE(analysisDirectory(id), QStringLiteral("/r/20250131_140509_a1/analysis"));
    QCOMPARE(bundleDirectory(id), QStringLiteral("/r/20250131_140509_a1/bundle"));
    QCOMPARE(exportsDirectory(id), QStringLiteral("/r/20250131_140509_a1/exports"));
    QCOMPARE(runtimeDirectory(), QStringLiteral("/r/runtime"));
    QCOMPARE(startupStatePath(), QStringLiteral("/r/runtime/startup_state.json"));
    QCOMPARE(breadcrumbsPath(), QStringLiteral("/r/runtime/breadcrumbs.jsonl"));

    // A trailing separator on the root must not double the slash: /r/ still gives
    // /r/20250131_140509_a1.
    qputenv("QL_CRASH_ROOT", "/r/");
    QCOMPARE(crashDirectory(id), QStringLiteral("/r/20250131_140509_a1"));
}

void CrashLocationsTest::invalidIdentifiersNameNoFolder_data()
{
    QTest::addColumn<QString>("crashId");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("slash") << "../outside";
    QTest::newRow("backslash") << "..\\outside";
    // An absolute identifier would replace the root when joined, as the absolute-child row of
    // joinPath shows.
    QTest::newRow("absolute") << "/etc";
    // The root's own runtime folder (also as a case-insensitive system sees it).
    QTest::newRow("runtime") << "runtime";
    QTest::newRow("Runtime") << "Runtime";
    // Windows drops a trailing dot or space: "abc." would open "abc", "..." the root.
    QTest::newRow("trailing dot") << "20250131_140509_a1.";
    QTest::newRow("three dots") << "...";
    QTest::newRow("trailing space") << "20250131_140509_a1 ";
    // Device names, in any case, with or without an extension.
    QTest::newRow("CON") << "CON";
    QTest::newRow("prn") << "prn";
    QTest::newRow("Aux") << "Aux";
    QTest::newRow("nul.txt") << "nul.txt";
    QTest::newRow("COM1.log") << "COM1.log";
    QTest::newRow("com9") << "com9";
    QTest::newRow("LPT1") << "LPT1";
    QTest::newRow("lpt9.tar.gz") << "lpt9.tar.gz";
    // A blank before the extension does not hide the device name, so NUL .txt is refused like
    // nul.txt.
    QTest::newRow("NUL with blank before the extension") << "NUL .txt";
    // COM0 and LPT0 are refused as well, while COM10 in the valid list passes, so only a single
    // digit after the device word counts.
    QTest::newRow("COM0") << "COM0";
    QTest::newRow("lpt0.txt") << "lpt0.txt";
    // Superscript one, two and three count as device digits, while superscript four and subscript
    // one, in the valid list, do not.
    QTest::newRow("COM superscript one") << QStringLiteral("COM\u00b9");
    QTest::newRow("com superscript two") << QStringLiteral("com\u00b2");
    QTest::newRow("COM superscript three with an extension") << QStringLiteral("COM\u00b3.log");
    QTest::newRow("LPT superscript one") << QStringLiteral("LPT\u00b9");
    QTest::newRow("Lpt superscript two") << QStringLiteral("Lpt\u00b2");
    QTest::newRow("lpt superscript three with an extension") << QStringLiteral("lpt\u00b3.tar.gz");
    // CONIN$ and CONOUT$ are refused with their dollar sign, while CONIN without it is valid.
    QTest::newRow("CONIN$") << "CONIN$";
    QTest::newRow("conout$.txt") << "conout$.txt";
    QTest::newRow("CONOUT$ with blank before the extension") << "CONOUT$ .log";
    // Characters Windows refuses in a name, and control characters.
    QTest::newRow("colon") << "C:x";
    QTest::newRow("less") << "a<b";
    QTest::newRow("greater") << "a>b";
    QTest::newRow("quote") << "a\"b";
    QTest::newRow("pipe") << "a|b";
    QTest::newRow("question mark") << "a?b";
    QTest::newRow("star") << "a*b";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("newline") << "a\nb";
    // The NUL character is built with QChar(0), because a plain string literal would end at it.
    QTest::newRow("nul character") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    // 0x7f, the delete character, is refused like the control characters below 0x20.
    QTest::newRow("delete") << QString(QStringLiteral("a") + QChar(0x7f));
}

void CrashLocationsTest::validIdentifiers_data()
{
    QTest::addColumn<QString>("crashId");
    // Device names are matched on the part before the first dot and runtime on the whole name, so
    // runtime.old and a.nul pass while nul.txt and lpt9.tar.gz do not.
    QTest::newRow("usual") << "20250131_140509_a1";
    QTest::newRow("runtime as a prefix") << "runtime2";
    QTest::newRow("runtime with a suffix") << "runtime.old";
    QTest::newRow("device name as a prefix") << "CONSOLE";
    QTest::newRow("COM superscript four is no device") << QStringLiteral("COM\u2074");
    QTest::newRow("LPT subscript one is no device") << QStringLiteral("LPT\u2081");
    QTest::newRow("CONIN without the dollar is no device") << "CONIN";
    QTest::newRow("CONOUT$ as a prefix") << "CONOUT$2";
    QTest::newRow("COM10 is no device") << "COM10";
    QTest::newRow("device name inside") << "a.nul";
    QTest::newRow("dot inside") << "a.b";
    // Only a trailing dot is refused, not a leading one.
    QTest::newRow("leading dot") << ".hidden";
    QTest::newRow("space inside") << "a b";
    // Letters outside ASCII are allowed; only the names and characters in the refused list are
    // rejected.
    QTest::newRow("accented") << QStringLiteral("d\u00e9faut");
}

void CrashLocationsTest::validIdentifiers()
{
    QFETCH(QString, crashId);
    qputenv("QL_CRASH_ROOT", "/r");
    QVERIFY(isValidCrashId(crashId));
    // A valid identifier is joined to the root unchanged, with no case change and inner blanks
    // kept.
    QCOMPARE(crashDirectory(crashId), QStringLiteral("/r/") + crashId);
}

void CrashLocationsTest::invalidIdentifiersNameNoFolder()
{
    QFETCH(QString, crashId);
    qputenv("QL_CRASH_ROOT", "/r");
    // Each path builder must refuse, not only crashDirectory, since any of them would otherwise
    // hand out a path outside the root or to a device.
    QVERIFY(!isValidCrashId(crashId));
    QVERIFY(crashDirectory(crashId).isEmpty());
    QVERIFY(rawDirectory(crashId).isEmpty());
    QVERIFY(analysisDirectory(crashId).isEmpty());
    QVERIFY(bundleDirectory(crashId).isEmpty());
    QVERIFY(exportsDirectory(crashId).isEmpty());
    // archivePathFor refuses too, even though its folder comes from the caller and not from the
    // root.
    QVERIFY(archivePathFor(crashId, QStringLiteral("/out")).isEmpty());
}

void CrashLocationsTest::archivePath()
{
    // The archive is the identifier plus .zip inside the given folder; no root is involved, so
    // QL_CRASH_ROOT plays no part here.
    QCOMPARE(archivePathFor(QStringLiteral("20250131_140509_a1"), QStringLiteral("C:/out")),
             QStringLiteral("C:/out/20250131_140509_a1.zip"));
}

void CrashLocationsTest::joinPath_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("child");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/a" << "b" << "/a/b";
    QTest::newRow("trailing slash") << "/a/" << "b" << "/a/b";
    // An absolute child replaces the parent, which is why absolute identifiers must be refused
    // before any join.
    QTest::newRow("absolute child wins") << "/a" << "/b" << "/b";
    // An empty side gives back the other side as it is, with no separator added.
    QTest::newRow("empty parent") << "" << "b" << "b";
    QTest::newRow("empty child") << "/a" << "" << "/a";
}

void CrashLocationsTest::joinPath()
{
    QFETCH(QString, parent);
    QFETCH(QString, child);
    QFETCH(QString, expected);
    QCOMPARE(ql::joinPath(parent, child), expected);
}

QL_TEST_GUILESS_MAIN(CrashLocationsTest)
#include "tst_crash_locations.moc"
