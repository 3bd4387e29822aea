/*
 * Checks the JSON text component against Qt's own JSON parser and writer. The parser and writer
 * are the reference. Each test slot reads a row table from its `_data` partner: the document check
 * (`isJsonDocument`) must accept exactly what `QJsonDocument::fromJson` accepts, both on whole
 * bytes and through a `QBuffer` read in small chunks. The string writers must spell text byte for
 * byte as `toJson` does. The tokenizer's `readString` must decode a literal and flag it canonical
 * exactly when the writer would reproduce it unchanged.
 */
#include "crashhelper/store/json_text.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

using namespace ql;

// QtTest runs each slot once per row that its `_data` slot adds, so every row of every table
// passes through the matching check.
class JsonTextTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void documentsAsTheFrameworkTakesThem_data();
    void documentsAsTheFrameworkTakesThem();
    void stringsSpelledAsTheFrameworkWrites_data();
    void stringsSpelledAsTheFrameworkWrites();
    void utf8SpelledAsItsDecodedText_data();
    void utf8SpelledAsItsDecodedText();
    void stringsInTheWritersSpelling_data();
    void stringsInTheWritersSpelling();
};

namespace {

// Only the error code is read and the parsed document is thrown away, so this answers whether Qt
// accepts the bytes, not what it makes of them.
bool frameworkTakes(const QByteArray &text)
{
    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError;
}

bool takenInPieces(const QByteArray &text, qsizetype chunk)
{
    // `QBuffer` needs a non-const `QByteArray` it can point at, so the input is copied into a
    // local that lives as long as the buffer.
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return isJsonDocument(buffer, chunk);
}

// Qt rejects a scalar or string at the top level (see the rows "scalar at the top" and "string at
// the top"), so values are tested inside an array: `wrapped("1e5")` gives `[1e5]`.
QByteArray wrapped(const QByteArray &value)
{
    return '[' + value + ']';
}

} // namespace

void JsonTextTest::documentsAsTheFrameworkTakesThem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("taken");

    QTest::newRow("object") << QByteArray(R"({"a": [1, {"b": null}], "c": "d"})") << true;
    QTest::newRow("empty containers") << QByteArray("[{}, [], {\"a\": []}]") << true;
    QTest::newRow("scalar at the top") << QByteArray("1") << false;
    QTest::newRow("string at the top") << QByteArray(R"("a")") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("only blanks") << QByteArray(" \n") << false;
    QTest::newRow("blanks around") << QByteArray(" \t\r\n{}\r\n\t ") << true;
    // Form feed is not one of the four whitespace bytes the parser skips, so a trailing one is
    // trailing garbage.
    QTest::newRow("form feed is no blank") << QByteArray("{}\f") << false;
    // The explicit length of 3 keeps the NUL; without it the literal would stop at `{}`.
    QTest::newRow("NUL after the document") << QByteArray("{}\0", 3) << false;
    QTest::newRow("trailing garbage") << QByteArray("{} x") << false;
    QTest::newRow("second document") << QByteArray("{}{}") << false;
    // A byte order mark is taken only as the very first three bytes; a blank before it, or a
    // partial mark, fails.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{}") << true;
    QTest::newRow("byte order mark after a blank") << QByteArray(" \xef\xbb\xbf{}") << false;
    QTest::newRow("half a byte order mark") << QByteArray("\xef\xbb{}") << false;

    // Literals.
    QTest::newRow("literals") << wrapped("true, false, null") << true;
    QTest::newRow("bad literal") << wrapped("tru") << false;
    QTest::newRow("bad literal before more") << wrapped("nul, 1") << false;
    QTest::newRow("literal in capitals") << wrapped("True") << false;
    QTest::newRow("literal run on") << wrapped("truex") << false;

    // Numbers: the parser's scan, then its conversion.
    QTest::newRow("plain numbers") << wrapped("0, -0, 12, -1.5, 1e5, 1E+5, 2.5e-3") << true;
    QTest::newRow("leading zero") << wrapped("01") << false;
    // These rows record the framework's leniency: a number may lack its integer or fraction digits
    // as long as some digit appears, so `.` and `.e5` fail while `.0e5` passes.
    QTest::newRow("no integer digit") << wrapped(".5") << true;
    QTest::newRow("negative, no integer digit") << wrapped("-.5") << true;
    QTest::newRow("no fraction digit") << wrapped("1.") << true;
    QTest::newRow("zero fraction alone") << wrapped(".0") << true;
    QTest::newRow("point alone") << wrapped(".") << false;
    QTest::newRow("point and exponent") << wrapped(".e5") << false;
    QTest::newRow("zero fraction and exponent") << wrapped(".0e5") << true;
    QTest::newRow("sign alone") << wrapped("-") << false;
    QTest::newRow("plus sign") << wrapped("+1") << false;
    QTest::newRow("exponent without digits") << wrapped("1e") << false;
    QTest::newRow("exponent sign without digits") << wrapped("1e+") << false;
    QTest::newRow("exponent alone") << wrapped("e5") << false;
    // Overflow and underflow to zero both fail the conversion, but a mantissa that is genuinely
    // zero passes, as does a subnormal such as `1e-320`.
    QTest::newRow("overflow") << wrapped("1e400") << false;
    QTest::newRow("underflow") << wrapped("1e-400") << false;
    QTest::newRow("zero with a huge exponent") << wrapped("0e-400") << true;
    QTest::newRow("subnormal") << wrapped("1e-320") << true;
    QTest::newRow("two points") << wrapped("1.5.3") << false;
    QTest::newRow("hexadecimal") << wrapped("0x10") << false;
    // 300 nines is about 1e300, below the double maximum of about 1.8e308; 400 nines is about
    // 1e400 and overflows.
    QTest::newRow("long integer that fits a double") << wrapped(QByteArray(300, '9')) << true;
    QTest::newRow("long integer past a double") << wrapped(QByteArray(400, '9')) << false;
    QTest::newRow("long fraction that underflows")
        << wrapped("0." + QByteArray(400, '0') + "1") << false;
    QTest::newRow("long fraction of zeros") << wrapped("0." + QByteArray(2000, '0')) << true;
    // `1` followed by 2000 threes is about 1.3e2000; scaled by e-1700 it is about 1.3e300 and
    // fits, while e-1600 in the next row leaves about 1.3e400 and overflows.
    QTest::newRow("long mantissa scaled back")
        << wrapped("1" + QByteArray(2000, '3') + "e-1700") << true;
    QTest::newRow("long mantissa scaled past a double")
        << wrapped("1" + QByteArray(2000, '3') + "e-1600") << false;
    QTest::newRow("long mantissa with an exponent without digits")
        << wrapped(QByteArray(2000, '3') + "e") << false;

    // Strings.
    QTest::newRow("short escapes") << wrapped(R"("\" \\ \/ \b \f \n \r \t")") << true;
    QTest::newRow("unicode escapes, both cases") << wrapped(R"("\u00e9\u00E9\ud83d\ude00")") << true;
    // The framework takes unpaired and reversed surrogate escapes without error.
    QTest::newRow("lone surrogate escape") << wrapped(R"("\udc00\ud800")") << true;
    QTest::newRow("short unicode escape") << wrapped(R"("\u12G4")") << false;
    // Unknown escapes are accepted; the next two rows show that this holds after a byte of `0xff`
    // but not before a UTF-8 lead byte.
    QTest::newRow("unknown escape") << wrapped(R"("\q\'")") << true;
    QTest::newRow("unknown escape of a byte") << wrapped("\"\\\xff\"") << true;
    QTest::newRow("unknown escape of a lead byte") << wrapped("\"\\\xc3\xa9\"") << false;
    // The length of 7 keeps the embedded NUL: quote, NUL, `0x01`, tab, newline, `0x1f`, quote.
    QTest::newRow("raw controls") << wrapped(QByteArray("\"\0\x01\t\n\x1f\"", 7)) << true;
    QTest::newRow("unterminated") << QByteArray("[\"abc]") << false;
    QTest::newRow("UTF-8 of every length") << wrapped("\"\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"") << true;
    QTest::newRow("noncharacter") << wrapped("\"\xef\xbf\xbf\"") << true;
    QTest::newRow("overlong") << wrapped("\"\xc0\xaf\"") << false;
    QTest::newRow("overlong of three") << wrapped("\"\xe0\x80\xaf\"") << false;
    QTest::newRow("encoded surrogate") << wrapped("\"\xed\xa0\x80\"") << false;
    QTest::newRow("past the last code point") << wrapped("\"\xf4\x90\x80\x80\"") << false;
    QTest::newRow("stray continuation byte") << wrapped("\"a\x80\"") << false;
    QTest::newRow("cut sequence") << wrapped("\"\xe4\xb8\"") << false;
    QTest::newRow("invalid byte outside a string") << QByteArray("[1, \xff]") << false;

    // Structure.
    QTest::newRow("trailing comma in an array") << wrapped("1,") << false;
    QTest::newRow("trailing comma in an object") << QByteArray(R"({"a": 1,})") << false;
    QTest::newRow("empty element") << wrapped("1,,2") << false;
    QTest::newRow("leading comma") << wrapped(",1") << false;
    QTest::newRow("missing comma") << wrapped("1 2") << false;
    QTest::newRow("missing colon") << QByteArray(R"({"a" 1})") << false;
    QTest::newRow("missing value") << QByteArray(R"({"a": })") << false;
    QTest::newRow("key that is no string") << QByteArray(R"({1: 2})") << false;
    QTest::newRow("mismatched brackets") << QByteArray(R"({"a": [1}})") << false;
    QTest::newRow("duplicate keys") << QByteArray(R"({"a": 1, "a": 2})") << true;
    // 1024 nested arrays are the deepest the framework accepts; one more level is rejected.
    QTest::newRow("nesting at the limit") << QByteArray(1024, '[') + QByteArray(1024, ']') << true;
    QTest::newRow("nesting past the limit") << QByteArray(1025, '[') + QByteArray(1025, ']') << false;
    QTest::newRow("unclosed") << QByteArray(R"({"a": [1, 2])") << false;
}

void JsonTextTest::documentsAsTheFrameworkTakesThem()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, taken);
    // The table is what the framework does; the component must agree.
    QCOMPARE(frameworkTakes(text), taken);
    // The component is held to the same table, first on the whole byte array.
    QCOMPARE(isJsonDocument(text), taken);
    // Read in small pieces, every token and character is cut somewhere.
    for (const qsizetype chunk : {1, 2, 3, 7}) {
        // Chunk sizes 1, 2, 3 and 7 cut literals, escapes, numbers and multibyte sequences at
        // different places, and the answer must not change.
        QVERIFY2(takenInPieces(text, chunk) == taken,
                 qPrintable(QStringLiteral("read by %1").arg(chunk)));
    }
}

void JsonTextTest::stringsSpelledAsTheFrameworkWrites_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("spelled");

    QString controls;
    QByteArray controlsSpelled;
    for (char16_t c = 0; c < 0x20; ++c) {
        controls += QChar(c);
        static const char *const shortForms[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
        const char *shortForm = c >= 8 && c <= 13 ? shortForms[c - 8] : nullptr;
        controlsSpelled += shortForm ? QByteArray(shortForm)
                                     : QByteArray("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0');
    }
    QTest::newRow("controls") << controls << controlsSpelled;
    QTest::newRow("quote and backslash") << QStringLiteral("\"\\") << QByteArray("\\\"\\\\");
    QTest::newRow("slash and DEL as they are") << QStringLiteral("a/b\u007f") << QByteArray("a/b\x7f");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("\u2028\u2029") << QByteArray("\xe2\x80\xa8\xe2\x80\xa9");
    QTest::newRow("non-ASCII") << QStringLiteral("\u00e9\u4e2d\uffff") << QByteArray("\xc3\xa9\xe4\xb8\xad\xef\xbf\xbf");
    QTest::newRow("beyond the BMP") << QString::fromUtf16(u"\U0001F600\U0010FFFF")
                                    << QByteArray("\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
    QTest::newRow("lone high surrogate")
        << QString::fromUtf16(u"a") + QChar(0xd83d) + QStringLiteral("b") << QByteArray("a\\ud83db");
    QTest::newRow("lone high surrogate at the end")
        << QString::fromUtf16(u"a") + QChar(0xdbff) << QByteArray("a\\udbff");
    QTest::newRow("lone low surrogate") << QString(QChar(0xdc00)) << QByteArray("\\udc00");
    QTest::newRow("surrogates the wrong way round")
        << QString(QChar(0xde00)) + QChar(0xd83d) << QByteArray("\\ude00\\ud83d");
    QTest::newRow("byte order mark") << QStringLiteral("\ufeffx") << QByteArray("\xef\xbb\xbfx");
    QTest::newRow("empty") << QString() << QByteArray();
}

void JsonTextTest::stringsSpelledAsTheFrameworkWrites()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, spelled);
    // The row's spelling is first confirmed against the framework writer, so the table cannot
    // drift from Qt's actual output.
    const QByteArray framework = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QCOMPARE(framework, wrapped('"' + spelled + '"'));
    QByteArray body;
    appendJsonStringBody(body, text);
    QCOMPARE(body, spelled);
    // Starting from `"x"` proves that `appendJsonString` appends the quoted form after existing
    // bytes rather than replacing them.
    QByteArray quoted("x");
    appendJsonString(quoted, text);
    QCOMPARE(quoted, "x\"" + spelled + '"');
    // Read back as the same text, but for the framework's own quirk: a string
    // without escapes is decoded as QString::fromUtf8 does, which drops a
    // leading byte order mark.
    const QString readBack = !body.contains('\\') && text.startsWith(QChar(0xfeff)) ? text.mid(1) : text;
    QCOMPARE(QJsonDocument::fromJson(wrapped('"' + body + '"')).array().at(0).toString(), readBack);
}

void JsonTextTest::utf8SpelledAsItsDecodedText_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("ASCII with escapes, at every offset of a word")
        << QByteArray("a\"bb\\ccc\x01" "dddd\x7f" "eeeee\n/ffffff\tggggggg\"");
    QTest::newRow("valid UTF-8") << QByteArray("d\xc3\xa9j\xc3\xa0 \xe4\xb8\xad \xf0\x9f\x98\x80 \xe2\x80\xa8\x7f\"");
    QTest::newRow("invalid UTF-8") << QByteArray("a\xff b\xc0\xaf c\xed\xa0\x80 d\xe4\xb8 e\x80\"\\ z\xe4");
    QTest::newRow("byte order marks") << QByteArray("\xef\xbb\xbfstart \xef\xbb\xbf\n\xef\xbb\xbf");
}

void JsonTextTest::utf8SpelledAsItsDecodedText()
{
    QFETCH(QByteArray, utf8);
    QByteArray expected;
    // Raw bytes must be spelled exactly as their `QString::fromUtf8` decoding would be, so invalid
    // sequences and byte order marks are handled as that decoder handles them.
    appendJsonStringBody(expected, QString::fromUtf8(utf8));
    QByteArray spelled;
    appendJsonUtf8Body(spelled, utf8);
    QCOMPARE(spelled, expected);
    // Valid text may be cut anywhere when only ASCII is escaped.
    if (QString::fromUtf8(utf8).toUtf8() == utf8) {
        // Every cut is tried, including 0 and the full size (an empty piece) and cuts inside
        // multibyte sequences. Two calls on the halves must equal one call on the whole.
        for (qsizetype cut = 0; cut <= utf8.size(); ++cut) {
            QByteArray pieces;
            appendJsonValidUtf8Body(pieces, utf8.first(cut));
            appendJsonValidUtf8Body(pieces, utf8.sliced(cut));
            QVERIFY2(pieces == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
    }
}

void JsonTextTest::stringsInTheWritersSpelling_data()
{
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<bool>("canonical");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("writer's escapes")
        << QByteArray(R"("a\"\\\b\f\n\r\t\u0001\u001f")") << true << QByteArray("a\"\\\b\f\n\r\t\x01\x1f");
    QTest::newRow("escaped slash") << QByteArray(R"("\/")") << false << QByteArray("/");
    QTest::newRow("upper-case hex") << QByteArray(R"("\u001F")") << false << QByteArray("\x1f");
    QTest::newRow("long form of a short escape") << QByteArray(R"("\u000a")") << false << QByteArray("\n");
    QTest::newRow("escaped printable") << QByteArray(R"("\u0041")") << false << QByteArray("A");
    QTest::newRow("raw control") << QByteArray("\"a\tb\"") << false << QByteArray("a\tb");
    QTest::newRow("escaped pair") << QByteArray(R"("\ud83d\ude00")") << false << QByteArray("\xf0\x9f\x98\x80");
    QTest::newRow("lone surrogate") << QByteArray(R"("\ud83dx")") << false << QByteArray("\xef\xbf\xbdx");
    QTest::newRow("raw UTF-8 and DEL") << QByteArray("\"\xc3\xa9\x7f/\"") << true << QByteArray("\xc3\xa9\x7f/");
}

void JsonTextTest::stringsInTheWritersSpelling()
{
    QFETCH(QByteArray, literal);
    QFETCH(bool, canonical);
    QFETCH(QByteArray, decoded);
    // What the writer makes of the parsed text is the test of canonical.
    const QJsonDocument parsed = QJsonDocument::fromJson(wrapped(literal));
    QVERIFY(parsed.isArray());
    QCOMPARE(QJsonDocument(parsed).toJson(QJsonDocument::Compact) == wrapped(literal)
                 && !literal.contains("\\ud8"),
             canonical);

    // Gathers every piece `readString` hands over, in order, and always returns true.
    struct Collect final : JsonTextSink {
        bool append(QByteArrayView utf8) override
        {
            text.append(utf8);
            return true;
        }
        QByteArray text;
    };
    // Chunk sizes 1 and 3 split escapes and multibyte characters across reads, while 1024 is
    // longer than any literal in the table.
    for (const qsizetype chunk : {1, 3, 1024}) {
        QByteArray bytes = literal;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        JsonInput input(buffer, chunk);
        JsonTokenizer tokens(input);
        // The tokenizer is positioned on the string token before `readString` decodes its body
        // into the sink and fills `info`.
        QCOMPARE(tokens.next(), JsonToken::String);
        Collect sink;
        JsonStringInfo info;
        QVERIFY(tokens.readString(&sink, &info));
        QCOMPARE(info.canonical, canonical);
        QCOMPARE(sink.text, decoded);
        // After the string only the end remains, which shows `readString` consumed the closing
        // quote and nothing more.
        QCOMPARE(tokens.next(), JsonToken::End);
    }
}

QL_TEST_GUILESS_MAIN(JsonTextTest)
#include "tst_json_text.moc"
