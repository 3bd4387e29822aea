// The ASCII form of the text rules against the pattern engine: the same
// result for hand-picked texts at the edges of each rule and detector, for
// many generated texts and files, and for the planted corpus.
#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

using namespace ql;

namespace {

QString escaped(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c.unicode() >= 32 && c.unicode() < 127)
            result += c;
        else
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return result;
}

// Lines built from what the rules and the detectors look at: key words and
// names in any case, separators, every ASCII blank, credentials, Basic
// credentials, the marker, quotes, flags, addresses, cookies, token
// prefixes, key block lines and plain words.
class AsciiLineGenerator final
{
public:
    explicit AsciiLineGenerator(quint32 seed) : m_random(seed) {}

    QByteArray next()
    {
        QByteArray line;
        const int pieces = m_random.bounded(1, 24);
        for (int i = 0; i < pieces; ++i)
            line += piece();
        return line;
    }

private:
    QByteArray piece()
    {
        static const QList<QByteArray> words{
                "authorization", "bearer", "token", "password", "pwd", "passwordhash", "secret",
                "salt", "session_token", "basic", "cookie", "set-cookie", "db_password", "api_key",
                "x-api-key", "clientSecret", "accountkey", "passwd", "pass", "hash",
                "password_hash", "user", "key", "tokens", "secretary", "xbearer", "proxy-authorization"};
        static const QList<QByteArray> separators{":", "=", " : ", "= ", ":=", "==", "\t=\t", " ="};
        static const QList<QByteArray> blanks{" ", "  ", "\t", "\n", "\r\n", "\v", "\f", " \n "};
        static const QList<QByteArray> others{
                ",", ";", "&", "&x=", "\"", "'", "\\\"", "<", ">", "{", "}", "[", "]", "(", "_", "-", "--",
                "[redacted]", "dXNlcjpwYXNz", "dXNlcg==", "YTpi", "YWJjOmRlZg==", "accepted", "done",
                "https://", "u:p@h", "://", "&sig=", "sig=", "?sig=a", "-----BEGIN ", "PRIVATE KEY-----",
                "-----END ", "eyJhbGciOiJIUzI1NiJ9.", "AKIAIOSFODNN7EXAMPLE", "ghp_", "xoxb-", "sk-",
                "sk_live_", "SG.", "hf_", "ya29.", "github_pat_", "glpat-", "whsec_", "npm_", "dop_v1_",
                "pypi-AgE", "sq0atp-", "shpat_", "rk_test_", "AIza", "ASIA", "xoxp-", "ghs_",
                "hooks.slack.com/services/", "0123456789abcdefghijABCDEFGHIJ012345",
                "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "Q9-._~+/=",
                "abc", "42", "=x", "#", "\x01", "\x7f"};
        switch (m_random.bounded(6)) {
        case 0:
            return randomCase(pick(words));
        case 1:
            return pick(separators);
        case 2: {
            static const QByteArray credentialChars("ABCxyz0189-._~+/=");
            QByteArray run;
            for (int i = m_random.bounded(1, 12); i > 0; --i)
                run += credentialChars.at(m_random.bounded(int(credentialChars.size())));
            return run;
        }
        case 3:
            return pick(blanks);
        default:
            return pick(others);
        }
    }

    const QByteArray &pick(const QList<QByteArray> &choices)
    {
        return choices.at(m_random.bounded(int(choices.size())));
    }

    QByteArray randomCase(QByteArray word)
    {
        for (char &c : word) {
            if (m_random.bounded(3) == 0)
                c = char(std::toupper(uchar(c)));
        }
        return word;
    }

    QRandomGenerator m_random;
};

QByteArray streamed(const QByteArray &bytes)
{
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    if (redactTextStream(QStringLiteral("app.log"), input, output) != RedactionStreamStatus::Done)
        return QByteArrayLiteral("<stream failed>");
    return output.data();
}

} // namespace

class RedactionAsciiTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void edgeCases_data();
    void edgeCases();
    void generatedLines();
    void generatedFilesStreamed();
    void keyWordAtEveryOffset_data();
    void keyWordAtEveryOffset();
    void plantedCorpus();
};

void RedactionAsciiTest::edgeCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *text, const char *expected) {
        QTest::newRow(name) << QString::fromLatin1(text) << QString::fromLatin1(expected);
    };
    row("header, scheme and credential", "Authorization: Bearer abc.def", "Authorization: [redacted]");
    row("header, scheme without credential", "authorization=bearer  ,x", "authorization=[redacted]  ,x");
    row("header, blanks across lines", "AUTHORIZATION \n:\n\tq/+=", "AUTHORIZATION \n:\n\t[redacted]");
    row("header without credential", "authorization: ;", "authorization: ;");
    row("bearer inside a word", "xbearer abc", "xbearer abc");
    row("bearer after a dot", "a.bearer abc!", "a.Bearer [redacted]!");
    row("password wins over passwordhash", "password=1 passwordhash : 2",
        "password=[redacted] passwordhash=[redacted]");
    row("passwordhash alone", "passwordhash=abc", "passwordhash=[redacted]");
    row("key word inside a word", "mytoken=abc", "mytoken=abc");
    row("key word value stops at comma", "PWD:\tx,y", "PWD=[redacted],y");
    row("key word without value", "salt= ;", "salt= ;");
    row("compound key after the rules", "db_password = hunter2 x", "db_password = [redacted] x");
    row("compound key already marked", "api_key=[redacted]; rest", "api_key=[redacted]; rest");
    row("marked value running on past an ampersand", "api_key=[redacted]&more x",
        "api_key=[redacted] x");
    row("marked value before another pair", "api_key=[redacted]&b=1", "api_key=[redacted]&b=1");
    row("marker then a Basic credential", "Authorization: Basic dXNlcjpwYXNz",
        "Authorization: [redacted]");
    row("Basic credential alone", "use basic YWJjOmRlZg== now", "use basic [redacted] now");
    row("base64 that is no Basic credential", "Bearer x accepted", "Bearer [redacted] accepted");
    row("flag with a value", "run --db-password s3cr3t -v", "run --db-password [redacted] -v");
    row("flag after a word", "x-password s3cr3t", "x-password s3cr3t");
    row("quoted member", "{\"apiKey\": \"v\"}", "{\"apiKey\": \"[redacted]\"}");
    row("token format", "id AKIAIOSFODNN7EXAMPLE end", "id [redacted] end");
    row("address with a password", "https://u:pw@host/x", "https://u:[redacted]@host/x");
    row("cookie", "Cookie: a=1; b=2", "Cookie: a=[redacted]; b=[redacted]");
    row("signature", "x?sv=1&sig=abc", "x?sv=1&sig=[redacted]");
    row("nothing", "user=alice; elapsed=12 ms", "user=alice; elapsed=12 ms");
    row("empty", "", "");
}

void RedactionAsciiTest::edgeCases()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(redactTextWithPatterns(text), expected);
    QCOMPARE(redactText(text), expected);
    QByteArray bytes;
    QVERIFY(redactAsciiText(text.toLatin1(), bytes));
    QCOMPARE(QString::fromLatin1(bytes), expected);
    QCOMPARE(streamed(text.toLatin1()), expected.toLatin1());
}

void RedactionAsciiTest::generatedLines()
{
    AsciiLineGenerator generator(0x0a5c11u);
    int changed = 0;
    constexpr int Count = 60000;
    for (int i = 0; i < Count; ++i) {
        const QByteArray line = generator.next();
        const QString text = QString::fromLatin1(line);
        const QString expected = redactTextWithPatterns(text);
        QByteArray bytes;
        bool reportedChange = false;
        QVERIFY(redactAsciiText(line, bytes, &reportedChange));
        if (QString::fromLatin1(bytes) != expected || reportedChange != (expected != text)) {
            QFAIL(qPrintable(QStringLiteral("text #%1 \"%2\": \"%3\", the patterns give \"%4\"")
                                     .arg(i)
                                     .arg(escaped(text), escaped(QString::fromLatin1(bytes)),
                                          escaped(expected))));
        }
        changed += expected != text;
    }
    // The generator reaches the rules often, and often not.
    QVERIFY2(changed > Count / 8 && changed < Count * 9 / 10, qPrintable(QString::number(changed)));
}

void RedactionAsciiTest::generatedFilesStreamed()
{
    // Whole files through the stream, the ASCII lines mixed with a few that
    // are not, against the patterns on the whole text.
    AsciiLineGenerator generator(0x5ea4edu);
    QRandomGenerator random(0x5ea4edu);
    for (int file = 0; file < 40; ++file) {
        QByteArray bytes;
        for (int line = 0; line < 500; ++line) {
            bytes += generator.next();
            if (random.bounded(20) == 0)
                bytes += "to\xE2\x84\xAA" "en=\xC3\xA9t\xC3\xA9 ";
            bytes += random.bounded(4) == 0 ? "\r\n" : "\n";
        }
        const QByteArray expected = redactTextWithPatterns(QString::fromUtf8(bytes)).toUtf8();
        const QByteArray actual = streamed(bytes);
        if (actual != expected) {
            qsizetype at = 0;
            while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
                ++at;
            QFAIL(qPrintable(QStringLiteral("file #%1 differs at byte %2: \"%3\" against \"%4\"")
                                     .arg(file)
                                     .arg(at)
                                     .arg(escaped(QString::fromUtf8(actual.mid(at - 40, 120))),
                                          escaped(QString::fromUtf8(expected.mid(at - 40, 120))))));
        }
    }
}

void RedactionAsciiTest::keyWordAtEveryOffset_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("key word") << QByteArray("token=abc");
    QTest::newRow("header in capitals") << QByteArray("AUTHORIZATION: xyz");
    QTest::newRow("token prefix") << QByteArray("xoxb-1234567890-abcdefghij");
    QTest::newRow("three-byte needle") << QByteArray("api_key=abc");
    // Key blocks of a few label lengths: the block start's place within its
    // line varies as seen from the line's end.
    for (const char *label : {"", "RSA ", "OPENSSH ", "ENCRYPTED "}) {
        QTest::newRow(qPrintable(QStringLiteral("%1private key block").arg(QLatin1StringView(label))))
                << "-----BEGIN " + QByteArray(label) + "PRIVATE KEY-----\n"
                   "MIIBVwIBADANBgkqhkiG9w0BAQEFAASCAUEwggE9AgEA\n"
                   "-----END " + QByteArray(label) + "PRIVATE KEY-----";
    }
    QTest::newRow("Kelvin sign") << QByteArray("to\xE2\x84\xAA" "en=abc");
}

void RedactionAsciiTest::keyWordAtEveryOffset()
{
    // The line search looks at a few bytes at a time: a key word must be
    // found wherever it starts, at either side of the search's steps.
    QFETCH(QByteArray, secret);
    for (int offset = 0; offset < 200; ++offset) {
        QByteArray line(offset, 'z');
        if (offset > 0)
            line[offset - 1] = ' ';
        // Long enough after it for the search's steps to go on past it.
        const QByteArray rest(150, 'q');
        const QByteArray alone = line + secret + ' ' + rest + '\n';
        const QByteArray second = "plain words\n" + line + secret + '\n' + rest + '\n';
        for (const QByteArray &bytes : {alone, second}) {
            const QByteArray expected = redactTextWithPatterns(QString::fromUtf8(bytes)).toUtf8();
            QVERIFY(expected != bytes);
            QVERIFY2(streamed(bytes) == expected, qPrintable(QStringLiteral("offset %1").arg(offset)));
        }
    }
}

void RedactionAsciiTest::plantedCorpus()
{
    int files = 0;
    QDirIterator it(QStringLiteral(QL_TEST_DATA_DIR "/redaction"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QByteArray expected = redactTextWithPatterns(QString::fromUtf8(bytes)).toUtf8();
        QCOMPARE(streamed(bytes), expected);
        QCOMPARE(redactText(QString::fromUtf8(bytes)).toUtf8(), expected);
        ++files;
    }
    QVERIFY(files >= 4);
}

QL_TEST_GUILESS_MAIN(RedactionAsciiTest)
#include "tst_redaction_ascii.moc"
