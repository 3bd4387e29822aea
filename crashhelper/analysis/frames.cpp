#include "crashhelper/analysis/frames.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QStringView>

#include <limits>

namespace ql {
namespace {

bool isDecimalDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isLowerHexDigit(char16_t c)
{
    return isDecimalDigit(c) || (c >= u'a' && c <= u'f');
}

// What "\s" of the framework's regular expressions matches: ASCII white space only.
bool isPatternSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The three rewrites "0x[0-9a-f]+" -> "0x?", ":[0-9]+\)" -> ":?)" and
// "\s+" -> " ", each over the whole text, done in one pass: their matches
// cannot overlap (they start with different characters and none can contain
// the start of another), and no rewrite creates a match of a later one.
QString rewriteFrameText(QStringView text)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    // No rewrite lengthens the text ("0x" and one digit or ":" one digit ")"
    // at least), so the result is written in place into a buffer of the
    // input's size and cut to length at the end.
    QString out(n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    const auto put = [&o](QLatin1StringView replacement) {
        for (const char c : replacement)
            *o++ = char16_t(c);
    };
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = p[i];
        if (c == u'0' && i + 2 < n && p[i + 1] == u'x' && isLowerHexDigit(p[i + 2])) {
            put(QLatin1StringView("0x?"));
            i += 3;
            while (i < n && isLowerHexDigit(p[i]))
                ++i;
            continue;
        }
        if (c == u':') {
            qsizetype end = i + 1;
            while (end < n && isDecimalDigit(p[end]))
                ++end;
            if (end > i + 1 && end < n && p[end] == u')') {
                put(QLatin1StringView(":?)"));
                i = end + 1;
                continue;
            }
        }
        if (isPatternSpace(c)) {
            *o++ = u' ';
            ++i;
            while (i < n && isPatternSpace(p[i]))
                ++i;
            continue;
        }
        *o++ = c;
        ++i;
    }
    out.truncate(o - reinterpret_cast<const char16_t *>(out.constData()));
    return out;
}

QString lastComponent(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

QString textMember(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

int lineNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Range first: converting an out-of-range double is undefined.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()))
        return 0;
    const int line = static_cast<int>(number);
    return static_cast<double>(line) == number ? line : 0;
}

} // namespace

QString frameFileName(const QString &path)
{
    return lastComponent(path);
}

QString describeFrame(const QJsonValue &entry)
{
    if (entry.isString())
        return entry.toString();
    if (!entry.isObject())
        return {};

    const QJsonObject frame = entry.toObject();
    const QString module = frameFileName(textMember(frame, QLatin1StringView("module")).trimmed());
    const QString symbol = textMember(frame, QLatin1StringView("symbol")).trimmed();
    const QString file = frameFileName(textMember(frame, QLatin1StringView("file")).trimmed());
    const int line = lineNumber(frame.value(QLatin1StringView("line")));

    QString text;
    if (!module.isEmpty() && !symbol.isEmpty())
        text = module + QLatin1Char('!') + symbol;
    else if (!symbol.isEmpty())
        text = symbol;
    else
        text = module;

    if (!file.isEmpty() && line > 0)
        text += QStringLiteral(" (%1:%2)").arg(file, QString::number(line));
    return text.trimmed();
}

QString normalizeFrame(const QString &text)
{
    const QString result = lastComponent(text.trimmed().toLower());
    if (result.isEmpty())
        return {};
    // The framework's pattern matching refuses text that is not valid UTF-16
    // (a lone surrogate) and rewrites nothing in it; fingerprints of such
    // frames stay what they were.
    if (!QStringView(result).isValidUtf16())
        return result.trimmed();
    return rewriteFrameText(result).trimmed();
}

QJsonArray normalizedTopFrames(const QJsonArray &frames, int limit)
{
    const int wanted = qMax(1, limit);
    QJsonArray result;
    for (const QJsonValue &entry : frames) {
        const QString normalized = normalizeFrame(describeFrame(entry));
        if (normalized.isEmpty())
            continue;
        result.append(normalized);
        if (result.size() >= wanted)
            break;
    }
    return result;
}

QString computeFingerprint(const QJsonObject &metadata)
{
    QStringList input;
    input.append(textMember(metadata, QLatin1StringView("exceptionCode")).trimmed().toLower());

    const QString module =
        normalizeFrame(textMember(metadata, QLatin1StringView("faultingModule")).trimmed());
    if (!module.isEmpty())
        input.append(module);

    const QJsonValue frames = metadata.value(QLatin1StringView("topFrames"));
    for (const QJsonValue &frame : normalizedTopFrames(frames.toArray(), 8))
        input.append(frame.toString());

    QString identity = textMember(metadata, QLatin1StringView("buildCommitSha")).trimmed();
    if (identity.isEmpty() || identity == QLatin1StringView("unknown"))
        identity = textMember(metadata, QLatin1StringView("appVersion")).trimmed();
    identity = identity.toLower();
    if (!identity.isEmpty())
        input.append(identity);

    const QString channel = textMember(metadata, QLatin1StringView("buildChannel")).trimmed().toLower();
    if (!channel.isEmpty())
        input.append(channel);

    const QByteArray digest = QCryptographicHash::hash(input.join(QLatin1Char('\n')).toUtf8(),
                                                       QCryptographicHash::Sha1);
    return QStringLiteral("ql2-") + QString::fromLatin1(digest.toHex().left(16));
}

} // namespace ql
