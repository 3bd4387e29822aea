#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

// The three text rules, and the question whether any detector would change
// their result, worked out by hand on ASCII bytes. Almost every line that
// reaches the rules holds one plain credential and nothing a detector takes;
// the pattern engine costs a few microseconds a call there (far more without
// its JIT, which some Windows machines lack), this a pass or two over the
// line. In ASCII the patterns' caseless letters, \s and \b mean exactly what
// is written here; any other text goes to the patterns.
namespace ql {

namespace {

using std::string_view;

constexpr string_view kMarker("[redacted]");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isWord(char c)
{
    return isAlnum(c) || c == '_';
}

// [A-Za-z0-9\-\._~\+/=]
bool isCredential(char c)
{
    return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/'
            || c == '=';
}

// [A-Za-z0-9_.\-]: what a key or a flag name is made of.
bool isNameByte(char c)
{
    return isAlnum(c) || c == '_' || c == '.' || c == '-';
}

bool isBase64(char c)
{
    return isAlnum(c) || c == '+' || c == '/';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// `word` (lower case) at `at`, ignoring case.
bool hasWordAt(string_view text, size_t at, string_view word)
{
    if (at > text.size() || text.size() - at < word.size())
        return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (lower(text[at + k]) != word[k])
            return false;
    }
    return true;
}

bool endsWithWord(string_view text, string_view word)
{
    return text.size() >= word.size() && hasWordAt(text, text.size() - word.size(), word);
}

size_t skipSpaces(string_view text, size_t at)
{
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

size_t skipBlanks(string_view text, size_t at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

size_t skipCredential(string_view text, size_t at)
{
    while (at < text.size() && isCredential(text[at]))
        ++at;
    return at;
}

bool startsWith(string_view text, size_t at, string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        if (text[at + k] != prefix[k])
            return false;
    }
    return true;
}

void append(QByteArray &out, string_view text)
{
    out.append(text.data(), qsizetype(text.size()));
}

// The first place at or after `at` holding one of `Letters` (small letters)
// in either case; the text's size when none does. Eight bytes at a time:
// the letters a rule starts with are a few in every hundred bytes.
template <char... Letters>
size_t findLetter(string_view text, size_t at)
{
    constexpr quint64 ones = 0x0101010101010101ull;
    constexpr quint64 highs = 0x8080808080808080ull;
    for (; at + 8 <= text.size(); at += 8) {
        quint64 word;
        std::memcpy(&word, text.data() + at, sizeof word);
        // Capitals fold onto small letters; other bytes may fold onto a
        // letter too, which only lets more places through.
        word |= 0x2020202020202020ull;
        quint64 found = 0;
        for (const char letter : {Letters...}) {
            // A byte equal to the letter is zero here; the test below may
            // also flag bytes after a zero one, never when there is none.
            const quint64 diff = word ^ (ones * uchar(letter));
            found |= (diff - ones) & ~diff & highs;
        }
        if (found)
            break;
    }
    for (; at < text.size(); ++at) {
        const char c = lower(text[at]);
        if (((c == Letters) || ...))
            return at;
    }
    return text.size();
}

// One rule over `text`, every match left to right without overlaps:
// `MatchAt(text, at, out)` either appends what stands for a match starting
// at `at` and returns where the match ends, or returns 0 (a match is never
// empty, so one at 0 ends later); it only matches where `Next(text, at)`, the
// next place a match may start, stops. False when nothing matched, `out`
// unused.
template <size_t (*MatchAt)(string_view, size_t, QByteArray &), size_t (*Next)(string_view, size_t)>
bool replaceAll(string_view text, QByteArray &out, QByteArray &replacement)
{
    bool changed = false;
    size_t copied = 0;
    // resize(0) keeps the buffers' room for the next text; clear() frees it.
    replacement.resize(0);
    for (size_t at = Next(text, 0); at < text.size();) {
        const size_t end = MatchAt(text, at, replacement);
        if (end == 0) {
            at = Next(text, at + 1);
            continue;
        }
        if (!changed) {
            out.resize(0);
            out.reserve(qsizetype(text.size()) + 32);
            changed = true;
        }
        append(out, text.substr(copied, at - copied));
        out += replacement;
        replacement.resize(0);
        copied = end;
        at = Next(text, end);
    }
    if (changed)
        append(out, text.substr(copied));
    return changed;
}

// (?i)(authorization\s*[:=]\s*)(bearer\s+)?[A-Za-z0-9\-\._~\+/=]+ -> \1[redacted]
size_t headerAt(string_view text, size_t at, QByteArray &out)
{
    if (lower(text[at]) != 'a' || !hasWordAt(text, at, "authorization"))
        return 0;
    size_t value = skipSpaces(text, at + 13);
    if (value >= text.size() || (text[value] != ':' && text[value] != '='))
        return 0;
    value = skipSpaces(text, value + 1);
    size_t end = value;
    // The scheme word goes with the credential when a credential follows it;
    // otherwise the word itself is the credential.
    if (hasWordAt(text, value, "bearer")) {
        const size_t credential = skipSpaces(text, value + 6);
        if (credential > value + 6)
            end = skipCredential(text, credential);
        if (end == credential)
            end = value;
    }
    if (end == value)
        end = skipCredential(text, value);
    if (end == value)
        return 0;
    append(out, text.substr(at, value - at));
    append(out, kMarker);
    return end;
}

// (?i)\bbearer\s+[A-Za-z0-9\-\._~\+/=]+ -> Bearer [redacted]
size_t bearerAt(string_view text, size_t at, QByteArray &out)
{
    if (lower(text[at]) != 'b' || (at > 0 && isWord(text[at - 1])) || !hasWordAt(text, at, "bearer"))
        return 0;
    const size_t credential = skipSpaces(text, at + 6);
    if (credential == at + 6)
        return 0;
    const size_t end = skipCredential(text, credential);
    if (end == credential)
        return 0;
    out += "Bearer ";
    append(out, kMarker);
    return end;
}

// (?i)\b(token|password|pwd|passwordhash|secret|salt)\s*[:=]\s*([^\s,;]+) -> \1=[redacted]
// The alternatives in the pattern's order: "password" is tried before
// "passwordhash", which only wins when "password" is not followed by a
// separator.
size_t keyWordAt(string_view text, size_t at, QByteArray &out)
{
    static constexpr std::array<string_view, 6> words{"token",        "password", "pwd",
                                                      "passwordhash", "secret",   "salt"};
    const char first = lower(text[at]);
    if ((first != 't' && first != 'p' && first != 's') || (at > 0 && isWord(text[at - 1])))
        return 0;
    for (const string_view word : words) {
        if (!hasWordAt(text, at, word))
            continue;
        const size_t separator = skipSpaces(text, at + word.size());
        if (separator >= text.size() || (text[separator] != ':' && text[separator] != '='))
            continue;
        const size_t value = skipSpaces(text, separator + 1);
        size_t end = value;
        while (end < text.size() && !isSpace(text[end]) && text[end] != ',' && text[end] != ';')
            ++end;
        if (end == value)
            continue;
        append(out, text.substr(at, word.size()));
        out += '=';
        append(out, kMarker);
        return end;
    }
    return 0;
}

// [ \t]+ then a run of base64 with its padding, as the Basic detectors take
// it, at `at`; whether that run is a Basic credential.
bool basicCredentialAt(string_view text, size_t at)
{
    const size_t start = skipBlanks(text, at);
    if (start == at)
        return false;
    size_t end = start;
    while (end < text.size() && isBase64(text[end]))
        ++end;
    if (end == start)
        return false;
    for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad)
        ++end;
    if (end < text.size() && (isBase64(text[end]) || text[end] == '='))
        return false;
    return isBasicCredential(QByteArrayView(text.data() + start, qsizetype(end - start)));
}

// Whether a name made of [A-Za-z0-9_.\-] ends with one of the stems the key
// and flag detectors look for, and names a secret.
bool isSecretNameBytes(string_view name)
{
    static constexpr std::array<string_view, 10> stems{"password", "passwd", "passphrase", "secret",
                                                       "token",    "pwd",    "pass",       "salt",
                                                       "hash",     "key"};
    if (name.empty())
        return false;
    // The last letter first: times and most names end with none of the stems'.
    const char last = lower(name.back());
    bool stem = false;
    for (const string_view s : stems)
        stem = stem || (s.back() == last && endsWithWord(name, s));
    if (!stem)
        return false;
    // A secret word alone, in small letters or in capitals, is one word.
    static constexpr std::array<string_view, 7> secretWords{"password", "passwd", "passphrase",
                                                            "secret", "token", "pwd", "salt"};
    for (const string_view word : secretWords) {
        if (name.size() == word.size() && hasWordAt(name, 0, word)
            && (name == word || std::all_of(name.begin(), name.end(), [](char c) {
                    return c >= 'A' && c <= 'Z';
                })))
            return true;
    }
    return isSecretName(QString::fromLatin1(name.data(), qsizetype(name.size())));
}

// The value after a key the assignment detector takes, at `at` (after the
// separator): whether replacing it changes the text. A bare marker stays
// the marker; a quoted value or one with an '&' is left to the detector.
bool assignedValueChanges(string_view text, size_t at)
{
    const size_t start = skipBlanks(text, at);
    size_t end = start;
    while (end < text.size()) {
        const char c = text[end];
        if (c == '"' || c == '\'' || c == '&')
            return true;
        if (isSpace(c) || c == ',' || c == ';')
            break;
        ++end;
    }
    return end > start && text.substr(start, end - start) != kMarker;
}

// The same for the value after a flag, at `at` (after its blanks).
bool flagValueChanges(string_view text, size_t at)
{
    if (at >= text.size())
        return false;
    if (text[at] == '"' || text[at] == '\'')
        return true;
    if (text.substr(at, 2) == "--")
        return false;
    size_t end = at;
    while (end < text.size() && !isSpace(text[end]) && text[end] != '"' && text[end] != '\'')
        ++end;
    return end > at && text.substr(at, end - at) != kMarker;
}

// A key naming a secret before the separator at `at`, whose value is not
// already the marker.
bool assignedKeyChanges(string_view text, size_t at)
{
    size_t end = at;
    while (end > 0 && isBlank(text[end - 1]))
        --end;
    size_t start = end;
    while (start > 0 && isNameByte(text[start - 1]))
        --start;
    return start < end && isSecretNameBytes(text.substr(start, end - start))
            && assignedValueChanges(text, at + 1);
}

// "--password value" with the flag starting at `at`.
bool flagChanges(string_view text, size_t at)
{
    if (at > 0 && (isWord(text[at - 1]) || text[at - 1] == '-'))
        return false;
    size_t end = at + 1;
    while (end < text.size() && isNameByte(text[end]))
        ++end;
    if (end >= text.size() || !isBlank(text[end]))
        return false;
    const string_view name = text.substr(at + 1, end - at - 1);
    const bool secret = isSecretNameBytes(name)
            || (name.size() > 1 && name[0] == '-' && isSecretNameBytes(name.substr(1)));
    return secret && flagValueChanges(text, skipBlanks(text, end));
}

// The fixed prefixes of the token formats, in their case.
constexpr std::array<string_view, 22> kTokenPrefixes{
        "eyJ", "AKIA", "ASIA", "ABIA", "ACCA", "AIza", "gh", "github_pat_", "glpat-", "xox", "sk",
        "sq0", "shp", "sig=", "rk_", "whsec_", "SG.", "npm_", "pypi-", "hf_", "ya29.", "dop_v1_"};

bool tokenPrefixAt(string_view text, size_t at)
{
    return std::any_of(kTokenPrefixes.begin(), kTokenPrefixes.end(),
                       [&](string_view prefix) { return startsWith(text, at, prefix); });
}

// For each pair of bytes, whether one of the tests below may succeed where
// the first of them stands and the second follows it.
class DetectorStarts final
{
public:
    DetectorStarts()
    {
        for (const char c : string_view("\"'<:=-["))
            markAnyNext(c);
        for (const string_view word : {string_view("basic"), string_view("cookie")}) {
            for (const char first : {word[0], char(word[0] - ('a' - 'A'))}) {
                mark(first, word[1]);
                mark(first, char(word[1] - ('a' - 'A')));
            }
        }
        for (const string_view prefix : kTokenPrefixes)
            mark(prefix[0], prefix[1]);
    }

    bool mayStartAt(char first, char next) const
    {
        const size_t pair = index(first, next);
        return (m_bits[pair / 64] >> (pair % 64)) & 1;
    }

private:
    static size_t index(char a, char b) { return size_t(uchar(a)) << 8 | uchar(b); }
    void mark(char a, char b) { m_bits[index(a, b) / 64] |= quint64(1) << (index(a, b) % 64); }
    void markAnyNext(char a)
    {
        for (int b = 0; b < 256; ++b)
            mark(a, char(b));
    }

    std::array<quint64, 65536 / 64> m_bits{};
};

// Whether any detector could change `text` (the three rules' result). Each
// test is a condition every change by that detector needs, so a no here
// means the detectors would give the text back as it is.
bool detectorsMayChange(string_view text)
{
    // Most of a line is passed over with one look-up a byte; the last byte
    // is looked at with a NUL after it, which no test needs.
    static const DetectorStarts starts;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!starts.mayStartAt(c, i + 1 < text.size() ? text[i + 1] : '\0'))
            continue;
        switch (c) {
        case '"':
        case '\'':
        case '<':
            // Quoted members, flags in a written-out list, XML elements.
            return true;
        case ':':
            if (startsWith(text, i, "://") || assignedKeyChanges(text, i))
                return true;
            break;
        case '=':
            if (assignedKeyChanges(text, i))
                return true;
            break;
        case '-':
            if (startsWith(text, i, "-----BEGIN ") || flagChanges(text, i))
                return true;
            break;
        case '[':
            if (startsWith(text, i, kMarker) && basicCredentialAt(text, i + kMarker.size()))
                return true;
            break;
        case 'b':
        case 'B':
            if (hasWordAt(text, i, "basic") && basicCredentialAt(text, i + 5))
                return true;
            break;
        case 'c':
        case 'C':
            if (hasWordAt(text, i, "cookie"))
                return true;
            break;
        default:
            if (tokenPrefixAt(text, i))
                return true;
            break;
        }
    }
    return false;
}

bool isAsciiBytes(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    quint64 any = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        any |= word;
    }
    for (; i < size; ++i)
        any |= uchar(data[i]);
    return (any & 0x8080808080808080ull) == 0;
}

} // namespace

bool AsciiRedactor::redact(QByteArrayView text, QByteArrayView *result)
{
    if (!isAsciiBytes(text))
        return false;
    string_view current(text.data(), size_t(text.size()));
    QByteArray *target = &m_first;
    const auto apply = [&](bool replaced) {
        if (!replaced)
            return;
        current = string_view(target->constData(), size_t(target->size()));
        target = target == &m_first ? &m_second : &m_first;
    };
    apply(replaceAll<headerAt, findLetter<'a'>>(current, *target, m_replacement));
    apply(replaceAll<bearerAt, findLetter<'b'>>(current, *target, m_replacement));
    apply(replaceAll<keyWordAt, findLetter<'t', 'p', 's'>>(current, *target, m_replacement));
    if (detectorsMayChange(current)) {
        m_detected = redactTextAfterRules(
                QString::fromLatin1(current.data(), qsizetype(current.size()))).toLatin1();
        current = string_view(m_detected.constData(), size_t(m_detected.size()));
    }
    *result = QByteArrayView(current.data(), qsizetype(current.size()));
    return true;
}

bool redactAsciiText(QByteArrayView text, QByteArray &out, bool *changed)
{
    AsciiRedactor redactor;
    QByteArrayView result;
    if (!redactor.redact(text, &result))
        return false;
    if (changed)
        *changed = result != text;
    out = result.toByteArray();
    return true;
}

bool isAsciiText(QByteArrayView bytes)
{
    return isAsciiBytes(bytes);
}

} // namespace ql
