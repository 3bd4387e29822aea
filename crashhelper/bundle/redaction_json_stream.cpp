#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"
#include "crashhelper/store/json_text.h"

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <memory>

// The redaction of a ".json" file as it streams, for documents in the exact
// form the JSON writer gives them.
namespace ql {

namespace {

// The buffered output of the JSON stream.
class JsonOutput final
{
public:
    explicit JsonOutput(QIODevice &device) : m_device(device) {}

    bool failed() const { return m_failed; }
    QByteArray &buffer() { return m_buffer; }

    void append(QByteArrayView bytes) { m_buffer += bytes; }
    void appendIndent(int level) { m_buffer.append(qsizetype(4) * level, ' '); }

    // Hands the buffer to the device once it has grown past a chunk.
    void maybeFlush()
    {
        if (m_buffer.size() >= kReadChunk)
            flush();
    }

    void flush()
    {
        if (!m_failed && !m_buffer.isEmpty()
            && m_device.write(m_buffer.constData(), m_buffer.size()) != m_buffer.size())
            m_failed = true;
        // Emptied, not freed: the next chunk fills the same room.
        m_buffer.resize(0);
    }

private:
    QIODevice &m_device;
    QByteArray m_buffer;
    bool m_failed = false;
};

// What the text rules write for one long string value goes out escaped.
class EscapingDevice final : public QIODevice
{
    Q_DISABLE_COPY_MOVE(EscapingDevice)

public:
    explicit EscapingDevice(JsonOutput &output) : m_output(output) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        appendJsonValidUtf8Body(m_output.buffer(), QByteArrayView(data, size));
        m_output.maybeFlush();
        return m_output.failed() ? -1 : size;
    }

private:
    JsonOutput &m_output;
};

enum class JsonStreamResult { Done, NotCanonical, ReadFailed, WriteFailed, Cancelled };

// Reads a document in the exact form the JSON writer gives indented output
// and writes its redacted form, which for such a document is the same bytes
// as parsing, redacting and writing it again. Any other form of input stops
// the stream with NotCanonical; the caller then takes the parsing path.
class CanonicalJsonRedactor final
{
public:
    CanonicalJsonRedactor(QIODevice &input, QIODevice &output, const CancelFlag &cancelFlag)
        : m_input(input, kReadChunk), m_tokens(m_input), m_output(output)
    {
        m_input.setBeforeRead([this, &cancelFlag] {
            if (isCancellationRequested(cancelFlag)) {
                m_status = JsonStreamResult::Cancelled;
                return false;
            }
            m_output.maybeFlush();
            if (m_output.failed()) {
                m_status = JsonStreamResult::WriteFailed;
                return false;
            }
            return true;
        });
    }

    JsonStreamResult run()
    {
        JsonGap gap;
        const JsonToken first = m_tokens.next(&gap);
        const bool parsed = (first == JsonToken::ObjectStart || first == JsonToken::ArrayStart)
                && gap.isNone() && !m_tokens.sawByteOrderMark() && container(first, 0, true)
                && m_tokens.next(&gap) == JsonToken::End && gap.isLine(0);
        if (m_status != JsonStreamResult::Done)
            return m_status;
        if (m_input.status() == JsonInput::Status::ReadFailed)
            return JsonStreamResult::ReadFailed;
        if (m_output.failed())
            return JsonStreamResult::WriteFailed;
        if (!parsed || m_input.status() != JsonInput::Status::Ended)
            return JsonStreamResult::NotCanonical;
        m_output.append("\n");
        m_output.flush();
        return m_output.failed() ? JsonStreamResult::WriteFailed : JsonStreamResult::Done;
    }

private:
    // Past this depth the stream gives up rather than recursing further.
    static constexpr int kMaxDepth = 200;
    // A string value longer than this goes through the text rules in pieces.
    static constexpr qsizetype kStreamedString = kReadChunk;
    static constexpr qsizetype kMaxNumber = 64;

    // Checked: not written, but looked at for a secret flag.
    enum class StringUse { Key, Redacted, Dropped, Checked };
    // A string this long or longer is never a flag (isSecretFlag).
    static constexpr qsizetype kFlagBytes = 256;

    void appendMarker()
    {
        m_output.append("\"");
        m_output.append(QByteArrayView(RedactionMarker.data(), RedactionMarker.size()));
        m_output.append("\"");
    }

    // After the opening bracket: the members or elements, the line breaks
    // and indentation around them, and the closing bracket.
    bool container(JsonToken open, int depth, bool emit)
    {
        if (depth >= kMaxDepth)
            return false;
        const bool object = open == JsonToken::ObjectStart;
        const JsonToken closeToken = object ? JsonToken::ObjectEnd : JsonToken::ArrayEnd;
        const char close = object ? '}' : ']';
        if (emit)
            m_output.append(object ? "{\n" : "[\n");
        QByteArray previousKey;
        bool first = true;
        bool afterSecretFlag = false;
        for (;;) {
            JsonGap gap;
            JsonToken token = m_tokens.next(&gap);
            if (first && token == closeToken && gap.isLine(4 * depth))
                break;
            if (!gap.isLine(4 * (depth + 1)))
                return false;
            if (emit)
                m_output.appendIndent(depth + 1);
            bool valueEmitted = emit;
            if (object) {
                QByteArray key;
                if (token != JsonToken::String || !string(StringUse::Key, &key)
                    || m_tokens.next(&gap) != JsonToken::NameSeparator || !gap.isNone())
                    return false;
                token = m_tokens.next(&gap);
                if (!gap.isOneSpace())
                    return false;
                if (!first && !keyFollows(previousKey, key))
                    return false;
                if (emit) {
                    m_output.append("\"");
                    appendJsonValidUtf8Body(m_output.buffer(), key);
                    m_output.append("\": ");
                    if (isSensitiveKey(decodeTextPiece(key))) {
                        appendMarker();
                        valueEmitted = false;
                    }
                }
                previousKey = std::move(key);
            }
            const bool isString = token == JsonToken::String;
            m_lastStringIsSecretFlag = false;
            if (!object && afterSecretFlag && isString && emit) {
                // The value of a flag such as "--password" (redactJsonArray).
                if (!string(StringUse::Checked, nullptr))
                    return false;
                appendMarker();
            } else if (!value(token, depth + 1, valueEmitted)) {
                return false;
            }
            afterSecretFlag = !object && isString && m_lastStringIsSecretFlag;
            first = false;
            token = m_tokens.next(&gap);
            if (token == JsonToken::ValueSeparator && gap.isNone()) {
                if (emit)
                    m_output.append(",\n");
                continue;
            }
            if (token != closeToken || !gap.isLine(4 * depth))
                return false;
            break;
        }
        if (emit) {
            if (!first)
                m_output.append("\n");
            m_output.appendIndent(depth);
            m_output.append(QByteArrayView(&close, 1));
        }
        return true;
    }

    bool value(JsonToken token, int depth, bool emit)
    {
        switch (token) {
        case JsonToken::ObjectStart:
        case JsonToken::ArrayStart:
            return container(token, depth, emit);
        case JsonToken::String:
            return string(emit ? StringUse::Redacted : StringUse::Dropped, nullptr);
        case JsonToken::True:
            return literal("true", emit);
        case JsonToken::False:
            return literal("false", emit);
        case JsonToken::Null:
            return literal("null", emit);
        case JsonToken::Number:
            return number(emit);
        default:
            return false;
        }
    }

    bool literal(QByteArrayView whole, bool emit)
    {
        if (emit)
            m_output.append(whole);
        return true;
    }

    // A number is kept only when the JSON classes would write it back the
    // same way; "-0", "1E2" or "1.0" are not.
    bool number(bool emit)
    {
        if (m_tokens.numberSize() > kMaxNumber)
            return false;
        const QByteArrayView token = m_tokens.numberText();
        const QByteArray wrapped = '[' + token.toByteArray() + ']';
        const QJsonDocument document = QJsonDocument::fromJson(wrapped);
        if (!document.isArray()
            || QJsonDocument(redactJsonArray(document.array())).toJson(QJsonDocument::Compact)
                    != wrapped)
            return false;
        if (emit)
            m_output.append(token);
        return true;
    }

    // Strictly after `previous` in the order of UTF-8 bytes and in that of
    // UTF-16 code units, so that whichever one sorts the members the order
    // stays as it is, and no key repeats.
    static bool keyFollows(const QByteArray &previous, const QByteArray &key)
    {
        if (!(previous < key))
            return false;
        const auto ascii = [](const QByteArray &bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
        };
        if (ascii(previous) && ascii(key))
            return true;
        return decodeTextPiece(previous).compare(decodeTextPiece(key), Qt::CaseSensitive) < 0;
    }

    // Takes a string's decoded text as the tokenizer hands it over: whole for
    // a key, the head of a dropped or checked one, and the lines of a long
    // redacted one on to the text rules.
    class StringSink final : public JsonTextSink
    {
    public:
        StringSink(StringUse use, JsonOutput &output) : m_use(use), m_output(output) {}

        bool append(QByteArrayView utf8) override
        {
            // A dropped value is only looked at for a leading byte order mark,
            // a checked one for as long as it could be a flag.
            const qsizetype limit = m_use == StringUse::Dropped ? kBom.size()
                    : m_use == StringUse::Checked               ? kFlagBytes
                                                                : -1;
            if (limit < 0)
                text.append(utf8);
            else if (text.size() < limit)
                text.append(utf8.first(std::min(utf8.size(), limit - text.size())));
            return true;
        }

        bool pieceEnded() override
        {
            passOn(false);
            return !m_leadingBom;
        }

        // Complete lines of a long value go on to the text rules.
        void passOn(bool all)
        {
            if (m_use != StringUse::Redacted)
                return;
            if (!writer && !all && text.size() < kStreamedString)
                return;
            if (!writer && !all) {
                if (text.startsWith(kBom)) {
                    m_leadingBom = true;
                    return;
                }
                m_escapingDevice = std::make_unique<EscapingDevice>(m_output);
                writer = std::make_unique<TextPieceRedactor>(*m_escapingDevice);
            }
            if (!writer)
                return;
            const qsizetype complete = all ? text.size() : text.lastIndexOf('\n') + 1;
            if (complete > 0) {
                writer->addLines(QByteArrayView(text).first(complete));
                text.remove(0, complete);
            }
        }

        QByteArray text;
        std::unique_ptr<TextPieceRedactor> writer;

    private:
        const StringUse m_use;
        JsonOutput &m_output;
        std::unique_ptr<EscapingDevice> m_escapingDevice;
        bool m_leadingBom = false;
    };

    // After the opening quote, up to and including the closing one. Only the
    // escaping the JSON writer itself produces is accepted.
    bool string(StringUse use, QByteArray *key)
    {
        if (use == StringUse::Redacted)
            m_output.append("\"");
        StringSink sink(use, m_output);
        JsonStringInfo info;
        if (!m_tokens.readString(&sink, &info) || !info.canonical)
            return false;
        // The parser drops a byte order mark at the start of a string written
        // without escapes, and keeps it otherwise.
        if (!sink.writer && !info.escaped && sink.text.startsWith(kBom))
            return false;
        if (use == StringUse::Checked || (use == StringUse::Redacted && !sink.writer))
            m_lastStringIsSecretFlag =
                    sink.text.size() < kFlagBytes && isSecretFlag(decodeTextPiece(sink.text));
        switch (use) {
        case StringUse::Key:
            *key = std::move(sink.text);
            return true;
        case StringUse::Dropped:
        case StringUse::Checked:
            return true;
        case StringUse::Redacted:
            break;
        }
        if (sink.writer) {
            sink.passOn(true);
            sink.writer->finish();
            if (sink.writer->failed())
                return false;
        } else {
            const QString redacted = redactText(decodeTextPiece(sink.text));
            m_lastStringIsSecretFlag = m_lastStringIsSecretFlag || isSecretFlag(redacted);
            appendJsonValidUtf8Body(m_output.buffer(), redacted.toUtf8());
        }
        m_output.append("\"");
        return true;
    }

    JsonInput m_input;
    JsonTokenizer m_tokens;
    JsonOutput m_output;
    JsonStreamResult m_status = JsonStreamResult::Done;
    bool m_lastStringIsSecretFlag = false;
};

} // namespace

RedactionStreamStatus redactJsonStream(QIODevice &input, QFileDevice &output,
                                       const CancelFlag &cancelFlag, JsonRedactionPath *path)
{
    const qint64 inputStart = input.pos();
    const qint64 outputStart = output.pos();
    switch (CanonicalJsonRedactor(input, output, cancelFlag).run()) {
    case JsonStreamResult::Done:
        if (path)
            *path = JsonRedactionPath::Streamed;
        return RedactionStreamStatus::Done;
    case JsonStreamResult::ReadFailed:
        return RedactionStreamStatus::ReadFailed;
    case JsonStreamResult::WriteFailed:
        return RedactionStreamStatus::WriteFailed;
    case JsonStreamResult::Cancelled:
        return RedactionStreamStatus::Cancelled;
    case JsonStreamResult::NotCanonical:
        break;
    }
    // Whatever the stream wrote goes; the document is parsed whole instead.
    if (path)
        *path = JsonRedactionPath::Parsed;
    if (!output.flush() || !output.resize(outputStart) || !output.seek(outputStart))
        return RedactionStreamStatus::WriteFailed;
    if (!input.seek(inputStart))
        return RedactionStreamStatus::ReadFailed;
    const QByteArray content = input.readAll();
    if (const auto *file = qobject_cast<QFileDevice *>(&input);
        file && file->error() != QFileDevice::NoError)
        return RedactionStreamStatus::ReadFailed;
    if (isCancellationRequested(cancelFlag))
        return RedactionStreamStatus::Cancelled;
    const QByteArray redacted = redactFileContent(QStringLiteral("document.json"), content);
    return output.write(redacted) == redacted.size() ? RedactionStreamStatus::Done
                                                     : RedactionStreamStatus::WriteFailed;
}

} // namespace ql
