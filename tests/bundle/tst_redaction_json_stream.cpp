#include "crashhelper/bundle/redaction.h"
#include "tests/support/test_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cmath>
#include <limits>

using namespace ql;

namespace {

// The ways a document is written besides the JSON writer's own indented form.
enum Variant {
    Canonical,
    Compact,
    ReversedKeys,
    DuplicateKey,
    NumberSpelling,
    AsciiAsUnicodeEscape,
    EscapedSlash,
    UpperCaseHex,
    CrLf,
    Tabs,
    VariantCount
};

QByteArray scalarJson(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

// Writes a value indented as the JSON writer does, except for what `variant`
// changes, so that every deviation can be placed anywhere in a document.
class VariantWriter final
{
public:
    explicit VariantWriter(Variant variant) : m_variant(variant) {}

    QByteArray document(const QJsonValue &root)
    {
        QByteArray out;
        write(root, 0, out);
        out += '\n';
        if (m_variant == CrLf)
            out.replace("\n", "\r\n");
        if (m_variant == Tabs)
            out.replace("    ", "\t");
        return out;
    }

private:
    QByteArray string(const QString &text)
    {
        QByteArray escaped = scalarJson(text);
        if (m_variant == AsciiAsUnicodeEscape) {
            for (qsizetype i = 1; i + 1 < escaped.size(); ++i) {
                if (escaped.at(i) >= 'a' && escaped.at(i) <= 'z') {
                    escaped.replace(i, 1, QByteArray("\\u00" + QByteArray::number(escaped.at(i), 16)));
                    break;
                }
            }
        } else if (m_variant == EscapedSlash) {
            escaped.replace("/", "\\/");
        } else if (m_variant == UpperCaseHex) {
            escaped.replace("\\u001f", "\\u001F").replace("\\u001b", "\\u001B");
        }
        return escaped;
    }

    QByteArray number(const QJsonValue &value)
    {
        QByteArray text = scalarJson(value);
        if (m_variant == NumberSpelling) {
            if (!text.contains('.') && !text.contains('e'))
                text += ".0";
            else
                text.replace("e+", "E");
        }
        return text;
    }

    void write(const QJsonValue &value, int depth, QByteArray &out)
    {
        const bool compact = m_variant == Compact;
        const QByteArray inner(compact ? 0 : 4 * (depth + 1), ' ');
        const QByteArray outer(compact ? 0 : 4 * depth, ' ');
        const QByteArray newline = compact ? "" : "\n";
        switch (value.type()) {
        case QJsonValue::Object: {
            const QJsonObject object = value.toObject();
            QStringList keys = object.keys();
            if (m_variant == ReversedKeys)
                std::reverse(keys.begin(), keys.end());
            out += "{" + newline;
            bool first = true;
            for (const QString &key : std::as_const(keys)) {
                if (!first)
                    out += "," + newline;
                if (first && m_variant == DuplicateKey) {
                    // An earlier value under the same key: the last one wins.
                    out += inner + string(key) + (compact ? ":" : ": ") + "\"earlier\"," + newline;
                }
                first = false;
                out += inner + string(key) + (compact ? ":" : ": ");
                write(object.value(key), depth + 1, out);
            }
            out += (first ? QByteArray() : newline) + outer + "}";
            break;
        }
        case QJsonValue::Array: {
            const QJsonArray array = value.toArray();
            out += "[" + newline;
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (i > 0)
                    out += "," + newline;
                out += inner;
                write(array.at(i), depth + 1, out);
            }
            out += (array.isEmpty() ? QByteArray() : newline) + outer + "]";
            break;
        }
        case QJsonValue::String:
            out += string(value.toString());
            break;
        case QJsonValue::Double:
            out += number(value);
            break;
        default:
            out += scalarJson(value);
            break;
        }
    }

    Variant m_variant;
};

// Random documents built from the pieces that matter to the stream: keys
// the key rule catches at any depth, escapes, every kind of Unicode, numbers
// the writer spells in particular ways, secrets for the text rules.
class DocumentGenerator final
{
public:
    explicit DocumentGenerator(quint32 seed) : m_random(seed) {}

    QJsonValue document()
    {
        return m_random.bounded(4) == 0 ? QJsonValue(array(0)) : QJsonValue(object(0));
    }

    QString text(int pieces)
    {
        static const QStringList parts{
            QStringLiteral("plain words"), QStringLiteral(" password=hunter2"),
            QStringLiteral("Authorization: Bearer abc.DEF-123"), QStringLiteral("token : t0k3n;"),
            QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\t"),
            QStringLiteral("\"quoted\""), QStringLiteral("back\\slash"), QStringLiteral("a/b"),
            QStringLiteral("\b\f\u0001\u001f\u007f"), QStringLiteral("\u00e9t\u00e9"),
            QStringLiteral("\u4e2d\u6587"), QStringLiteral("\U0001F600"),
            QStringLiteral("\ufeff"), QStringLiteral("\ufffe\ufdd0"), QStringLiteral("\U0010FFFF"),
            QStringLiteral("secret:\n  s3cr3t"), QStringLiteral("bearer"), QStringLiteral(" pwd= x ")};
        QString result;
        for (int i = 0; i < pieces; ++i)
            result += parts.at(m_random.bounded(int(parts.size())));
        return result;
    }

private:
    QString key()
    {
        static const QStringList keys{
            QStringLiteral("name"),     QStringLiteral("stackText"), QStringLiteral("password"),
            QStringLiteral("apiToken"), QStringLiteral(" Secret "),  QStringLiteral("pwd"),
            QStringLiteral("SALT"),     QStringLiteral("authorization"), QStringLiteral("pwdx"),
            QStringLiteral(""),         QStringLiteral("a\"b"),      QStringLiteral("tab\tkey"),
            QStringLiteral("\u00e9l\u00e9ment"), QStringLiteral("\U0001F600"),
            QStringLiteral("\u4e2d"),   QStringLiteral("Zeta"),      QStringLiteral("a/b"),
            QStringLiteral("ctl\u001b")};
        return keys.at(m_random.bounded(int(keys.size())));
    }

    QJsonValue scalar()
    {
        static const QList<QJsonValue> numbers{
            QJsonValue(0), QJsonValue(-0.0), QJsonValue(42), QJsonValue(-7),
            QJsonValue(0.1), QJsonValue(1e300), QJsonValue(-1.5e-7), QJsonValue(1e20),
            QJsonValue(qint64(9007199254740993LL)),
            QJsonValue(std::numeric_limits<qint64>::max()),
            QJsonValue(std::numeric_limits<qint64>::min()), QJsonValue(123456.789)};
        switch (m_random.bounded(6)) {
        case 0:
            return numbers.at(m_random.bounded(int(numbers.size())));
        case 1:
            return QJsonValue(m_random.bounded(2) == 0);
        case 2:
            return QJsonValue();
        default:
            return text(m_random.bounded(0, 6));
        }
    }

    QJsonValue value(int depth)
    {
        const int kind = depth >= 5 ? 2 : m_random.bounded(5);
        if (kind == 0)
            return object(depth + 1);
        if (kind == 1)
            return array(depth + 1);
        return scalar();
    }

    QJsonObject object(int depth)
    {
        QJsonObject result;
        const int members = m_random.bounded(0, 6);
        for (int i = 0; i < members; ++i)
            result.insert(key(), value(depth));
        return result;
    }

    QJsonArray array(int depth)
    {
        QJsonArray result;
        const int elements = m_random.bounded(0, 5);
        for (int i = 0; i < elements; ++i)
            result.append(value(depth));
        return result;
    }

    QRandomGenerator m_random;
};

struct StreamRun
{
    RedactionStreamStatus status = RedactionStreamStatus::ReadFailed;
    JsonRedactionPath path = JsonRedactionPath::Parsed;
    QByteArray output;
};

StreamRun streamRedaction(const QByteArray &content, const CancelFlag &cancelFlag = {})
{
    StreamRun run;
    QTemporaryFile input;
    QTemporaryFile output;
    if (!input.open() || input.write(content) != content.size() || !input.seek(0) || !output.open())
        return run;
    run.status = redactJsonStream(input, output, cancelFlag, &run.path);
    output.flush();
    output.seek(0);
    run.output = output.readAll();
    return run;
}

// What the JSON classes would write for the document these bytes hold.
bool isWritersOwnForm(const QByteArray &content)
{
    const QJsonDocument document = QJsonDocument::fromJson(content);
    return (document.isObject() || document.isArray())
            && document.toJson(QJsonDocument::Indented) == content;
}

} // namespace

class RedactionJsonStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every document, in the writer's own form and in each other form: the
    // same bytes as parsing it whole, and the stream kept exactly for the
    // writer's own form.
    void generatedDocumentsMatchTheParsedRedaction()
    {
        DocumentGenerator generator(0x5eed10u);
        int streamed = 0;
        int parsed = 0;
        for (int round = 0; round < 300; ++round) {
            const QJsonValue root = generator.document();
            for (int variant = Canonical; variant < VariantCount; ++variant) {
                const QByteArray content = VariantWriter(Variant(variant)).document(root);
                if (variant == Canonical) {
                    const QByteArray own = root.isObject()
                            ? QJsonDocument(root.toObject()).toJson(QJsonDocument::Indented)
                            : QJsonDocument(root.toArray()).toJson(QJsonDocument::Indented);
                    QCOMPARE(content, own);
                }
                const StreamRun run = streamRedaction(content);
                QCOMPARE(run.status, RedactionStreamStatus::Done);
                const QByteArray expected = redactFileContent(QStringLiteral("a.json"), content);
                QCOMPARE(run.output, expected);
                const bool own = isWritersOwnForm(content);
                QCOMPARE(run.path == JsonRedactionPath::Streamed, own);
                ++(own ? streamed : parsed);
            }
        }
        QVERIFY(streamed >= 300);
        QVERIFY(parsed > 1000);
    }

    void numberTokens_data()
    {
        QTest::addColumn<QByteArray>("token");
        for (const char *token :
             {"0", "-0", "1", "-1", "0.1", "1.0", "1e300", "1e+300", "1E2", "100", "1.5e-07",
              "1.5e-7", "9007199254740993", "9223372036854775807", "9223372036854775808",
              "-9223372036854775808", "9223372036854776000", "100000000000000000000", "1e+20",
              "0.30000000000000004", "1e400", "01", "-", "1.", ".5", "1e", "2.5E-3"})
            QTest::newRow(token) << QByteArray(token);
    }

    // Each spelling of a number as the only value and as a member: the stream
    // keeps it only where the writer would write it the same way.
    void numberTokens()
    {
        QFETCH(QByteArray, token);
        const QByteArray contents[] = {"[\n    " + token + "\n]\n",
                                       "{\n    \"n\": " + token + ",\n    \"z\": \"x\"\n}\n"};
        for (const QByteArray &content : contents) {
            const StreamRun run = streamRedaction(content);
            QCOMPARE(run.status, RedactionStreamStatus::Done);
            QCOMPARE(run.output, redactFileContent(QStringLiteral("a.json"), content));
            QCOMPARE(run.path == JsonRedactionPath::Streamed, isWritersOwnForm(content));
        }
    }

    void handWrittenForms_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("empty object") << QByteArray("{\n}\n") << true;
        QTest::newRow("empty array") << QByteArray("[\n]\n") << true;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("no final line feed") << QByteArray("{\n    \"a\": 1\n}") << false;
        QTest::newRow("two final line feeds") << QByteArray("{\n    \"a\": 1\n}\n\n") << false;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\n}\n") << false;
        QTest::newRow("cut short") << QByteArray("{\n    \"password\": \"x\",\n    \"b\": [\n") << false;
        QTest::newRow("scalar document") << QByteArray("\"token=abc\"\n") << false;
        QTest::newRow("keys out of order") << QByteArray("{\n    \"b\": 1,\n    \"a\": 2\n}\n") << false;
        QTest::newRow("duplicate key")
                << QByteArray("{\n    \"a\": \"password=1\",\n    \"a\": 2\n}\n") << false;
        // Ordered one way in UTF-8 and the other in UTF-16: left to parsing.
        QTest::newRow("astral and private use keys")
                << QByteArray("{\n    \"\xEE\x80\x80\": 1,\n    \"\xF0\x9F\x98\x80\": 2\n}\n")
                << false;
        QTest::newRow("lone surrogate escape") << QByteArray("[\n    \"\\udc00 token=1\"\n]\n") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("[\n    \"\xC3\x28 pwd=1\"\n]\n") << false;
        QTest::newRow("overlong UTF-8") << QByteArray("[\n    \"\xC0\xAF\"\n]\n") << false;
        QTest::newRow("overlong three bytes") << QByteArray("[\n    \"\xE0\x80\xAF\"\n]\n") << false;
        QTest::newRow("encoded surrogate") << QByteArray("[\n    \"\xED\xA0\x80\"\n]\n") << false;
        QTest::newRow("raw control character") << QByteArray("[\n    \"a\x01\"\n]\n") << false;
        QTest::newRow("raw delete") << QByteArray("[\n    \"a\x7F secret=1\"\n]\n") << true;
        QTest::newRow("sensitive subtree")
                << QByteArray("{\n    \"secret\": {\n        \"a\": [\n            1,\n"
                              "            \"token=x\"\n        ]\n    },\n    \"z\": null\n}\n")
                << true;
        QTest::newRow("sensitive subtree out of order")
                << QByteArray("{\n    \"secret\": {\n        \"b\": 1,\n        \"a\": 2\n    }\n}\n")
                << false;
        // The parser drops a leading byte order mark from a string without
        // escapes only: here the key becomes "pwd".
        QTest::newRow("key after a byte order mark")
                << QByteArray("{\n    \"\xEF\xBB\xBFpwd\": \"x\"\n}\n") << false;
        QTest::newRow("value after a byte order mark, escapes")
                << QByteArray("[\n    \"\xEF\xBB\xBF\\n pwd=1\"\n]\n") << true;
        QTest::newRow("space before colon") << QByteArray("{\n    \"a\" : 1\n}\n") << false;
        QTest::newRow("literal") << QByteArray("[\n    true,\n    false,\n    null\n]\n") << true;
        QTest::newRow("misspelt literal") << QByteArray("[\n    ture\n]\n") << false;
        QTest::newRow("deep nesting")
                << QByteArray(300, '[') + QByteArray(300, ']') << false;
    }

    void handWrittenForms()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, streamed);
        const StreamRun run = streamRedaction(content);
        QCOMPARE(run.status, RedactionStreamStatus::Done);
        QCOMPARE(run.output, redactFileContent(QStringLiteral("a.json"), content));
        QCOMPARE(run.path == JsonRedactionPath::Streamed, streamed);
    }

    // A log of several mebibytes in one value, with secrets, escapes and
    // multi-byte characters on both sides of every read chunk; then once more
    // with a deviation at the very end, after the stream has written most of
    // the output, which must all be taken back.
    void longValueAcrossChunks()
    {
        DocumentGenerator generator(0x10c10cu);
        QString log;
        while (log.size() < 3 * 1024 * 1024)
            log += generator.text(8) + QLatin1Char('\n');
        log += QStringLiteral("Authorization:\n Bearer tail");
        QJsonObject object{{QStringLiteral("stackText"), log},
                           {QStringLiteral("id"), QStringLiteral("c-1")},
                           {QStringLiteral("passwordHash"), log},
                           {QStringLiteral("zz"), QJsonArray{log.left(5000), 3}}};
        const QByteArray content = QJsonDocument(object).toJson(QJsonDocument::Indented);
        const QByteArray expected = redactFileContent(QStringLiteral("a.json"), content);
        QVERIFY(expected.size() < content.size());
        StreamRun run = streamRedaction(content);
        QCOMPARE(run.status, RedactionStreamStatus::Done);
        QCOMPARE(run.path, JsonRedactionPath::Streamed);
        QVERIFY(run.output == expected);

        QByteArray late = content;
        late.replace(late.lastIndexOf("3\n"), 1, "3.0");
        run = streamRedaction(late);
        QCOMPARE(run.status, RedactionStreamStatus::Done);
        QCOMPARE(run.path, JsonRedactionPath::Parsed);
        QVERIFY(run.output == redactFileContent(QStringLiteral("a.json"), late));
    }

    void cancelledBeforeTheFirstChunk()
    {
        const CancelFlag cancelFlag = makeCancelFlag();
        cancelFlag->store(true);
        const StreamRun run = streamRedaction("{\n}\n", cancelFlag);
        QCOMPARE(run.status, RedactionStreamStatus::Cancelled);
    }
};

QL_TEST_GUILESS_MAIN(RedactionJsonStreamTest)
#include "tst_redaction_json_stream.moc"
