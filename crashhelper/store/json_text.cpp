/*
 * Reads a device in pieces and turns its bytes into JSON tokens with the checks the framework's
 * parser makes. JsonInput keeps one buffer, refills it when the cursor reaches the piece end, can
 * ask a hook before each read, and can copy the bytes consumed between startRecording and
 * stopRecording across refills. JsonTokenizer pulls from it: next skips a leading byte order mark
 * once, counts the white space before a token, and checks literals and numbers. After next returns
 * String, the opening quote is already consumed and readString must run before the next call to
 * next; it checks UTF-8 and escapes, feeds the decoded text to an optional sink and reports how
 * the string is spelled.
 */
#include "crashhelper/store/json_text.h"
#include "crashhelper/store/json_words.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

// The input and the tokenizer.
namespace ql {

using json_detail::isPlainWord;

namespace {

// A small document gets a buffer of its own size, not a whole chunk.
qsizetype bufferBytes(const QIODevice &device, qsizetype chunkBytes)
{
    // Only a device with a known size is shrunk to fit: with 300 bytes left and 1 MiB chunks the
    // buffer gets 301 bytes. When nothing is left, or the size is unknown, the chunk stays.
    if (!device.isSequential()) {
        const qint64 left = device.size() - device.pos();
        if (left > 0 && left < chunkBytes)
            chunkBytes = qsizetype(left) + 1;
    }
    // A chunk of zero or less becomes one byte, so each read can still return something.
    return std::max<qsizetype>(chunkBytes, 1);
}

} // namespace

// m_data is taken from the buffer once; refills read into that same buffer, so the pointer keeps
// pointing at the current piece.
JsonInput::JsonInput(QIODevice &device, qsizetype chunkBytes)
    : m_device(device)
    , m_buffer(bufferBytes(device, chunkBytes), Qt::Uninitialized)
    , m_data(m_buffer.data())
{
}

bool JsonInput::refill()
{
    // Once reading has ended, failed or been stopped, every later refill returns false, and the
    // status keeps the first reason.
    if (m_status != Status::Reading)
        return false;
    // The piece is about to be overwritten, so the recorded bytes up to its end are saved now, and
    // recording goes on from the start of the next piece.
    if (m_record) {
        m_record->append(m_data + m_recordFrom, m_size - m_recordFrom);
        m_recordFrom = 0;
    }
    m_pos = 0;
    m_size = 0;
    // The hook can refuse the read, for example on cancellation; the input then reports Stopped
    // rather than Ended, and walkDocument's final check fails.
    if (m_beforeRead && !m_beforeRead()) {
        m_status = Status::Stopped;
        return false;
    }
    const qint64 got = m_device.read(m_buffer.data(), m_buffer.size());
    // A failed read and an empty read both end the input, but only an empty read counts as Ended.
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
    // Recording starts at the cursor, so the record begins with the next byte consumed.
    m_record = into;
    m_recordFrom = m_pos;
}

void JsonInput::stopRecording()
{
    if (!m_record)
        return;
    // Together with refill's saves, the record holds exactly the bytes consumed since
    // startRecording, however many pieces they spanned. Without a record this does nothing.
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
    // For example, E2 82 AC gives 0x20AC, which is at least 0x800, so the length is 3. E0 80 80
    // (overlong), ED A0 80 (a surrogate) and F4 90 80 80 (above 0x10FFFF) give -1, and so do C0
    // and C1, which can only start overlong forms.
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
    // A sequence cut by the piece end returns 0 before its continuation bytes are checked;
    // readString checks it again once it has all its bytes.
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
    // The caller passes a scalar value, and `out` has room for four bytes.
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
    // The mark is looked for only on the first call, before any white space is skipped.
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
    // White space that spans pieces is counted as one gap. startsWithLineFeed is set only when the
    // very first byte of the gap is a newline.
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
    // -1 means the input has no more bytes, whatever the reason; the caller tells the reasons
    // apart with the input's status.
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
        // The first letter is consumed before the rest is checked, so a partial literal such as
        // "tru" gives Invalid.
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
        // Any other byte is consumed, so an Invalid token always moves past its byte.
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
        // m_number keeps at most kNumberText bytes while m_numberSize counts them all; the count
        // decides which conversion path runs.
        if (m_number.size() < kNumberText)
            m_number.append(char(c));
        c = m_input.peek();
    };
    const auto mantissaDigit = [&] {
        // Leading zeros are not significant. In 0.0012, only 1 and 2 count, so significantCount is
        // 2.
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
    // A leading zero ends the integer part: in "012" only "0" is scanned, and "12" is left for the
    // next call to next.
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
            // Past the cap, more exponent digits are still consumed but not added, so the value
            // cannot overflow before the clamp.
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
    // A long text without mantissa digits, or with an exponent mark but no exponent digits, is
    // refused without trying a conversion.
    if ((integerDigits == 0 && fractionDigits == 0) || (hasExponent && exponentDigits == 0))
        return false;
    // All significant digits are zero, so the value is zero, which always converts.
    if (significantCount == 0)
        return true;
    // The value is rewritten as 0.<significant>e<scale>. For 1.5e3 this gives 2 + 3 - 1 = 4, and
    // so 0.15e4, which is 1500. For 0.0012 it gives 2 - 4 = -2, and so 0.12e-2.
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
    // A high half is held until the next escape. A plain run, another high half or the closing
    // quote turns it into U+FFFD and marks the string as having a lone surrogate.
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
                // An eight-byte word that isPlainWord accepts is skipped whole. Plain bytes are
                // then handed to the sink as one raw run per piece.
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
            // A sequence cut by the piece end stops the scan here; the code after the loop reads
            // its remaining bytes one by one across the refill.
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
        // The whole piece was plain text, so the sink is told the piece ended before the next
        // refill.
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
            // The lead byte already passed utf8SequenceLength's range check, so it alone gives the
            // length; the assembled bytes are then checked whole.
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
        // The input ending inside an escape fails the string.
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

} // namespace ql
