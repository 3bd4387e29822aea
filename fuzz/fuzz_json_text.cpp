// The JSON text component against the framework it stands in for. A
// document (first part) is taken by the tokenizer exactly when
// QJsonDocument::fromJson takes it, whatever the pieces it is read in; the
// member reader gives what the parsed object gives. A string (second part,
// read as UTF-16 code units, so lone surrogates come up) is spelled by the
// escaper as QJsonDocument writes it and reads back the same; the second
// part as UTF-8 is spelled as its decoded text is.
#include "crashhelper/store/json_text.h"
#include "fuzz/fuzz_support.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

using namespace ql;

namespace {

QJsonValue memberOf(const QByteArray &text, const QString &key, qsizetype chunk)
{
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readJsonMember(buffer, key, chunk);
}

bool documentOf(const QByteArray &text, qsizetype chunk)
{
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return isJsonDocument(buffer, chunk);
}

// The parser sorts members by a comparison that orders code points above
// U+FFFF differently for escaped and plain keys, so a lookup of a key with
// such characters may miss a duplicate. Keys below the surrogates compare the
// same either way, and are the ones the helper looks up.
bool isPlainKey(const QString &key)
{
    return std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0xD800; });
}

void checkDocument(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    const bool accepted = error.error == QJsonParseError::NoError;
    // Pieces of one byte up to a few: every token is cut somewhere.
    const qsizetype chunk = 1 + qsizetype(text.size() % 5);
    for (const qsizetype size : {chunk, qsizetype(64 * 1024)}) {
        QL_FUZZ_CHECK(documentOf(text, size) == accepted,
                      QStringLiteral("framework: %1 (%2), pieces of %3")
                          .arg(accepted ? QStringLiteral("accepted") : QStringLiteral("refused"))
                          .arg(error.errorString())
                          .arg(size));
    }

    QStringList keys{QStringLiteral("fullDecode"), QStringLiteral("a")};
    if (parsed.isObject()) {
        for (const QString &key : parsed.object().keys()) {
            if (isPlainKey(key) && keys.size() < 8)
                keys.append(key);
        }
    }
    for (const QString &key : keys) {
        const QJsonValue expected =
            parsed.isObject() ? parsed.object().value(key) : QJsonValue(QJsonValue::Undefined);
        QL_FUZZ_CHECK(memberOf(text, key, chunk) == expected,
                      QStringLiteral("member %1: expected %2").arg(key, fuzz::jsonText(expected)));
    }
}

void checkEscaper(const QByteArray &raw)
{
    QString text(raw.size() / 2, Qt::Uninitialized);
    std::memcpy(text.data(), raw.constData(), size_t(text.size()) * 2);
    QByteArray spelled;
    appendJsonString(spelled, text);
    const QByteArray compact = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QL_FUZZ_CHECK('[' + spelled + ']' == compact, QString::fromUtf8(compact.toHex()));
    const QByteArray indented = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Indented);
    QL_FUZZ_CHECK("[\n    " + spelled + "\n]\n" == indented, QString::fromUtf8(indented.toHex()));
    // Read back as written, but that the framework decodes a string without
    // escapes as QString::fromUtf8 does, dropping a leading byte order mark.
    const QString readBack =
        !spelled.contains('\\') && text.startsWith(QChar(0xfeff)) ? text.mid(1) : text;
    const QJsonDocument back = QJsonDocument::fromJson('[' + spelled + ']');
    QL_FUZZ_CHECK(back.isArray() && back.array().at(0).toString() == readBack,
                  QString::fromUtf8(spelled.toHex()));

    // The same bytes as UTF-8 text.
    const QString decoded = QString::fromUtf8(raw);
    QByteArray fromUtf8;
    appendJsonUtf8Body(fromUtf8, raw);
    QByteArray fromText;
    appendJsonStringBody(fromText, decoded);
    QL_FUZZ_CHECK(fromUtf8 == fromText, QString::fromUtf8(raw.toHex()));
    if (decoded.toUtf8() == raw) {
        QByteArray valid;
        appendJsonValidUtf8Body(valid, raw);
        QL_FUZZ_CHECK(valid == fromText, QString::fromUtf8(raw.toHex()));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = fuzz::splitInput(data, size, 2);
    checkDocument(parts.at(0));
    checkEscaper(parts.at(1));
    return 0;
}
