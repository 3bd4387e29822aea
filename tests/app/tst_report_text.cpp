/*
 * Tests buildReportText, which turns the analysis JSON of a PendingCrashReport into the plain-text
 * crash report. Each test wraps a chosen analysis in a report with a fixed crash id through
 * reportWith. It then compares one of four things: the whole text, one labelled line found by
 * lineStartingWith, the entries between "Top frames:" and "Stack complete:", or the shown part of
 * a long stack text. The cases cover a full analysis, an empty one, how values are formatted,
 * top-frame entries of several shapes, and the bound kReportStackTextLimit on stack text.
 */
#include "crashhelper/app/report_text.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/test_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ql;

namespace {

// Only crashId and analysis are set and metadata stays default, so every value line except "Crash
// ID:" comes from the analysis alone.
PendingCrashReport reportWith(const QJsonObject &analysis)
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250131_140509_a1");
    report.analysis = analysis;
    return report;
}

// Splitting on '\n' turns each blank separator line between sections into an empty string, which
// the top-frames test relies on.
QStringList linesOf(const QJsonObject &analysis)
{
    return buildReportText(reportWith(analysis)).split(QLatin1Char('\n'));
}

// Returns the first line that begins with the label, so labels must be distinct prefixes, as "PDB
// app presents:" and "PDB plugins presents:" are.
QString lineStartingWith(const QStringList &lines, const QString &label)
{
    for (const QString &line : lines) {
        if (line.startsWith(label))
            return line;
    }
    // This marker can never equal an expected line, because every expected line starts with its
    // label, so a missing label fails the comparison and names itself.
    return QStringLiteral("<missing %1>").arg(label);
}

} // namespace

class TestReportText final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullAnalysisGivesEveryLine();
    void missingAnalysisKeepsEveryLabel();
    void valueLines_data();
    void valueLines();
    void topFramesGiveOneLineEach_data();
    void topFramesGiveOneLineEach();
    void longStackTextShowsItsEnd();
};

void TestReportText::fullAnalysisGivesEveryLine()
{
    // The summary keeps its trailing space in the expected text while crashTimeUtc loses its
    // padding, and the leading and trailing blank lines of stackText are dropped.
    QJsonObject analysis{
        {QStringLiteral("summary"), QStringLiteral("Quorlane a crash le 2025-01-31T14:05:09. ")},
        {QStringLiteral("crashTimeUtc"), QStringLiteral(" 2025-01-31T13:05:09.000Z ")},
        {QStringLiteral("appVersion"), QStringLiteral("4.2.0")},
        {QStringLiteral("buildCommitSha"), QStringLiteral("abc123")},
        {QStringLiteral("buildPipelineId"), QStringLiteral("77")},
        {QStringLiteral("buildChannel"), QStringLiteral("beta")},
        {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
        {QStringLiteral("exceptionAddress"), QStringLiteral("0x00007ff6a1b2c3d4")},
        {QStringLiteral("faultingModule"), QStringLiteral("C:/Apps/Quorlane/QuorlaneCore.dll")},
        {QStringLiteral("fingerprint"), QStringLiteral("qlfp1-0123456789abcdef")},
        {QStringLiteral("uptimeMs"), 123456},
        {QStringLiteral("dumpPresent"), true},
        {QStringLiteral("symbols"),
         QJsonObject{{QStringLiteral("appAvailable"), true},
                     {QStringLiteral("pluginAvailable"), false}}},
        {QStringLiteral("artifacts"),
         QJsonObject{{QStringLiteral("crashDir"), QStringLiteral("C:\\c\\20250131_140509_a1")},
                     {QStringLiteral("dumpPath"), QStringLiteral("C:\\c\\raw\\crash.dmp")},
                     {QStringLiteral("logPath"), QStringLiteral("C:\\c\\raw\\crash.log")},
                     {QStringLiteral("rawMetadataPath"), QStringLiteral("C:\\c\\raw\\crash.json")},
                     {QStringLiteral("analysisPath"), QStringLiteral("C:\\c\\analysis\\analysis.json")}}},
        {QStringLiteral("topFrames"),
         QJsonArray{QStringLiteral("QuorlaneCore!Map::draw+0x1a"), QStringLiteral("Qt6Core!x")}},
        {QStringLiteral("stackText"), QStringLiteral("\n#0 draw\n#1 paint\n\n")},
    };

    // Layout: the summary, a blank line, the fact lines, then the Artefacts, Top frames and Stack
    // complete sections, each preceded by a blank line, with no newline after the last stack line.
    const QString expected = QStringLiteral(
        "Quorlane a crash le 2025-01-31T14:05:09. \n"
        "\n"
        "Crash ID: 20250131_140509_a1\n"
        "Date UTC: 2025-01-31T13:05:09.000Z\n"
        "Version: 4.2.0\n"
        "Commit: abc123\n"
        "Pipeline: 77\n"
        "Canal: beta\n"
        "Code exception: 0xC0000005\n"
        "Adresse exception: 0x00007ff6a1b2c3d4\n"
        "Module probable: C:/Apps/Quorlane/QuorlaneCore.dll\n"
        "Fingerprint: qlfp1-0123456789abcdef\n"
        "Uptime ms: 123456\n"
        "Dump present: oui\n"
        "PDB app presents: oui\n"
        "PDB plugins presents: non\n"
        "\n"
        "Artefacts:\n"
        "  crashDir: C:\\c\\20250131_140509_a1\n"
        "  dump: C:\\c\\raw\\crash.dmp\n"
        "  log: C:\\c\\raw\\crash.log\n"
        "  metadata: C:\\c\\raw\\crash.json\n"
        "  analysis: C:\\c\\analysis\\analysis.json\n"
        "\n"
        "Top frames:\n"
        "  - QuorlaneCore!Map::draw+0x1a\n"
        "  - Qt6Core!x\n"
        "\n"
        "Stack complete:\n"
        "#0 draw\n"
        "#1 paint");
    QCOMPARE(buildReportText(reportWith(analysis)), expected);
}

void TestReportText::missingAnalysisKeepsEveryLabel()
{
    // With nothing in the analysis, every label still appears with an empty value and every flag
    // reads "non". The empty summary yields the leading "\n\n", the top-frames section keeps its
    // blank line, and the text ends right after the stack header.
    const QString expected = QStringLiteral(
        "\n\nCrash ID: 20250131_140509_a1\nDate UTC: \nVersion: \nCommit: \nPipeline: \nCanal: \n"
        "Code exception: \nAdresse exception: \nModule probable: \nFingerprint: \nUptime ms: \n"
        "Dump present: non\nPDB app presents: non\nPDB plugins presents: non\n\nArtefacts:\n"
        "  crashDir: \n  dump: \n  log: \n  metadata: \n  analysis: \n\nTop frames:\n\n"
        "Stack complete:\n");
    QCOMPARE(buildReportText(reportWith({})), expected);
}

void TestReportText::valueLines_data()
{
    // Each row gives an analysis, the label prefix of the line to find, and that whole expected
    // line.
    QTest::addColumn<QJsonObject>("analysis");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");

    // Labels are Latin-1 and expected lines UTF-8, so both become QString before reaching the data
    // table.
    const auto row = [](const char *name, const QJsonObject &analysis, const char *label,
                        const char *expected) {
        QTest::newRow(name) << analysis << QString::fromLatin1(label)
                            << QString::fromUtf8(expected);
    };
    // Builds an analysis holding just one key, so every other line takes its empty or "non" value.
    const auto with = [](const char *key, const QJsonValue &value) {
        return QJsonObject{{QString::fromLatin1(key), value}};
    };

    // A qint64 is kept as an integer by QJsonValue and prints with no decimal point.
    row("integer uptime", with("uptimeMs", qint64(123456)), "Uptime ms:", "Uptime ms: 123456");
    // The framework keeps an integral number as an integer, even when written
    // 3600000.0; only numbers it holds as floating point take the shortest form.
    row("integral uptime written as floating point",
        QJsonDocument::fromJson(R"({"uptimeMs": 3600000.0})").object(), "Uptime ms:",
        "Uptime ms: 3600000");
    // 3.6e20 is beyond the qint64 range of about 9.22e18, so it stays a double, and the shortest
    // form "3.6e+20" wins over the 21-digit integer.
    row("floating point beyond integers, exponent is shorter", with("uptimeMs", 3.6e20),
        "Uptime ms:", "Uptime ms: 3.6e+20");
    // A fractional value keeps its fraction: 1234.5 prints as "1234.5".
    row("floating uptime with fraction", with("uptimeMs", 1234.5), "Uptime ms:",
        "Uptime ms: 1234.5");
    // A negative integral double prints as a plain "-1", with no special wording.
    row("unknown uptime", with("uptimeMs", -1.0), "Uptime ms:", "Uptime ms: -1");
    row("dump true", with("dumpPresent", true), "Dump present:", "Dump present: oui");
    // Only a JSON boolean true gives "oui"; the string "true" reads as not true.
    row("dump as text is not true", with("dumpPresent", QStringLiteral("true")), "Dump present:",
        "Dump present: non");
    // The number 1 is not taken as true either.
    row("dump as number is not true", with("dumpPresent", 1), "Dump present:", "Dump present: non");
    // When "symbols" is not an object, both PDB flags read "non".
    row("symbols not an object", with("symbols", QStringLiteral("x")), "PDB app presents:",
        "PDB app presents: non");
    // A symbols object holding only pluginAvailable sets the plugins flag and leaves the app flag
    // at "non".
    row("plugins available",
        with("symbols", QJsonObject{{QStringLiteral("pluginAvailable"), true}}),
        "PDB plugins presents:", "PDB plugins presents: oui");
    // Fact values are trimmed of spaces and tabs at both ends.
    row("trimmed fact", with("appVersion", QStringLiteral("  4.2.0 \t")), "Version:",
        "Version: 4.2.0");
    // A fact that is not a string gives an empty value; only uptimeMs accepts numbers.
    row("fact that is not text", with("buildPipelineId", 77), "Pipeline:", "Pipeline: ");
    // The value is placed as written, with no %1-style substitution applied to it.
    row("percent signs stay as written", with("faultingModule", QStringLiteral("%1 and %2%")),
        "Module probable:", "Module probable: %1 and %2%");
    // Artefact paths are not trimmed: after "  dump:" and its separating space, " d.dmp " keeps
    // both of its spaces.
    row("artefact path untrimmed",
        with("artifacts", QJsonObject{{QStringLiteral("dumpPath"), QStringLiteral(" d.dmp ")}}),
        "  dump:", "  dump:  d.dmp ");
}

void TestReportText::valueLines()
{
    QFETCH(QJsonObject, analysis);
    QFETCH(QString, label);
    QFETCH(QString, expected);
    // The labelled line, or the missing marker, must equal the whole expected line.
    QCOMPARE(lineStartingWith(linesOf(analysis), label), expected);
}

void TestReportText::topFramesGiveOneLineEach_data()
{
    // The frames column is a QJsonValue, so a row can pass something that is not an array.
    QTest::addColumn<QJsonValue>("frames");
    QTest::addColumn<QStringList>("expected");

    // Each text entry becomes one line prefixed by "  - ", in array order.
    QTest::newRow("three texts")
        << QJsonValue(QJsonArray{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        << QStringList{QStringLiteral("  - a"), QStringLiteral("  - b"), QStringLiteral("  - c")};
    // Objects read as the fingerprint reads them; one with nothing it knows
    // stays an empty entry, and a text entry is kept as it stands.
    QTest::newRow("objects by their display text")
        << QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("module"), QStringLiteral("C:\\App\\core.dll")},
                                             {QStringLiteral("symbol"), QStringLiteral("Map::draw")},
                                             {QStringLiteral("file"), QStringLiteral("src/map.cpp")},
                                             {QStringLiteral("line"), 42}},
                                 QJsonObject{{QStringLiteral("function"), QStringLiteral("f")}},
                                 QStringLiteral("  b!x (y.cpp:1) ")})
        << QStringList{QStringLiteral("  - core.dll!Map::draw (map.cpp:42)"), QStringLiteral("  - "),
                       QStringLiteral("  -   b!x (y.cpp:1) ")};
    // A non-array value gives no entries, although the header and its following blank line remain.
    QTest::newRow("not an array") << QJsonValue(QStringLiteral("a")) << QStringList();
}

void TestReportText::topFramesGiveOneLineEach()
{
    QFETCH(QJsonValue, frames);
    QFETCH(QStringList, expected);
    // Only topFrames is set, so the section boundaries are the only lines these checks look at.
    const QStringList lines = linesOf(QJsonObject{{QStringLiteral("topFrames"), frames}});
    // If "Top frames:" is missing, indexOf gives -1 and first becomes 0, which the QVERIFY below
    // rejects.
    const qsizetype first = lines.indexOf(QStringLiteral("Top frames:")) + 1;
    // last is the blank line just above the stack header. For example, with the header at index 20
    // and three entries, first is 21, last is 24, and "Stack complete:" is at 25.
    const qsizetype last = lines.indexOf(QStringLiteral("Stack complete:")) - 1;
    QVERIFY(first > 0 && last >= first);
    QCOMPARE(lines.at(last), QString());
    // mid(first, last - first) takes the entries without the blank line: mid(21, 3) in the
    // example. For "not an array", first equals last and the list is empty.
    QCOMPARE(lines.mid(first, last - first), expected);
}

void TestReportText::longStackTextShowsItsEnd()
{
    // Lines of 100 characters, numbered, well past the bound, with blanks at
    // both ends that the text drops as for any stack text.
    QString stack = QStringLiteral("\n\n");
    // Each piece is "line NNNNNN " (12 characters) padded with 'x' to 99 characters, plus '\n',
    // giving 100. The loop stops once the text reaches three times the bound.
    for (int i = 0; stack.size() < 3 * kReportStackTextLimit; ++i)
        stack += QStringLiteral("line %1 ").arg(i, 6, 10, QLatin1Char('0')).leftJustified(99, u'x')
            + QLatin1Char('\n');
    // lastLine is the final numbered line, taken from the trimmed text so neither blank end
    // counts.
    const QString lastLine = stack.trimmed().section(QLatin1Char('\n'), -1);
    // A trailing blank line that the report must drop before choosing the end to show.
    stack += QStringLiteral("  \n");
    // logPath is given because the shortening notice names the full log by that path.
    const QJsonObject analysis{
        {QStringLiteral("stackText"), stack},
        {QStringLiteral("artifacts"),
         QJsonObject{{QStringLiteral("logPath"), QStringLiteral("C:\\crashes\\x\\raw\\crash.log")}}}};

    const QString text = buildReportText(reportWith(analysis));
    const qsizetype header = text.indexOf(QStringLiteral("\nStack complete:\n"));
    QVERIFY(header > 0);
    // The header string "\nStack complete:\n" is 17 characters long, so shown starts right after
    // it.
    const QString shown = text.mid(header + 17);
    const QStringList lines = shown.split(QLatin1Char('\n'));
    // When the stack text is over the bound, the first shown line is a notice pointing to the log
    // path.
    QCOMPARE(lines.first(),
             QStringLiteral("[Journal raccourci: seule la fin est affichee ici. Journal complet: "
                            "C:\\crashes\\x\\raw\\crash.log]"));
    // The shown text ends on the last real stack line, so the end is kept and the trailing blanks
    // are gone.
    QCOMPARE(lines.last(), lastLine);
    // Whole lines only, from a line start, and no more than the bound.
    const QString tail = shown.section(QLatin1Char('\n'), 1);
    QVERIFY(tail.size() <= kReportStackTextLimit);
    // Lines are 100 characters long, so a tail within 100 of the bound means at most one line was
    // cut away to start on a boundary.
    QVERIFY(tail.size() > kReportStackTextLimit - 100);
    QVERIFY(tail.startsWith(QStringLiteral("line ")));
    // The tail must be one contiguous piece of the original text, not rebuilt or reordered.
    QVERIFY(stack.contains(tail));

    // Up to the bound the stack text is shown whole.
    const QString atBound = stack.trimmed().right(kReportStackTextLimit);
    const QString whole = buildReportText(
        reportWith(QJsonObject{{QStringLiteral("stackText"), atBound}}));
    // At exactly the bound there is no notice and nothing is cut; the text ends with the header
    // followed by atBound unchanged.
    QVERIFY(whole.endsWith(QStringLiteral("\nStack complete:\n") + atBound));
}

QL_TEST_GUILESS_MAIN(TestReportText)
#include "tst_report_text.moc"
