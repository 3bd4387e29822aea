#include "crashhelper/store/json_io.h"

#include "shared/appdata/file_safety.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ql {

void setErrorText(QString *errorText, const QString &message)
{
    if (errorText)
        *errorText = message;
}

QJsonObject readJsonObject(const QString &path)
{
    QByteArray content;
    if (!readPlainFile(path, &content))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(content);
    return document.isObject() ? document.object() : QJsonObject();
}

namespace {

// Checks a whole JSON document's syntax piece by piece, as the framework's
// parser would accept it, without building anything: the member scanner
// trusts containers by depth alone, and a document the framework refuses
// must not give a member. Strings are checked for their \u escapes only
// (other escapes and raw control characters the framework takes as they
// are); UTF-8 and nesting depth are left to the final parse
// of the member (what they would refuse elsewhere reads as a valid document
// here).
class SyntaxCheck
{
public:
    void feed(QByteArrayView piece);
    bool isValidObject() const { return m_state == State::End && !m_failed; }

private:
    enum class State {
        Start, Value, FirstValueOrClose, Key, FirstKeyOrClose, Colon, AfterValue, Text, Escape,
        Unicode, Number, Literal, End
    };
    // Where a number stands: after the sign, the leading zero, integer
    // digits, the point, fraction digits, the exponent mark, its sign, its digits.
    enum class NumberPart { Sign, Zero, Integer, Point, Fraction, Exponent, ExponentSign, ExponentDigits };

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    void startValue(char c);
    void endValue();
    // False when `c` cannot continue the number (it is then looked at again).
    bool continueNumber(char c);
    bool numberComplete() const
    {
        return m_mantissaDigit && m_number != NumberPart::Exponent
            && m_number != NumberPart::ExponentSign;
    }

    State m_state = State::Start;
    bool m_failed = false;
    bool m_textIsKey = false;
    int m_hexLeft = 0;
    NumberPart m_number = NumberPart::Sign;
    bool m_mantissaDigit = false;
    const char *m_literal = nullptr; // the rest of true, false or null
    QByteArray m_stack;              // '{' or '[' per open container
};

void SyntaxCheck::startValue(char c)
{
    switch (c) {
    case '{':
        m_stack.append('{');
        m_state = State::FirstKeyOrClose;
        return;
    case '[':
        m_stack.append('[');
        m_state = State::FirstValueOrClose;
        return;
    case '"':
        m_textIsKey = false;
        m_state = State::Text;
        return;
    case 't':
        m_literal = "rue";
        m_state = State::Literal;
        return;
    case 'f':
        m_literal = "alse";
        m_state = State::Literal;
        return;
    case 'n':
        m_literal = "ull";
        m_state = State::Literal;
        return;
    case '-':
        m_number = NumberPart::Sign;
        m_mantissaDigit = false;
        m_state = State::Number;
        return;
    default:
        if (isDigit(c)) {
            m_number = c == '0' ? NumberPart::Zero : NumberPart::Integer;
            m_mantissaDigit = true;
            m_state = State::Number;
            return;
        }
        m_failed = true;
    }
}

void SyntaxCheck::endValue()
{
    m_state = m_stack.isEmpty() ? State::End : State::AfterValue;
}

bool SyntaxCheck::continueNumber(char c)
{
    // The framework's scan is greedy (sign, zero or digits, point and
    // digits, exponent); the text is then converted, which needs a digit in
    // the mantissa and one after an exponent mark.
    const bool digit = isDigit(c);
    const bool exponentMark = c == 'e' || c == 'E';
    switch (m_number) {
    case NumberPart::Sign:
        if (digit) {
            m_number = c == '0' ? NumberPart::Zero : NumberPart::Integer;
            m_mantissaDigit = true;
            return true;
        }
        [[fallthrough]];
    case NumberPart::Zero:
        if (c == '.') {
            m_number = NumberPart::Point;
            return true;
        }
        if (exponentMark) {
            m_number = NumberPart::Exponent;
            return true;
        }
        return false;
    case NumberPart::Integer:
        if (digit)
            return true;
        m_number = NumberPart::Zero;
        return continueNumber(c);
    case NumberPart::Point:
    case NumberPart::Fraction:
        if (digit) {
            m_number = NumberPart::Fraction;
            m_mantissaDigit = true;
            return true;
        }
        if (exponentMark) {
            m_number = NumberPart::Exponent;
            return true;
        }
        return false;
    case NumberPart::Exponent:
        if (c == '+' || c == '-') {
            m_number = NumberPart::ExponentSign;
            return true;
        }
        [[fallthrough]];
    case NumberPart::ExponentSign:
    case NumberPart::ExponentDigits:
        if (!digit)
            return false;
        m_number = NumberPart::ExponentDigits;
        return true;
    }
    return false;
}

void SyntaxCheck::feed(QByteArrayView piece)
{
    const char *p = piece.data();
    const qsizetype n = piece.size();
    for (qsizetype i = 0; i < n && !m_failed; ++i) {
        const char c = p[i];
        switch (m_state) {
        case State::Text: {
            // The bulk of a document: run to the next quote or backslash
            // (the framework takes raw control characters as they are).
            qsizetype j = i;
            while (j < n && p[j] != '"' && p[j] != '\\')
                ++j;
            if (j == n) {
                i = n;
                break;
            }
            i = j;
            if (p[j] == '"') {
                if (m_textIsKey)
                    m_state = State::Colon;
                else
                    endValue();
            } else {
                m_state = State::Escape;
            }
            break;
        }
        case State::Escape:
            if (c == 'u') {
                m_hexLeft = 4;
                m_state = State::Unicode;
            } else {
                // The framework keeps an unknown escape's character as it is.
                m_state = State::Text;
            }
            break;
        case State::Unicode:
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                m_failed = true;
            else if (--m_hexLeft == 0)
                m_state = State::Text;
            break;
        case State::Literal:
            if (c != *m_literal)
                m_failed = true;
            else if (*++m_literal == '\0')
                endValue();
            break;
        case State::Number:
            if (continueNumber(c))
                break;
            if (!numberComplete()) {
                m_failed = true;
                break;
            }
            endValue();
            --i; // the character after the number is looked at again
            break;
        default:
            if (isSpace(c))
                break;
            switch (m_state) {
            case State::Start:
                if (c == '{')
                    startValue(c);
                else
                    m_failed = true;
                break;
            case State::FirstValueOrClose:
                if (c == ']') {
                    m_stack.chop(1);
                    endValue();
                    break;
                }
                [[fallthrough]];
            case State::Value:
                startValue(c);
                break;
            case State::FirstKeyOrClose:
                if (c == '}') {
                    m_stack.chop(1);
                    endValue();
                    break;
                }
                [[fallthrough]];
            case State::Key:
                if (c == '"') {
                    m_textIsKey = true;
                    m_state = State::Text;
                } else {
                    m_failed = true;
                }
                break;
            case State::Colon:
                if (c == ':')
                    m_state = State::Value;
                else
                    m_failed = true;
                break;
            case State::AfterValue:
                if (c == ',') {
                    m_state = m_stack.endsWith('{') ? State::Key : State::Value;
                } else if ((c == '}' && m_stack.endsWith('{')) || (c == ']' && m_stack.endsWith('['))) {
                    m_stack.chop(1);
                    endValue();
                } else {
                    m_failed = true;
                }
                break;
            case State::End:
                m_failed = true;
                break;
            default:
                break;
            }
        }
    }
}

// Walks the top level of a JSON object piece by piece without building it, and
// keeps the raw text of the last member named like the key: a multi-megabyte
// string member costs a few memchr calls and no copy. Containers are matched by
// depth only; the kept value is parsed properly afterwards.
class MemberScanner
{
public:
    explicit MemberScanner(const QString &key)
        : m_key(key)
        , m_rawKey('"' + key.toUtf8() + '"')
    {
    }

    void feed(QByteArrayView piece);
    // The kept member's text; empty when the whole was not a well-formed
    // object at its top level or had no such member.
    QByteArrayView value() const
    {
        return m_state == State::Done && m_found ? QByteArrayView(m_value) : QByteArrayView();
    }

private:
    enum class State {
        Open, FirstKeyOrClose, Key, KeyText, Colon, Value, TextValue, Container, Scalar,
        CommaOrClose, Done, Failed
    };
    // A key this long cannot spell the wanted one, even escaped.
    static constexpr qsizetype kLongestKey = 4096;

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    // Moves `i` past the end of a string's text; false when the piece ends first.
    bool skipText(const char *p, qsizetype n, qsizetype &i);
    void keyEnded();
    void keep(const char *p, qsizetype from, qsizetype to)
    {
        if (m_matches)
            m_value.append(p + from, to - from);
    }

    const QString m_key;
    const QByteArray m_rawKey;
    State m_state = State::Open;
    bool m_escaped = false;
    qsizetype m_quoteAt = -1; // in the piece being fed: the next quote, or its size
    bool m_inText = false; // inside a string within a container
    int m_depth = 0;
    QByteArray m_keyText;
    bool m_matches = false;
    bool m_found = false;
    QByteArray m_value;
};

bool MemberScanner::skipText(const char *p, qsizetype n, qsizetype &i)
{
    for (;;) {
        if (m_escaped) {
            if (i == n)
                return false;
            m_escaped = false;
            ++i;
        }
        // The next quote is looked for again only once passed: a long text
        // has a backslash on every line (escaped line feeds).
        if (m_quoteAt < i) {
            const auto *quote =
                static_cast<const char *>(std::memchr(p + i, '"', size_t(n - i)));
            m_quoteAt = quote ? quote - p : n;
        }
        const auto *slash =
            static_cast<const char *>(std::memchr(p + i, '\\', size_t(m_quoteAt - i)));
        if (slash) {
            i = slash - p + 1;
            m_escaped = true;
            continue;
        }
        i = m_quoteAt;
        if (i == n)
            return false;
        ++i;
        return true;
    }
}

// One JSON value parsed on its own (the document form needs a container).
QJsonValue parseValue(QByteArrayView text, bool *ok)
{
    QJsonParseError error;
    const QByteArray wrapped = '[' + text.toByteArray() + ']';
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    *ok = error.error == QJsonParseError::NoError && document.array().size() == 1;
    return *ok ? document.array().at(0) : QJsonValue();
}

void MemberScanner::keyEnded()
{
    m_matches = m_keyText == m_rawKey;
    if (!m_matches && m_keyText.size() <= kLongestKey && m_keyText.contains('\\')) {
        bool parsed = false;
        const QJsonValue decoded = parseValue(m_keyText, &parsed);
        m_matches = parsed && decoded.toString() == m_key;
    }
    m_keyText.clear();
    // Like the full parse, the last of duplicate members counts.
    if (m_matches) {
        m_value.clear();
        m_found = true;
    }
}

void MemberScanner::feed(QByteArrayView piece)
{
    const char *p = piece.data();
    const qsizetype n = piece.size();
    qsizetype i = 0;
    qsizetype valueFrom = 0; // where the piece's share of a value starts
    m_quoteAt = -1;
    while (i < n && m_state != State::Failed) {
        const char c = p[i];
        switch (m_state) {
        case State::Open:
        case State::FirstKeyOrClose:
        case State::Key:
        case State::Colon:
        case State::CommaOrClose:
        case State::Done:
            if (isSpace(c)) {
                ++i;
                continue;
            }
            break;
        default:
            break;
        }
        switch (m_state) {
        case State::Open:
            m_state = c == '{' ? State::FirstKeyOrClose : State::Failed;
            ++i;
            break;
        case State::FirstKeyOrClose:
            if (c == '}') {
                m_state = State::Done;
                ++i;
                break;
            }
            [[fallthrough]];
        case State::Key:
            m_state = c == '"' ? State::KeyText : State::Failed;
            if (c == '"')
                m_keyText = "\"";
            ++i;
            break;
        case State::KeyText: {
            const qsizetype from = i;
            const bool ended = skipText(p, n, i);
            if (m_keyText.size() <= kLongestKey)
                m_keyText.append(p + from, std::min(i - from, kLongestKey + 1));
            if (ended) {
                keyEnded();
                m_state = State::Colon;
            }
            break;
        }
        case State::Colon:
            m_state = c == ':' ? State::Value : State::Failed;
            ++i;
            break;
        case State::Value:
            if (isSpace(c)) {
                ++i;
                break;
            }
            valueFrom = i;
            ++i;
            if (c == '"') {
                m_state = State::TextValue;
            } else if (c == '{' || c == '[') {
                m_state = State::Container;
                m_depth = 1;
                m_inText = false;
            } else if (c == ',' || c == '}' || c == ']') {
                m_state = State::Failed;
            } else {
                m_state = State::Scalar;
            }
            break;
        case State::TextValue:
            if (skipText(p, n, i)) {
                keep(p, valueFrom, i);
                m_state = State::CommaOrClose;
            }
            break;
        case State::Container:
            if (m_inText) {
                m_inText = !skipText(p, n, i);
                break;
            }
            ++i;
            if (c == '"') {
                m_inText = true;
            } else if (c == '{' || c == '[') {
                ++m_depth;
            } else if ((c == '}' || c == ']') && --m_depth == 0) {
                keep(p, valueFrom, i);
                m_state = State::CommaOrClose;
            }
            break;
        case State::Scalar:
            if (c == ',' || c == '}' || c == ']' || isSpace(c)) {
                keep(p, valueFrom, i);
                m_state = State::CommaOrClose;
            } else {
                ++i;
            }
            break;
        case State::CommaOrClose:
            m_state = c == ',' ? State::Key : c == '}' ? State::Done : State::Failed;
            ++i;
            break;
        case State::Done:
        case State::Failed:
            m_state = State::Failed;
            break;
        }
    }
    // A value going on into the next piece.
    if (m_state == State::TextValue || m_state == State::Container || m_state == State::Scalar)
        keep(p, valueFrom, n);
}

} // namespace

QJsonValue readJsonMember(const QString &path, const QString &key, qsizetype chunkBytes)
{
    // Read in pieces rather than whole or mapped: a buffer of tens of MiB
    // costs more to fault in than the scan itself, and a mapped file truncated
    // by another process would kill the helper with SIGBUS.
    if (!isPlainFile(path))
        return QJsonValue(QJsonValue::Undefined);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonValue(QJsonValue::Undefined);
    return readJsonMember(file, key, chunkBytes);
}

QJsonValue readJsonMember(QIODevice &device, const QString &key, qsizetype chunkBytes)
{
    MemberScanner scanner(key);
    SyntaxCheck syntax;
    QByteArray piece(std::max<qsizetype>(chunkBytes, 1), Qt::Uninitialized);
    for (;;) {
        const qint64 read = device.read(piece.data(), piece.size());
        if (read < 0)
            return QJsonValue(QJsonValue::Undefined);
        if (read == 0)
            break;
        scanner.feed(QByteArrayView(piece.constData(), read));
        syntax.feed(QByteArrayView(piece.constData(), read));
    }
    const QByteArrayView text = scanner.value();
    if (text.isEmpty() || !syntax.isValidObject())
        return QJsonValue(QJsonValue::Undefined);
    bool ok = false;
    const QJsonValue value = parseValue(text, &ok);
    return ok ? value : QJsonValue(QJsonValue::Undefined);
}

namespace {

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

// The escape of an ASCII quote, backslash or control as the framework's writer
// spells it: a short one for the usual controls, else six characters in
// lower-case hex. Returns the end of what it wrote (at most six bytes).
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

// The inside of a JSON string literal exactly as the framework's writer spells
// it: short escapes for the usual controls, a six-character escape in
// lower-case hex for the other controls and for a lone surrogate, UTF-8 for
// the rest.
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

constexpr quint64 kOnes = 0x0101010101010101ULL;
constexpr quint64 kHighs = 0x8080808080808080ULL;

// Whether eight bytes need no escape and are all ASCII: no byte below 0x20,
// quote, backslash or byte with its high bit set (word-at-a-time tests, exact
// as a whole).
bool isPlainAsciiWord(quint64 w)
{
    auto zeroByte = [](quint64 x) { return (x - kOnes) & ~x & kHighs; };
    const quint64 control = (w - kOnes * 0x20) & ~w & kHighs;
    return ((w & kHighs) | control | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\')))
        == 0;
}

// Escapes `bytes` from `from` up to its first byte that is not ASCII, as
// appendJsonStringBody would; returns where it stopped.
qsizetype appendJsonAsciiRun(QByteArray &out, QByteArrayView bytes, qsizetype from)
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
            if (isPlainAsciiWord(word)) {
                std::memcpy(cursor, p, 8);
                cursor += 8;
                p += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80)
            break;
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

// The text given as UTF-8, decoded as QString::fromUtf8 does. ASCII (most of
// a log) is escaped from the bytes; a line holding anything else goes through
// the decoding a QString member would have had.
void appendJsonUtf8Body(QByteArray &out, QByteArrayView utf8)
{
    qsizetype at = 0;
    while (at < utf8.size()) {
        const qsizetype other = appendJsonAsciiRun(out, utf8, at);
        if (other == utf8.size())
            break;
        // Decoded from the ASCII byte before it, if any: a decoder's state is
        // fresh there, so the line decodes as it does within the whole text.
        const qsizetype from = other > 0 ? other - 1 : 0;
        const qsizetype lineEnd = utf8.indexOf('\n', other);
        const qsizetype to = lineEnd < 0 ? utf8.size() : lineEnd;
        const QString line = QString::fromUtf8(utf8.sliced(from, to - from));
        appendJsonStringBody(out, QStringView(line).sliced(other - from));
        at = to;
    }
}

// The last ASCII byte after the first, where a piece of UTF-8 can be cut so
// that each side decodes as it would within the whole (a decoder's state
// ends at an ASCII byte); 0 when there is none.
qsizetype lastCutBeforeAscii(QByteArrayView bytes)
{
    for (qsizetype i = bytes.size() - 1; i > 0; --i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80)
            return i;
    }
    return 0;
}

} // namespace

namespace {

// Keeps the last `size` bytes, moved to the front by hand: the buffer stays
// the same, where a removal from the front has the next growth reallocate it
// (and fault in fresh pages of memory).
void keepLast(QByteArray &bytes, qsizetype size)
{
    if (bytes.size() <= size)
        return;
    std::memmove(bytes.data(), bytes.constData() + bytes.size() - size, size_t(size));
    bytes.resize(size);
}

} // namespace

bool writeIndentedJsonWithStreamedText(QIODevice &out, const QJsonObject &object,
                                       const QString &key, QIODevice &source,
                                       qsizetype keptEndBytes, StreamedText *text,
                                       qsizetype chunkBytes)
{
    // The framework's writer, and every copy of a JSON object holding the
    // text, are slow on a text of tens of MiB: the member is written as an
    // empty text and its literal put in place while the source is read.
    QJsonObject shell = object;
    shell.insert(key, QString());
    const QByteArray skeleton = QJsonDocument(shell).toJson(QJsonDocument::Indented);

    // Top-level members sit on lines indented by four blanks, deeper ones by
    // more, and a newline inside a text is escaped: the marker is unique.
    QByteArray marker("\n    ");
    appendJsonString(marker, key);
    marker += ": \"\"";
    const qsizetype at = skeleton.indexOf(marker) + marker.size() - 1;

    auto write = [&out](QByteArrayView bytes) {
        return out.write(bytes.data(), bytes.size()) == bytes.size();
    };
    if (!write(QByteArrayView(skeleton).first(at)))
        return false;

    *text = {};
    const qsizetype chunk = std::max<qsizetype>(chunkBytes, 1);
    if (keptEndBytes > 0)
        text->end.reserve(2 * keptEndBytes);
    QByteArray pending; // read, carriage returns dropped, not yet written
    QByteArray escaped;
    bool ended = false;
    while (!ended) {
        const qsizetype kept = pending.size();
        pending.resize(kept + chunk);
        const qint64 read = source.read(pending.data() + kept, chunk);
        // A read error ends the text, as a whole read would have.
        ended = read <= 0;
        pending.resize(kept + std::max<qint64>(read, 0));
        if (!ended && pending.indexOf('\r', kept) >= 0) {
            const qsizetype dropped = std::remove(pending.begin() + kept, pending.end(), '\r')
                - pending.begin();
            pending.resize(dropped);
        }
        const qsizetype cut = ended ? pending.size() : lastCutBeforeAscii(pending);
        if (cut == 0)
            continue;
        const QByteArrayView ready = QByteArrayView(pending).first(cut);
        escaped.resize(0);
        appendJsonUtf8Body(escaped, ready);
        if (!write(escaped))
            return false;
        text->size += cut;
        if (keptEndBytes > 0) {
            keepLast(text->end, keptEndBytes);
            text->end.append(ready.last(std::min(cut, keptEndBytes)));
        }
        keepLast(pending, pending.size() - cut);
    }
    keepLast(text->end, keptEndBytes);
    return write(QByteArrayView(skeleton).sliced(at));
}

bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *errorText)
{
    return writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Indented),
                               errorText);
}

bool writeJsonAtomicallyInside(const QString &folder, const QString &path,
                               const QJsonObject &object, QString *errorText)
{
    return writeFileAtomicallyInside(folder, path,
                                     QJsonDocument(object).toJson(QJsonDocument::Indented),
                                     errorText);
}

QString isoTimestampUtc(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

QString currentIsoTimestampUtc()
{
    return isoTimestampUtc(QDateTime::currentDateTimeUtc());
}

} // namespace ql
