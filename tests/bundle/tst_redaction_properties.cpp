#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <atomic>
#include <thread>
#include <vector>

using namespace ql;

namespace {

// Random texts assembled from the pieces the rules care about, so that key
// words, separators, credentials and blanks meet in every combination.
class TextGenerator final
{
public:
    explicit TextGenerator(quint32 seed) : m_random(seed) {}

    QString next()
    {
        QString text;
        const int pieces = m_random.bounded(1, 32);
        for (int i = 0; i < pieces; ++i)
            text += piece();
        return text;
    }

private:
    QString pick(const QStringList &choices) { return choices.at(m_random.bounded(int(choices.size()))); }

    QString randomCase(const QString &word)
    {
        QString result = word;
        for (QChar &c : result) {
            if (m_random.bounded(3) == 0)
                c = c.toUpper();
        }
        return result;
    }

    QString piece()
    {
        static const QStringList keyWords{
            QStringLiteral("token"),  QStringLiteral("password"),      QStringLiteral("pwd"),
            QStringLiteral("passwordhash"), QStringLiteral("secret"),  QStringLiteral("salt"),
            QStringLiteral("authorization"), QStringLiteral("bearer"), QStringLiteral("bearer"),
            QStringLiteral("session_token"), QStringLiteral("apikey"), QStringLiteral("pass")};
        static const QStringList separators{
            QStringLiteral(":"),  QStringLiteral("="),    QStringLiteral(" : "), QStringLiteral("= "),
            QStringLiteral(":="), QStringLiteral("=="),   QStringLiteral("\t=\n")};
        static const QStringList blanks{
            QStringLiteral(" "),    QStringLiteral("  "),     QStringLiteral("\t"),
            QStringLiteral("\n"),   QStringLiteral("\r\n"),   QStringLiteral("\v\f"),
            QStringLiteral("\u00A0"), QStringLiteral("\u2003"), QStringLiteral("\u3000")};
        static const QStringList others{
            QStringLiteral(","), QStringLiteral(";"), QStringLiteral("\""), QStringLiteral("'"),
            QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("["), QStringLiteral("]"),
            QStringLiteral("("), QStringLiteral("_"), QStringLiteral("\u00E9"), QStringLiteral("\u20AC"),
            QStringLiteral("\U0001F600"), QString(QChar(0xD800)), QStringLiteral("[redacted]")};
        static const QString credentialChars = QStringLiteral("ABCxyz0189-._~+/=");

        switch (m_random.bounded(5)) {
        case 0:
            return randomCase(pick(keyWords));
        case 1:
            return pick(separators);
        case 2: {
            QString run;
            const int length = m_random.bounded(1, 10);
            for (int i = 0; i < length; ++i)
                run += credentialChars.at(m_random.bounded(int(credentialChars.size())));
            return run;
        }
        case 3:
            return pick(blanks);
        default:
            return pick(others);
        }
    }

    QRandomGenerator m_random;
};

// The rules' own notions, written out by hand: blanks are the ASCII white
// space of the pattern engine and word characters are ASCII letters, digits
// and the underscore.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool isWordChar(QChar c)
{
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_');
}

bool isCredentialChar(QChar c)
{
    return c.unicode() < 128 && (c.isLetterOrNumber() || QStringView(u"-._~+/=").contains(c));
}

bool wordAt(QStringView text, qsizetype at, QLatin1StringView word)
{
    return text.sliced(at).startsWith(word, Qt::CaseInsensitive);
}

qsizetype skipBlanks(QStringView text, qsizetype at)
{
    while (at < text.size() && isBlank(text.at(at)))
        ++at;
    return at;
}

// Where an output still shows a secret by one of the rules' shapes; -1 when
// none does. Every key word at a word boundary, followed by its separator and
// a value character, must be followed by the marker; no bearer word at a word
// boundary may be followed by blanks and a credential character; no header
// separator may be followed by a credential character.
qsizetype leakPosition(QStringView text)
{
    static const QLatin1StringView keyWords[] = {
        QLatin1StringView("token"), QLatin1StringView("password"), QLatin1StringView("pwd"),
        QLatin1StringView("passwordhash"), QLatin1StringView("secret"), QLatin1StringView("salt")};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool boundary = i == 0 || !isWordChar(text.at(i - 1));
        for (const QLatin1StringView word : keyWords) {
            if (!boundary || !wordAt(text, i, word))
                continue;
            qsizetype at = skipBlanks(text, i + word.size());
            if (at >= text.size() || (text.at(at) != u':' && text.at(at) != u'='))
                continue;
            at = skipBlanks(text, at + 1);
            if (at < text.size() && !isBlank(text.at(at)) && text.at(at) != u','
                && text.at(at) != u';' && !text.sliced(at).startsWith(RedactionMarker))
                return i;
        }
        if (boundary && wordAt(text, i, QLatin1StringView("bearer"))) {
            const qsizetype at = i + 6;
            const qsizetype after = skipBlanks(text, at);
            if (after > at && after < text.size() && isCredentialChar(text.at(after)))
                return i;
        }
        if (wordAt(text, i, QLatin1StringView("authorization"))) {
            qsizetype at = skipBlanks(text, i + 13);
            if (at < text.size() && (text.at(at) == u':' || text.at(at) == u'=')) {
                at = skipBlanks(text, at + 1);
                if (at < text.size() && isCredentialChar(text.at(at)))
                    return i;
            }
        }
    }
    return -1;
}

QString escaped(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c.unicode() >= 32 && c.unicode() < 127)
            result += c;
        else
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return result;
}

constexpr quint32 Seed = 0x51ed5eed;

// Random bytes of a log file: the rules' pieces, line ends of both kinds,
// byte order marks, characters the patterns fold to k and s, multi-byte
// characters and invalid or cut-off UTF-8 sequences.
QByteArray randomFileBytes(QRandomGenerator &random, int pieces)
{
    static const QList<QByteArray> choices{
            "token", "ToKeN", "to\xE2\x84\xAA" "en", "password", "PASSWORD", "pa\xC5\xBF\xC5\xBFword",
            "pwd", "passwordhash", "secret", "salt", "SALT", "authorization", "Authorization",
            "bearer", "Bearer", "session_token", "xbearer", ":", "=", " : ", "= ", " ", "  ", "\t",
            "\n", "\n", "\n", "\r\n", "\v\f", "\n\n", ",", ";", "\"", "{", "}", "[redacted]",
            "abc", "Q9-._~+/=", "0123", "_", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
            "\xEF\xBB\xBF", "\xFF", "\xC3", "\xE2\x84", "\xC1\xAB", "\xED\xA0\x80",
            "\xF0\x9F\x98", "\xC2\xA0"};
    QByteArray bytes;
    for (int i = 0; i < pieces; ++i)
        bytes += choices.at(random.bounded(int(choices.size())));
    return bytes;
}

// Random bytes built from the pieces the detectors look for: key names,
// quotes, addresses, cookies, token prefixes, key block lines, flags.
QByteArray randomDetectorBytes(QRandomGenerator &random, int pieces)
{
    static const QList<QByteArray> choices{
            "db_password", "API_KEY", "x-api-key", "clientSecret", "AccountKey", "passwd", "pass",
            "\"password\"", "'secret'", "\\\"token\\\"", "\"--token\"", "--password", "-api-key",
            "Authorization: Basic ", "Proxy-Authorization:", "basic ", "dXNlcjpwYXNz", "dXNlcg==",
            "https://", "u:p@h", "@", "://", "mysql://root:", "&sig=", "?access_token=", "&x=",
            "Cookie: ", "Set-Cookie:", "a=b", "; ", "eyJhbGciOiJIUzI1NiJ9.", "eyJzdWIiOiIxMjM0NSJ9.",
            "AKIAIOSFODNN7EXAMPLE", "ghp_", "0123456789abcdefghijABCDEFGHIJ012345", "xoxb-",
            "sk_live_", "sk-", "-----BEGIN ", "RSA ", "PRIVATE KEY-----", "-----END ", "\\n",
            "MIIEpAIBAAKCAQEA", "<password>", "</password>", "{", "}", "[", "]", ",", ":", ": ", "=",
            " = ", "\"", "'", " ", "\t", "\n", "\n", "\r\n", "\n\n", "token", "bearer", "\xC3\xA9",
            "\xE2\x84\xAA", "\xC4\xB0", "\xEF\xBB\xBF", "\xFF", "[redacted]"};
    QByteArray bytes;
    for (int i = 0; i < pieces; ++i)
        bytes += choices.at(random.bounded(int(choices.size())));
    return bytes;
}

// Hands out what it holds in reads of random short lengths, so that lines
// and characters are cut at every possible place between two reads.
class ShortReads final : public QIODevice
{
public:
    ShortReads(const QByteArray &bytes, quint32 seed) : m_bytes(bytes), m_random(seed)
    {
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = std::min<qint64>({maxSize, m_bytes.size() - m_at,
                                              qint64(m_random.bounded(1, 64))});
        std::copy_n(m_bytes.constData() + m_at, size, data);
        m_at += size;
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    bool isSequential() const override { return true; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
    QRandomGenerator m_random;
};

QByteArray streamed(const QString &fileName, QIODevice &input)
{
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    if (redactTextStream(fileName, input, output) != RedactionStreamStatus::Done)
        return QByteArrayLiteral("<stream failed>");
    return output.data();
}

QString escapedBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding(" =:;,"));
}

} // namespace

// Properties of the text rules over many generated inputs (fixed seed), and
// concurrent use from several threads.
class RedactionPropertiesTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First on purpose: the patterns are then built while several threads
    // ask for them at once.
    void concurrentUseGivesSameResults();
    void generatedTexts();
    void longInputsFinish_data();
    void longInputsFinish();
    void streamEqualsWholeContent_data();
    void streamEqualsWholeContent();
    void streamAcrossReadChunks();
    void detectorShapesStreamEqualsWhole();
    void longTextEqualsWholeText();
};

void RedactionPropertiesTest::concurrentUseGivesSameResults()
{
    TextGenerator generator(Seed ^ 0xA5A5A5A5u);
    std::vector<QString> inputs;
    for (int i = 0; i < 2000; ++i)
        inputs.push_back(generator.next());
    const QByteArray jsonFile(R"({"pwd": 1, "notes": ["token=abc", "bearer x"]})");

    constexpr int ThreadCount = 8;
    std::vector<std::vector<QString>> texts(ThreadCount);
    std::vector<QByteArray> files(ThreadCount);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < ThreadCount) {
            }
            files[t] = redactFileContent(QStringLiteral("a.json"), jsonFile);
            for (const QString &input : inputs)
                texts[t].push_back(redactText(input));
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    const QByteArray expectedFile = redactFileContent(QStringLiteral("a.json"), jsonFile);
    QVERIFY(expectedFile.contains("\"pwd\": \"[redacted]\""));
    for (int t = 0; t < ThreadCount; ++t) {
        QCOMPARE(files[t], expectedFile);
        QCOMPARE(texts[t].size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i)
            QCOMPARE(texts[t][i], redactText(inputs[i]));
    }
}

void RedactionPropertiesTest::generatedTexts()
{
    TextGenerator generator(Seed);
    int changed = 0;
    int leakingInputs = 0;
    for (int i = 0; i < 50000; ++i) {
        const QString input = generator.next();
        const QString once = redactText(input);
        const QString twice = redactText(once);
        if (twice != once)
            QFAIL(qPrintable(QStringLiteral("not idempotent for input #%1 \"%2\": \"%3\" then \"%4\"")
                                     .arg(i).arg(escaped(input), escaped(once), escaped(twice))));
        const qsizetype leak = leakPosition(once);
        if (leak >= 0)
            QFAIL(qPrintable(QStringLiteral("secret left at %1 for input #%2 \"%3\": \"%4\"")
                                     .arg(leak).arg(i).arg(escaped(input), escaped(once))));
        if (once != input)
            ++changed;
        if (leakPosition(input) >= 0)
            ++leakingInputs;
    }
    // The generator must exercise the rules, and the leak check must see the
    // secrets in the raw inputs.
    QVERIFY2(changed > 10000, qPrintable(QString::number(changed)));
    QVERIFY2(leakingInputs > 10000, qPrintable(QString::number(leakingInputs)));
}

// Inputs that would take quadratic time or more if a pattern backtracked
// badly; the test timeout catches a hang.
void RedactionPropertiesTest::longInputsFinish_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const qsizetype n = 1 << 20;
    const QString spaces(n, u' ');
    const QString headerWithoutValue = QStringLiteral("authorization:") + spaces + QStringLiteral(",");
    const QString keyWordAlone = QStringLiteral("token") + spaces + QStringLiteral("x");
    QTest::newRow("blanks before a value")
            << QString(QStringLiteral("password") + spaces + QStringLiteral(":") + spaces + QStringLiteral("x"))
            << QStringLiteral("password=[redacted]");
    QTest::newRow("blanks without value") << headerWithoutValue << headerWithoutValue;
    QTest::newRow("key word without separator") << keyWordAlone << keyWordAlone;
    QTest::newRow("one long value") << QString(QStringLiteral("token=") + QString(n, u'='))
                                    << QStringLiteral("token=[redacted]");
    QTest::newRow("one long credential") << QString(QStringLiteral("bearer ") + QString(n, u'a'))
                                         << QStringLiteral("Bearer [redacted]");
    QTest::newRow("repeated key words") << QStringLiteral("pwd ").repeated(n / 4)
                                        << QStringLiteral("pwd ").repeated(n / 4);
    QTest::newRow("repeated pairs") << QStringLiteral("salt=1 ").repeated(n / 8)
                                    << QStringLiteral("salt=[redacted] ").repeated(n / 8);
    QTest::newRow("repeated headers") << QStringLiteral("authorization").repeated(n / 16)
                                      << QStringLiteral("authorization").repeated(n / 16);
    QTest::newRow("repeated bearer words") << QStringLiteral("bearer ").repeated(n / 8)
                                           << QStringLiteral("Bearer [redacted] ").repeated(n / 16);
}

void RedactionPropertiesTest::longInputsFinish()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(redactText(text), expected);
}

void RedactionPropertiesTest::streamEqualsWholeContent_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("text") << QStringLiteral("quorlane.log");
    QTest::newRow("json lines") << QStringLiteral("breadcrumbs.jsonl");
}

// The streamed redaction against the whole-content function it replaces,
// byte for byte, on generated files read in short pieces.
void RedactionPropertiesTest::streamEqualsWholeContent()
{
    QFETCH(QString, fileName);
    QRandomGenerator random(Seed ^ 0x0badf00du);
    int changed = 0;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray input = randomFileBytes(random, random.bounded(0, 40));
        const QByteArray expected = redactFileContent(fileName, input);
        ShortReads device(input, random.generate());
        const QByteArray actual = streamed(fileName, device);
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("input #%1 \"%2\": streamed \"%3\", whole \"%4\"")
                                     .arg(i)
                                     .arg(escapedBytes(input), escapedBytes(actual),
                                          escapedBytes(expected))));
        if (expected != input)
            ++changed;
    }
    QVERIFY2(changed > 5000, qPrintable(QString::number(changed)));
}

// Several mebibytes, so that lines (a match spanning line ends among them)
// straddle the stream's own read chunks; no trailing line feed.
void RedactionPropertiesTest::streamAcrossReadChunks()
{
    QRandomGenerator random(Seed ^ 0x00c0ffeeu);
    QByteArray input;
    while (input.size() < 3 * 1024 * 1024) {
        input += randomFileBytes(random, 30);
        input += "2025-01-31 plain words without any key word at all, just text\n";
    }
    input += "Authorization:\n  bearer\n\n abc.DEF token";
    QBuffer device(&input);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const QByteArray actual = streamed(QStringLiteral("big.log"), device);
    const QByteArray expected = redactFileContent(QStringLiteral("big.log"), input);
    QCOMPARE(actual.size(), expected.size());
    QVERIFY(actual == expected);
    QVERIFY(expected.endsWith("Authorization:\n  [redacted] token"));
}

// The detectors' shapes meet key words, line ends and each other: the
// stream's prefilter and line joining give what the whole text gives, and a
// second pass changes nothing.
void RedactionPropertiesTest::detectorShapesStreamEqualsWhole()
{
    QRandomGenerator random(Seed ^ 0xde7ec7edu);
    int changed = 0;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray input = randomDetectorBytes(random, random.bounded(0, 30));
        const QString fileName = i % 4 == 3 ? QStringLiteral("events.jsonl") : QStringLiteral("a.log");
        const QByteArray expected = redactFileContent(fileName, input);
        ShortReads device(input, random.generate());
        const QByteArray actual = streamed(fileName, device);
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("input #%1 \"%2\": streamed \"%3\", whole \"%4\"")
                                     .arg(i)
                                     .arg(escapedBytes(input), escapedBytes(actual),
                                          escapedBytes(expected))));
        // A byte order mark left at the start of the file (or, in JSON
        // lines, of a line) would be dropped by a second decoding.
        const QByteArray twice = redactFileContent(fileName, expected);
        if (twice != expected && !expected.contains(kBom))
            QFAIL(qPrintable(QStringLiteral("not idempotent for input #%1 \"%2\": \"%3\" then \"%4\"")
                                     .arg(i)
                                     .arg(escapedBytes(input), escapedBytes(expected),
                                          escapedBytes(twice))));
        if (expected != input)
            ++changed;
    }
    QVERIFY2(changed > 5000, qPrintable(QString::number(changed)));
}

// Long texts (a whole log inside a JSON value) take the line-wise path; it
// must give exactly what the rules give on the whole text.
void RedactionPropertiesTest::longTextEqualsWholeText()
{
    TextGenerator generator(Seed ^ 0x1f1f1f1fu);
    for (int round = 0; round < 4; ++round) {
        QString text;
        if (round % 2)
            text += QChar(0xFEFF);
        while (text.size() < 2 * kLongText) {
            text += generator.next();
            text += QStringLiteral("\ufeff to\u212Aen = x pa\u017F\u017Fword:y\n");
        }
        const QString expected = redactTextWhole(text);
        QVERIFY(expected != text);
        const QString actual = redactText(text);
        QCOMPARE(actual.size(), expected.size());
        QVERIFY(actual == expected);
    }
}

QL_TEST_GUILESS_MAIN(RedactionPropertiesTest)
#include "tst_redaction_properties.moc"
