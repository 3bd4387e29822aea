#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <memory>
#include <optional>

class QIODevice;
class QRegularExpression;

// Pieces shared by the whole-content and the streamed redaction.
namespace ql {

// Files are read in pieces of this size.
inline constexpr qsizetype kReadChunk = 1024 * 1024;
inline constexpr qsizetype kFirstReadChunk = 16 * 1024;
inline constexpr QByteArrayView kBom("\xEF\xBB\xBF");

// From this length on, redactText() goes through redactLongText().
inline constexpr qsizetype kLongText = 256 * 1024;

// The three rules applied to the whole text at once, then the detectors.
QString redactTextWhole(const QString &text);

// redactTextWhole() on the pattern engine alone, whatever the text holds:
// what the ASCII form below must always give back.
QString redactTextWithPatterns(const QString &text);

// What follows the three rules in redactTextWhole(): the detectors, and the
// rules again after each change, until nothing changes.
QString redactTextAfterRules(const QString &rulesResult);

// redactTextWhole() on a text of ASCII bytes, mostly without the pattern
// engine (redaction_ascii.cpp); the result in `out` as bytes. False, with
// `out` untouched, when `text` holds any byte outside ASCII. `changed`, when
// given, tells whether the result differs from `text`.
bool redactAsciiText(QByteArrayView text, QByteArray &out, bool *changed = nullptr);
bool isAsciiText(QByteArrayView bytes);

// The same, keeping its buffers from one text to the next; the result stays
// valid until the next call.
class AsciiRedactor final
{
public:
    bool redact(QByteArrayView text, QByteArrayView *result);

private:
    QByteArray m_first;
    QByteArray m_second;
    QByteArray m_replacement;
    QByteArray m_detected;
};

// A Basic credential: base64 of "user:password", padded, decoding to
// printable UTF-8.
bool isBasicCredential(QByteArrayView text);

// The three rules alone (the header, bearer and key-word patterns), with
// unpaired surrogates made U+FFFD.
QString redactTextRules(const QString &text);

// The key-word rule's pattern, for a detector that must foresee what the
// rule does to its result.
const QRegularExpression &keyWordRule();

// The detectors that follow the three rules (redaction_detectors.cpp): key
// names, header schemes, URL user info, cookies, token formats, private key
// blocks, flags. `text` must be valid UTF-16.
QString redactKnownSecrets(const QString &text);

// Whether a key, a flag or a member name written in a text names a secret:
// its last word is password, secret, token and the like, or "key" owned by
// api, access, private... ("db_password", "apiKey", "x-api-key"); never a
// word such as "password_policy" or "token_count".
bool isSecretName(QStringView name);

// "--password", "-api-key": a flag whose value follows as the next argument.
bool isSecretFlag(QStringView argument);

// Whether the next argument is a flag's value, judged on an argument and on
// what redaction made of it: a flag too long to count can come within the
// length once redacted ("--client-secret <long value> x-token"), and a
// second redaction must find the value the first one did.
bool isSecretFlagBeforeOrAfter(QStringView argument, QStringView redacted);

// Where a private key block starts, and how far past that start its pattern
// may reach: the streamed form keeps lines together for that long.
inline constexpr QByteArrayView kPemBegin("-----BEGIN ");
inline constexpr qsizetype kPemReach = 32768 + 512;

// The same result for a text without unpaired surrogates, a line (or a few
// joined lines) at a time, lines without key words passed over.
QString redactLongText(const QString &text);

// The byte order of a text that starts with a UTF-16 byte order mark.
std::optional<QStringConverter::Encoding> utf16Encoding(QByteArrayView bytes);

// UTF-16 handed over in pieces of any size, given back as UTF-8 (the byte
// order mark dropped); the same bytes whatever the cuts between pieces.
class Utf16Decoder final
{
public:
    explicit Utf16Decoder(QStringConverter::Encoding encoding);
    QByteArray decode(QByteArrayView bytes);
    QByteArray finish();

private:
    QStringDecoder m_decoder;
    QString m_heldBack;
};

// Whole UTF-8 pieces written back as UTF-16, a byte order mark first.
class Utf16Encoder final
{
public:
    explicit Utf16Encoder(QStringConverter::Encoding encoding);
    QByteArray encode(QByteArrayView utf8);

private:
    // A byte order mark in the text itself is kept as a character.
    QStringDecoder m_decoder{QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom};
    QStringEncoder m_encoder;
    QByteArray m_bom;
    bool m_bomWritten = false;
};

// The last suffix of a file name, trimmed and lower-cased; empty without one.
QString fileSuffix(const QString &fileName);

// One line of a ".jsonl" file, terminator included: a single JSON value is
// redacted by key and written compactly with the same terminator; anything
// else goes through the text rules.
QByteArray redactJsonLine(QByteArrayView line);

// UTF-8 decoding that keeps a byte order mark at the start, for a piece that
// is not the start of a file.
QString decodeTextPiece(QByteArrayView bytes);

// The text rules over one long text handed over a line at a time, written to
// `output` as UTF-8; the same bytes as redactText() on the whole text.
class TextPieceRedactor final
{
public:
    explicit TextPieceRedactor(QIODevice &output);
    ~TextPieceRedactor();
    TextPieceRedactor(const TextPieceRedactor &) = delete;
    TextPieceRedactor &operator=(const TextPieceRedactor &) = delete;

    bool failed() const;
    // `lines` ends with a line feed, or is the text's last piece.
    void addLines(QByteArrayView lines);
    void finish();

private:
    struct Writer;
    std::unique_ptr<Writer> m_writer;
};

// The whole content of a ".json" file: parsed, redacted by key and written
// indented when it holds an object or an array, redacted as text otherwise.
QByteArray redactJsonContent(const QByteArray &bytes);

} // namespace ql
