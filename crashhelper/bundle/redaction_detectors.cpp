#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include <array>

// Detectors that run after the three inline rules, each on the shape of one
// family of credentials: a key that names a secret, a header scheme, a URL's
// user info, a cookie, a token format with a fixed prefix, a key block. None
// of them looks at how random a text is, so hashes, identifiers, images in
// base64 and addresses stay as they are. No match crosses a line end except a
// private key block, whose reach the streamed form knows (kPemReach).
namespace ql {

namespace {

using Match = QRegularExpressionMatch;

// The endings a key must have to be looked at more closely by
// isSecretName(); matched without regard to case.
#define QL_SECRET_STEMS "password|passwd|passphrase|secret|token|pwd|pass|salt|hash|key"

struct DetectorPatterns final
{
    DetectorPatterns()
    {
        for (const QRegularExpression *pattern :
             {&pemLabel, &basicAfterHeader, &basic, &tokenFormat, &webhook, &urlUserInfo, &cookie,
              &quotedKey, &quotedValue, &xmlElement, &xmlValue, &assignedKey, &assignedValue,
              &flagKey, &flagValue, &flagElement, &signature}) {
            Q_ASSERT(pattern->isValid());
            pattern->optimize();
        }
    }

    // What follows "-----BEGIN " in the first line of a private key block.
    const QRegularExpression pemLabel{QStringLiteral(
            R"(((?:[A-Z0-9]{1,20} ){0,3})PRIVATE KEY( BLOCK)?-----)")};

    // "Authorization: Basic <credential>" after the header rule has replaced
    // the scheme word, and "Basic <credential>" anywhere else.
    const QRegularExpression basicAfterHeader{QStringLiteral(
            R"(((?i:(?:proxy-)?authorization)\s*[:=]\s*)\[redacted\][ \t]+([A-Za-z0-9+/]+={0,2})(?![A-Za-z0-9+/=]))")};
    const QRegularExpression basic{QStringLiteral(
            R"((?<![A-Za-z0-9_])((?i:basic)[ \t]+)([A-Za-z0-9+/]+={0,2})(?![A-Za-z0-9+/=]))")};

    // Tokens whose issuers give them a fixed prefix and shape.
    const QRegularExpression tokenFormat{QStringLiteral(
            R"((?<![A-Za-z0-9_\-])(?:)"
            R"(eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*)"  // JSON web token
            R"(|(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16})"                       // cloud access key id
            R"(|AIza[A-Za-z0-9_-]{35})"                                    // cloud API key
            R"(|gh[pousr]_[A-Za-z0-9]{36,251}|github_pat_[A-Za-z0-9_]{22,255})"
            R"(|glpat-[A-Za-z0-9_-]{20,})"
            R"(|xox[abposr]-[A-Za-z0-9-]{10,})"                            // chat bot and user tokens
            R"(|(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,}|whsec_[A-Za-z0-9]{24,})"  // payment keys
            R"(|sk-(?:proj-|ant-(?:api|admin)\d\d-)?[A-Za-z0-9_-]{32,})"
            R"(|SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,})"
            R"(|npm_[A-Za-z0-9]{36}|pypi-AgE[A-Za-z0-9_-]{50,}|hf_[A-Za-z0-9]{30,})"
            R"(|ya29\.[A-Za-z0-9_-]{20,}|sq0(?:atp|csp)-[A-Za-z0-9_-]{22,})"
            R"(|shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32}|dop_v1_[a-f0-9]{64})"
            R"()(?![A-Za-z0-9_\-]))")};

    // Chat webhooks: the address is the credential; the part before it stays.
    const QRegularExpression webhook{QStringLiteral(
            R"((https?://(?:hooks\.slack\.com/services/|(?:ptb\.|canary\.)?discord(?:app)?\.com/api/webhooks/\d+/)))"
            R"(([A-Za-z0-9_/\-]+))")};

    // scheme://user:password@host; the password is the last run before an @
    // that ends the user info.
    const QRegularExpression urlUserInfo{QStringLiteral(
            R"((?<![A-Za-z0-9+.\-])([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@:"'<>\\]*:)([^\s/?#"'<>\\]+)@)")};

    // The header or the JSON member, then its name=value pairs.
    const QRegularExpression cookie{QStringLiteral(
            R"((?<![A-Za-z0-9_\-])((?i:set-cookie|cookie)\\?["']?[ \t]*[:=][ \t]*\\?["']?)([^\r\n"'\\]*))")};

    // A member of JSON or of a Python dictionary written inside a text, in
    // plain, single or escaped quotes.
    const QRegularExpression quotedKey{QStringLiteral(
            R"((\\?["'])([^"'\\\r\n]{1,100})\1[ \t]*:[ \t]*)")};
    const QRegularExpression quotedValue{QStringLiteral(
            R"(\\"[^"\r\n]*?\\"|"(?:[^"\\\r\n]|\\.)*"|'(?:[^'\\\r\n]|\\.)*'|(?![\[{])[^\s,;}\]"'\\]+)")};

    // <password>value</password>, with or without a name space prefix.
    const QRegularExpression xmlElement{QStringLiteral(
            R"(<((?:[A-Za-z_][A-Za-z0-9_.\-]*:)?[A-Za-z_][A-Za-z0-9_.\-]*)(?:[ \t][^<>\r\n]*)?>)")};
    const QRegularExpression xmlValue{QStringLiteral(R"([^<\r\n]+(?=</))")};

    // key = value, key: value, KEY=value where the key names a secret.
    const QRegularExpression assignedKey{QStringLiteral(
            R"((?<![A-Za-z0-9_.\-])([A-Za-z0-9_.\-]*(?i:)" QL_SECRET_STEMS R"())[ \t]*[:=][ \t]*)")};
    const QRegularExpression assignedValue{QStringLiteral(
            R"("(?:[^"\\\r\n]|\\.)*"?|'(?:[^'\\\r\n]|\\.)*'?|(?:[^\s,;"'&]|&(?![A-Za-z_][A-Za-z0-9_.\-]*=))+)")};

    // --password value, and "--password", "value" in a list written out.
    const QRegularExpression flagKey{QStringLiteral(
            R"((?<![A-Za-z0-9_\-])--?([A-Za-z0-9_.\-]*(?i:)" QL_SECRET_STEMS R"())[ \t]+)")};
    const QRegularExpression flagValue{QStringLiteral(
            R"("(?:[^"\\\r\n]|\\.)*"|'[^'\r\n]*'|(?!--)[^\s"']+)")};
    const QRegularExpression flagElement{QStringLiteral(
            R"((\\?["'])--?([A-Za-z0-9_.\-]*(?i:)" QL_SECRET_STEMS R"())\1[ \t]*,[ \t]*)")};

    // The signature of a shared access address (…&sig=…).
    const QRegularExpression signature{QStringLiteral(R"(([?&;]sig=)([^&\s"'<>;\\]+))")};
};

#undef QL_SECRET_STEMS

const DetectorPatterns &patterns()
{
    static const DetectorPatterns instance;
    return instance;
}

constexpr QRegularExpression::MatchOptions kValid =
        QRegularExpression::DontCheckSubjectStringMatchOption;

// Replaces every match, left to right without overlaps; `replace` writes
// what stands for one match and returns false to keep the match as it is.
template <typename Replace>
QString replaceEach(const QString &text, const QRegularExpression &pattern, Replace replace)
{
    QRegularExpressionMatchIterator matches =
            pattern.globalMatch(text, 0, QRegularExpression::NormalMatch, kValid);
    if (!matches.hasNext())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype copiedUpTo = 0;
    while (matches.hasNext()) {
        const Match match = matches.next();
        const qsizetype size = result.size();
        result += QStringView(text).sliced(copiedUpTo, match.capturedStart() - copiedUpTo);
        if (!replace(match, result)) {
            result.resize(size);
            continue;
        }
        copiedUpTo = match.capturedEnd();
    }
    result += QStringView(text).sliced(copiedUpTo);
    return result;
}

// For key and value pairs: `key` finds a key with its separator; when
// `accept` takes it, `value` must match right after it and is replaced.
// A refused key costs only its own length, so a long value after a key
// that names nothing secret is not scanned again and again.
template <typename Accept, typename Replace>
QString replaceValues(const QString &text, const QRegularExpression &key,
                      const QRegularExpression &value, Accept accept, Replace replace)
{
    QString result;
    qsizetype copiedUpTo = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        const Match keyMatch = key.match(text, from, QRegularExpression::NormalMatch, kValid);
        if (!keyMatch.hasMatch())
            break;
        from = keyMatch.capturedEnd();
        if (!accept(keyMatch))
            continue;
        const Match valueMatch = value.match(
                text, from, QRegularExpression::NormalMatch,
                kValid | QRegularExpression::AnchorAtOffsetMatchOption);
        if (!valueMatch.hasMatch() || valueMatch.capturedLength() == 0)
            continue;
        if (result.isEmpty())
            result.reserve(text.size());
        result += QStringView(text).sliced(copiedUpTo, from - copiedUpTo);
        replace(valueMatch.capturedView(), result);
        copiedUpTo = from = valueMatch.capturedEnd();
    }
    if (copiedUpTo == 0)
        return text;
    result += QStringView(text).sliced(copiedUpTo);
    return result;
}

// A quoted value keeps its quotes (and an escaped one its escapes); any
// other value becomes the bare marker.
void appendMarkerLike(QStringView value, QString &out, QStringView bareQuote = {})
{
    for (const QStringView quote : {QStringView(u"\\\""), QStringView(u"\""), QStringView(u"'")}) {
        if (value.startsWith(quote)) {
            out += quote;
            out += RedactionMarker;
            if (value.size() >= 2 * quote.size() && value.endsWith(quote))
                out += quote;
            return;
        }
    }
    out += bareQuote;
    out += RedactionMarker;
    out += bareQuote;
}

bool isBasicCredential(QStringView text)
{
    return ql::isBasicCredential(QByteArrayView(text.toLatin1()));
}

// Where a blank-led Basic credential starting at `at` ends, as the Basic
// patterns take it ([ \t]+ then base64 with its padding, nothing of base64
// after it); `at` when none starts there.
qsizetype basicCredentialEnd(QStringView text, qsizetype at)
{
    const auto isBase64 = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                || c == u'+' || c == u'/';
    };
    qsizetype start = at;
    while (start < text.size() && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    qsizetype end = start;
    while (end < text.size() && isBase64(text.at(end)))
        ++end;
    if (start == at || end == start)
        return at;
    for (int pad = 0; pad < 2 && end < text.size() && text.at(end) == u'='; ++pad)
        ++end;
    if (end < text.size() && (isBase64(text.at(end)) || text.at(end) == u'='))
        return at;
    return isBasicCredential(text.sliced(start, end - start)) ? end : at;
}

// "Authorization: [redacted] <credential>": the credential goes into the
// marker, and so does every one right after it, or each round of the rules
// and the detectors would take one more.
QString redactBasicAfterHeader(const QString &text)
{
    const QRegularExpression &pattern = patterns().basicAfterHeader;
    QString result;
    qsizetype copiedUpTo = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        const Match match = pattern.match(text, from, QRegularExpression::NormalMatch, kValid);
        if (!match.hasMatch())
            break;
        from = match.capturedEnd();
        if (!isBasicCredential(match.capturedView(2)))
            continue;
        for (qsizetype next = basicCredentialEnd(text, from); next != from;
             next = basicCredentialEnd(text, from))
            from = next;
        if (copiedUpTo == 0)
            result.reserve(text.size());
        result += QStringView(text).sliced(copiedUpTo, match.capturedStart() - copiedUpTo);
        result += match.capturedView(1);
        result += RedactionMarker;
        copiedUpTo = from;
    }
    if (copiedUpTo == 0)
        return text;
    result += QStringView(text).sliced(copiedUpTo);
    return result;
}

// "--password", "-password" (not "--" alone).
QStringView flagName(QStringView text)
{
    if (text.startsWith(u"--"))
        return text.sliced(2);
    if (text.startsWith(u'-'))
        return text.sliced(1);
    return {};
}

QString redactCookiePairs(QStringView header, QStringView pairs)
{
    const bool firstOnly = header.startsWith(u"set", Qt::CaseInsensitive);
    QString out;
    qsizetype at = 0;
    while (at <= pairs.size()) {
        qsizetype end = pairs.indexOf(u';', at);
        if (end < 0)
            end = pairs.size();
        const QStringView part = pairs.sliced(at, end - at);
        const qsizetype equals = part.indexOf(u'=');
        QStringView value = equals < 0 ? QStringView() : part.sliced(equals + 1);
        // Blanks after the value stay with what follows it.
        qsizetype kept = value.size();
        while (kept > 0 && (value.at(kept - 1) == u' ' || value.at(kept - 1) == u'\t'))
            --kept;
        if (equals > 0 && !value.first(kept).trimmed().isEmpty()) {
            out += part.first(equals + 1);
            qsizetype lead = 0;
            while (lead < kept && (value.at(lead) == u' ' || value.at(lead) == u'\t'))
                ++lead;
            out += value.first(lead);
            out += RedactionMarker;
            out += value.sliced(kept);
        } else {
            out += part;
        }
        if (end < pairs.size())
            out += u';';
        at = end + 1;
        if (firstOnly && equals > 0) {
            if (at <= pairs.size())
                out += pairs.sliced(at);
            break;
        }
    }
    return out;
}

bool isCookieBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// What ends the cookie pattern's value region: [^\r\n"'\\].
bool endsCookieRegion(QChar c)
{
    return c == u'\r' || c == u'\n' || c == u'"' || c == u'\'' || c == u'\\';
}

// Whether `value`, matched anchored at each key `key` finds in `window`
// from 1 on (as replaceValues() goes), ever starts at or before `marker` and
// ends with the window.
template <typename Accept>
bool valueRunsToEnd(const QString &window, qsizetype marker, const QRegularExpression &key,
                    const QRegularExpression &value, Accept accept)
{
    qsizetype from = 1;
    while (from < window.size()) {
        const Match keyMatch = key.match(window, from, QRegularExpression::NormalMatch, kValid);
        if (!keyMatch.hasMatch())
            return false;
        from = keyMatch.capturedEnd();
        if (!accept(keyMatch))
            continue;
        const Match valueMatch = value.match(
                window, from, QRegularExpression::NormalMatch,
                kValid | QRegularExpression::AnchorAtOffsetMatchOption);
        if (!valueMatch.hasMatch() || valueMatch.capturedLength() == 0)
            continue;
        if (from <= marker && valueMatch.capturedEnd() == window.size())
            return true;
        from = valueMatch.capturedEnd();
    }
    return false;
}

// What takes a cookie's last value on past the quote or backslash after it,
// once the value is the marker.
enum Taker : unsigned {
    KeyWordRule = 1u << 0, // [^\s,;]
    AssignedKey = 1u << 1, // [^\s,;"'&], '&' unless a name and '=' follow
    FlagKey = 1u << 2,     // [^\s"']
};

// Which of the key-word rule and the assigned-key and flag detectors, run on
// what redactCookiePairs() makes of the pair [partStart, end) (its name, the
// marker, and the quote or backslash at `end`), take a value that holds the
// marker and that character. The pair holds no ';' and follows one or the
// cookie's header, so none of their values comes into it from before.
unsigned lastValueTakers(QStringView text, qsizetype partStart, qsizetype end)
{
    const QStringView part = text.sliced(partStart, end - partStart);
    const qsizetype equals = part.indexOf(u'=');
    if (equals <= 0 || part.sliced(equals + 1).trimmed().isEmpty())
        return 0;
    qsizetype lead = equals + 1;
    while (isCookieBlank(part.at(lead)))
        ++lead;
    // One character before the pair, for the patterns' look-behinds.
    QString window = text.sliced(partStart - 1, lead + 1).toString();
    const qsizetype marker = window.size();
    window += RedactionMarker;
    window += text.at(end);

    unsigned takers = 0;
    QRegularExpressionMatchIterator matches =
            keyWordRule().globalMatch(window, 1, QRegularExpression::NormalMatch, kValid);
    while (matches.hasNext()) {
        const Match match = matches.next();
        if (match.capturedStart(2) <= marker && match.capturedEnd(2) == window.size())
            takers |= KeyWordRule;
    }
    // Their values stop at quotes.
    if (text.at(end) == u'\\') {
        const DetectorPatterns &p = patterns();
        const auto secretKey = [](const Match &key) { return isSecretName(key.capturedView(1)); };
        if (valueRunsToEnd(window, marker, p.assignedKey, p.assignedValue, secretKey))
            takers |= AssignedKey;
        if (valueRunsToEnd(window, marker, p.flagKey, p.flagValue, secretKey))
            takers |= FlagKey;
    }
    return takers;
}

// Where the values of `takers` starting at `at` end.
qsizetype takenValueEnd(QStringView text, qsizetype at, unsigned takers)
{
    const auto runEnd = [&](auto stops) {
        qsizetype end = at;
        while (end < text.size() && !stops(end))
            ++end;
        return end;
    };
    const auto isSpace = [&](qsizetype i) {
        const QChar c = text.at(i);
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    const auto isQuote = [&](qsizetype i) { return text.at(i) == u'"' || text.at(i) == u'\''; };
    qsizetype end = at;
    if (takers & KeyWordRule) {
        end = qMax(end, runEnd([&](qsizetype i) {
            return isSpace(i) || text.at(i) == u',' || text.at(i) == u';';
        }));
    }
    if (takers & AssignedKey) {
        end = qMax(end, runEnd([&](qsizetype i) {
            const QChar c = text.at(i);
            if (c == u'&') {
                // A name and '=' after it start the next parameter.
                qsizetype name = i + 1;
                if (name >= text.size() || !(text.at(name).isLetter() || text.at(name) == u'_')
                    || text.at(name).unicode() >= 0x80)
                    return false;
                while (name < text.size() && text.at(name).unicode() < 0x80
                       && (text.at(name).isLetterOrNumber() || text.at(name) == u'_'
                           || text.at(name) == u'.' || text.at(name) == u'-'))
                    ++name;
                return name < text.size() && text.at(name) == u'=';
            }
            return isSpace(i) || isQuote(i) || c == u',' || c == u';';
        }));
    }
    if (takers & FlagKey)
        end = qMax(end, runEnd([&](qsizetype i) { return isSpace(i) || isQuote(i); }));
    return end;
}

// A cookie's value runs through ',' and blanks and stops at a quote or a
// backslash. The key-word rule takes a value through quotes and stops at
// blanks, ',' and ';'; the assigned-key and flag detectors take one through
// a backslash. So when the cookie's last value, once redacted, stands right
// before the quote or backslash that ends the cookie and one of those takes
// it ("password=[redacted]\",x\""), the next round takes that character, the
// cookie then reaches on to the next quote, and so on a few characters a
// round, past the rounds that redactTextAfterRules() allows. The region
// [start, end) is extended here as far as they would take it together, so
// that one round gives what later rounds leave as it is. Each character is
// looked at a few times at most.
qsizetype cookieRegionEnd(QStringView text, bool firstOnly, qsizetype start, qsizetype end)
{
    qsizetype partStart = start + text.sliced(start, end - start).lastIndexOf(u';') + 1;
    // Set-Cookie redacts its first pair with a name only.
    if (firstOnly) {
        for (qsizetype at = start; at < partStart;) {
            const qsizetype semicolon = text.indexOf(u';', at);
            if (text.sliced(at, semicolon - at).indexOf(u'=') > 0)
                return end;
            at = semicolon + 1;
        }
    }
    qsizetype checkedPart = -1;
    int takersAtQuote = -1;
    int takersAtBackslash = -1;
    const auto quoteOrBackslash = [](QChar c) { return c == u'"' || c == u'\'' || c == u'\\'; };
    while (end < text.size() && quoteOrBackslash(text.at(end)) && !isCookieBlank(text.at(end - 1))) {
        if (partStart != checkedPart) {
            if (checkedPart >= 0 && firstOnly)
                break;
            checkedPart = partStart;
            takersAtQuote = takersAtBackslash = -1;
        }
        // The pair's name stays as it is while its value grows.
        int &takers = text.at(end) == u'\\' ? takersAtBackslash : takersAtQuote;
        if (takers < 0)
            takers = int(lastValueTakers(text, partStart, end));
        if (takers == 0)
            break;
        qsizetype regionEnd = takenValueEnd(text, end, unsigned(takers));
        while (regionEnd < text.size() && !endsCookieRegion(text.at(regionEnd)))
            ++regionEnd;
        // A flag's value may hold a ';'.
        const qsizetype semicolon = text.sliced(end, regionEnd - end).lastIndexOf(u';');
        if (semicolon >= 0)
            partStart = end + semicolon + 1;
        end = regionEnd;
    }
    return end;
}

QString redactCookies(const QString &text)
{
    const QRegularExpression &cookie = patterns().cookie;
    QString result;
    qsizetype copiedUpTo = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        const Match match = cookie.match(text, from, QRegularExpression::NormalMatch, kValid);
        if (!match.hasMatch())
            break;
        const QStringView header = match.capturedView(1);
        const bool firstOnly = header.startsWith(u"set", Qt::CaseInsensitive);
        const qsizetype start = match.capturedStart(2);
        const qsizetype end = cookieRegionEnd(text, firstOnly, start, match.capturedEnd(2));
        if (copiedUpTo == 0)
            result.reserve(text.size());
        result += QStringView(text).sliced(copiedUpTo, start - copiedUpTo);
        result += redactCookiePairs(header, QStringView(text).sliced(start, end - start));
        copiedUpTo = from = end;
    }
    if (copiedUpTo == 0)
        return text;
    result += QStringView(text).sliced(copiedUpTo);
    return result;
}

bool isPemBodyCharacter(QChar c)
{
    return (c.unicode() >= 0x20 && c.unicode() <= 0x7E) || c == u'\t' || c == u'\r' || c == u'\n';
}

// A line break of the body, real or escaped as in a JSON or INI text.
qsizetype breakLength(QStringView body, qsizetype at, bool backwards)
{
    if (!backwards) {
        if (body.at(at).isSpace())
            return 1;
        return body.sliced(at).startsWith(u"\\n") || body.sliced(at).startsWith(u"\\r") ? 2 : 0;
    }
    if (body.at(at - 1).isSpace())
        return 1;
    return at >= 2 && (body.first(at).endsWith(u"\\n") || body.first(at).endsWith(u"\\r")) ? 2 : 0;
}

// "-----BEGIN <label>PRIVATE KEY-----", a body of printable ASCII and line
// breaks of at most kPemBody characters that holds no other block start, and
// "-----END <label>PRIVATE KEY-----": the body becomes the marker, its first
// and last line breaks stay. Each body is looked at once, up to the next
// block start, so that the work stays linear.
QString redactPrivateKeyBlocks(const QString &text)
{
    constexpr qsizetype kPemBody = 32768;
    const QLatin1StringView begin("-----BEGIN ");
    const QRegularExpression &label = patterns().pemLabel;
    QString result;
    qsizetype copiedUpTo = 0;
    qsizetype at = text.indexOf(begin);
    while (at >= 0) {
        const qsizetype labelStart = at + begin.size();
        const qsizetype nextBegin = text.indexOf(begin, labelStart);
        const Match header = label.match(text, labelStart, QRegularExpression::NormalMatch,
                                         kValid | QRegularExpression::AnchorAtOffsetMatchOption);
        if (header.hasMatch()) {
            const qsizetype bodyStart = header.capturedEnd();
            const QString end = QLatin1StringView("-----END ") + header.captured(1)
                    + QLatin1StringView("PRIVATE KEY") + header.captured(2) + QLatin1StringView("-----");
            qsizetype limit = qMin(text.size(), bodyStart + kPemBody);
            if (nextBegin >= 0)
                limit = qMin(limit, nextBegin);
            qsizetype bodyEnd = bodyStart;
            while (bodyEnd < limit && isPemBodyCharacter(text.at(bodyEnd))
                   && !QStringView(text).sliced(bodyEnd).startsWith(end))
                ++bodyEnd;
            if (bodyEnd <= text.size() && QStringView(text).sliced(bodyEnd).startsWith(end)) {
                const QStringView body = QStringView(text).sliced(bodyStart, bodyEnd - bodyStart);
                qsizetype lead = 0;
                while (lead < body.size() && breakLength(body, lead, false) > 0)
                    lead += breakLength(body, lead, false);
                qsizetype trail = body.size();
                while (trail > lead && breakLength(body, trail, true) > 0)
                    trail -= breakLength(body, trail, true);
                if (trail > lead) {
                    if (result.isEmpty())
                        result.reserve(text.size());
                    result += QStringView(text).sliced(copiedUpTo, bodyStart + lead - copiedUpTo);
                    result += RedactionMarker;
                    copiedUpTo = bodyStart + trail;
                }
                at = text.indexOf(begin, bodyEnd + end.size());
                continue;
            }
        }
        at = nextBegin;
    }
    if (copiedUpTo == 0)
        return text;
    result += QStringView(text).sliced(copiedUpTo);
    return result;
}

} // namespace

bool isBasicCredential(QByteArrayView text)
{
    if (text.size() < 4 || text.size() % 4 != 0)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(
            text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !decoded.decoded.contains(':') || !QByteArrayView(decoded.decoded).isValidUtf8())
        return false;
    for (const char c : decoded.decoded) {
        if (uchar(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool isSecretName(QStringView name)
{
    // Words of the name: split at separators and where camel case turns.
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!c.isLetterOrNumber()) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
            continue;
        }
        if (c.isUpper() && i > 0 && name.at(i - 1).isLower() && !word.isEmpty()) {
            words.append(word);
            word.clear();
        }
        word += c.toLower();
    }
    if (!word.isEmpty())
        words.append(word);
    if (words.isEmpty())
        return false;
    const QString &last = words.last();
    const QString previous = words.size() > 1 ? words.at(words.size() - 2) : QString();
    // Whole words only: "mypassword" or "tokens" name nothing.
    static const std::array<QLatin1StringView, 7> secretWords{
            QLatin1StringView("password"), QLatin1StringView("passwd"),
            QLatin1StringView("passphrase"), QLatin1StringView("secret"),
            QLatin1StringView("token"), QLatin1StringView("pwd"), QLatin1StringView("salt")};
    for (const QLatin1StringView secretWord : secretWords) {
        if (last == secretWord)
            return true;
    }
    if (last == u"pass" && words.size() > 1)
        return true;
    if (last == u"hash")
        return previous.contains(u"password");
    static const std::array<QLatin1StringView, 11> keyOwners{
            QLatin1StringView("api"),     QLatin1StringView("access"),  QLatin1StringView("private"),
            QLatin1StringView("secret"),  QLatin1StringView("signing"), QLatin1StringView("encryption"),
            QLatin1StringView("master"),  QLatin1StringView("account"), QLatin1StringView("auth"),
            QLatin1StringView("session"), QLatin1StringView("license")};
    for (const QLatin1StringView owner : keyOwners) {
        if ((last == u"key" && previous == owner)
            || (last.size() == owner.size() + 3 && last.startsWith(owner) && last.endsWith(u"key")))
            return true;
    }
    return false;
}

bool isSecretFlag(QStringView argument)
{
    // Flags are short; the streamed JSON form relies on that bound.
    if (argument.size() > 64)
        return false;
    const QStringView name = flagName(argument);
    return !name.isEmpty() && !name.startsWith(u'-') && !name.contains(u'=')
            && isSecretName(name);
}

namespace {

// What a detector's matches must hold, found in one pass over a text.
enum Feature : unsigned {
    PemBegin = 1u << 0,
    Marker = 1u << 1,
    BasicWord = 1u << 2,
    Scheme = 1u << 3,
    CookieWord = 1u << 4,
    Quote = 1u << 5,
    QuotedDash = 1u << 6,
    Angle = 1u << 7,
    Separator = 1u << 8,
    Dash = 1u << 9,
    Signature = 1u << 10,
};

unsigned featuresOf(QStringView text)
{
    unsigned features = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'-':
            features |= Dash;
            if (text.sliced(i).startsWith(u"-----BEGIN "))
                features |= PemBegin;
            break;
        case u'[':
            if (text.sliced(i).startsWith(RedactionMarker))
                features |= Marker;
            break;
        case u'b':
        case u'B':
            if (text.sliced(i).startsWith(u"basic", Qt::CaseInsensitive))
                features |= BasicWord;
            break;
        case u'c':
        case u'C':
            if (text.sliced(i).startsWith(u"cookie", Qt::CaseInsensitive))
                features |= CookieWord;
            break;
        case u':':
            features |= Separator;
            if (text.sliced(i).startsWith(u"://"))
                features |= Scheme;
            break;
        case u'=':
            features |= Separator;
            break;
        case u'"':
        case u'\'':
            features |= Quote;
            if (i + 1 < size && text.at(i + 1) == u'-')
                features |= QuotedDash;
            break;
        case u'<':
            features |= Angle;
            break;
        case u's':
            if (text.sliced(i).startsWith(u"sig="))
                features |= Signature;
            break;
        // The caseless patterns take these for s and k.
        case 0x017F:
        case 0x212A:
            features |= BasicWord | CookieWord;
            break;
        default:
            break;
        }
    }
    return features;
}

} // namespace

QString redactKnownSecrets(const QString &text)
{
    const DetectorPatterns &p = patterns();
    QString result = text;
    // Each detector runs only where what its matches must hold is there:
    // most lines that reach the detectors hold few of those.
    unsigned features = featuresOf(result);
    const auto update = [&result, &features](QString next) {
        if (next.constData() == result.constData() && next.size() == result.size())
            return;
        result = std::move(next);
        features = featuresOf(result);
    };
    const auto keepPrefix = [](const Match &match, QString &out) {
        out += match.capturedView(1);
        out += RedactionMarker;
        return true;
    };
    const auto basicCredential = [](const Match &match, QString &out) {
        if (!isBasicCredential(match.capturedView(2)))
            return false;
        out += match.capturedView(1);
        out += RedactionMarker;
        return true;
    };
    const auto sensitiveMember = [](QStringView name) {
        return isSensitiveKey(name) || isSecretName(name);
    };

    if (features & PemBegin)
        update(redactPrivateKeyBlocks(result));
    if (features & Marker)
        update(redactBasicAfterHeader(result));
    if (features & BasicWord)
        update(replaceEach(result, p.basic, basicCredential));
    update(replaceEach(result, p.tokenFormat, [](const Match &, QString &out) {
        out += RedactionMarker;
        return true;
    }));
    if (features & Scheme) {
        update(replaceEach(result, p.webhook, keepPrefix));
        update(replaceEach(result, p.urlUserInfo, [](const Match &match, QString &out) {
            out += match.capturedView(1);
            out += RedactionMarker;
            out += u'@';
            return true;
        }));
    }
    if (features & CookieWord) {
        update(redactCookies(result));
    }
    if (features & Quote) {
        update(replaceValues(
                result, p.quotedKey, p.quotedValue,
                [&](const Match &key) { return sensitiveMember(key.capturedView(2)); },
                [](QStringView value, QString &out) { appendMarkerLike(value, out, u"\""); }));
    }
    if (features & Angle) {
        update(replaceValues(
                result, p.xmlElement, p.xmlValue,
                [&](const Match &key) {
                    QStringView name = key.capturedView(1);
                    return sensitiveMember(name.sliced(name.lastIndexOf(u':') + 1));
                },
                [](QStringView, QString &out) { out += RedactionMarker; }));
    }
    if (features & Separator) {
        update(replaceValues(
                result, p.assignedKey, p.assignedValue,
                [](const Match &key) { return isSecretName(key.capturedView(1)); },
                [](QStringView value, QString &out) { appendMarkerLike(value, out); }));
    }
    if (features & Dash) {
        update(replaceValues(
                result, p.flagKey, p.flagValue,
                [](const Match &key) { return isSecretName(key.capturedView(1)); },
                [](QStringView value, QString &out) { appendMarkerLike(value, out); }));
    }
    if (features & QuotedDash) {
        update(replaceValues(
                result, p.flagElement, p.quotedValue,
                [](const Match &key) { return isSecretName(key.capturedView(2)); },
                [](QStringView value, QString &out) { appendMarkerLike(value, out, u"\""); }));
    }
    if (features & Signature)
        update(replaceEach(result, p.signature, keepPrefix));
    return result;
}

} // namespace ql
