#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <memory>

// The redaction of a ".json" file as it streams, for documents in the exact
// form the JSON writer gives them.
namespace ql {

namespace {

// Writes text to `sink` with JSON string escaping as the JSON writer does it
// for valid UTF-8: the quote, the backslash and control characters escaped,
// everything else as it is.
void appendEscaped(QByteArray &sink, QByteArrayView utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char *data = utf8.data();
    const qsizetype size = utf8.size();
    qsizetype copied = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const uchar c = uchar(data[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        sink.append(data + copied, i - copied);
        copied = i + 1;
        sink += '\\';
        switch (c) {
        case '"': sink += '"'; break;
        case '\\': sink += '\\'; break;
        case '\b': sink += 'b'; break;
        case '\f': sink += 'f'; break;
        case '\n': sink += 'n'; break;
        case '\r': sink += 'r'; break;
        case '\t': sink += 't'; break;
        default:
            sink += "u00";
            sink += hex[c >> 4];
            sink += hex[c & 0xf];
            break;
        }
    }
    sink.append(data + copied, size - copied);
}

// The buffered output of the JSON stream.
class JsonOutput final
{
public:
    explicit JsonOutput(QIODevice &device) : m_device(device) { m_buffer.reserve(kReadChunk + 64); }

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
        m_buffer.clear();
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
        appendEscaped(m_output.buffer(), QByteArrayView(data, size));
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
        : m_input(input), m_output(output), m_cancelFlag(cancelFlag)
    {
    }

    JsonStreamResult run()
    {
        const int first = get();
        const bool parsed = (first == '{' || first == '[')
                && container(first, 0, true) && expect('\n') && atEnd();
        if (m_status != JsonStreamResult::Done)
            return m_status;
        if (m_output.failed())
            return JsonStreamResult::WriteFailed;
        if (!parsed)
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

    bool fill()
    {
        if (m_pos < m_buffer.size())
            return true;
        if (m_status != JsonStreamResult::Done || m_eof)
            return false;
        if (isCancellationRequested(m_cancelFlag)) {
            m_status = JsonStreamResult::Cancelled;
            return false;
        }
        m_output.maybeFlush();
        if (m_output.failed()) {
            m_status = JsonStreamResult::WriteFailed;
            return false;
        }
        m_buffer.resize(kReadChunk);
        const qint64 got = m_input.read(m_buffer.data(), kReadChunk);
        m_pos = 0;
        if (got < 0) {
            m_buffer.clear();
            m_status = JsonStreamResult::ReadFailed;
            return false;
        }
        m_buffer.resize(got);
        m_eof = got == 0;
        return !m_eof;
    }

    int get() { return fill() ? uchar(m_buffer.at(m_pos++)) : -1; }
    int peek() { return fill() ? uchar(m_buffer.at(m_pos)) : -1; }
    bool expect(char c) { return get() == uchar(c); }
    bool atEnd() { return !fill() && m_eof; }

    bool expectWord(QByteArrayView word)
    {
        for (const char c : word) {
            if (!expect(c))
                return false;
        }
        return true;
    }

    int countSpaces()
    {
        int count = 0;
        while (peek() == ' ') {
            ++m_pos;
            ++count;
        }
        return count;
    }

    // After the opening bracket: the members or elements, the line breaks
    // and indentation around them, and the closing bracket.
    bool container(int open, int depth, bool emit)
    {
        if (depth >= kMaxDepth)
            return false;
        const bool object = open == '{';
        const char close = object ? '}' : ']';
        if (!expect('\n'))
            return false;
        if (emit)
            m_output.append(object ? "{\n" : "[\n");
        QByteArray previousKey;
        bool first = true;
        bool afterSecretFlag = false;
        for (;;) {
            const int spaces = countSpaces();
            if (first && spaces == 4 * depth && peek() == uchar(close)) {
                ++m_pos;
                break;
            }
            if (spaces != 4 * (depth + 1))
                return false;
            if (emit)
                m_output.appendIndent(depth + 1);
            bool valueEmitted = emit;
            if (object) {
                QByteArray key;
                if (!expect('"') || !string(StringUse::Key, &key) || !expectWord(": "))
                    return false;
                if (!first && !keyFollows(previousKey, key))
                    return false;
                if (emit) {
                    m_output.append("\"");
                    appendEscaped(m_output.buffer(), key);
                    m_output.append("\": ");
                    if (isSensitiveKey(decodeTextPiece(key))) {
                        m_output.append("\"");
                        m_output.append(QByteArray(RedactionMarker.data(), RedactionMarker.size()));
                        m_output.append("\"");
                        valueEmitted = false;
                    }
                }
                previousKey = std::move(key);
            }
            const bool isString = peek() == '"';
            m_lastStringIsSecretFlag = false;
            if (!object && afterSecretFlag && isString && emit) {
                // The value of a flag such as "--password" (redactJsonArray).
                ++m_pos;
                if (!string(StringUse::Checked, nullptr))
                    return false;
                m_output.append("\"");
                m_output.append(QByteArray(RedactionMarker.data(), RedactionMarker.size()));
                m_output.append("\"");
            } else if (!value(depth + 1, valueEmitted)) {
                return false;
            }
            afterSecretFlag = !object && isString && m_lastStringIsSecretFlag;
            first = false;
            const int next = get();
            if (next == ',') {
                if (!expect('\n'))
                    return false;
                if (emit)
                    m_output.append(",\n");
                continue;
            }
            if (next != '\n' || countSpaces() != 4 * depth || !expect(close))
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

    bool value(int depth, bool emit)
    {
        const int c = get();
        switch (c) {
        case '{':
        case '[':
            return container(c, depth, emit);
        case '"':
            return string(emit ? StringUse::Redacted : StringUse::Dropped, nullptr);
        case 't':
            return literal("rue", "true", emit);
        case 'f':
            return literal("alse", "false", emit);
        case 'n':
            return literal("ull", "null", emit);
        default:
            return c == '-' || (c >= '0' && c <= '9') ? number(char(c), emit) : false;
        }
    }

    bool literal(QByteArrayView rest, QByteArrayView whole, bool emit)
    {
        if (!expectWord(rest))
            return false;
        if (emit)
            m_output.append(whole);
        return true;
    }

    // A number is kept only when the JSON classes would write it back the
    // same way; "-0", "1E2" or "1.0" are not.
    bool number(char first, bool emit)
    {
        QByteArray token(1, first);
        for (int c = peek(); (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E'
             || c == '+' || c == '-';
             c = peek()) {
            token += char(c);
            ++m_pos;
            if (token.size() > kMaxNumber)
                return false;
        }
        const QByteArray wrapped = '[' + token + ']';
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

    // After the opening quote, up to and including the closing one. Only the
    // escaping the JSON writer itself produces is accepted.
    bool string(StringUse use, QByteArray *key)
    {
        static const std::array<bool, 256> plain = [] {
            std::array<bool, 256> table{};
            for (int c = 0x20; c < 0x80; ++c)
                table[size_t(c)] = c != '"' && c != '\\';
            return table;
        }();
        if (use == StringUse::Redacted)
            m_output.append("\"");
        QByteArray text;
        bool escaped = false;
        std::unique_ptr<EscapingDevice> escapingDevice;
        std::unique_ptr<TextPieceRedactor> writer;
        // Complete lines of a long value go on to the text rules.
        const auto passOn = [&](bool all) {
            if (use != StringUse::Redacted)
                return;
            if (!writer && !all && text.size() < kStreamedString)
                return;
            if (!writer && !all) {
                if (text.startsWith(kBom)) {
                    m_leadingBom = true;
                    return;
                }
                escapingDevice = std::make_unique<EscapingDevice>(m_output);
                writer = std::make_unique<TextPieceRedactor>(*escapingDevice);
            }
            if (!writer)
                return;
            const qsizetype complete = all ? text.size() : text.lastIndexOf('\n') + 1;
            if (complete > 0) {
                writer->addLines(QByteArrayView(text).first(complete));
                text.remove(0, complete);
            }
        };
        for (;;) {
            if (!fill())
                return false;
            const char *begin = m_buffer.constData() + m_pos;
            const char *end = m_buffer.constData() + m_buffer.size();
            const char *run = begin;
            while (run < end && plain[uchar(*run)])
                ++run;
            // A dropped value is only looked at for a leading byte order mark,
            // a checked one for as long as it could be a flag.
            const bool keep = (use != StringUse::Dropped && use != StringUse::Checked)
                    || text.size() < (use == StringUse::Dropped ? kBom.size() : kFlagBytes);
            if (keep) {
                const qsizetype length = run - begin;
                text.append(begin, use == StringUse::Dropped   ? qMin(length, kBom.size())
                                           : use == StringUse::Checked ? qMin(length, kFlagBytes)
                                                                       : length);
            }
            m_pos += run - begin;
            if (run == end) {
                passOn(false);
                if (m_leadingBom)
                    return false;
                continue;
            }
            const int c = get();
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (!escape(keep ? &text : nullptr))
                    return false;
            } else if (c >= 0x80) {
                if (!multiByte(c, keep ? &text : nullptr))
                    return false;
            } else {
                return false;  // a raw control character
            }
        }
        // The parser drops a byte order mark at the start of a string written
        // without escapes, and keeps it otherwise.
        if (!writer && !escaped && text.startsWith(kBom))
            return false;
        if (use == StringUse::Checked || (use == StringUse::Redacted && !writer))
            m_lastStringIsSecretFlag =
                    text.size() < kFlagBytes && isSecretFlag(decodeTextPiece(text));
        switch (use) {
        case StringUse::Key:
            *key = std::move(text);
            return true;
        case StringUse::Dropped:
        case StringUse::Checked:
            return true;
        case StringUse::Redacted:
            break;
        }
        if (writer) {
            passOn(true);
            writer->finish();
            if (writer->failed())
                return false;
        } else {
            appendEscaped(m_output.buffer(), redactText(decodeTextPiece(text)).toUtf8());
        }
        m_output.append("\"");
        return true;
    }

    bool escape(QByteArray *text)
    {
        const int c = get();
        char decoded = 0;
        switch (c) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
            // Only control characters without a short form, lower-case hex.
            if (!expectWord("00"))
                return false;
            const int high = get();
            const int low = get();
            const auto digit = [](int d) {
                return d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
            };
            if ((high != '0' && high != '1') || digit(low) < 0)
                return false;
            decoded = char((high - '0') << 4 | digit(low));
            if (decoded == '\b' || decoded == '\f' || decoded == '\n' || decoded == '\r'
                || decoded == '\t')
                return false;
            break;
        }
        default:
            return false;
        }
        if (text)
            *text += decoded;
        return true;
    }

    // One UTF-8 sequence in its shortest form, for a scalar value.
    bool multiByte(int lead, QByteArray *text)
    {
        int length = 0;
        char32_t min = 0;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            min = 0x80;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            min = 0x800;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            min = 0x10000;
            code = lead & 0x07;
        } else {
            return false;
        }
        char bytes[4] = {char(lead)};
        for (int i = 1; i < length; ++i) {
            const int c = get();
            if (c < 0x80 || c > 0xBF)
                return false;
            bytes[i] = char(c);
            code = code << 6 | char32_t(c & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (text)
            text->append(bytes, length);
        return true;
    }

    QIODevice &m_input;
    JsonOutput m_output;
    const CancelFlag &m_cancelFlag;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    JsonStreamResult m_status = JsonStreamResult::Done;
    bool m_leadingBom = false;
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
