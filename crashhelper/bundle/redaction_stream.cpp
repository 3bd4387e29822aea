#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtAlgorithms>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace ql {

namespace {

constexpr qsizetype kReadChunk = 1024 * 1024;
// Lines with key words that follow each other are redacted together, up to
// about this many bytes: fewer, longer pattern runs.
constexpr qsizetype kSegmentBatch = 64 * 1024;
const QByteArrayView kBom("\xEF\xBB\xBF");

// Every match of the three rules starts with one of these words. The pattern
// engine, ignoring case, also takes the Kelvin sign for k and the long s for
// s, so a line holding either of those goes to the patterns too.
constexpr std::array<std::string_view, 9> kNeedles{
        "authorization", "bearer", "token",          "password",   "pwd",
        "secret",        "salt",   "\xE2\x84\xAA", "\xC5\xBF"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// For each pair of bytes, which needles may start with it (in any ASCII case):
// one table look-up per byte finds the rare places worth comparing.
class NeedleStarts final
{
public:
    NeedleStarts()
    {
        for (size_t i = 0; i < kNeedles.size(); ++i) {
            const char first = kNeedles[i][0];
            const char second = kNeedles[i][1];
            for (const char a : {first, upper(first)}) {
                for (const char b : {second, upper(second)})
                    m_table[index(a, b)] |= quint16(1u << i);
            }
        }
    }

    // First position at or after `from` where a needle starts, ignoring ASCII
    // case; -1 when none does.
    qsizetype find(QByteArrayView bytes, qsizetype from) const
    {
        const char *data = bytes.data();
        const qsizetype last = bytes.size() - 1;
        for (qsizetype i = from; i < last; ++i) {
            quint16 candidates = m_table[index(data[i], data[i + 1])];
            while (candidates) {
                const int n = qCountTrailingZeroBits(candidates);
                candidates &= quint16(candidates - 1);
                if (startsAt(bytes, i, kNeedles[size_t(n)]))
                    return i;
            }
        }
        return -1;
    }

private:
    static char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }
    static size_t index(char a, char b) { return size_t(uchar(a)) << 8 | uchar(b); }

    static bool startsAt(QByteArrayView bytes, qsizetype at, std::string_view needle)
    {
        if (bytes.size() - at < qsizetype(needle.size()))
            return false;
        for (size_t k = 0; k < needle.size(); ++k) {
            if (asciiLower(bytes.at(at + qsizetype(k))) != needle[k])
                return false;
        }
        return true;
    }

    std::array<quint16, 65536> m_table{};
};

const NeedleStarts &needleStarts()
{
    static const NeedleStarts starts;
    return starts;
}

// UTF-8 decoding as QString::fromUtf8 does it for the whole file: only a BOM
// at the very start of the file is dropped, one inside it is kept.
QString decode(QByteArrayView bytes, bool atFileStart)
{
    if (atFileStart || !bytes.startsWith(kBom))
        return QString::fromUtf8(bytes);
    QString text;
    while (bytes.startsWith(kBom)) {
        text += QChar(0xFEFF);
        bytes = bytes.sliced(kBom.size());
    }
    return text + QString::fromUtf8(bytes);
}

// Whether the end of `segment`, which holds a key word, may be the start of a
// match that runs on into the next line: a key word, a header or bearer word,
// or a separator, followed by nothing but blanks. Errs towards yes.
bool mayRunOn(QByteArrayView segment)
{
    qsizetype last = segment.size() - 1;
    while (last >= 0 && isBlank(segment.at(last)))
        --last;
    if (last < 0)
        return true;
    if (segment.at(last) == ':' || segment.at(last) == '=')
        return true;
    static const QRegularExpression tail(
            QStringLiteral(R"((?i)(?:authorization|\b(?:token|password|pwd|passwordhash|secret|salt)|\bbearer)\s*\z)"));
    const qsizetype lineStart = segment.first(last).lastIndexOf('\n') + 1;
    return tail.match(QString::fromUtf8(segment.sliced(lineStart))).hasMatch();
}

// Writes the redacted form of complete lines, keeping the text rules' result
// identical to what they give on the whole file.
class TextRedactionWriter final
{
public:
    // `fileStart`: the first bytes are the start of a file, where a byte
    // order mark is dropped as the decoding of a whole file drops it.
    TextRedactionWriter(QIODevice &output, bool fileStart)
        : m_output(output), m_fileStart(fileStart)
    {
    }

    bool failed() const { return m_failed; }

    // `lines` ends with a line feed, or is the file's last piece.
    void addLines(QByteArrayView lines)
    {
        const NeedleStarts &finder = needleStarts();
        qsizetype at = 0;
        while (at < lines.size() && !m_failed) {
            // A match may run on into the next line: that line joins.
            if (!m_segment.isEmpty() && mayRunOn(m_segment)) {
                appendToSegment(lines, at, lineEnd(lines, at));
                at = lineEnd(lines, at);
                continue;
            }
            const qsizetype found = finder.find(lines, at);
            if (found < 0) {
                flushSegment();
                writePlain(lines.sliced(at));
                break;
            }
            const qsizetype start = std::max(lines.first(found).lastIndexOf('\n') + 1, at);
            // Neighbouring lines with key words go to the patterns together.
            if (start > at || m_segment.size() >= kSegmentBatch)
                flushSegment();
            writePlain(lines.sliced(at, start - at));
            const qsizetype end = lineEnd(lines, found);
            appendToSegment(lines, start, end);
            at = end;
        }
    }

    void finish() { flushSegment(); }

private:
    void appendToSegment(QByteArrayView lines, qsizetype start, qsizetype end)
    {
        if (m_segment.isEmpty())
            m_segmentOffset = m_offset;
        m_segment += lines.sliced(start, end - start);
        m_offset += end - start;
    }

    static qsizetype lineEnd(QByteArrayView lines, qsizetype from)
    {
        const qsizetype newline = lines.indexOf('\n', from);
        return newline < 0 ? lines.size() : newline + 1;
    }

    void write(QByteArrayView bytes)
    {
        if (!m_failed && !bytes.isEmpty() && m_output.write(bytes.data(), bytes.size()) != bytes.size())
            m_failed = true;
    }

    // Lines without a key word: unchanged when they are valid UTF-8, as the
    // decoding round trip would give them back byte for byte.
    void writePlain(QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return;
        const bool atFileStart = m_fileStart && m_offset == 0;
        m_offset += bytes.size();
        if (atFileStart && bytes.startsWith(kBom))
            bytes = bytes.sliced(kBom.size());
        if (bytes.startsWith(kBom) || !bytes.isValidUtf8())
            write(decode(bytes, false).toUtf8());
        else
            write(bytes);
    }

    void flushSegment()
    {
        if (m_segment.isEmpty())
            return;
        write(redactTextWhole(decode(m_segment, m_fileStart && m_segmentOffset == 0)).toUtf8());
        m_segment.clear();
    }

    QIODevice &m_output;
    const bool m_fileStart;
    QByteArray m_segment;
    qint64 m_segmentOffset = 0;
    qint64 m_offset = 0;  // input bytes handed to the writer so far
    bool m_failed = false;
};

// ".jsonl": every line on its own.
class JsonLinesWriter final
{
public:
    explicit JsonLinesWriter(QIODevice &output) : m_output(output) {}

    bool failed() const { return m_failed; }

    void addLines(QByteArrayView lines)
    {
        for (qsizetype at = 0; at < lines.size() && !m_failed;) {
            const qsizetype newline = lines.indexOf('\n', at);
            const qsizetype end = newline < 0 ? lines.size() : newline + 1;
            const QByteArray redacted = redactJsonLine(lines.sliced(at, end - at));
            m_failed = m_output.write(redacted) != redacted.size();
            at = end;
        }
    }

    void finish() {}

private:
    QIODevice &m_output;
    bool m_failed = false;
};

template <typename Writer>
RedactionStreamStatus streamLines(QIODevice &input, Writer &writer, const CancelFlag &cancelFlag)
{
    QByteArray pending;
    for (;;) {
        if (isCancellationRequested(cancelFlag))
            return RedactionStreamStatus::Cancelled;
        const qsizetype before = pending.size();
        pending.resize(before + kReadChunk);
        const qint64 got = input.read(pending.data() + before, kReadChunk);
        if (got < 0)
            return RedactionStreamStatus::ReadFailed;
        pending.resize(before + got);
        const bool atEnd = got == 0;
        // Only the new bytes are searched, so a very long line stays linear.
        const qsizetype lastNewline = QByteArrayView(pending).sliced(before).lastIndexOf('\n');
        const qsizetype complete =
                atEnd ? pending.size() : (lastNewline < 0 ? 0 : before + lastNewline + 1);
        if (complete > 0) {
            writer.addLines(QByteArrayView(pending).first(complete));
            pending.remove(0, complete);
        }
        if (writer.failed())
            return RedactionStreamStatus::WriteFailed;
        if (atEnd) {
            writer.finish();
            return writer.failed() ? RedactionStreamStatus::WriteFailed
                                   : RedactionStreamStatus::Done;
        }
    }
}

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

    enum class StringUse { Key, Redacted, Dropped };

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
                    if (isSensitiveKey(decode(key, false))) {
                        m_output.append("\"");
                        m_output.append(QByteArray(RedactionMarker.data(), RedactionMarker.size()));
                        m_output.append("\"");
                        valueEmitted = false;
                    }
                }
                previousKey = std::move(key);
            }
            if (!value(depth + 1, valueEmitted))
                return false;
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
        return decode(previous, false).compare(decode(key, false), Qt::CaseSensitive) < 0;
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
        std::unique_ptr<TextRedactionWriter> writer;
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
                writer = std::make_unique<TextRedactionWriter>(*escapingDevice, false);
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
            // A dropped value is only looked at for a leading byte order mark.
            const bool keep = use != StringUse::Dropped || text.size() < kBom.size();
            if (keep) {
                const qsizetype length = run - begin;
                text.append(begin, use == StringUse::Dropped ? qMin(length, kBom.size()) : length);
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
        switch (use) {
        case StringUse::Key:
            *key = std::move(text);
            return true;
        case StringUse::Dropped:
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
            appendEscaped(m_output.buffer(), redactText(decode(text, false)).toUtf8());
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
};

} // namespace

RedactionStreamStatus redactTextStream(const QString &fileName, QIODevice &input,
                                       QIODevice &output, const CancelFlag &cancelFlag)
{
    if (fileSuffix(fileName) == QLatin1StringView("jsonl")) {
        JsonLinesWriter writer(output);
        return streamLines(input, writer, cancelFlag);
    }
    TextRedactionWriter writer(output, true);
    return streamLines(input, writer, cancelFlag);
}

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
    const QByteArray redacted = redactJsonContent(content);
    return output.write(redacted) == redacted.size() ? RedactionStreamStatus::Done
                                                     : RedactionStreamStatus::WriteFailed;
}

QString redactLongText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    TextRedactionWriter writer(output, false);
    writer.addLines(utf8);
    writer.finish();
    return decode(output.data(), false);
}

} // namespace ql
