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
