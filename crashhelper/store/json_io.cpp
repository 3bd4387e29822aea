#include "crashhelper/store/json_io.h"

#include "shared/appdata/file_safety.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>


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

// Walks a JSON text without building it: strings are skipped with memchr, so
// a multi-megabyte string costs little. Containers are matched by depth only;
// the values that matter are parsed properly afterwards.
class JsonSkipper
{
public:
    explicit JsonSkipper(const QByteArray &text)
        : m_p(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    const char *position() const { return m_p; }
    bool atEnd() { skipSpace(); return m_p == m_end; }

    bool take(char c)
    {
        skipSpace();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    bool peek(char c)
    {
        skipSpace();
        return m_p != m_end && *m_p == c;
    }

    bool skipString()
    {
        if (!take('"'))
            return false;
        for (;;) {
            const auto *quote =
                static_cast<const char *>(std::memchr(m_p, '"', size_t(m_end - m_p)));
            if (!quote)
                return false;
            const char *run = quote;
            while (run > m_p && run[-1] == '\\')
                --run;
            m_p = quote + 1;
            // An even run of backslashes escapes itself, not the quote.
            if ((quote - run) % 2 == 0)
                return true;
        }
    }

    bool skipValue()
    {
        skipSpace();
        if (m_p == m_end)
            return false;
        if (*m_p == '"')
            return skipString();
        if (*m_p == '{' || *m_p == '[') {
            int depth = 0;
            while (m_p != m_end) {
                const char c = *m_p;
                if (c == '"') {
                    if (!skipString())
                        return false;
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (--depth == 0) {
                        ++m_p;
                        return true;
                    }
                }
                ++m_p;
            }
            return false;
        }
        const char *start = m_p;
        while (m_p != m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && !isSpace(*m_p))
            ++m_p;
        return m_p != start;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    void skipSpace()
    {
        while (m_p != m_end && isSpace(*m_p))
            ++m_p;
    }

    const char *m_p;
    const char *m_end;
};

// One JSON value parsed on its own (the document form needs a container).
QJsonValue parseValue(const char *begin, const char *end, bool *ok)
{
    QJsonParseError error;
    const QByteArray wrapped = '[' + QByteArray(begin, end - begin) + ']';
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    *ok = error.error == QJsonParseError::NoError && document.array().size() == 1;
    return *ok ? document.array().at(0) : QJsonValue();
}

} // namespace

QJsonValue readJsonMember(const QString &path, const QString &key)
{
    // Read rather than mapped: a file truncated by another process while
    // mapped would kill the helper with SIGBUS; reading costs little next to
    // the parse this scan avoids.
    QByteArray content;
    if (!readPlainFile(path, &content))
        return QJsonValue(QJsonValue::Undefined);
    JsonSkipper scan(content);
    const QByteArray rawKey = '"' + key.toUtf8() + '"';
    const char *valueBegin = nullptr;
    const char *valueEnd = nullptr;
    if (!scan.take('{'))
        return QJsonValue(QJsonValue::Undefined);
    if (!scan.peek('}')) {
        do {
            if (!scan.peek('"'))
                return QJsonValue(QJsonValue::Undefined);
            const char *keyBegin = scan.position();
            while (*keyBegin != '"')
                ++keyBegin;
            if (!scan.skipString())
                return QJsonValue(QJsonValue::Undefined);
            const QByteArrayView keyText(keyBegin, scan.position() - keyBegin);
            bool matches = keyText == QByteArrayView(rawKey);
            if (!matches && keyText.contains('\\')) {
                bool parsed = false;
                const QJsonValue decoded = parseValue(keyText.begin(), keyText.end(), &parsed);
                matches = parsed && decoded.toString() == key;
            }
            if (!scan.take(':'))
                return QJsonValue(QJsonValue::Undefined);
            scan.peek('"'); // skips blanks before the value
            const char *begin = scan.position();
            if (!scan.skipValue())
                return QJsonValue(QJsonValue::Undefined);
            // Like the full parse, the last of duplicate members counts.
            if (matches) {
                valueBegin = begin;
                valueEnd = scan.position();
            }
        } while (scan.take(','));
    }
    if (!scan.take('}') || !scan.atEnd() || !valueBegin)
        return QJsonValue(QJsonValue::Undefined);
    bool ok = false;
    const QJsonValue value = parseValue(valueBegin, valueEnd, &ok);
    return ok ? value : QJsonValue(QJsonValue::Undefined);
}

namespace {

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

// A JSON string literal exactly as the framework's writer spells it: short
// escapes for the usual controls, a six-character escape in lower-case hex
// for the other controls and for a lone surrogate, UTF-8 for the rest.
void appendJsonString(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size() + 2);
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
    *cursor++ = '"';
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
            *cursor++ = '\\';
            switch (u) {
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
                *cursor++ = hexDigit(u >> 4);
                *cursor++ = hexDigit(u);
            }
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
    reserve(1);
    *cursor++ = '"';
    out.resize(cursor - out.data());
}

bool isAscii(QByteArrayView bytes)
{
    unsigned char seen = 0;
    for (const char c : bytes)
        seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

// The same literal as appendJsonString for a text that is all ASCII.
void appendJsonAscii(QByteArray &out, QByteArrayView ascii)
{
    out.append('"');
    const char *p = ascii.data();
    const char *const end = p + ascii.size();
    while (p != end) {
        const char *run = p;
        while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        char escape[6] = {'\\', 0, 0, 0, 0, 0};
        qsizetype length = 2;
        switch (c) {
        case '"': escape[1] = '"'; break;
        case '\\': escape[1] = '\\'; break;
        case '\b': escape[1] = 'b'; break;
        case '\f': escape[1] = 'f'; break;
        case '\n': escape[1] = 'n'; break;
        case '\r': escape[1] = 'r'; break;
        case '\t': escape[1] = 't'; break;
        default:
            escape[1] = 'u';
            escape[2] = '0';
            escape[3] = '0';
            escape[4] = hexDigit(c >> 4);
            escape[5] = hexDigit(c);
            length = 6;
        }
        out.append(escape, length);
    }
    out.append('"');
}

} // namespace

QByteArray indentedJsonWithUtf8Text(const QJsonObject &object, const QString &key,
                                    QByteArrayView utf8)
{
    // The framework's writer, and every copy of a JSON object holding the
    // text, are slow on a text of tens of MiB: the member is written as an
    // empty text and its literal put in place afterwards.
    QJsonObject shell = object;
    shell.insert(key, QString());
    const QByteArray skeleton = QJsonDocument(shell).toJson(QJsonDocument::Indented);

    // Top-level members sit on lines indented by four blanks, deeper ones by
    // more, and a newline inside a text is escaped: the marker is unique.
    QByteArray marker("\n    ");
    appendJsonString(marker, key);
    marker += ": \"\"";
    const qsizetype at = skeleton.indexOf(marker) + marker.size() - 2;

    QByteArray out;
    out.reserve(skeleton.size() + utf8.size() + utf8.size() / 8 + 16);
    out.append(skeleton.constData(), at);
    // ASCII (the usual log) is escaped from the bytes; anything else goes
    // through the decoding a QString member would have had.
    if (isAscii(utf8))
        appendJsonAscii(out, utf8);
    else
        appendJsonString(out, QString::fromUtf8(utf8));
    out.append(skeleton.constData() + at + 2, skeleton.size() - at - 2);
    return out;
}

bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *errorText)
{
    return writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Indented),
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
