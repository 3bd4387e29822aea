/*
 * Tests the frame helpers behind crash fingerprints. These cover taking a file name from a path,
 * rendering a JSON frame (text or object) as one line, and normalizing that line so addresses,
 * line numbers, folders, letter case and blanks stop differing between crashes. They also cover
 * hashing chosen metadata into a "ql2-" fingerprint. normalizedTopFrames turns each entry into
 * described, normalized text, and computeFingerprint reads those frames with the exception code,
 * faulting module, commit or version and channel. workedExampleMetadata is one fixed report whose
 * frames and fingerprint are pinned, and the thread test reuses it.
 */
#include "crashhelper/analysis/frames.h"
#include "tests/support/test_environment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

using namespace ql;

namespace {

// A null string or undefined line leaves that member out, so rows can test absent members
// separately from empty ones.
QJsonObject frameObject(const QString &module, const QString &symbol, const QString &file,
                        const QJsonValue &line)
{
    QJsonObject frame;
    if (!module.isNull())
        frame.insert(QStringLiteral("module"), module);
    if (!symbol.isNull())
        frame.insert(QStringLiteral("symbol"), symbol);
    if (!file.isNull())
        frame.insert(QStringLiteral("file"), file);
    if (!line.isUndefined())
        frame.insert(QStringLiteral("line"), line);
    return frame;
}

QJsonObject workedExampleMetadata()
{
    return QJsonObject{
        {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
        {QStringLiteral("faultingModule"), QStringLiteral("C:\\Apps\\bin\\Qt6Core.dll")},
        {QStringLiteral("topFrames"),
         QJsonArray{frameObject(QStringLiteral("C:\\Apps\\bin\\Qt6Core.dll"),
                                QStringLiteral("QObject::event"),
                                QStringLiteral("C:\\src\\corelib\\qobject.cpp"), 1234),
                    QStringLiteral("App.exe+0x1A2B3C"), 42,
                    frameObject(QStringLiteral("App.exe"), QStringLiteral("MainWindow::onTimer"),
                                QString(), 0),
                    frameObject(QString(), QStringLiteral("RtlUserThreadStart"), QString(),
                                QJsonValue::Undefined)}},
        {QStringLiteral("buildCommitSha"), QStringLiteral("unknown")},
        {QStringLiteral("appVersion"), QStringLiteral("2.4.0")},
        {QStringLiteral("buildChannel"), QStringLiteral("Stable")}};
}

} // namespace

class FramesTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameFileName_data();
    void frameFileName();
    void describeFrame_data();
    void describeFrame();
    void normalizeFrame_data();
    void normalizeFrame();
    void normalizedTopFramesLimits();
    void fingerprintOfWorkedExample();
    void fingerprintInputs_data();
    void fingerprintInputs();
    void patternsAreSafeAcrossThreads();
};

void FramesTest::frameFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("backslashes") << "C:\\Apps\\bin\\Qt6Core.dll" << "Qt6Core.dll";
    QTest::newRow("slashes") << "/opt/quorlane/lib/libfoo.so" << "libfoo.so";
    QTest::newRow("mixed") << "C:/a\\b/File.CPP" << "File.CPP";
    QTest::newRow("no separator") << "module.dll" << "module.dll";
    // The name is whatever follows the last slash or backslash, so a trailing separator leaves an
    // empty name.
    QTest::newRow("trailing separator") << "C:\\dir\\" << "";
}

void FramesTest::frameFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(ql::frameFileName(path), expected);
}

void FramesTest::describeFrame_data()
{
    QTest::addColumn<QJsonValue>("entry");
    QTest::addColumn<QString>("expected");
    // Text entries come back untouched; only object members are trimmed, as the symbol "
    // QObject::event " shows next.
    QTest::newRow("text kept with blanks") << QJsonValue(QStringLiteral("  App.exe+0x10 "))
                                           << "  App.exe+0x10 ";
    // Layout is module file name, "!" and symbol, then " (file:line)" with the file also reduced
    // to its name.
    QTest::newRow("full object")
        << QJsonValue(frameObject(QStringLiteral("C:\\Apps\\bin\\Qt6Core.dll"),
                                  QStringLiteral(" QObject::event "),
                                  QStringLiteral("C:\\src\\corelib\\qobject.cpp"), 1234))
        << "Qt6Core.dll!QObject::event (qobject.cpp:1234)";
    QTest::newRow("module and file, no symbol")
        << QJsonValue(frameObject(QStringLiteral("App.exe"), QString(), QStringLiteral("main.cpp"), 7))
        << "App.exe (main.cpp:7)";
    // With no module or symbol the file part starts with "(" and no leading blank.
    QTest::newRow("only file and line")
        << QJsonValue(frameObject(QString(), QString(), QStringLiteral("src/main.cpp"), 7))
        << "(main.cpp:7)";
    // The file part needs a positive whole-number line that fits in 32 bits; otherwise the whole
    // "(file:line)" part is dropped, not just the number.
    QTest::newRow("file without positive line")
        << QJsonValue(frameObject(QString(), QStringLiteral("f"), QStringLiteral("a.cpp"), 0)) << "f";
    QTest::newRow("line as text counts as 0")
        << QJsonValue(frameObject(QString(), QStringLiteral("f"), QStringLiteral("a.cpp"),
                                  QStringLiteral("12")))
        << "f";
    QTest::newRow("fractional line counts as 0")
        << QJsonValue(frameObject(QString(), QStringLiteral("f"), QStringLiteral("a.cpp"), 3.5)) << "f";
    QTest::newRow("line beyond 32 bits counts as 0")
        << QJsonValue(frameObject(QString(), QStringLiteral("f"), QStringLiteral("a.cpp"), 4294967296.0))
        << "f";
    // "%1" and "%2" survive, so the file name must not go through a second placeholder
    // substitution.
    QTest::newRow("markers in the file name stay as written")
        << QJsonValue(frameObject(QString(), QStringLiteral("f"), QStringLiteral("a%1b%2.cpp"), 7))
        << "f (a%1b%2.cpp:7)";
    QTest::newRow("huge line counts as 0")
        << QJsonValue(frameObject(QString(), QStringLiteral("f"), QStringLiteral("a.cpp"), 1e30)) << "f";
    // A line without a file adds nothing.
    QTest::newRow("line without file")
        << QJsonValue(frameObject(QStringLiteral("m.dll"), QString(), QString(), 9)) << "m.dll";
    // Non-text members count as absent, leaving nothing to print.
    QTest::newRow("non-text members ignored")
        << QJsonValue(QJsonObject{{QStringLiteral("module"), 5}, {QStringLiteral("symbol"), true}})
        << "";
    // Only strings and objects produce text; any other JSON value gives an empty string.
    QTest::newRow("number") << QJsonValue(42) << "";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
    QTest::newRow("array") << QJsonValue(QJsonArray{QStringLiteral("x")}) << "";
}

void FramesTest::describeFrame()
{
    QFETCH(QJsonValue, entry);
    QFETCH(QString, expected);
    QCOMPARE(ql::describeFrame(entry), expected);
}

void FramesTest::normalizeFrame_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Steps shown here: cut after the last separator, lower-case, replace the hex digits after
    // "0x" with "?", replace a line number before ")" with "?", collapse blank runs to one space,
    // trim.
    QTest::newRow("folder, case and upper hex")
        << "C:\\Apps\\bin\\Qt6Core.dll+0X1F" << "qt6core.dll+0x?";
    QTest::newRow("line number and blanks") << "Mod!f  (a.cpp:77)" << "mod!f (a.cpp:?)";
    QTest::newRow("surrounding blanks") << "  App.exe+0x1A2B3C\t" << "app.exe+0x?";
    // Decimal numbers stay unless they sit between ':' and ')'.
    QTest::newRow("other decimals stay") << "f(int 12) + 34" << "f(int 12) + 34";
    // A slash inside a symbol is treated as a path separator too, so only "b" is left.
    QTest::newRow("slash in symbol cuts") << "ns::a/b" << "b";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("only a folder") << "C:\\dir\\" << "";
    // "0x" is recognised anywhere, even inside a word like "x0x2".
    QTest::newRow("several addresses") << "0xABC 0x1 x0x2" << "0x? 0x? x0x?";
    // The hex run stops at "g"; a bare "0x" with no digits is kept, while "00x5" still has its
    // "0x5" replaced.
    QTest::newRow("hex run ends at a non-hex letter") << "f+0x1fg 0x 00x5" << "f+0x?g 0x 00x?";
    // Only the digits directly between the last ':' and ')' change. "12:34" keeps 12, "g:5" has no
    // ')', "h:)" has no digits, and in "7x)" a letter breaks the run.
    QTest::newRow("line only right before the parenthesis")
        << "f (a.cpp:12:34) g:5 h:) i:7x)" << "f (a.cpp:12:?) g:5 h:) i:7x)";
    // The address rule turns "0x1f" into "0x?", after which nothing is left for the line rule.
    QTest::newRow("address inside a line part") << "f (a.cpp:0x1f)" << "f (a.cpp:0x?)";
    QTest::newRow("every ASCII blank collapses") << "a\t\v\f\r\n b" << "a b";
    // Only ASCII blanks are collapsed inside; the trim at both ends takes all.
    QTest::newRow("other blanks stay inside")
        << QString(QChar(0x3000)) + QStringLiteral("a") + QChar(0x00A0) + QChar(0x00A0) + QStringLiteral("b ")
        << QStringLiteral("a") + QChar(0x00A0) + QChar(0x00A0) + QStringLiteral("b");
    // Text that is not valid UTF-16 is only cut, lowered and trimmed.
    QTest::newRow("lone surrogate")
        << QStringLiteral("X!F  0xAB (a.cpp:9)") + QChar(0xD800)
        << QStringLiteral("x!f  0xab (a.cpp:9)") + QChar(0xD800);
    // A valid surrogate pair is an ordinary character, so the rest of the text is fully
    // normalized.
    QTest::newRow("paired surrogates")
        << QStringLiteral("F  0xAB ") + QChar(0xD83D) + QChar(0xDE00)
        << QStringLiteral("f 0x? ") + QChar(0xD83D) + QChar(0xDE00);
}

void FramesTest::normalizeFrame()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ql::normalizeFrame(text), expected);
}

void FramesTest::normalizedTopFramesLimits()
{
    QJsonArray ten;
    for (int i = 0; i < 10; ++i)
        ten.append(QStringLiteral("F%1").arg(i));

    // A zero or negative limit still keeps one frame, so the limit is at least 1.
    QCOMPARE(normalizedTopFrames(ten, 0), QJsonArray{QStringLiteral("f0")});
    QCOMPARE(normalizedTopFrames(ten, -3).size(), 1);
    // A limit of 8 keeps the first eight in order, ending at F7.
    const QJsonArray eight = normalizedTopFrames(ten, 8);
    QCOMPARE(eight.size(), 8);
    QCOMPARE(eight.last().toString(), QStringLiteral("f7"));

    // Empty and invalid entries do not count towards the limit.
    const QJsonArray mixed{QString(), 1, QJsonValue::Null, QStringLiteral("  "), QStringLiteral("A"),
                           QJsonObject{}, QStringLiteral("B")};
    // The empty string, number, null, blank text and empty object all normalize to nothing and are
    // skipped, so the limit of two is filled by "a" and "b".
    QCOMPARE(normalizedTopFrames(mixed, 2), (QJsonArray{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(normalizedTopFrames(QJsonArray{}, 8), QJsonArray{});
}

void FramesTest::fingerprintOfWorkedExample()
{
    const QJsonObject metadata = workedExampleMetadata();
    // Eight is the number of frames the fingerprint reads, as the frames-beyond-eight row shows.
    const QJsonArray frames = normalizedTopFrames(metadata.value(QStringLiteral("topFrames")).toArray(), 8);
    QCOMPARE(frames,
             (QJsonArray{QStringLiteral("qt6core.dll!qobject::event (qobject.cpp:?)"),
                         QStringLiteral("app.exe+0x?"), QStringLiteral("app.exe!mainwindow::ontimer"),
                         QStringLiteral("rtluserthreadstart")}));
    // The value is pinned, so any change to which fields are read, their order or their
    // normalization fails here.
    QCOMPARE(computeFingerprint(metadata), QStringLiteral("ql2-f2b266adaed73faa"));
    // Empty metadata still yields a well-formed fingerprint.
    QCOMPARE(computeFingerprint(QJsonObject{}), QStringLiteral("ql2-da39a3ee5e6b4b0d"));
}

void FramesTest::fingerprintInputs_data()
{
    QTest::addColumn<QJsonObject>("left");
    QTest::addColumn<QJsonObject>("right");
    QTest::addColumn<bool>("same");

    const QJsonObject base = workedExampleMetadata();
    // Each helper copies the worked example and changes one key, so a row differs from base in
    // exactly one input.
    auto with = [&base](const char *key, const QJsonValue &value) {
        QJsonObject copy = base;
        copy.insert(QLatin1StringView(key), value);
        return copy;
    };
    auto without = [&base](const char *key) {
        QJsonObject copy = base;
        copy.remove(QLatin1StringView(key));
        return copy;
    };

    // Folders, address values, line numbers and letter case all normalize away, so these frames
    // hash like base's.
    QTest::newRow("addresses and lines do not matter")
        << base
        << with("topFrames", QJsonArray{QStringLiteral("C:/x/Qt6Core.dll!QObject::event (qobject.cpp:99)"),
                                        QStringLiteral("APP.EXE+0xFFFF"),
                                        QStringLiteral("app.exe!MainWindow::onTimer"),
                                        QStringLiteral("RtlUserThreadStart")})
        << true;
    // The exception code is trimmed and compared case-insensitively.
    QTest::newRow("exception code case and blanks") << base << with("exceptionCode", QStringLiteral(" 0xc0000005 ")) << true;
    QTest::newRow("other exception") << base << with("exceptionCode", QStringLiteral("0xC0000409")) << false;
    // Base records commit "unknown", so the version is hashed; a real commit is hashed instead and
    // changes the result.
    QTest::newRow("commit replaces version") << base << with("buildCommitSha", QStringLiteral("abc123")) << false;
    // Only the exact lowercase "unknown" means no commit. "Unknown" is kept as a commit, is
    // lower-cased, and therefore equals "UNKNOWN" but not "unknown".
    QTest::newRow("Unknown is a real commit")
        << with("buildCommitSha", QStringLiteral("Unknown")) << with("buildCommitSha", QStringLiteral("unknown"))
        << false;
    QTest::newRow("Unknown lower-cased")
        << with("buildCommitSha", QStringLiteral("Unknown")) << with("buildCommitSha", QStringLiteral("UNKNOWN"))
        << true;
    // A blank commit is treated like "unknown" and falls back to the version, matching base.
    QTest::newRow("blank commit falls back to version")
        << with("buildCommitSha", QStringLiteral("  ")) << base << true;
    QTest::newRow("channel case") << base << with("buildChannel", QStringLiteral("STABLE")) << true;
    // A non-text channel reads as empty, the same as no channel at all.
    QTest::newRow("non-text values read as empty")
        << with("buildChannel", 7) << without("buildChannel") << true;
    // Only the ninth frame differs, so equal fingerprints show that at most eight frames are read.
    QTest::newRow("frames beyond eight are ignored")
        << QJsonObject{{QStringLiteral("topFrames"),
                        QJsonArray{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                   QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"),
                                   QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("i")}}}
        << QJsonObject{{QStringLiteral("topFrames"),
                        QJsonArray{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                   QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"),
                                   QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("j")}}}
        << true;
    // The empty exception code keeps its place, so the list differs from one
    // that starts with the next element.
    QTest::newRow("empty exception code keeps its place")
        << QJsonObject{{QStringLiteral("faultingModule"), QStringLiteral("a.dll")}}
        << QJsonObject{{QStringLiteral("exceptionCode"), QStringLiteral("a.dll")}} << false;
}

void FramesTest::fingerprintInputs()
{
    QFETCH(QJsonObject, left);
    QFETCH(QJsonObject, right);
    QFETCH(bool, same);
    const QString a = computeFingerprint(left);
    const QString b = computeFingerprint(right);
    // Every fingerprint is "ql2-" plus 16 characters, 20 in all.
    QVERIFY(a.startsWith(QStringLiteral("ql2-")));
    QCOMPARE(a.size(), 20);
    QCOMPARE(a == b, same);
}

// Eight threads each compute the pinned fingerprint 500 times. Mismatches are counted in an atomic
// rather than checked with QCOMPARE, because test checks belong on the test thread.
void FramesTest::patternsAreSafeAcrossThreads()
{
    const QJsonObject metadata = workedExampleMetadata();
    QList<QThread *> threads;
    QAtomicInt mismatches;
    for (int t = 0; t < 8; ++t) {
        threads.append(QThread::create([&metadata, &mismatches] {
            for (int i = 0; i < 500; ++i) {
                if (computeFingerprint(metadata) != QLatin1StringView("ql2-f2b266adaed73faa"))
                    mismatches.ref();
            }
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        // Each thread gets up to 60 seconds and is deleted only after it has finished.
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(mismatches.loadRelaxed(), 0);
}

QL_TEST_GUILESS_MAIN(FramesTest)
#include "tst_frames.moc"
