#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QCborMap>
#include <QDate>
#include <QJsonDocument>
#include <QVariant>

using namespace ql;

namespace {

QJsonObject jsonObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonArray jsonArray(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

const QString Marker(RedactionMarker);

} // namespace

// Examples of every redaction rule; generated inputs live in tst_redaction_properties.
class RedactionTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sensitiveKeys_data();
    void sensitiveKeys();
    void textRules_data();
    void textRules();
    void ruleOrder_data();
    void ruleOrder();
    void patternLimits_data();
    void patternLimits();
    void jsonObjectByKeyAtAnyDepth();
    void jsonValue_data();
    void jsonValue();
    void jsonArrayElementsOnlyByContent();
    void variant_data();
    void variant();
    void fileContent_data();
    void fileContent();
};

void RedactionTest::sensitiveKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("sensitive");
    const struct {
        const char *key;
        bool sensitive;
    } rows[] = {
        {"password", true},      {"  Password \t", true}, {"userPassword", true},
        {"passwordHash", true},  {"pwd", true},           {" PWD ", true},
        {"accessToken", true},   {"SESSION_TOKEN", true}, {"tokens", true},
        {"secretary", true},     {"clientSecret", true},  {"salt", true},
        {"Salt", true},          {"AUTHORIZATION", true}, {" authorization ", true},
        {"saltRounds", false},   {"pwdHint", false},      {"apiKey", false},
        {"X-Authorization", false}, {"authorizations", false}, {"pass word", false},
        {"tok en", false},       {"user", false},         {"", false},
        {"   ", false},
    };
    for (const auto &row : rows)
        QTest::newRow(row.key[0] ? row.key : "(empty)") << QString::fromUtf8(row.key) << row.sensitive;
    // Case folding of the key follows Unicode lower-casing: the Kelvin sign
    // lower-cases to k.
    QTest::newRow("Kelvin sign in token") << QStringLiteral("to\u212Aen") << true;
}

void RedactionTest::sensitiveKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, sensitive);
    QCOMPARE(isSensitiveKey(key), sensitive);
}

void RedactionTest::textRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const QString &text, const QString &expected) {
        QTest::newRow(name) << text << expected;
    };

    row("empty", QString(), QString());
    row("nothing to redact", QStringLiteral("Started in 12 ms, user=alice; pass word: x"),
        QStringLiteral("Started in 12 ms, user=alice; pass word: x"));

    // Rule 1: the header keeps its name, blanks and separator.
    row("header with bearer", QStringLiteral("Authorization: Bearer abc.DEF-ghi_~+/=="),
        QStringLiteral("Authorization: [redacted]"));
    row("header without scheme", QStringLiteral("authorization=xyz123"),
        QStringLiteral("authorization=[redacted]"));
    row("header blanks kept", QStringLiteral("AUTHORIZATION \t:  abc"),
        QStringLiteral("AUTHORIZATION \t:  [redacted]"));
    row("header credential ends at other characters",
        QStringLiteral("authorization: abc123, next \"x\""),
        QStringLiteral("authorization: [redacted], next \"x\""));
    row("scheme word alone is the credential", QStringLiteral("authorization: Bearer  ;"),
        QStringLiteral("authorization: [redacted]  ;"));
    row("header inside a longer name", QStringLiteral("X-Authorization: abc"),
        QStringLiteral("X-Authorization: [redacted]"));
    row("header without value", QStringLiteral("authorization: \"\""),
        QStringLiteral("authorization: \"\""));

    // Rule 2: fixed text with a capital B.
    row("bearer in a log line",
        QStringLiteral("GET /api sent with bearer eyJhbGciOi.J9x-_~+/= in 3 ms"),
        QStringLiteral("GET /api sent with Bearer [redacted] in 3 ms"));
    row("bearer upper case, several blanks", QStringLiteral("(BEARER \t tok)"),
        QStringLiteral("(Bearer [redacted])"));
    row("bearer on two lines", QStringLiteral("bearer\nabc"), QStringLiteral("Bearer [redacted]"));
    row("any word after bearer", QStringLiteral("the bearer of bad news"),
        QStringLiteral("the Bearer [redacted] bad news"));
    row("bearer without credential", QStringLiteral("bearer , bearer"),
        QStringLiteral("bearer , bearer"));

    // Rule 3: key word kept as written, separator normalised, value replaced.
    row("password up to a comma", QStringLiteral("login password: hunter2, retry=3"),
        QStringLiteral("login password=[redacted], retry=3"));
    row("capitals kept", QStringLiteral("PASSWORD=Secret123;next"),
        QStringLiteral("PASSWORD=[redacted];next"));
    row("blanks around the separator", QStringLiteral("Pwd \t= abc def"),
        QStringLiteral("Pwd=[redacted] def"));
    row("value on the next line", QStringLiteral("secret:\n  value\nrest"),
        QStringLiteral("secret=[redacted]\nrest"));
    row("token, salt and hash", QStringLiteral("token:a salt=b passwordhash = c"),
        QStringLiteral("token=[redacted] salt=[redacted] passwordhash=[redacted]"));
    row("value holds separators", QStringLiteral("token=password=x,y"),
        QStringLiteral("token=[redacted],y"));
    row("value holds quotes", QStringLiteral("pwd=\"a b\""), QStringLiteral("pwd=[redacted] b\""));
    row("non-ASCII value", QStringLiteral("password=\u00FCber\u20AC\U0001F600 ok"),
        QStringLiteral("password=[redacted] ok"));
    row("key word after punctuation", QStringLiteral("(db.password:x)"),
        QStringLiteral("(db.password=[redacted]"));
    row("no value", QStringLiteral("password: , token=;"), QStringLiteral("password: , token=;"));
    row("key word inside a word", QStringLiteral("mypassword=abc passwords=abc"),
        QStringLiteral("mypassword=abc passwords=abc"));
    row("already redacted", QStringLiteral("password=[redacted], Bearer [redacted]"),
        QStringLiteral("password=[redacted], Bearer [redacted]"));
    row("lines around", QStringLiteral("a\r\nsalt=1\r\nb"), QStringLiteral("a\r\nsalt=[redacted]\r\nb"));

    // An unpaired surrogate would make the pattern engine refuse the whole
    // text; it becomes U+FFFD and the rest is still redacted.
    row("unpaired surrogate in value", QStringLiteral("password=abc") + QChar(0xD800),
        QStringLiteral("password=[redacted]"));
    row("unpaired surrogate elsewhere",
        QChar(0xDC00) + QStringLiteral(" token=x \U0001F600 ") + QChar(0xD801),
        QStringLiteral("\uFFFD token=[redacted] \U0001F600 \uFFFD"));
}

void RedactionTest::textRules()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(redactText(text), expected);
}

void RedactionTest::ruleOrder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Bearer rule first would give "Authorization: Bearer [redacted]".
    QTest::newRow("header before bearer") << QStringLiteral("Authorization: bearer abc")
                                          << QStringLiteral("Authorization: [redacted]");
    // Key-word rule first would give "authorization=[redacted][redacted]".
    QTest::newRow("header before key word") << QStringLiteral("authorization=token=abc")
                                            << QStringLiteral("authorization=[redacted]");
    // Key-word rule first would give "password=[redacted] abc".
    QTest::newRow("bearer before key word") << QStringLiteral("password: bearer abc")
                                            << QStringLiteral("password=[redacted] [redacted]");
    // The bearer rule takes the key word for the credential, so the key-word
    // rule no longer sees it and the value after the colon stays.
    QTest::newRow("bearer takes the key word") << QStringLiteral("bearer token: abc")
                                               << QStringLiteral("Bearer [redacted]: abc");
}

void RedactionTest::ruleOrder()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(redactText(text), expected);
}

// What the patterns deliberately do not catch: word boundaries count letters,
// digits and the underscore as word characters, and their blanks are ASCII
// white space only.
void RedactionTest::patternLimits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bearer glued to a word") << QStringLiteral("xbearer abc 2bearer abc")
                                            << QStringLiteral("xbearer abc 2bearer abc");
    QTest::newRow("key word after an underscore") << QStringLiteral("DB_PASSWORD=hunter2")
                                                  << QStringLiteral("DB_PASSWORD=hunter2");
    QTest::newRow("key word in quotes") << QStringLiteral("{\"password\": \"hunter2\"}")
                                        << QStringLiteral("{\"password\": \"hunter2\"}");
    QTest::newRow("no-break space before separator")
            << QStringLiteral("password\u00A0= hunter2") << QStringLiteral("password\u00A0= hunter2");
    QTest::newRow("no-break space after bearer") << QStringLiteral("bearer\u00A0abc")
                                                 << QStringLiteral("bearer\u00A0abc");
    // A non-ASCII letter is not a word character, so it leaves a boundary.
    QTest::newRow("key word after a non-ASCII letter") << QStringLiteral("\u00E9token=x")
                                                       << QStringLiteral("\u00E9token=[redacted]");
    QTest::newRow("no-break space is a value character") << QStringLiteral("pwd=\u00A0x")
                                                         << QStringLiteral("pwd=[redacted]");
}

void RedactionTest::patternLimits()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The three patterns alone; the detectors that follow them catch the
    // compound key and the quoted key (tst_redaction_detectors).
    QCOMPARE(redactTextRules(text), expected);
}

void RedactionTest::jsonObjectByKeyAtAnyDepth()
{
    const QJsonObject input = jsonObject(R"({
        "user": {"name": "alice", "password": {"old": "a", "new": "b"}, "pinCount": 3},
        "servers": [
            {"host": "h1", "Token": 42},
            {"host": "password=abc", "sub": [{"secret": null, "port": 8080}]}
        ],
        "apiKey": "plain",
        "note": "Authorization: Bearer xyz",
        "enabled": true, "ratio": 1.5, "nothing": null,
        "salt": [1, 2, 3],
        "session_token": false,
        "token=abc": "named like a secret"
    })");
    const QJsonObject expected = jsonObject(R"({
        "user": {"name": "alice", "password": "[redacted]", "pinCount": 3},
        "servers": [
            {"host": "h1", "Token": "[redacted]"},
            {"host": "password=[redacted]", "sub": [{"secret": "[redacted]", "port": 8080}]}
        ],
        "apiKey": "plain",
        "note": "Authorization: [redacted]",
        "enabled": true, "ratio": 1.5, "nothing": null,
        "salt": "[redacted]",
        "session_token": "[redacted]",
        "token=abc": "[redacted]"
    })");
    QVERIFY(!input.isEmpty());
    QCOMPARE(redactJsonObject(input), expected);
    QCOMPARE(redactJsonValue(input), QJsonValue(expected));
    QCOMPARE(redactJsonObject(QJsonObject()), QJsonObject());
}

void RedactionTest::jsonValue_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("expected");
    const QJsonValue marker(Marker);
    const QString password = QStringLiteral("password");
    QTest::newRow("object under sensitive key") << QJsonValue(jsonObject(R"({"a": 1})")) << password << marker;
    QTest::newRow("array under sensitive key") << QJsonValue(jsonArray("[1]")) << password << marker;
    QTest::newRow("number under sensitive key") << QJsonValue(7) << QStringLiteral("pwd") << marker;
    QTest::newRow("boolean under sensitive key") << QJsonValue(true) << QStringLiteral("salt") << marker;
    QTest::newRow("null under sensitive key") << QJsonValue() << QStringLiteral("Authorization") << marker;
    QTest::newRow("plain string under sensitive key") << QJsonValue(QStringLiteral("x")) << password << marker;
    QTest::newRow("string by content") << QJsonValue(QStringLiteral("token=abc")) << QStringLiteral("note")
                                       << QJsonValue(QStringLiteral("token=[redacted]"));
    QTest::newRow("number") << QJsonValue(12.5) << QStringLiteral("ratio") << QJsonValue(12.5);
    QTest::newRow("boolean") << QJsonValue(false) << QString() << QJsonValue(false);
    QTest::newRow("null") << QJsonValue() << QStringLiteral("x") << QJsonValue();
    QTest::newRow("strings under plain key")
            << QJsonValue(jsonArray(R"(["a", "bearer abc", "pwd: x", ""])")) << QStringLiteral("notes")
            << QJsonValue(jsonArray(R"(["a", "Bearer [redacted]", "pwd=[redacted]", ""])"));
}

void RedactionTest::jsonValue()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);
    QCOMPARE(redactJsonValue(value, key), expected);
}

void RedactionTest::jsonArrayElementsOnlyByContent()
{
    // Strings that look like sensitive keys are values here and stay.
    const QJsonArray input = jsonArray(R"(["password", "token=abc", {"pwd": 1, "k": "v"},
                                          ["bearer x", 3], null])");
    const QJsonArray expected = jsonArray(R"(["password", "token=[redacted]",
                                             {"pwd": "[redacted]", "k": "v"},
                                             ["Bearer [redacted]", 3], null])");
    QCOMPARE(input.size(), 5);
    QCOMPARE(redactJsonArray(input), expected);
}

void RedactionTest::variant_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    const QVariant marker(Marker);
    const auto text = [](const char *s) { return QVariant(QString::fromUtf8(s)); };

    QTest::newRow("number under sensitive key") << QVariant(42) << QStringLiteral("Password") << marker;
    QTest::newRow("nothing under sensitive key") << QVariant() << QStringLiteral("token") << marker;
    QTest::newRow("map under sensitive key")
            << QVariant(QVariantMap{{QStringLiteral("a"), 1}}) << QStringLiteral("secret") << marker;
    QTest::newRow("nothing") << QVariant() << QStringLiteral("x") << QVariant();
    QTest::newRow("text") << text("pwd: abc") << QStringLiteral("note") << text("pwd=[redacted]");
    QTest::newRow("text list")
            << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("bearer abc")}) << QString()
            << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("Bearer [redacted]")});
    QTest::newRow("bytes redacted") << QVariant(QByteArray("salt=1 \xC3\xA9")) << QStringLiteral("v")
                                    << text("salt=[redacted] \xC3\xA9");
    QTest::newRow("bytes untouched become text") << QVariant(QByteArray("plain")) << QString()
                                                 << text("plain");
    QTest::newRow("invalid UTF-8 bytes") << QVariant(QByteArray("a\xFF")) << QString()
                                         << QVariant(QStringLiteral("a\uFFFD"));
    QTest::newRow("value list")
            << QVariant(QVariantList{text("pwd=1"), 5, QByteArray("x"),
                                     QVariantMap{{QStringLiteral("token"), text("t")}}})
            << QStringLiteral("list")
            << QVariant(QVariantList{text("pwd=[redacted]"), 5, text("x"),
                                     QVariantMap{{QStringLiteral("token"), marker}}});
    QTest::newRow("map")
            << QVariant(QVariantMap{{QStringLiteral("token"), text("t")},
                                    {QStringLiteral("host"), text("bearer abc")},
                                    {QStringLiteral("port"), 8080},
                                    {QStringLiteral("nested"),
                                     QVariantMap{{QStringLiteral(" Password"), QVariantList{1}},
                                                 {QStringLiteral("keep"), QByteArray("k")}}}})
            << QStringLiteral("group")
            << QVariant(QVariantMap{{QStringLiteral("token"), marker},
                                    {QStringLiteral("host"), text("Bearer [redacted]")},
                                    {QStringLiteral("port"), 8080},
                                    {QStringLiteral("nested"),
                                     QVariantMap{{QStringLiteral(" Password"), marker},
                                                 {QStringLiteral("keep"), text("k")}}}});

    // Values the framework converts to JSON come back as maps and value lists.
    const QVariantMap redactedMap{{QStringLiteral("secret"), marker},
                                  {QStringLiteral("a"), text("salt=[redacted]")}};
    const QJsonObject object = jsonObject(R"({"secret": 1, "a": "salt=x"})");
    QTest::newRow("hash") << QVariant(QVariantHash{{QStringLiteral("secret"), 1},
                                                   {QStringLiteral("a"), text("salt=x")}})
                          << QString() << QVariant(redactedMap);
    QTest::newRow("JSON object") << QVariant(object) << QString() << QVariant(redactedMap);
    QTest::newRow("JSON value holding an object") << QVariant(QJsonValue(object)) << QString()
                                                  << QVariant(redactedMap);
    QTest::newRow("JSON document holding an object")
            << QVariant(QJsonDocument(object)) << QString() << QVariant(redactedMap);
    QTest::newRow("CBOR map")
            << QVariant::fromValue(QCborMap::fromJsonObject(object)) << QString() << QVariant(redactedMap);
    const QJsonArray array = jsonArray(R"(["token=x", {"pwd": 1}, 2])");
    const QVariantList redactedList{text("token=[redacted]"), QVariantMap{{QStringLiteral("pwd"), marker}},
                                    2};
    QTest::newRow("JSON array") << QVariant(array) << QString() << QVariant(redactedList);
    QTest::newRow("JSON value holding an array") << QVariant(QJsonValue(array)) << QString()
                                                 << QVariant(redactedList);

    QTest::newRow("number") << QVariant(3.5) << QStringLiteral("ratio") << QVariant(3.5);
    QTest::newRow("boolean") << QVariant(true) << QString() << QVariant(true);
    QTest::newRow("date") << QVariant(QDate(2025, 1, 31)) << QString() << QVariant(QDate(2025, 1, 31));
}

void RedactionTest::variant()
{
    QFETCH(QVariant, value);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    const QVariant result = redactVariant(value, key);
    QCOMPARE(result.metaType(), expected.metaType());
    QCOMPARE(result, expected);
}

void RedactionTest::fileContent_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray objectJson(R"({"z": "pwd=1", "password": {"x": 1}, "a": [1, "bearer t"]})");
    const QByteArray objectIndented("{\n"
                                    "    \"a\": [\n"
                                    "        1,\n"
                                    "        \"Bearer [redacted]\"\n"
                                    "    ],\n"
                                    "    \"password\": \"[redacted]\",\n"
                                    "    \"z\": \"pwd=[redacted]\"\n"
                                    "}\n");
    QTest::newRow("object") << QStringLiteral("settings.json") << objectJson << objectIndented;
    QTest::newRow("upper-case suffix") << QStringLiteral("config/settings.JSON") << objectJson
                                       << objectIndented;
    QTest::newRow("suffix with blanks") << QStringLiteral("settings.Json ") << objectJson
                                        << objectIndented;
    QTest::newRow("byte order mark") << QStringLiteral("a.json") << QByteArray(QByteArray("\xEF\xBB\xBF") + objectJson)
                                     << objectIndented;
    QTest::newRow("array") << QStringLiteral("users.json")
                           << QByteArray(R"([{"salt": "s", "name": "n"}, "token=t"])")
                           << QByteArray("[\n"
                                         "    {\n"
                                         "        \"name\": \"n\",\n"
                                         "        \"salt\": \"[redacted]\"\n"
                                         "    },\n"
                                         "    \"token=[redacted]\"\n"
                                         "]\n");
    QTest::newRow("compact object comes out indented") << QStringLiteral("a.json") << QByteArray(R"({"b":1,"a":2})")
                                                       << QByteArray("{\n    \"a\": 2,\n    \"b\": 1\n}\n");
    QTest::newRow("invalid JSON as text") << QStringLiteral("notes.json")
                                          << QByteArray("{ password: hunter2, \"a\": 1")
                                          << QByteArray("{ password=[redacted], \"a\": 1");
    QTest::newRow("JSON scalar as text") << QStringLiteral("value.json") << QByteArray("\"token=x\"")
                                         << QByteArray("\"token=[redacted]");
    QTest::newRow("empty JSON") << QStringLiteral("empty.json") << QByteArray() << QByteArray();
    // As text, the value runs up to the next blank, comma or semicolon,
    // closing quote included.
    QTest::newRow("other suffix keeps JSON text") << QStringLiteral("dump.json.txt")
                                                  << QByteArray(R"({"b":"pwd=2","a":1})")
                                                  << QByteArray(R"({"b":"pwd=[redacted],"a":1})");
    QTest::newRow("no suffix") << QStringLiteral("json") << QByteArray(R"({"b":1,"a":2})")
                               << QByteArray(R"({"b":1,"a":2})");
    QTest::newRow("dot in folder only") << QStringLiteral("cfg.json/readme") << QByteArray(R"({"b":1})")
                                        << QByteArray(R"({"b":1})");
    QTest::newRow("log") << QStringLiteral("quorlane.log")
                         << QByteArray("12:00 INFO Authorization: Bearer abc\n12:01 token=t\n")
                         << QByteArray("12:00 INFO Authorization: [redacted]\n12:01 token=[redacted]\n");
    QTest::newRow("invalid UTF-8 as text") << QStringLiteral("app.log")
                                           << QByteArray("a\xFF" "b \xC3 salt=x\xFE")
                                           << QByteArray("a\xEF\xBF\xBD" "b \xEF\xBF\xBD salt=[redacted]");
    // One JSON value per line: by key, compact, on its own line; other lines as text.
    QTest::newRow("json lines")
            << QStringLiteral("breadcrumbs.jsonl")
            << QByteArray("{\"category\":\"auth\", \"token\":\"t-1\", \"details\":{\"Password\":[1]}}\n"
                          "not json password: pw, next\n"
                          "\n"
                          "  [\"bearer abc\", {\"salt\": 2}]  \r\n"
                          "\"token=x\"\n"
                          "1, 2 token=y\n"
                          "{\"note\": \"secret=s\"}")
            << QByteArray("{\"category\":\"auth\",\"details\":{\"Password\":\"[redacted]\"},"
                          "\"token\":\"[redacted]\"}\n"
                          "not json password=[redacted], next\n"
                          "\n"
                          "[\"Bearer [redacted]\",{\"salt\":\"[redacted]\"}]\r\n"
                          "\"token=[redacted]\"\n"
                          "1, 2 token=[redacted]\n"
                          "{\"note\":\"secret=[redacted]\"}");
    // Broken until the text rules take a stray quote away with a value: the
    // mended document's members are redacted by key too.
    QTest::newRow("json mended by the text rules")
            << QStringLiteral("broken.json") << QByteArray("[\"password=se\",e\",{\"token\":\"a\"}]")
            << QByteArray("[\n    \"password=[redacted],e\",\n    {\n        \"token\": \"[redacted]\"\n    }\n]\n");
    QTest::newRow("json line mended by the text rules")
            << QStringLiteral("events.jsonl") << QByteArray("[\"password=se\",e\",{\"token\":\"a\"}]\n")
            << QByteArray("[\"password=[redacted],e\",{\"token\":\"[redacted]\"}]\n");
    QTest::newRow("json line with an invalid byte")
            << QStringLiteral("events.jsonl") << QByteArray("{\"token\xFF\":\"t\"}\n")
            << QByteArray("{\"token\xEF\xBF\xBD\":\"[redacted]\"}\n");
    QTest::newRow("json line with a quoted key the text rules miss")
            << QStringLiteral("b.JSONL") << QByteArray("{\"token\":\"abc\"}\n")
            << QByteArray("{\"token\":\"[redacted]\"}\n");
    // One stray byte must not turn a JSON file into text, where a quoted
    // "password" member would survive the text rules.
    QTest::newRow("invalid UTF-8 inside valid JSON")
        << QStringLiteral("settings.json")
        << QByteArray("{\"password\": \"hunter2\", \"note\": \"caf\xE9\"}")
        << QByteArray("{\n    \"note\": \"caf\xEF\xBF\xBD\",\n    \"password\": \"[redacted]\"\n}\n");
    // Broken JSON taken as text: the quoted member is still found by the
    // detectors that follow the three rules.
    QTest::newRow("invalid UTF-8 in JSON name") << QStringLiteral("broken.json")
                                                << QByteArray("{\"pwd\": \"\xFF\"")
                                                << QByteArray("{\"pwd\": \"[redacted]\"");
}

void RedactionTest::fileContent()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);
    QCOMPARE(redactFileContent(fileName, content), expected);

    // The streamed form gives the same bytes for everything but JSON documents.
    if (fileName.trimmed().endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return;
    QBuffer input(&content);
    QVERIFY(input.open(QIODevice::ReadOnly));
    QBuffer output;
    QVERIFY(output.open(QIODevice::WriteOnly));
    QCOMPARE(redactTextStream(fileName, input, output), RedactionStreamStatus::Done);
    QCOMPARE(output.data(), expected);
}

QL_TEST_GUILESS_MAIN(RedactionTest)
#include "tst_redaction.moc"
