/*
 * Exercises the crash upload payload builder and its text helpers: single-line and multi-line
 * cleaning with fallbacks and cuts, the build label, top frames, the crash summary, many payload
 * fields with their fallbacks, credential redaction, the installation id kept in QSettings, the
 * archive's artifact entry and SHA-256 digest, and the compact JSON form. Reports come from
 * reportWith with a fixed crash id, and payloadFor writes a small archive into the temporary
 * directory before calling buildUploadPayload. init creates that directory before each test.
 * cleanup clears all settings, restores the default locale and drops the directory, so every test
 * starts with no installation id.
 */
#include "crashhelper/analysis/frames.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/upload_payload.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include "ql_build_info.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace ql;

namespace {

// Settings key holding the installation id. Tests read and write it directly to see what
// buildUploadPayload and installationId store.
const QString kIdKey = QStringLiteral("crashReporter/installationId");
// Hex SHA-256 digest of zero bytes; emptyArchive confirms that sha256OfFile returns it for an
// empty file.
const QString kEmptySha256 =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// Version the payload falls back to when the report has no usable version. It comes from the build
// info, so expectations follow whatever build runs the tests.
QString helperVersion()
{
    return QString::fromLatin1(build::kVersion);
}

// Only metadata and analysis vary between reports; capturedAtUtc stays default-constructed unless
// a test sets it afterwards.
PendingCrashReport reportWith(const QJsonObject &metadata, const QJsonObject &analysis = {})
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250304_101112_ab");
    report.metadata = metadata;
    report.analysis = analysis;
    return report;
}

// Names each frame as prefix plus index, e.g. ("an", 3) gives an0, an1, an2. Used to show that
// analysis frames are cut to eight.
QJsonArray textFrames(const QString &prefix, int count)
{
    QJsonArray frames;
    for (int i = 0; i < count; ++i)
        frames.append(QString(prefix + QString::number(i)));
    return frames;
}

// A 600-digit message with one run of line breaks and tabs in it.
QString longMessage()
{
    // 600 digits in all. The four-character break run goes after the first hundred, so collapsing
    // it to one space leaves 100 + 1 + 500 = 601 characters, just over a 500 limit.
    const QString digits = QStringLiteral("0123456789").repeated(60);
    return digits.left(100) + QStringLiteral("\r\n\t\n") + digits.mid(100);
}

// A missing crash object or key gives an undefined value rather than failing.
QJsonValue crashField(const QJsonObject &payload, const QString &key)
{
    return payload.value(QStringLiteral("crash")).toObject().value(key);
}

} // namespace

// Data-driven slots run once per row, with init and cleanup around each, so every row gets a fresh
// directory and empty settings.
class TestUploadPayload final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void cleanSingleLine_data();
    void cleanSingleLine();
    void cleanMultiLine_data();
    void cleanMultiLine();
    void buildLabel_data();
    void buildLabel();
    void topFrames_data();
    void topFrames();
    void crashSummary_data();
    void crashSummary();
    void payloadField_data();
    void payloadField();
    void signatureFallsBackToComputedFingerprint();
    void occurredAtFallsBackToNow();
    void installationIdCreatedOnceAndTrimmed();
    void missingArchiveGivesEmptyPayloadAndKeepsSettings();
    void emptyArchive();
    void sha256OfFile_data();
    void sha256OfFile();
    void compactSortedDocument();

private:
    // Returns an empty string when writing fails, so a caller then passes no usable archive path.
    QString writeArchive(const QByteArray &bytes, const QString &name = QStringLiteral("c.zip"));
    // Builds a full payload for the report against a fresh two-byte archive and logs, without
    // failing, any error the builder reports.
    QJsonObject payloadFor(const PendingCrashReport &report);

    // Recreated in init and released in cleanup; QTemporaryDir removes the directory and its
    // archives when it is destroyed.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestUploadPayload::init()
{
    m_dir.reset(new QTemporaryDir);
    // Stops the test if the directory could not be created, since every later write depends on it.
    QVERIFY(m_dir->isValid());
}

void TestUploadPayload::cleanup()
{
    // Clears the whole store so an installation id made by one test is absent in the next.
    // installationIdCreatedOnceAndTrimmed and missingArchiveGivesEmptyPayloadAndKeepsSettings both
    // begin by checking it is missing.
    QSettings().clear();
    // Undoes the German (Switzerland) default set by compactSortedDocument; otherwise later
    // payloads would carry that locale.
    QLocale::setDefault(QLocale::system());
    m_dir.reset();
}

QString TestUploadPayload::writeArchive(const QByteArray &bytes, const QString &name)
{
    const QString path = m_dir->filePath(name);
    if (!test::writeFile(path, bytes))
        return {};
    return path;
}

QJsonObject TestUploadPayload::payloadFor(const PendingCrashReport &report)
{
    // Every call writes the same two bytes under the same name, so the artifact part never varies.
    // The digest argument is placed in the payload as given, which compactSortedDocument shows
    // with "ff00".
    const QString archive = writeArchive("PK");
    QString error;
    const QJsonObject payload = buildUploadPayload(report, archive, QStringLiteral("ab"), &error);
    // Only logged: the comparison that follows then fails on the empty or partial payload, and the
    // warning explains why.
    if (!error.isEmpty())
        qWarning("unexpected payload error: %s", qPrintable(error));
    return payload;
}

void TestUploadPayload::cleanSingleLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");

    // Each run of white space collapses to one space, and the ends are trimmed. The runs here
    // include tabs, CR LF, no-break space, em space, line separator, vertical tab and form feed.
    QTest::newRow("runs of every kind of white space")
        << QStringLiteral(" \t a \r\n\t b\u00A0\u2003\u2028c \v\f") << 50 << QStringLiteral("a b c");
    // Text made only of white space, here including an ideographic space, gives the fallback.
    QTest::newRow("blank only: fallback") << QStringLiteral(" \r\n\t\u3000 ") << 50
                                          << QStringLiteral("fallback text");
    // The fallback is returned whole even though it is longer than the limit of 3.
    QTest::newRow("empty: fallback, never cut") << QString() << 3 << QStringLiteral("fallback text");
    // Collapsing happens before the cut: the break run becomes one space, and the resulting 601
    // characters are cut to the first 500.
    QTest::newRow("cut after collapsing")
        << longMessage() << 500
        << QString(QStringLiteral("0123456789").repeated(10) + QLatin1Char(' ')
                   + QStringLiteral("0123456789").repeated(50))
               .left(500);
    // The limit counts UTF-16 units. Each é is one unit, so a limit of 2 keeps "ét".
    QTest::newRow("cut in UTF-16 units") << QStringLiteral("\u00e9t\u00e9 ok") << 2
                                         << QStringLiteral("\u00e9t");
    // left(3) keeps the embedded NUL from the literal. NUL is not white space, so it passes
    // through unchanged.
    QTest::newRow("NUL stays") << QStringLiteral("a\0b").left(3) << 10 << QStringLiteral("a\0b").left(3);
}

void TestUploadPayload::cleanSingleLine()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    // The fallback is a distinct string, so a row can tell a fallback result from cleaned input.
    QCOMPARE(ql::cleanSingleLine(text, limit, QStringLiteral("fallback text")), expected);
}

void TestUploadPayload::cleanMultiLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");

    // Only the CR LF pair folds to LF. In "\n\r\n" the pair folds too, giving two LFs, while the
    // lone CR between b and c stays.
    QTest::newRow("CR LF becomes LF, lone CR stays")
        << QStringLiteral("a\r\nb\rc\n\r\nd") << 50 << QStringLiteral("a\nb\rc\n\nd");
    // White space, including line breaks, is trimmed only at the ends. Inner double spaces, blank
    // lines and tabs are kept.
    QTest::newRow("trimmed at both ends only")
        << QStringLiteral("\r\n  first  line\n\n\tsecond\t\r\n ") << 50
        << QStringLiteral("first  line\n\n\tsecond");
    // Blank text gives the fallback, uncut even though the limit is 2.
    QTest::newRow("blank: fallback never cut") << QStringLiteral("\r\n \t") << 2
                                               << QStringLiteral("fallback text");
    // After folding, "ab\ncd\nef" has 8 characters and a limit of 5 keeps "ab\ncd". Cutting the
    // raw text first would have kept "ab\r\nc".
    QTest::newRow("cut after CR LF folding") << QStringLiteral("ab\r\ncd\r\nef") << 5
                                             << QStringLiteral("ab\ncd");
}

void TestUploadPayload::cleanMultiLine()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QCOMPARE(ql::cleanMultiLine(text, limit, QStringLiteral("fallback text")), expected);
}

void TestUploadPayload::buildLabel_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QString>("expected");

    // A 40-character commit hash; the expected labels use only its first 16 characters.
    const QString sha = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString v = QStringLiteral("appVersion");
    const QString commit = QStringLiteral("buildCommitSha");
    const QString pipeline = QStringLiteral("buildPipelineId");

    // A non-blank appBuild is used alone: trimmed to 130 b characters, then cut to 120. Version
    // and commit are ignored.
    QTest::newRow("appBuild wins, trimmed and cut")
        << QJsonObject{{QStringLiteral("appBuild"), QString(QStringLiteral("  ") + QString(130, u'b'))},
                       {v, QStringLiteral("2.4.0")}, {commit, sha}}
        << QString(120, u'b');
    // A blank appBuild is skipped. The label is the version, a plus sign and the first 16
    // characters of the trimmed commit; the pipeline id is unused when a commit is present.
    QTest::newRow("version and commit")
        << QJsonObject{{QStringLiteral("appBuild"), QStringLiteral(" \t")}, {v, QStringLiteral("2.4.0")},
                       {commit, QString(QStringLiteral(" ") + sha)}, {pipeline, QStringLiteral("98765")}}
        << QStringLiteral("2.4.0+0123456789abcdef");
    // A commit of "unknown" in any letter case counts as absent, so the trimmed pipeline id
    // follows "pipeline." instead.
    QTest::newRow("unknown commit, pipeline")
        << QJsonObject{{v, QStringLiteral(" 2.4.0 ")}, {commit, QStringLiteral("UnKnOwN")},
                       {pipeline, QStringLiteral(" 98765 ")}}
        << QStringLiteral("2.4.0+pipeline.98765");
    // The pipeline id is cut to 24 characters before it is joined.
    QTest::newRow("pipeline cut to 24")
        << QJsonObject{{v, QStringLiteral("2.4.0")}, {pipeline, QString(30, u'7')}}
        << QStringLiteral("2.4.0+pipeline.") + QString(24, u'7');
    // With neither commit nor pipeline, the version stands alone with no plus sign.
    QTest::newRow("no commit, no pipeline") << QJsonObject{{v, QStringLiteral("2.4.0")}}
                                            << QStringLiteral("2.4.0");
    // A numeric appBuild is ignored, and a blank version is replaced by the helper's version; the
    // commit part still follows.
    QTest::newRow("no version: the helper's")
        << QJsonObject{{QStringLiteral("appBuild"), 12}, {v, QStringLiteral("  ")}, {commit, sha}}
        << helperVersion() + QStringLiteral("+0123456789abcdef");
    // The joined label is cut to 120. Here 110 nines, a plus sign and 16 hex characters make 127,
    // so the last 7 hex characters are dropped.
    QTest::newRow("result cut to 120")
        << QJsonObject{{v, QString(110, u'9')}, {commit, sha}}
        << QString(QString(110, u'9') + QStringLiteral("+0123456789abcdef")).left(120);
}

void TestUploadPayload::buildLabel()
{
    QFETCH(QJsonObject, metadata);
    QFETCH(QString, expected);
    QCOMPARE(uploadBuildLabel(reportWith(metadata)), expected);
}

void TestUploadPayload::topFrames_data()
{
    QTest::addColumn<QJsonValue>("metadataFrames");  // undefined: key absent
    QTest::addColumn<QJsonObject>("analysis");
    QTest::addColumn<QJsonArray>("expected");

    // Ten analysis frames, more than the eight the analysis fallback keeps.
    const QJsonObject analysisTen{{QStringLiteral("topFrames"), textFrames(QStringLiteral("an"), 10)}};
    QJsonArray eightOfAnalysis = textFrames(QStringLiteral("an"), 8);

    // Metadata frames win over analysis. Strings and module/symbol objects are trimmed and
    // lower-cased, a module path keeps only its file name, the offset after 0x becomes "?", and
    // the numeric entry is dropped.
    QTest::newRow("metadata frames first, normalised")
        << QJsonValue(QJsonArray{QStringLiteral("  Core.dll!Draw+0x1A "), QJsonValue(7),
                                 QJsonObject{{QStringLiteral("module"), QStringLiteral("C:/x/Ui.dll")},
                                             {QStringLiteral("symbol"), QStringLiteral("Paint")}}})
        << analysisTen
        << QJsonArray{QStringLiteral("core.dll!draw+0x?"), QStringLiteral("ui.dll!paint")};
    // An empty metadata array counts as no frames, so the first eight analysis frames are used.
    QTest::newRow("empty metadata frames: analysis, at most 8")
        << QJsonValue(QJsonArray()) << analysisTen << eightOfAnalysis;
    // A metadata value that is not an array is ignored in the same way.
    QTest::newRow("metadata frames not an array: analysis")
        << QJsonValue(QStringLiteral("core!draw")) << analysisTen << eightOfAnalysis;
    QTest::newRow("key absent: analysis") << QJsonValue(QJsonValue::Undefined) << analysisTen
                                          << eightOfAnalysis;
    QTest::newRow("no frames anywhere") << QJsonValue(QJsonValue::Undefined) << QJsonObject()
                                        << QJsonArray();
    // Each frame is cut to 400 characters.
    QTest::newRow("frame cut to 400") << QJsonValue(QJsonArray{QString(500, u'f')}) << QJsonObject()
                                      << QJsonArray{QString(400, u'f')};
    // Frames are the crash handler's free text and go through the text rules.
    QTest::newRow("secrets in metadata frames")
        << QJsonValue(QJsonArray{QStringLiteral("Net!login(password=fr-pw)"),
                                 QJsonObject{{QStringLiteral("module"), QStringLiteral("C:/q/Net.dll")},
                                             {QStringLiteral("symbol"), QStringLiteral("send token: obj-tk")}},
                                 // Normalising keeps what follows the last slash: the
                                 // credential is redacted before that can cut it loose.
                                 QStringLiteral("Net!send Authorization: Bearer abc/Sekrit+xyz")})
        << QJsonObject()
        << QJsonArray{QStringLiteral("net!login(password=[redacted]"),
                      QStringLiteral("net.dll!send token=[redacted]"),
                      QStringLiteral("net!send authorization: [redacted]")};
    // Analysis frames get the same redaction: the value after "bearer" is replaced, and the word
    // itself is kept.
    QTest::newRow("secrets in analysis frames")
        << QJsonValue(QJsonValue::Undefined)
        << QJsonObject{{QStringLiteral("topFrames"), QJsonArray{QStringLiteral("app!retry bearer an-bearer")}}}
        << QJsonArray{QStringLiteral("app!retry bearer [redacted]")};
}

void TestUploadPayload::topFrames()
{
    QFETCH(QJsonValue, metadataFrames);
    QFETCH(QJsonObject, analysis);
    QFETCH(QJsonArray, expected);
    QJsonObject metadata;
    // An undefined column leaves the key out of the metadata entirely, a case distinct from
    // storing an empty array or a string.
    if (!metadataFrames.isUndefined())
        metadata.insert(QStringLiteral("topFrames"), metadataFrames);
    const PendingCrashReport report = reportWith(metadata, analysis);
    QCOMPARE(uploadTopFrames(report), expected);
    // The same frames must reach the payload's crash object, so both the helper and the built
    // payload are compared.
    QCOMPARE(crashField(payloadFor(report), QStringLiteral("topFrames")).toArray(),
             expected);
}

void TestUploadPayload::crashSummary_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QString>("expected");

    // With no metadata, the reason defaults to seh, the code and module lines stay empty, and no
    // frame section follows.
    QTest::newRow("nothing known")
        << QJsonObject() << QStringLiteral("Reason: seh\nException code: \nFaulting module: ");
    // A reason key that is present but empty is written as empty rather than replaced by seh.
    QTest::newRow("empty reason stays empty")
        << QJsonObject{{QStringLiteral("reason"), QString()}}
        << QStringLiteral("Reason: \nException code: \nFaulting module: ");
    // Values are written as stored, without trimming. A non-string module gives an empty line.
    // Frames, lower-cased by the frame rules, follow a blank line under their own heading.
    QTest::newRow("values as written, frames listed")
        << QJsonObject{{QStringLiteral("reason"), QStringLiteral(" abort ")},
                       {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000409")},
                       {QStringLiteral("faultingModule"), 12},
                       {QStringLiteral("topFrames"), QJsonArray{QStringLiteral("A!b"), QStringLiteral("c!D")}}}
        << QStringLiteral("Reason:  abort \nException code: 0xC0000409\nFaulting module: \n\n"
                          "Top frames:\na!b\nc!d");
}

void TestUploadPayload::crashSummary()
{
    QFETCH(QJsonObject, metadata);
    QFETCH(QString, expected);
    const PendingCrashReport report = reportWith(metadata);
    QCOMPARE(crashSummaryText(report), expected);
    // Without a crash log the summary, as it stands, is the stack preview.
    QCOMPARE(crashField(payloadFor(report), QStringLiteral("stackPreview")).toString(), expected);
}

void TestUploadPayload::payloadField_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QJsonObject>("analysis");
    QTest::addColumn<QString>("field");  // "crash/<key>" or a top-level key
    QTest::addColumn<QJsonValue>("expected");

    // With empty metadata and analysis, each of the following rows shows one field's fallback.
    const QJsonObject none;
    QTest::newRow("code fallback") << none << none << "crash/exceptionCode"
                                   << QJsonValue(QStringLiteral("0xC0000005"));
    QTest::newRow("module fallback") << none << none << "crash/faultingModule"
                                     << QJsonValue(QStringLiteral("Quorlane.exe"));
    // The type fallback is "SEH" plus the fallback code, and the message fallback adds " in " and
    // the fallback module.
    QTest::newRow("type fallback") << none << none << "crash/exceptionType"
                                   << QJsonValue(QStringLiteral("SEH 0xC0000005"));
    QTest::newRow("message fallback") << none << none << "crash/exceptionMessage"
                                      << QJsonValue(QStringLiteral("SEH 0xC0000005 in Quorlane.exe"));
    QTest::newRow("address fallback") << none << none << "crash/exceptionAddress"
                                      << QJsonValue(QStringLiteral("0x0000000000000000"));
    QTest::newRow("reason fallback") << none << none << "crash/reason" << QJsonValue(QStringLiteral("seh"));
    // productVersion and appBuild both fall back to the helper's version.
    QTest::newRow("version fallback") << none << none << "productVersion" << QJsonValue(helperVersion());
    QTest::newRow("build fallback") << none << none << "appBuild" << QJsonValue(helperVersion());

    // A blank type falls back, built from the code after cleaning, so the code's spaces and CR LF
    // are gone.
    QTest::newRow("blank type: fallback on the cleaned code")
        << QJsonObject{{QStringLiteral("exceptionType"), QStringLiteral(" \t\r\n ")},
                       {QStringLiteral("exceptionCode"), QStringLiteral(" 0xC0000409\r\n")}}
        << none << "crash/exceptionType" << QJsonValue(QStringLiteral("SEH 0xC0000409"));
    // Only a string code is used; a numeric code gives the same default string as no code at all.
    QTest::newRow("numeric code: fallback")
        << QJsonObject{{QStringLiteral("exceptionCode"), 3221225477.0}} << none
        << "crash/exceptionCode" << QJsonValue(QStringLiteral("0xC0000005"));
    // Type and module are each cleaned to one line before the fallback message joins them.
    QTest::newRow("message fallback on cleaned type and module")
        << QJsonObject{{QStringLiteral("exceptionType"), QStringLiteral("Access\n violation")},
                       {QStringLiteral("faultingModule"), QStringLiteral("  core.dll\t")}}
        << none << "crash/exceptionMessage" << QJsonValue(QStringLiteral("Access violation in core.dll"));
    // The expected value comes from cleanSingleLine itself with a limit of 500, tying the message
    // rule to that helper.
    QTest::newRow("long message cut after collapsing")
        << QJsonObject{{QStringLiteral("exceptionMessage"), longMessage()}} << none
        << "crash/exceptionMessage" << QJsonValue(ql::cleanSingleLine(longMessage(), 500, QString()));
    // Redaction runs on the raw text: "password: msg-pw" becomes "password=[redacted]" and the
    // Authorization value is replaced whole, then white space collapses. The next row shows the
    // order matters, since 486 m plus " password=[redacted]" is 506 characters, and cutting to 500
    // ends at "[red".
    QTest::newRow("secrets of the message redacted before cleaning")
        << QJsonObject{{QStringLiteral("exceptionMessage"),
                        QStringLiteral("login failed\r\n password: msg-pw, Authorization: Bearer msg.Jwt")}}
        << none << "crash/exceptionMessage"
        << QJsonValue(QStringLiteral("login failed password=[redacted], Authorization: [redacted]"));
    // Cut first, the limit would fall inside the value and keep its start.
    QTest::newRow("message: redacted before the cut")
        << QJsonObject{{QStringLiteral("exceptionMessage"),
                        QString(QString(486, u'm') + QStringLiteral(" password=Sekrit-Long-Value"))}}
        << none << "crash/exceptionMessage"
        << QJsonValue(QString(QString(486, u'm') + QStringLiteral(" password=[red")));
    // The faulting module is cut to 160 characters.
    QTest::newRow("module cut to 160")
        << QJsonObject{{QStringLiteral("faultingModule"), QString(200, u'm')}} << none
        << "crash/faultingModule" << QJsonValue(QString(160, u'm'));
    // The analysis crash log becomes the stack preview: CR LF folds to LF, a lone CR stays, and
    // both ends are trimmed.
    QTest::newRow("crash log as stack preview, LF line ends")
        << none << QJsonObject{{QStringLiteral("stackText"), QStringLiteral("\r\n  frame a\r\nframe b\rc \n")}}
        << "crash/stackPreview" << QJsonValue(QStringLiteral("frame a\nframe b\rc"));
    // The stack preview is cut to 4000 characters.
    QTest::newRow("stack preview cut to 4000")
        << none << QJsonObject{{QStringLiteral("stackText"), QString(5000, u's')}}
        << "crash/stackPreview" << QJsonValue(QString(4000, u's'));
    // Each credential form is rewritten on its own line: "password: x" becomes
    // "password=[redacted]", the Authorization value is replaced whole, and "token=xyz" is
    // redacted up to the semicolon. The final line break is trimmed.
    QTest::newRow("secrets of the crash log redacted before cleaning")
        << none
        << QJsonObject{{QStringLiteral("stackText"),
                        QStringLiteral("#0 main\r\npassword: hunter2\r\nAuthorization: Bearer abc.DEF-123\r\n"
                                       "  token=xyz;\n")}}
        << "crash/stackPreview"
        << QJsonValue(QStringLiteral("#0 main\npassword=[redacted]\nAuthorization: [redacted]\n"
                                     "  token=[redacted];"));
    // The password on the first line is redacted. The result, 20 plus 700 × 6 = 4220 characters,
    // is then cut to 4000.
    QTest::newRow("long crash log: head redacted, then cut")
        << none
        << QJsonObject{{QStringLiteral("stackText"),
                        QString(QStringLiteral("password=hunter2\n") + QStringLiteral("frame\n").repeated(20000))}}
        << "crash/stackPreview"
        << QJsonValue(QString(QStringLiteral("password=[redacted]\n") + QStringLiteral("frame\n").repeated(700))
                          .left(4000));
    // The 100000 leading line breaks are trimmed away, so the secret behind them is still
    // redacted, with the spaces around "=" removed, and the x run fills the 4000 limit.
    QTest::newRow("crash log opening with a long blank run")
        << none
        << QJsonObject{{QStringLiteral("stackText"),
                        QString(QString(100000, u'\n') + QStringLiteral("secret = s3cr3t\n") + QString(5000, u'x'))}}
        << "crash/stackPreview"
        << QJsonValue(QString(QStringLiteral("secret=[redacted]\n") + QString(5000, u'x')).left(4000));
    // The signature is cleaned as multi-line text: trimmed and with CR LF folded, but keeping its
    // line break.
    QTest::newRow("signature keeps its lines")
        << QJsonObject{{QStringLiteral("fingerprint"), QStringLiteral(" ql2-abc\r\ndef ")}} << none
        << "crash/signature" << QJsonValue(QStringLiteral("ql2-abc\ndef"));
    // A label taken straight from appBuild is still cleaned to a single line in the payload.
    QTest::newRow("build label cleaned again")
        << QJsonObject{{QStringLiteral("appBuild"), QStringLiteral("2.4.0\n  beta")}} << none
        << "appBuild" << QJsonValue(QStringLiteral("2.4.0 beta"));
    // The version is trimmed, including its trailing CR LF.
    QTest::newRow("version cleaned")
        << QJsonObject{{QStringLiteral("appVersion"), QStringLiteral(" 2.4.0\r\n")}} << none
        << "productVersion" << QJsonValue(QStringLiteral("2.4.0"));
}

void TestUploadPayload::payloadField()
{
    QFETCH(QJsonObject, metadata);
    QFETCH(QJsonObject, analysis);
    QFETCH(QString, field);
    QFETCH(QJsonValue, expected);
    const QJsonObject payload = payloadFor(reportWith(metadata, analysis));
    // A field with one slash names a key inside a nested object; without a slash it is a top-level
    // key.
    const QStringList path = field.split(QLatin1Char('/'));
    const QJsonValue actual = path.size() == 2
                                  ? payload.value(path.at(0)).toObject().value(path.at(1))
                                  : payload.value(field);
    QCOMPARE(actual, expected);
}

void TestUploadPayload::signatureFallsBackToComputedFingerprint()
{
    // A blank fingerprint falls back to computeFingerprint over the same metadata. The prefix
    // check also pins the format, beyond agreeing with that function.
    const QJsonObject metadata{{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000409")},
                               {QStringLiteral("fingerprint"), QStringLiteral("  \r\n")},
                               {QStringLiteral("topFrames"), QJsonArray{QStringLiteral("a!b")}}};
    const QString signature =
        crashField(payloadFor(reportWith(metadata)), QStringLiteral("signature")).toString();
    QCOMPARE(signature, computeFingerprint(metadata));
    QVERIFY(signature.startsWith(QLatin1StringView("ql2-")));
}

void TestUploadPayload::occurredAtFallsBackToNow()
{
    PendingCrashReport report = reportWith({});
    // A time captured in another zone is written as UTC.
    report.capturedAtUtc = QDateTime(QDate(2025, 3, 4), QTime(12, 11, 12, 345),
                                     QTimeZone(2 * 3600));
    // 12:11:12.345 at +2 hours is written as 10:11:12.345Z, with milliseconds kept.
    QCOMPARE(crashField(payloadFor(report), QStringLiteral("occurredAt")).toString(),
             QStringLiteral("2025-03-04T10:11:12.345Z"));

    // An invalid capture time falls back to the current UTC time.
    report.capturedAtUtc = QDateTime();
    // One millisecond of slack on each side, because the timestamp has millisecond resolution and
    // is taken between before and after.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QString now =
        crashField(payloadFor(report), QStringLiteral("occurredAt")).toString();
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    // Pins the exact form: four-digit year, three fraction digits and a literal Z.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                 .match(now)
                 .hasMatch(),
             qPrintable(now));
    const QDateTime parsed = QDateTime::fromString(now, Qt::ISODateWithMs);
    QVERIFY(parsed >= before && parsed <= after);
}

void TestUploadPayload::installationIdCreatedOnceAndTrimmed()
{
    // cleanup cleared the settings, so the first payload must create the id itself.
    QVERIFY(!QSettings().contains(kIdKey));
    // A new id is a lower-case hex UUID with dashes.
    const QString first = payloadFor(reportWith({})).value(QStringLiteral("installationId")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral(
                 "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                 .match(first)
                 .hasMatch(),
             qPrintable(first));
    // Stored at once, where a fresh settings object (another process) finds it.
    QCOMPARE(QSettings().value(kIdKey).toString(), first);
    // A second payload reuses the stored id instead of making another.
    QCOMPARE(payloadFor(reportWith({})).value(QStringLiteral("installationId")).toString(), first);
    QCOMPARE(installationId(), first);

    // A stored id is trimmed before use.
    QSettings().setValue(kIdKey, QStringLiteral("  Stored-Id \n"));
    QCOMPARE(payloadFor(reportWith({})).value(QStringLiteral("installationId")).toString(),
             QStringLiteral("Stored-Id"));

    // A blank stored id counts as missing: installationId makes a new 36-character id and writes
    // it over the blank one.
    QSettings().setValue(kIdKey, QStringLiteral(" \t "));
    const QString replaced = installationId();
    QCOMPARE(replaced.size(), 36);
    QVERIFY(replaced != first);
    QCOMPARE(QSettings().value(kIdKey).toString(), replaced);
}

void TestUploadPayload::missingArchiveGivesEmptyPayloadAndKeepsSettings()
{
    const PendingCrashReport report = reportWith({});
    QString error;
    // The digest passed is irrelevant here; a missing archive gives an empty payload and sets the
    // error text.
    QVERIFY(buildUploadPayload(report, m_dir->filePath(QStringLiteral("none.zip")), kEmptySha256,
                               &error)
                .isEmpty());
    QCOMPARE(error, QStringLiteral("Archive crash introuvable."));
    // A folder is no archive either; without an out-parameter the failure is silent.
    QVERIFY(buildUploadPayload(report, m_dir->path(), kEmptySha256).isEmpty());
    // A failed build leaves no installation id behind.
    QVERIFY(!QSettings().contains(kIdKey));
}

void TestUploadPayload::emptyArchive()
{
    // The artifact keeps the file name exactly as given, space included.
    const QString archive = writeArchive(QByteArray(), QStringLiteral("rapport 20250304.zip"));
    const QString sha = ql::sha256OfFile(archive);
    QCOMPARE(sha, kEmptySha256);
    // Preset error text shows that a successful build leaves the out-parameter untouched rather
    // than clearing it.
    QString error = QStringLiteral("untouched");
    const QJsonObject payload = buildUploadPayload(reportWith({}), archive, sha, &error);
    QCOMPARE(error, QStringLiteral("untouched"));
    // The artifact records the file name, a fixed zip MIME type, the size in bytes and the digest
    // as passed.
    QCOMPARE(payload.value(QStringLiteral("artifact")).toObject(),
             (QJsonObject{{QStringLiteral("fileName"), QStringLiteral("rapport 20250304.zip")},
                          {QStringLiteral("mimeType"), QStringLiteral("application/zip")},
                          {QStringLiteral("sizeBytes"), 0},
                          {QStringLiteral("sha256"), kEmptySha256}}));
}

void TestUploadPayload::sha256OfFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // A fixed expected digest for the three bytes "abc".
    QTest::newRow("abc") << QByteArray("abc")
                         << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Spans three 1 MiB chunks, the last one partial.
    QByteArray large(2 * 1024 * 1024 + 12345, '\0');
    // The bytes cycle through 251 values, so chunks differ from one another and the digest depends
    // on reading them in order.
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 31 % 251);
    QTest::newRow("several chunks")
        << large
        << QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex());
    // Exactly 1 MiB ends on a chunk boundary, leaving no partial chunk.
    QTest::newRow("exactly one chunk")
        << QByteArray(1024 * 1024, 'z')
        << QString::fromLatin1(
               QCryptographicHash::hash(QByteArray(1024 * 1024, 'z'), QCryptographicHash::Sha256)
                   .toHex());
}

void TestUploadPayload::sha256OfFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QCOMPARE(ql::sha256OfFile(writeArchive(content)), expected);
    // Both a missing file and a directory give an empty string rather than a digest.
    QCOMPARE(ql::sha256OfFile(m_dir->filePath(QStringLiteral("missing.zip"))), QString());
    QCOMPARE(ql::sha256OfFile(m_dir->path()), QString());
}

void TestUploadPayload::compactSortedDocument()
{
    // A non-English default locale shows that the locale field follows QLocale's default, written
    // here as de_CH.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Switzerland));
    // A fixed installation id keeps the document reproducible.
    QSettings().setValue(kIdKey, QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100"));
    PendingCrashReport report = reportWith(
        {{QStringLiteral("appVersion"), QStringLiteral("2.4.0")},
         {QStringLiteral("buildCommitSha"), QStringLiteral("0123456789abcdef0123")},
         {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
         {QStringLiteral("exceptionAddress"), QStringLiteral("0x00007FF6")},
         {QStringLiteral("faultingModule"), QStringLiteral("core.dll")},
         {QStringLiteral("exceptionType"), QStringLiteral("EXCEPTION_ACCESS_VIOLATION")},
         {QStringLiteral("exceptionMessage"), QStringLiteral("Lecture en 0x0")},
         {QStringLiteral("reason"), QStringLiteral("seh")},
         {QStringLiteral("fingerprint"), QStringLiteral("ql2-0011223344556677")},
         {QStringLiteral("topFrames"), QJsonArray{QStringLiteral("core.dll!draw")}}},
        {{QStringLiteral("stackText"), QStringLiteral("core.dll!draw\r\nui.dll!paint")}});
    // A capture time already in UTC is written unchanged.
    report.capturedAtUtc = QDateTime(QDate(2025, 3, 4), QTime(10, 11, 12, 345), Qt::UTC);
    // Four bytes give sizeBytes 4, while the digest argument "ff00" appears unchanged in the
    // artifact.
    const QString archive = writeArchive("PK\x05\x06", QStringLiteral("c1.zip"));

    // QJsonObject keeps its keys sorted, so the compact text lists them alphabetically at every
    // level.
    const QByteArray json =
        QJsonDocument(buildUploadPayload(report, archive, QStringLiteral("ff00"))).toJson(QJsonDocument::Compact);
    // The os field depends on the machine running the test. The expected text therefore builds it
    // from QSysInfo and cleans it with a 160 limit and a Windows fallback.
    const QString os = QSysInfo::prettyProductName() + QLatin1Char(' ')
                       + QSysInfo::currentCpuArchitecture();
    const QString expected =
        QStringLiteral("{\"appBuild\":\"2.4.0+0123456789abcdef\","
                       "\"artifact\":{\"fileName\":\"c1.zip\",\"mimeType\":\"application/zip\","
                       "\"sha256\":\"ff00\",\"sizeBytes\":4},"
                       "\"crash\":{\"exceptionAddress\":\"0x00007FF6\",\"exceptionCode\":\"0xC0000005\","
                       "\"exceptionMessage\":\"Lecture en 0x0\","
                       "\"exceptionType\":\"EXCEPTION_ACCESS_VIOLATION\","
                       "\"faultingModule\":\"core.dll\",\"occurredAt\":\"2025-03-04T10:11:12.345Z\","
                       "\"reason\":\"seh\",\"signature\":\"ql2-0011223344556677\","
                       "\"stackPreview\":\"core.dll!draw\\nui.dll!paint\",\"topFrames\":[\"core.dll!draw\"]},"
                       "\"installationId\":\"0f0e0d0c-0b0a-4908-8706-050403020100\","
                       "\"locale\":\"de_CH\",\"os\":\"")
        + ql::cleanSingleLine(os, 160, QStringLiteral("Windows"))
        + QStringLiteral("\",\"productVersion\":\"2.4.0\"}");
    QCOMPARE(QString::fromUtf8(json), expected);
}

QL_TEST_GUILESS_MAIN(TestUploadPayload)
#include "tst_upload_payload.moc"
