#include "crashhelper/store/json_text.h"

#include <QBuffer>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace ql {

namespace {

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

// The escape of an ASCII quote, backslash or control as the writer spells
// it. Returns the end of what it wrote (at most six bytes).
char *writeAsciiEscape(char *cursor, unsigned c)
{
    *cursor++ = '\\';
    switch (c) {
    case '"': *cursor++ = '"'; break;
    case '\\': *cursor++ = '\\'; break;
    case '\b': *cursor++ = 'b'; break;
    case '\f': *cursor++ = 'f'; break;
    case '\n': *cursor++ = 'n'; break;
    case '\r': *cursor++ = 'r'; break;
    case '\t': *cursor++ = 't'; break;
    default:
        *cursor++ = 'u';
        *cursor++ = '0';
        *cursor++ = '0';
        *cursor++ = hexDigit(c >> 4);
        *cursor++ = hexDigit(c);
    }
    return cursor;
}

constexpr quint64 kOnes = 0x0101010101010101ULL;
constexpr quint64 kHighs = 0x8080808080808080ULL;

// Whether none of eight bytes is a control, a quote or a backslash, and,
// unless `highAllowed`, none has its high bit set. The byte-wise tests are
// exact for the word as a whole (a borrow starts only at a byte that hits).
bool isPlainWord(quint64 w, bool highAllowed)
{
    auto zeroByte = [](quint64 x) { return (x - kOnes) & ~x & kHighs; };
    const quint64 control = (w - kOnes * 0x20) & ~w & kHighs;
    const quint64 high = highAllowed ? 0 : (w & kHighs);
    return (high | control | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\'))) == 0;
}

// Escapes `bytes` from `from` on; stops at the first byte that is not ASCII
// unless `validUtf8` (every such byte then is copied). Returns where it stopped.
qsizetype appendEscapedRun(QByteArray &out, QByteArrayView bytes, qsizetype from, bool validUtf8)
{
    const qsizetype start = out.size();
    // Six bytes at most for each: written in place, cut to size at the end.
    out.resize(start + 6 * (bytes.size() - from));
    char *cursor = out.data() + start;
    const char *p = bytes.data() + from;
    const char *const end = bytes.data() + bytes.size();
    while (p != end) {
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (isPlainWord(word, validUtf8)) {
                std::memcpy(cursor, p, 8);
                cursor += 8;
                p += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            if (!validUtf8)
                break;
            *cursor++ = char(c);
            ++p;
            continue;
        }
        ++p;
        if (c >= 0x20 && c != '"' && c != '\\') {
            *cursor++ = char(c);
            continue;
        }
        cursor = writeAsciiEscape(cursor, c);
    }
    out.resize(cursor - out.constData());
    return p - bytes.data();
}

} // namespace

void appendJsonStringBody(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char *cursor = out.data() + start;
    char *limit = out.data() + out.size();
    auto reserve = [&](qsizetype needed) {
        if (limit - cursor >= needed)
            return;
        const qsizetype used = cursor - out.data();
        out.resize(used + needed + (out.size() - start) / 2 + 16);
        cursor = out.data() + used;
        limit = out.data() + out.size();
    };
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p != end) {
        const char16_t u = *p++;
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            reserve(2);
            *cursor++ = char(u);
            continue;
        }
        reserve(8);
        if (u < 0x80) {
            cursor = writeAsciiEscape(cursor, u);
        } else if (u < 0x800) {
            *cursor++ = char(0xc0 | (u >> 6));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *cursor++ = char(0xe0 | (u >> 12));
            *cursor++ = char(0x80 | ((u >> 6) & 0x3f));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            *cursor++ = char(0xf0 | (c >> 18));
            *cursor++ = char(0x80 | ((c >> 12) & 0x3f));
            *cursor++ = char(0x80 | ((c >> 6) & 0x3f));
            *cursor++ = char(0x80 | (c & 0x3f));
        } else {
            *cursor++ = '\\';
            *cursor++ = 'u';
            *cursor++ = hexDigit(u >> 12);
            *cursor++ = hexDigit(u >> 8);
            *cursor++ = hexDigit(u >> 4);
            *cursor++ = hexDigit(u);
        }
    }
    out.resize(cursor - out.data());
}

void appendJsonString(QByteArray &out, QStringView text)
{
    out.append('"');
    appendJsonStringBody(out, text);
    out.append('"');
}

void appendJsonUtf8Body(QByteArray &out, QByteArrayView utf8)
{
    qsizetype at = 0;
    while (at < utf8.size()) {
        const qsizetype other = appendEscapedRun(out, utf8, at, false);
        if (other == utf8.size())
            break;
        // Decoded from the ASCII byte before it, if any: a decoder's state is
        // fresh there, so the line decodes as it does within the whole text
        // (and a byte order mark after it is kept, as within the whole).
        const qsizetype from = other > 0 ? other - 1 : 0;
        const qsizetype lineEnd = utf8.indexOf('\n', other);
        const qsizetype to = lineEnd < 0 ? utf8.size() : lineEnd;
        const QString line = QString::fromUtf8(utf8.sliced(from, to - from));
        appendJsonStringBody(out, QStringView(line).sliced(other - from));
        at = to;
    }
}

void appendJsonValidUtf8Body(QByteArray &out, QByteArrayView utf8)
{
    appendEscapedRun(out, utf8, 0, true);
}

JsonInput::JsonInput(QIODevice &device, qsizetype chunkBytes)
    : m_device(device)
    , m_buffer(std::max<qsizetype>(chunkBytes, 1), Qt::Uninitialized)
    , m_data(m_buffer.data())
{
}

bool JsonInput::refill()
{
    if (m_status != Status::Reading)
        return false;
    if (m_record) {
        m_record->append(m_data + m_recordFrom, m_size - m_recordFrom);
        m_recordFrom = 0;
    }
    m_pos = 0;
    m_size = 0;
    if (m_beforeRead && !m_beforeRead()) {
        m_status = Status::Stopped;
        return false;
    }
    const qint64 got = m_device.read(m_buffer.data(), m_buffer.size());
    if (got < 0) {
        m_status = Status::ReadFailed;
        return false;
    }
    if (got == 0) {
        m_status = Status::Ended;
        return false;
    }
    m_size = got;
    return true;
}

void JsonInput::startRecording(QByteArray *into)
{
    m_record = into;
    m_recordFrom = m_pos;
}

void JsonInput::stopRecording()
{
    if (!m_record)
        return;
    m_record->append(m_data + m_recordFrom, m_pos - m_recordFrom);
    m_record = nullptr;
}

namespace {

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// The length of the UTF-8 sequence at `p` when it is one the parser takes
// (shortest form, a scalar value); 0 when the piece ends before it does,
// -1 when it is broken.
int utf8SequenceLength(const uchar *p, const uchar *end)
{
    const uchar lead = p[0];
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
        return -1;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;
        code = code << 6 | char32_t(p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    return length;
}

int utf8Encode(char32_t c, char *out)
{
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

JsonToken JsonTokenizer::next(JsonGap *gap)
{
    if (!m_started) {
        m_started = true;
        // No token starts with this byte: a mark that is not whole fails
        // here as it would at the parser's first token.
        if (m_input.peek() == 0xEF) {
            m_input.get();
            if (m_input.get() != 0xBB || m_input.get() != 0xBF)
                return JsonToken::Invalid;
            m_bom = true;
        }
    }
    JsonGap local;
    JsonGap &g = gap ? *gap : local;
    g = {};
    while (m_input.fill()) {
        const char *p = m_input.cursor();
        const char *const end = m_input.pieceEnd();
        const char *const start = p;
        for (; p != end; ++p) {
            const char c = *p;
            if (c == ' ')
                continue;
            if (c == '\n') {
                if (g.size == 0 && p == start)
                    g.startsWithLineFeed = true;
                ++g.lineFeeds;
            } else if (c == '\t' || c == '\r') {
                ++g.others;
            } else {
                break;
            }
        }
        g.size += p - start;
        m_input.advanceTo(p);
        if (p != end)
            break;
    }
    const int c = m_input.peek();
    switch (c) {
    case -1:
        return JsonToken::End;
    case '{': m_input.get(); return JsonToken::ObjectStart;
    case '}': m_input.get(); return JsonToken::ObjectEnd;
    case '[': m_input.get(); return JsonToken::ArrayStart;
    case ']': m_input.get(); return JsonToken::ArrayEnd;
    case ':': m_input.get(); return JsonToken::NameSeparator;
    case ',': m_input.get(); return JsonToken::ValueSeparator;
    case '"': m_input.get(); return JsonToken::String;
    case 't':
        m_input.get();
        return expectLiteral("rue") ? JsonToken::True : JsonToken::Invalid;
    case 'f':
        m_input.get();
        return expectLiteral("alse") ? JsonToken::False : JsonToken::Invalid;
    case 'n':
        m_input.get();
        return expectLiteral("ull") ? JsonToken::Null : JsonToken::Invalid;
    default:
        // The parser's scan starts on a sign, a digit, a point (".5" converts)
        // or an exponent mark (which never converts).
        if (c == '-' || c == '.' || isDigit(c))
            return scanNumber() ? JsonToken::Number : JsonToken::Invalid;
        m_input.get();
        return JsonToken::Invalid;
    }
}

bool JsonTokenizer::expectLiteral(const char *rest)
{
    for (; *rest; ++rest) {
        if (m_input.get() != uchar(*rest))
            return false;
    }
    return true;
}

bool JsonTokenizer::scanNumber()
{
    // The parser's greedy scan: sign, one zero or any digits, a point and
    // digits, an exponent mark, its sign and digits. The text is then
    // converted, which decides. A text too long to hand over whole is
    // converted from its significant digits (a sticky last one for those
    // left out, as the converter itself does) and its decimal exponent.
    constexpr qsizetype kKeptDigits = 800;
    constexpr qint64 kExponentCap = 1000000000000LL;
    m_number.clear();
    m_numberSize = 0;
    QByteArray significant;
    bool droppedNonZero = false;
    qint64 significantCount = 0;
    qint64 integerDigits = 0;
    qint64 fractionDigits = 0;
    qint64 exponentDigits = 0;
    qint64 exponent = 0;
    bool negative = false;
    bool negativeExponent = false;
    bool hasExponent = false;

    int c = m_input.peek();
    const auto consume = [&] {
        m_input.get();
        ++m_numberSize;
        if (m_number.size() < kNumberText)
            m_number.append(char(c));
        c = m_input.peek();
    };
    const auto mantissaDigit = [&] {
        if (significantCount == 0 && c == '0')
            return;
        ++significantCount;
        if (significant.size() < kKeptDigits)
            significant.append(char(c));
        else if (c != '0')
            droppedNonZero = true;
    };
    if (c == '-') {
        negative = true;
        consume();
    }
    if (c == '0') {
        ++integerDigits;
        consume();
    } else {
        while (isDigit(c)) {
            mantissaDigit();
            ++integerDigits;
            consume();
        }
    }
    if (c == '.') {
        consume();
        while (isDigit(c)) {
            mantissaDigit();
            ++fractionDigits;
            consume();
        }
    }
    if (c == 'e' || c == 'E') {
        hasExponent = true;
        consume();
        if (c == '+' || c == '-') {
            negativeExponent = c == '-';
            consume();
        }
        while (isDigit(c)) {
            ++exponentDigits;
            if (exponent < kExponentCap)
                exponent = exponent * 10 + (c - '0');
            consume();
        }
    }
    bool ok = false;
    if (m_numberSize <= kNumberText) {
        m_number.toDouble(&ok);
        return ok;
    }
    if ((integerDigits == 0 && fractionDigits == 0) || (hasExponent && exponentDigits == 0))
        return false;
    if (significantCount == 0)
        return true;
    const qint64 scale = std::clamp<qint64>(
        significantCount + (negativeExponent ? -exponent : exponent) - fractionDigits, -1000000,
        1000000);
    QByteArray canonical = negative ? "-0." : "0.";
    canonical += significant;
    if (droppedNonZero)
        canonical += '1';
    canonical += 'e';
    canonical += QByteArray::number(scale);
    canonical.toDouble(&ok);
    return ok;
}

bool JsonTokenizer::readString(JsonTextSink *sink, JsonStringInfo *info)
{
    JsonStringInfo local;
    JsonStringInfo &in = info ? *info : local;
    in = {};
    char16_t pendingHigh = 0; // an escaped high surrogate waiting for its low half
    char encoded[4];
    const auto emitChar = [&](char32_t c) {
        return !sink || sink->append(QByteArrayView(encoded, utf8Encode(c, encoded)));
    };
    const auto flushHigh = [&] {
        if (!pendingHigh)
            return true;
        pendingHigh = 0;
        in.loneSurrogate = true;
        in.canonical = false;
        return emitChar(0xFFFD);
    };
    for (;;) {
        if (!m_input.fill())
            return false;
        const auto *p = reinterpret_cast<const uchar *>(m_input.cursor());
        const auto *const end = reinterpret_cast<const uchar *>(m_input.pieceEnd());
        const uchar *const run = p;
        while (p != end) {
            if (end - p >= 8) {
                quint64 word;
                std::memcpy(&word, p, 8);
                if (isPlainWord(word, false)) {
                    p += 8;
                    continue;
                }
            }
            const uchar c = *p;
            if (c < 0x80) {
                if (c == '"' || c == '\\')
                    break;
                // The parser takes a raw control character as it is.
                if (c < 0x20)
                    in.canonical = false;
                ++p;
                continue;
            }
            const int length = utf8SequenceLength(p, end);
            if (length < 0)
                return false;
            if (length == 0)
                break;
            p += length;
        }
        if (p != run) {
            if (!flushHigh())
                return false;
            if (sink && !sink->append(QByteArrayView(run, p - run)))
                return false;
        }
        m_input.advanceTo(reinterpret_cast<const char *>(p));
        if (p == end) {
            if (sink && !sink->pieceEnded())
                return false;
            continue;
        }
        const uchar c = *p;
        m_input.get();
        if (c == '"')
            return flushHigh();
        if (c != '\\') {
            // A UTF-8 sequence cut by the end of the piece.
            uchar bytes[4] = {c};
            const int length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            for (int i = 1; i < length; ++i) {
                const int next = m_input.get();
                if (next < 0)
                    return false;
                bytes[i] = uchar(next);
            }
            if (utf8SequenceLength(bytes, bytes + length) != length || !flushHigh())
                return false;
            if (sink && !sink->append(QByteArrayView(bytes, length)))
                return false;
            continue;
        }
        in.escaped = true;
        const int x = m_input.get();
        char32_t decoded = 0;
        switch (x) {
        case -1:
            return false;
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
            bool lowerCase = true;
            for (int i = 0; i < 4; ++i) {
                const int h = m_input.get();
                const int value = hexValue(h);
                if (value < 0)
                    return false;
                lowerCase = lowerCase && !(h >= 'A' && h <= 'F');
                decoded = decoded << 4 | char32_t(value);
            }
            if (QChar::isHighSurrogate(decoded)) {
                if (!flushHigh())
                    return false;
                pendingHigh = char16_t(decoded);
                continue;
            }
            if (QChar::isLowSurrogate(decoded)) {
                in.canonical = false;
                if (!pendingHigh) {
                    in.loneSurrogate = true;
                    decoded = 0xFFFD;
                } else {
                    decoded = QChar::surrogateToUcs4(pendingHigh, char16_t(decoded));
                    pendingHigh = 0;
                }
                break;
            }
            // The writer's only \u escapes: controls without a short form.
            if (!lowerCase || decoded >= 0x20 || decoded == '\b' || decoded == '\f'
                || decoded == '\n' || decoded == '\r' || decoded == '\t')
                in.canonical = false;
            break;
        }
        default:
            // The parser keeps an unknown escape's byte as a character ("\/"
            // among them, which the writer never writes).
            decoded = char32_t(x);
            in.canonical = false;
            break;
        }
        if (!flushHigh() || !emitChar(decoded))
            return false;
    }
}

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
