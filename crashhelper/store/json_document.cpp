#include "crashhelper/store/json_text.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

// The parser's grammar over the tokenizer: whole documents and members.
namespace ql {

namespace {

// A key longer than this (decoded) is never one looked for.
constexpr qsizetype kLongestKey = 4096;

class KeySink final : public JsonTextSink
{
public:
    bool append(QByteArrayView utf8) override
    {
        if (text.size() + utf8.size() > kLongestKey)
            tooLong = true;
        else
            text.append(utf8);
        return true;
    }

    QByteArray text;
    bool tooLong = false;
};

// A key as a lookup in the parsed object compares it: a leading byte order
// mark counts (the object keeps the bytes as written, though its list of keys
// shows the key without it).
QString lookedUpKey(const QByteArray &utf8)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(utf8);
}

struct MemberWatch {
    QString key;
    QByteArray value; // raw text, from the white space before it
    bool found = false;
};

// Walks a whole document with the parser's grammar and nesting limit. With
// `watch`, the document must be an object, and the raw text of the last of
// its members named like the key is kept (the parser keeps the last too).
bool walkDocument(JsonInput &input, MemberWatch *watch)
{
    JsonTokenizer tokens(input);
    JsonToken token = tokens.next();
    if (token != JsonToken::ObjectStart && (watch || token != JsonToken::ArrayStart))
        return false;
    QByteArray open(1, token == JsonToken::ObjectStart ? '{' : '[');
    bool recording = false;
    bool first = true;
    for (;;) {
        const bool inObject = open.endsWith('{');
        bool closed = false;
        bool matches = false;
        if (inObject) {
            token = tokens.next();
            if (first && token == JsonToken::ObjectEnd) {
                closed = true;
            } else {
                if (token != JsonToken::String)
                    return false;
                if (watch && open.size() == 1) {
                    KeySink key;
                    JsonStringInfo info;
                    if (!tokens.readString(&key, &info))
                        return false;
                    matches = !key.tooLong && !info.loneSurrogate
                        && lookedUpKey(key.text) == watch->key;
                } else if (!tokens.readString()) {
                    return false;
                }
                if (tokens.next() != JsonToken::NameSeparator)
                    return false;
            }
        }
        if (!closed) {
            if (matches) {
                watch->value.clear();
                input.startRecording(&watch->value);
                recording = true;
            }
            token = tokens.next();
            switch (token) {
            case JsonToken::ArrayEnd:
                if (inObject || !first)
                    return false;
                closed = true;
                break;
            case JsonToken::String:
                if (!tokens.readString())
                    return false;
                break;
            case JsonToken::Number:
            case JsonToken::True:
            case JsonToken::False:
            case JsonToken::Null:
                break;
            case JsonToken::ObjectStart:
            case JsonToken::ArrayStart:
                if (open.size() >= kJsonNestingLimit)
                    return false;
                open.append(token == JsonToken::ObjectStart ? '{' : '[');
                first = true;
                continue;
            default:
                return false;
            }
        }
        // A value has ended (a closed container ends one a level up).
        for (;;) {
            if (closed) {
                open.chop(1);
                if (open.isEmpty()) {
                    return tokens.next() == JsonToken::End
                        && input.status() == JsonInput::Status::Ended;
                }
                closed = false;
            }
            if (recording && open.size() == 1) {
                input.stopRecording();
                recording = false;
                watch->found = true;
            }
            token = tokens.next();
            if (token == JsonToken::ValueSeparator) {
                first = false;
                break;
            }
            if (token != (open.endsWith('{') ? JsonToken::ObjectEnd : JsonToken::ArrayEnd))
                return false;
            closed = true;
        }
    }
}

} // namespace

bool isJsonDocument(QIODevice &device, qsizetype chunkBytes)
{
    JsonInput input(device, chunkBytes);
    return walkDocument(input, nullptr);
}

bool isJsonDocument(QByteArrayView text)
{
    QByteArray bytes = QByteArray::fromRawData(text.data(), text.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return isJsonDocument(buffer, 64 * 1024);
}

QJsonValue readJsonMember(QIODevice &device, const QString &key, qsizetype chunkBytes)
{
    JsonInput input(device, chunkBytes);
    MemberWatch watch{key, {}, false};
    if (!walkDocument(input, &watch) || !watch.found)
        return QJsonValue(QJsonValue::Undefined);
    // The value alone, in an array: a document must be a container.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + watch.value + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return document.array().at(0);
}

} // namespace ql
