// The detectors that follow the three text rules: one row per shape, texts
// that must never change, a planted corpus of every family in every kind of
// file, a clean corpus, UTF-16 files, launch argument lists, files that are
// text by content and the issue tracker address of the template.
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/bundle_manifest.h"
#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using namespace ql;

namespace {

QByteArray streamed(const QString &fileName, const QByteArray &input)
{
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (redactTextStream(fileName, in, out) != RedactionStreamStatus::Done)
        return QByteArrayLiteral("<stream failed>");
    return out.data();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString plantedDir()
{
    return QStringLiteral(QL_TEST_DATA_DIR "/redaction/planted");
}

struct Planted
{
    QString family;
    QString file;
    QString secret;
};

QList<Planted> plantedSecrets()
{
    QList<Planted> planted;
    const QList<QByteArray> lines = readFile(plantedDir() + QStringLiteral("/secrets.tsv")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            planted.append({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]),
                            QString::fromUtf8(fields[2])});
    }
    return planted;
}

// Ordinary log lines of the kinds a desktop application writes, none of
// them a secret: hashes, identifiers, addresses, paths, numbers, and words
// that the detectors look for, used harmlessly.
QByteArray cleanLog(int lineCount)
{
    QRandomGenerator random(0xc1ea2u);
    const auto hex = [&random](int length) -> QByteArray {
        QByteArray text;
        for (int i = 0; i < length; ++i)
            text += "0123456789abcdef"[random.bounded(16)];
        return text;
    };
    const auto word = [&random](int length) -> QByteArray {
        QByteArray text;
        for (int i = 0; i < length; ++i)
            text += "abcdefghijklmnopqrstuvwxyz"[random.bounded(26)];
        return text;
    };
    const auto uuid = [&]() -> QByteArray {
        return hex(8) + '-' + hex(4) + "-4" + hex(3) + '-' + "89ab"[random.bounded(4)] + hex(3) + '-'
                + hex(12);
    };
    const std::vector<std::function<QByteArray()>> kinds{
        [&]() -> QByteArray { return "ql.core.startup: build 1.1.5 commit " + hex(40) + " pipeline " + QByteArray::number(random.bounded(100000)); },
        [&]() -> QByteArray { return "ql.core.session: session " + uuid() + " started for user " + word(6); },
        [&]() -> QByteArray { return "ql.net.sync: GET https://api.quorlane.example/v2/users/" + QByteArray::number(random.bounded(9999)) + "?page=2&limit=50 -> 200 in " + QByteArray::number(random.bounded(900)) + " ms"; },
        [&]() -> QByteArray { return "ql.net.sync: cloning ssh://git@forge.example.com/" + word(5) + "/" + word(7) + ".git"; },
        [&]() -> QByteArray { return "ql.mail: report sent to " + word(5) + "." + word(7) + "@example.org"; },
        [&]() -> QByteArray { return "ql.auth: password policy: min length=12, history=5, expiry=90 days"; },
        [&]() -> QByteArray { return "ql.assist: token count " + QByteArray::number(random.bounded(4096)) + ", max_tokens=4096, tokens=" + QByteArray::number(random.bounded(512)); },
        [&]() -> QByteArray { return "ql.storage: opened C:/Users/" + word(6) + "/AppData/Roaming/Tolvark/Quorlane/users.json (" + QByteArray::number(random.bounded(1 << 20)) + " bytes)"; },
        [&]() -> QByteArray { return "ql.ui.main: avatar data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg== loaded"; },
        [&]() -> QByteArray { return "ql.plugins: verified " + word(8) + ".dll sha256:" + hex(64) + " fingerprint SHA256:" + hex(16); },
        [&]() -> QByteArray { return "ql.net.tls: server key fingerprint 3b:" + hex(2) + ":" + hex(2) + ":9f:" + hex(2) + ", cert CN=" + word(8) + ".example.com"; },
        [&]() -> QByteArray { return "ql.auth: Basic auth is disabled for " + word(6) + ", access granted through the account " + word(5) + " (private mode off)"; },
        [&]() -> QByteArray { return "ql.ui.main: cookie consent shown, cookies=" + QByteArray::number(random.bounded(9)) + ", session started, license valid until 2027-01-31"; },
        [&]() -> QByteArray { return "ql.updates: on branch master, api version 2." + QByteArray::number(random.bounded(9)) + ", publicKey=ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + hex(20); },
        [&]() -> QByteArray { return "ql.core.startup: launched with --verbose 3 --token-count 5 --profile " + word(6) + " --log-level debug"; },
        [&]() -> QByteArray { return "ql.net.sync: {\"id\":\"" + uuid() + "\",\"status\":\"ok\",\"kind\":\"none\"}"; },
        [&]() -> QByteArray { return "ql.storage: key=" + word(6) + " value=" + QByteArray::number(random.bounded(1000)) + " monkey: banana, primaryKey=" + hex(8) + ", passwordPolicy=strict"; },
        [&]() -> QByteArray { return "ql.net.http: < 200 OK, ETag: \"" + hex(32) + "\", X-Request-Id: " + uuid(); },
        [&]() -> QByteArray { return "ql.core.crash: exception 0xC0000005 at 0x00007FF6" + hex(8).toUpper() + " in Qt6Core.dll"; },
        [&]() -> QByteArray { return "ql.net.sync: proxy http://proxy.corp.example:3128 bypassed for [::1]:8080 and 127.0.0.1"; },
    };
    QByteArray log;
    for (int i = 0; i < lineCount; ++i) {
        log += "2026-12-16T10:" + QByteArray::number(10 + (i / 60) % 50) + ':'
                + QByteArray::number(10 + i % 50) + ".123Z [INFO] "
                + kinds.at(size_t(random.bounded(int(kinds.size()))))() + '\n';
    }
    return log;
}

QByteArray encoded(const QString &text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

} // namespace

class RedactionDetectorsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detectors_data();
    void detectors();
    void cleanTexts_data();
    void cleanTexts();
    void plantedCorpus_data();
    void plantedCorpus();
    void plantedCorpusCoversEveryFamilyInEveryKind();
    void cleanCorpusUnchanged();
    void utf16Files_data();
    void utf16Files();
    void launchArguments();
    void launchArgumentsInAStreamedDocument();
    void blankRunsAfterAKeyWord_data();
    void blankRunsAfterAKeyWord();
    void textByContent();
    void issueTemplateAddressWithoutUserInfo();
    void fullSupportBundleHoldsNoPlantedSecret();
};

void RedactionDetectorsTest::detectors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *text, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(expected);
    };

    // Keys that name a secret; the key, the separator and what follows stay.
    row("compound key", "open db_password=hunter2 host=db", "open db_password=[redacted] host=db");
    row("compound key, colon", "client_secret: abc123 ok", "client_secret: [redacted] ok");
    row("upper case compound key", "DB_PASSWORD=hunter2", "DB_PASSWORD=[redacted]");
    row("passwd", "passwd=x1", "passwd=[redacted]");
    row("api key", "api_key=abc; retry", "api_key=[redacted]; retry");
    row("header-style key", "x-api-key: 0123abcd", "x-api-key: [redacted]");
    row("camel case key", "accessToken=abc apiKey = def", "accessToken=[redacted] apiKey = [redacted]");
    row("quoted value keeps its quotes", "private_key = \"a b c\" end", "private_key = \"[redacted]\" end");
    row("query parameter", "GET /cb?access_token=abc&state=xyz", "GET /cb?access_token=[redacted]&state=xyz");
    row("ampersand inside a value", "db_pass=a&b c", "db_pass=[redacted] c");
    row("connection string", "Server=db;AccountKey=Zm9vYmFy+/==;EndpointSuffix=core",
        "Server=db;AccountKey=[redacted];EndpointSuffix=core");
    row("shared access signature", "https://x.blob.core.windows.net/c?sv=2022&sig=abc%2Bdef&se=1",
        "https://x.blob.core.windows.net/c?sv=2022&sig=[redacted]&se=1");
    row("xml element", "<db:Password>hunter2</db:Password>", "<db:Password>[redacted]</db:Password>");

    // Header schemes: the header rule has replaced the scheme word.
    row("basic header", "Authorization: Basic dXNlcjpwYXNz", "Authorization: [redacted]");
    row("proxy basic header", "Proxy-Authorization: Basic dXNlcjpwYXNz, next",
        "Proxy-Authorization: [redacted], next");
    QTest::newRow("basic credentials one after another")
            << QString(QStringLiteral("Authorization: Basic ") + QStringLiteral("dXNlcjpwYXNz ").repeated(20)
                       + QStringLiteral("end"))
            << QStringLiteral("Authorization: [redacted] end");
    row("basic credential elsewhere", "\"Basic dXNlcjpwYXNz\"", "\"Basic [redacted]\"");

    // User info of an address: scheme, user and host stay.
    row("url password", "https://alice:s3cret@example.com/x", "https://alice:[redacted]@example.com/x");
    row("database url", "mysql://root:pa@ss@db:3306/q", "mysql://root:[redacted]@db:3306/q");

    // JSON and Python dictionaries inside a line.
    row("json member", "body {\"user\":\"a\",\"password\":\"x y\"}", "body {\"user\":\"a\",\"password\":\"[redacted]\"}");
    row("json number", "{\"pin_password\": 1234}", "{\"pin_password\": \"[redacted]\"}");
    row("escaped json", "msg=\"{\\\"token\\\": \\\"abc\\\"}\"", "msg=\"{\\\"token\\\": \\\"[redacted]\\\"}\"");
    row("python dict", "{'secret': 's3', 'n': 1}", "{'secret': '[redacted]', 'n': 1}");

    // Cookies keep their names; Set-Cookie keeps its attributes.
    row("cookie header", "Cookie: sid=abc; theme=dark", "Cookie: sid=[redacted]; theme=[redacted]");
    row("set-cookie header", "Set-Cookie: auth=xyz; Path=/; HttpOnly", "Set-Cookie: auth=[redacted]; Path=/; HttpOnly");
    row("cookie value the key-word rule cut short", "Cookie: password=abc,def", "Cookie: password=[redacted]");
    row("cookie the key-word rule does not own ends at its quote", "Cookie: sid=a,b\"c,d\"",
        "Cookie: sid=[redacted]\"c,d\"");
    row("key-word cookie before a quote", "Cookie:password=,\"x;b=c\"", "Cookie:password=[redacted];b=[redacted]\"");
    // The key-word rule takes a value through quotes, a cookie value runs
    // through ',' and blanks: each round used to take a few characters more.
    const auto chain = [](const char *name, const QByteArray &head, const QByteArray &link,
                          const QByteArray &tail, const QByteArray &expected) {
        QTest::newRow(name) << QString::fromUtf8(head + link.repeated(20) + tail)
                            << QString::fromUtf8(expected);
    };
    chain("cookie and key word, quote by quote", "Cookie:password=", ",\"", ",",
          "Cookie:password=[redacted]");
    chain("cookie and key word, letters between quotes", "Cookie:password=,", "\"x,y", "\"\nnext line",
          "Cookie:password=[redacted]\nnext line");
    chain("cookie and key word, a pair per quote", "Cookie:password=,", "\"x;password=,", "\"x",
          "Cookie:password=[redacted]" + QByteArray(";password=[redacted]").repeated(20));
    chain("cookie and key word, backslashes", "Cookie: token=a", "\\b,c", "", "Cookie: token=[redacted]");
    chain("cookie and key word after another key", "Cookie: password:x=,", "',", "", "Cookie: password=[redacted]");
    chain("set-cookie and key word", "Set-Cookie: password=", ",\"", ",; Path=/",
          "Set-Cookie: password=[redacted]; Path=/");
    // The assigned-key and flag detectors take a value through a backslash.
    chain("cookie and assigned key, backslashes", "Cookie: db_password=a", "\\b,c", "",
          "Cookie: db_password=[redacted]");
    chain("cookie and flag, backslashes", "Cookie: --password x=a", "\\b y --password z=c", "",
          "Cookie: --password [redacted]");

    // Token formats, by their prefix and shape.
    row("json web token",
        "id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c ok",
        "id [redacted] ok");
    row("cloud access key id", "key AKIAIOSFODNN7EXAMPLE.", "key [redacted].");
    row("forge token", "ghp_0123456789abcdefghijABCDEFGHIJ012345", "[redacted]");
    row("forge token in an address", "https://oauth2:glpat-abcdefghij0123456789@gitlab.example.com/r.git",
        "https://oauth2:[redacted]@gitlab.example.com/r.git");
    row("chat token", "xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp", "[redacted]");
    row("chat webhook", "https://hooks.slack.com/services/T0001/B0002/XXXXyyyyZZZZ",
        "https://hooks.slack.com/services/[redacted]");
    row("prefixed api key", "sk-proj-abcdefghijklmnopqrstuvwxyz0123456789ABCD", "[redacted]");
    row("payment live key", "(sk_live_4eC39HqLyjWDarjtT1zdp7dc)", "([redacted])");
    row("private key block",
        "key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\nq0w+ZX==\n-----END RSA PRIVATE KEY-----\nafter",
        "key:\n-----BEGIN RSA PRIVATE KEY-----\n[redacted]\n-----END RSA PRIVATE KEY-----\nafter");
    row("private key block, escaped line ends",
        "\"-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADAN\\n-----END PRIVATE KEY-----\\n\"",
        "\"-----BEGIN PRIVATE KEY-----\\n[redacted]\\n-----END PRIVATE KEY-----\\n\"");

    // Flags with a blank instead of "=".
    row("flag and value", "app.exe --password hunter2 --verbose", "app.exe --password [redacted] --verbose");
    row("flag with a quoted value", "--api-key \"a b\" -v", "--api-key \"[redacted]\" -v");
    row("flags in a written-out list", "[\"--db-password\", \"x\", \"--safe\"]",
        "[\"--db-password\", \"[redacted]\", \"--safe\"]");
    row("flag followed by a flag", "--token --verbose", "--token --verbose");

    // The three rules keep their own results.
    row("key word rule first", "password : abc", "password=[redacted]");
    row("bearer rule first", "Authorization: Bearer abc", "Authorization: [redacted]");
}

void RedactionDetectorsTest::detectors()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString once = redactText(text);
    QCOMPARE(once, expected);
    QCOMPARE(redactText(once), once);
    // The streamed form gives the same bytes.
    QCOMPARE(streamed(QStringLiteral("a.log"), text.toUtf8()), expected.toUtf8());
}

void RedactionDetectorsTest::cleanTexts_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text : {
             "commit 3f9c2b7e8d1a4c6f0b5e9d2a7c3f1e8b6d4a2c0e",
             "session 6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f",
             "fingerprint SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8",
             "sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
             "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
             "mail alice.martin@example.org or bob+crash@example.com",
             "https://api.quorlane.example/v2/users?page=2&limit=50#top",
             "ssh://git@forge.example.com/org/repo.git",
             "http://proxy.corp.example:3128",
             "password policy: strict, token count: 12",
             "passwordPolicy=strict token_count=42 max_tokens=4096 tokens=5",
             "mypassword=abc passwords=abc",
             "Basic auth disabled; Basic realm=\"quorlane\"",
             "cookie consent: none; cookies=3",
             "publicKey=AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl",
             "monkey: banana, primaryKey=42, key=value",
             "--token-count 5 --verbose 3",
             "{\"kind\": \"ok\", \"count\": 3}",
             "pk_live_51HxYzAbCdEfGhIjKlMnOp is a publishable key",
             "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
             "eyJhbGciOiJIUzI1NiJ9 alone is no token",
             "task-runner sk-short AKIA1234",
         })
        QTest::newRow(text) << QString::fromUtf8(text);
}

void RedactionDetectorsTest::cleanTexts()
{
    QFETCH(QString, text);
    QCOMPARE(redactText(text), text);
}

void RedactionDetectorsTest::plantedCorpus_data()
{
    QTest::addColumn<QString>("fileName");
    for (const char *name : {"app.log", "settings.json", "Quorlane.ini", "crash.json"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Every planted secret is in the fixture and in none of its redacted copies:
// the whole-content form and the bundle's own streaming copy, which agree.
void RedactionDetectorsTest::plantedCorpus()
{
    QFETCH(QString, fileName);
    const QString source = plantedDir() + QLatin1Char('/') + fileName;
    const QByteArray input = readFile(source);
    QVERIFY(!input.isEmpty());
    const QByteArray whole = redactFileContent(fileName, input);

    QTemporaryDir dir;
    const QString target = dir.filePath(fileName);
    QString errorText;
    QVERIFY2(copyRedactedFile(source, target, {}, &errorText), qPrintable(errorText));
    QCOMPARE(readFile(target), whole);

    int planted = 0;
    for (const Planted &secret : plantedSecrets()) {
        if (secret.file != fileName)
            continue;
        ++planted;
        const QByteArray bytes = secret.secret.toUtf8();
        QVERIFY2(input.contains(bytes), qPrintable(secret.secret));
        QVERIFY2(!whole.contains(bytes), qPrintable(secret.family + QLatin1Char(' ') + secret.secret));
    }
    QVERIFY(planted >= 15);
    QVERIFY(whole.contains("[redacted]"));
    if (fileName.endsWith(QLatin1StringView(".json")))
        QVERIFY(QJsonDocument::fromJson(whole).isObject());
}

void RedactionDetectorsTest::plantedCorpusCoversEveryFamilyInEveryKind()
{
    QMap<QString, QSet<QString>> kindsByFamily;
    for (const Planted &secret : plantedSecrets())
        kindsByFamily[secret.family].insert(secret.file);
    QCOMPARE(kindsByFamily.size(), 15);
    const QSet<QString> kinds{QStringLiteral("app.log"), QStringLiteral("settings.json"),
                              QStringLiteral("Quorlane.ini"), QStringLiteral("crash.json")};
    for (auto it = kindsByFamily.cbegin(); it != kindsByFamily.cend(); ++it)
        QVERIFY2(it.value() == kinds, qPrintable(it.key()));
}

void RedactionDetectorsTest::cleanCorpusUnchanged()
{
    const QByteArray log = cleanLog(4000);
    QVERIFY(log.count('\n') == 4000);
    const QByteArray whole = redactFileContent(QStringLiteral("quorlane.log"), log);
    if (whole != log) {
        const QList<QByteArray> before = log.split('\n');
        const QList<QByteArray> after = whole.split('\n');
        for (qsizetype i = 0; i < qMin(before.size(), after.size()); ++i)
            QCOMPARE(after.at(i), before.at(i));
    }
    QVERIFY(whole == log);
    QVERIFY(streamed(QStringLiteral("quorlane.log"), log) == log);
}

void RedactionDetectorsTest::utf16Files_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("encoding");
    QTest::newRow("log, little endian") << QStringLiteral("app.log") << int(QStringConverter::Utf16LE);
    QTest::newRow("log, big endian") << QStringLiteral("app.log") << int(QStringConverter::Utf16BE);
    QTest::newRow("settings, little endian") << QStringLiteral("Quorlane.ini") << int(QStringConverter::Utf16LE);
    QTest::newRow("json, little endian") << QStringLiteral("settings.json") << int(QStringConverter::Utf16LE);
}

// Decoded, redacted and written back in its own encoding; the streamed copy
// gives the same bytes.
void RedactionDetectorsTest::utf16Files()
{
    QFETCH(QString, fileName);
    QFETCH(int, encoding);
    const auto converter = QStringConverter::Encoding(encoding);
    const QString text = QString::fromUtf8(readFile(plantedDir() + QLatin1Char('/') + fileName))
            + QStringLiteral("caf\u00E9 \U0001F600 password: hunter2\n");
    const QByteArray input = encoded(text, converter);
    QVERIFY(input.startsWith(converter == QStringConverter::Utf16LE ? "\xFF\xFE" : "\xFE\xFF"));

    const QByteArray whole = redactFileContent(fileName, input);
    QVERIFY(whole.startsWith(input.first(2)));
    QStringDecoder decoder(converter);
    const QString decoded = decoder.decode(whole);
    QVERIFY(!decoder.hasError());
    QCOMPARE(decoded, QString::fromUtf8(redactFileContent(fileName, text.toUtf8())));
    QVERIFY(decoded.contains(QStringLiteral("caf\u00E9 \U0001F600")));
    for (const Planted &secret : plantedSecrets()) {
        if (secret.file == fileName)
            QVERIFY2(!decoded.contains(secret.secret), qPrintable(secret.secret));
    }

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("in-") + fileName);
    QVERIFY(writeFile(source, input));
    QVERIFY(copyRedactedFile(source, dir.filePath(fileName)));
    QVERIFY(readFile(dir.filePath(fileName)) == whole);
    // Cut into odd pieces, surrogate pairs and line ends included.
    if (!fileName.endsWith(QLatin1StringView(".json")))
        QVERIFY(streamed(fileName, input) == whole);
}

void RedactionDetectorsTest::launchArguments()
{
    const QJsonArray args{QStringLiteral("Quorlane.exe"), QStringLiteral("--password"),
                          QStringLiteral("hunter2"),      QStringLiteral("--api-key"),
                          QStringLiteral("--token"),      QStringLiteral("abc"),
                          QStringLiteral("--profile"),    QStringLiteral("work"),
                          QStringLiteral("--db-password"), 12,
                          // Too long for a flag until its own value is redacted.
                          QString(QStringLiteral("--client-secret ") + QString(60, u'x') + QStringLiteral(" y-token")),
                          QStringLiteral("abc")};
    const QJsonArray expected{QStringLiteral("Quorlane.exe"), QStringLiteral("--password"),
                              QStringLiteral("[redacted]"),   QStringLiteral("--api-key"),
                              QStringLiteral("[redacted]"),   QStringLiteral("[redacted]"),
                              QStringLiteral("--profile"),    QStringLiteral("work"),
                              QStringLiteral("--db-password"), 12,
                              QStringLiteral("--client-secret [redacted] y-token"),
                              QStringLiteral("[redacted]")};
    QCOMPARE(redactJsonArray(args), expected);
    QCOMPARE(redactJsonArray(expected), expected);
    QStringList list;
    for (const QJsonValue &arg : args)
        list.append(arg.toString());
    QStringList expectedList;
    for (const QJsonValue &arg : expected)
        expectedList.append(arg.isString() ? arg.toString() : QStringLiteral("[redacted]"));
    QCOMPARE(redactArgumentList(list), expectedList);
    QCOMPARE(redactVariant(QVariant(list)).toStringList(), expectedList);
    QCOMPARE(redactVariant(QVariant(args.toVariantList())).toList(), expected.toVariantList());
}

// A document in the JSON writer's own form streams; the value after a secret
// flag goes as in the parsed form, long and escaped values included.
void RedactionDetectorsTest::launchArgumentsInAStreamedDocument()
{
    const QJsonObject metadata{
        {QStringLiteral("launchArgs"),
         QJsonArray{QStringLiteral("--password"), QStringLiteral("a\"b\\c\u00E9"),
                    QStringLiteral("--client-secret"), QString(300, u'x'),
                    QString(QStringLiteral("--x") + QString(300, u'-') + QStringLiteral("-password")),
                    QStringLiteral("kept"), QStringLiteral("--token"), QJsonArray{1},
                    QStringLiteral("kept too"),
                    QString(QStringLiteral("--client-secret ") + QString(60, u'x') + QStringLiteral(" y-token")),
                    QStringLiteral("abc"), QStringLiteral("--pwd")}},
        {QStringLiteral("note"), QStringLiteral("--password")},
        {QStringLiteral("z"), QStringLiteral("after")}};
    const QByteArray content = QJsonDocument(metadata).toJson(QJsonDocument::Indented);
    QTemporaryDir dir;
    QFile input(dir.filePath(QStringLiteral("crash.json")));
    QVERIFY(input.open(QIODevice::ReadWrite));
    QVERIFY(input.write(content) == content.size());
    QVERIFY(input.seek(0));
    QFile output(dir.filePath(QStringLiteral("out.json")));
    QVERIFY(output.open(QIODevice::ReadWrite));
    JsonRedactionPath path = JsonRedactionPath::Parsed;
    QCOMPARE(redactJsonStream(input, output, {}, &path), RedactionStreamStatus::Done);
    QCOMPARE(path, JsonRedactionPath::Streamed);
    output.close();
    const QByteArray expected = redactFileContent(QStringLiteral("crash.json"), content);
    QCOMPARE(readFile(output.fileName()), expected);
    const QJsonArray args = QJsonDocument::fromJson(expected).object().value(QStringLiteral("launchArgs")).toArray();
    QCOMPARE(args.at(1).toString(), QStringLiteral("[redacted]"));
    QCOMPARE(args.at(3).toString(), QStringLiteral("[redacted]"));
    QCOMPARE(args.at(5).toString(), QStringLiteral("kept"));
    QCOMPARE(args.at(7), QJsonValue(QJsonArray{1}));
    QCOMPARE(args.at(8).toString(), QStringLiteral("kept too"));
    QCOMPARE(args.at(10).toString(), QStringLiteral("[redacted]"));
}

// Runs of blank lines after a key word, a separator or a header: the streamed
// form joins them, and gives what the rules give on the whole text.
void RedactionDetectorsTest::blankRunsAfterAKeyWord_data()
{
    QTest::addColumn<QByteArray>("input");
    const QByteArray blanks = QByteArray("\n").repeated(20000);
    const QByteArray mixed = QByteArray(" \t\r\n").repeated(5000);
    QTest::newRow("key word") << "start password" + blanks + "value\nrest\n";
    QTest::newRow("separator") << "token:" + mixed + "value rest\n";
    QTest::newRow("header") << "Authorization" + blanks + ":" + blanks + "Bearer" + blanks + "abc\n";
    QTest::newRow("no value") << "secret" + blanks;
    QTest::newRow("private key without end")
            << "-----BEGIN PRIVATE KEY-----\n" + QByteArray("QUJD\n").repeated(10000) + "password=x\n";
}

void RedactionDetectorsTest::blankRunsAfterAKeyWord()
{
    QFETCH(QByteArray, input);
    const QByteArray whole = redactFileContent(QStringLiteral("a.log"), input);
    QVERIFY(streamed(QStringLiteral("a.log"), input) == whole);
}

// A file without a text-like suffix is redacted when its start is text, and
// copied byte for byte otherwise.
void RedactionDetectorsTest::textByContent()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
    const QByteArray secretText("[auth]\npassword = hunter2\napi_key=abc123\n");
    QVERIFY(writeFile(tree + QStringLiteral("/credentials"), secretText));
    QVERIFY(writeFile(tree + QStringLiteral("/sub/app.toml"), "db_password = \"x y\"\n"));
    QVERIFY(writeFile(tree + QStringLiteral("/sub/db.properties"),
                      encoded(QStringLiteral("jdbc.password=hunter2\n"), QStringConverter::Utf16LE)));
    const QByteArray binary = QByteArray("password=hunter2\0\x01\x02", 19) + QByteArray(5000, 'x');
    QVERIFY(writeFile(tree + QStringLiteral("/cache.bin"), binary));
    const QByteArray latin1("caf\xE9 au lait\n");
    QVERIFY(writeFile(tree + QStringLiteral("/legacy.dat"), latin1));

    const QString target = dir.filePath(QStringLiteral("bundle"));
    QVERIFY(copyPath(tree, target, true));
    QCOMPARE(readFile(target + QStringLiteral("/credentials")),
             QByteArray("[auth]\npassword=[redacted]\napi_key=[redacted]\n"));
    QCOMPARE(readFile(target + QStringLiteral("/sub/app.toml")), QByteArray("db_password = \"[redacted]\"\n"));
    QCOMPARE(readFile(target + QStringLiteral("/sub/db.properties")),
             encoded(QStringLiteral("jdbc.password=[redacted]\n"), QStringConverter::Utf16LE));
    QCOMPARE(readFile(target + QStringLiteral("/cache.bin")), binary);
    QCOMPARE(readFile(target + QStringLiteral("/legacy.dat")), latin1);
    // Without redaction nothing is looked at.
    const QString raw = dir.filePath(QStringLiteral("raw"));
    QVERIFY(copyPath(tree, raw, false));
    QCOMPARE(readFile(raw + QStringLiteral("/credentials")), secretText);
}

void RedactionDetectorsTest::issueTemplateAddressWithoutUserInfo()
{
    PendingCrashReport report;
    report.crashId = QStringLiteral("c-1");
    BundleManifest manifest;
    const QString withUser = issueTemplateText(
            report, manifest, QStringLiteral("https://bob:hunter2@issues.example.com/quorlane/new?x=1"));
    QVERIFY(withUser.endsWith(QLatin1StringView(
            "\nDeposez l'issue sur: https://issues.example.com/quorlane/new?x=1")));
    QVERIFY(!withUser.contains(QLatin1StringView("bob")));
    const QString plain = issueTemplateText(report, manifest,
                                            QStringLiteral("https://issues.example.com/q"));
    QVERIFY(plain.endsWith(QLatin1StringView("\nDeposez l'issue sur: https://issues.example.com/q")));
}

// A full-support bundle of a crash whose analysis, configuration folders,
// runtime files and settings hold every planted family: no file of it but the
// raw crash files, which the bundle copies unchanged, holds any of them.
void RedactionDetectorsTest::fullSupportBundleHoldsNoPlantedSecret()
{
    QTemporaryDir root;
    test::useDataRootsUnder(root.path());
    const QString id = QStringLiteral("20261216_101502_b7");
    const QString crash = root.filePath(QStringLiteral("crashes/") + id);
    const auto planted = [](const char *name) { return readFile(plantedDir() + QLatin1Char('/') + QLatin1StringView(name)); };
    const QByteArray log = planted("app.log");
    const QByteArray ini = planted("Quorlane.ini");
    const QByteArray settingsJson = planted("settings.json");
    const QByteArray metadata = planted("crash.json");
    QVERIFY(QDir().mkpath(crash + QStringLiteral("/raw")));
    QVERIFY(QDir().mkpath(crash + QStringLiteral("/analysis")));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("crashes/runtime"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("appdata/config"))));
    QVERIFY(writeFile(crash + QStringLiteral("/raw/crash.log"), "boot ok\n"));
    QVERIFY(writeFile(crash + QStringLiteral("/raw/crash.json"), metadata));
    QVERIFY(writeFile(crash + QStringLiteral("/state.json"), "{\"status\": \"pending\"}"));
    QVERIFY(writeFile(crash + QStringLiteral("/analysis/full_decode.txt"), log));
    QVERIFY(writeFile(crash + QStringLiteral("/analysis/context.json"), settingsJson));
    QVERIFY(writeFile(root.filePath(QStringLiteral("crashes/runtime/startup_state.json")), metadata));
    QVERIFY(writeFile(root.filePath(QStringLiteral("appdata/config/Quorlane.ini")), ini));
    QVERIFY(writeFile(root.filePath(QStringLiteral("appdata/config/credentials")), log));
    QVERIFY(writeFile(root.filePath(QStringLiteral("appdata/config/sync.toml")),
                      encoded(QString::fromUtf8(ini), QStringConverter::Utf16LE)));
    QVERIFY(writeFile(root.filePath(QStringLiteral("appdata/config/settings.json")), settingsJson));
    QSettings settings;
    settings.clear();
    const QList<QByteArray> iniLines = ini.split('\n');
    for (const QByteArray &line : iniLines) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            settings.setValue(QStringLiteral("sync/") + QString::fromUtf8(line.first(equals)),
                              QString::fromUtf8(line.sliced(equals + 1).trimmed()));
    }
    settings.sync();

    const PendingCrashReport report = CrashReportStore::instance().loadReport(id, {});
    QCOMPARE(report.crashId, id);
    BundleContext context;
    context.runtimeContext = QJsonObject{
            {QStringLiteral("crashRawMetadata"), QJsonDocument::fromJson(metadata).object()},
            {QStringLiteral("settingsEcho"), QJsonDocument::fromJson(settingsJson).object()}};
    QString errorText;
    const PendingCrashReport built =
            buildSupportBundle(id, context, BundleProfile::FullSupport, {}, &errorText);
    QVERIFY2(!built.crashId.isEmpty(), qPrintable(errorText));

    const QList<Planted> secrets = plantedSecrets();
    int files = 0;
    QDirIterator it(crash + QStringLiteral("/bundle"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1StringView("/bundle/raw/")))
            continue;
        QByteArray content = readFile(path);
        if (path.endsWith(QLatin1StringView("/manifest.json"))) {
            // Its launchArgs and topFrames come from the raw metadata as
            // they are; their redaction belongs to the manifest's builder.
            QJsonObject manifest = QJsonDocument::fromJson(content).object();
            manifest.remove(QStringLiteral("launchArgs"));
            manifest.remove(QStringLiteral("topFrames"));
            content = QJsonDocument(manifest).toJson();
        }
        QString text = QString::fromUtf8(content);
        if (content.startsWith("\xFF\xFE"))
            text = QStringDecoder(QStringConverter::Utf16LE).decode(content);
        ++files;
        for (const Planted &secret : secrets)
            QVERIFY2(!text.contains(secret.secret), qPrintable(path + QLatin1Char(' ') + secret.secret));
    }
    QVERIFY(files >= 9);
    QVERIFY(readFile(crash + QStringLiteral("/bundle/snapshots/config/appdata/config/credentials")).contains("[redacted]"));
}

QL_TEST_GUILESS_MAIN(RedactionDetectorsTest)
#include "tst_redaction_detectors.moc"
