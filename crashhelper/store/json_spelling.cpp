#include "crashhelper/store/json_text.h"
#include "crashhelper/store/json_words.h"

#include <cstring>

// The writer's spelling of strings.
namespace ql {

using json_detail::isPlainWord;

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

} // namespace ql
