#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <functional>

class QIODevice;

// JSON text as the framework's own reader and writer see it: the string
// spelling its writer gives, and a reader that accepts exactly the documents
// its parser accepts, piece by piece, without building them. The files the
// helper writes are read by the framework on both sides, so any difference
// would show as a document one side refuses.
namespace ql {

// The inside of a string literal for `text`, as QJsonDocument::toJson writes
// it (compact and indented alike): \" \\ \b \f \n \r \t, \u00xx in lower-case
// hex for the other controls, \uxxxx for a lone surrogate, UTF-8 for the rest
// ('/', DEL and U+2028 as they are).
void appendJsonStringBody(QByteArray &out, QStringView text);
// The same between quotes.
void appendJsonString(QByteArray &out, QStringView text);
// The same for `utf8` decoded as QString::fromUtf8 decodes it (a broken
// sequence gives U+FFFD). ASCII, most of a log, is escaped straight from the
// bytes.
void appendJsonUtf8Body(QByteArray &out, QByteArrayView utf8);
// The same for text known to be valid UTF-8, which may then be cut anywhere:
// only ASCII needs escaping, every other byte is copied.
void appendJsonValidUtf8Body(QByteArray &out, QByteArrayView utf8);

// Bytes read from a device a piece at a time for the tokenizer, and the raw
// text of a stretch of them when asked.
class JsonInput final
{
public:
    enum class Status { Reading, Ended, ReadFailed, Stopped };

    JsonInput(QIODevice &device, qsizetype chunkBytes);
    JsonInput(const JsonInput &) = delete;
    JsonInput &operator=(const JsonInput &) = delete;

    // Called before each read of the device; false stops the input (a
    // cancel, a failed write of what came before).
    void setBeforeRead(std::function<bool()> beforeRead) { m_beforeRead = std::move(beforeRead); }
    Status status() const { return m_status; }

    // Whether a byte is there to read, reading the next piece when needed.
    bool fill() { return m_pos < m_size || refill(); }
    int get() { return fill() ? uchar(m_data[m_pos++]) : -1; }
    int peek() { return fill() ? uchar(m_data[m_pos]) : -1; }
    // What is left of the piece in hand, and a step over part of it.
    const char *cursor() const { return m_data + m_pos; }
    const char *pieceEnd() const { return m_data + m_size; }
    void advanceTo(const char *at) { m_pos = at - m_data; }

    // Appends to `into` every byte read from here on until stopRecording.
    void startRecording(QByteArray *into);
    void stopRecording();

private:
    bool refill();

    QIODevice &m_device;
    QByteArray m_buffer;
    const char *m_data = nullptr;
    qsizetype m_pos = 0;
    qsizetype m_size = 0;
    Status m_status = Status::Reading;
    std::function<bool()> m_beforeRead;
    QByteArray *m_record = nullptr;
    qsizetype m_recordFrom = 0;
};

// The white space before a token.
struct JsonGap {
    qsizetype size = 0;
    qsizetype lineFeeds = 0;
    qsizetype others = 0; // tabs and carriage returns
    bool startsWithLineFeed = false;

    bool isNone() const { return size == 0; }
    bool isOneSpace() const { return size == 1 && lineFeeds == 0 && others == 0; }
    // One line feed and `indent` spaces after it.
    bool isLine(qsizetype indent) const
    {
        return size == indent + 1 && startsWithLineFeed && lineFeeds == 1 && others == 0;
    }
};

enum class JsonToken {
    ObjectStart, ObjectEnd, ArrayStart, ArrayEnd, NameSeparator, ValueSeparator,
    String, Number, True, False, Null,
    End,    // the input ended (or failed: see JsonInput::status)
    Invalid // no token the parser knows, or a number or literal it refuses
};

// Receives a string's text, decoded to UTF-8 (an escaped lone surrogate as
// U+FFFD; JsonStringInfo says so).
class JsonTextSink
{
public:
    virtual ~JsonTextSink() = default;
    // False stops the read.
    virtual bool append(QByteArrayView utf8) = 0;
    // The string goes on in the next piece of input; false stops the read.
    virtual bool pieceEnded() { return true; }
};

struct JsonStringInfo {
    bool escaped = false;      // held an escape sequence
    bool loneSurrogate = false;// held an escaped lone surrogate
    // Spelled as the writer spells valid Unicode text: no raw control
    // character, no lone surrogate, only the short escapes and \u00xx (lower
    // case) for the other controls.
    bool canonical = true;
};

// Splits JSON text into the tokens the framework's parser reads, with its
// rules: white space is blank, tab, line feed and carriage return; a UTF-8
// byte order mark may open the text; strings hold strict UTF-8 and raw
// control characters, an unknown escape stands for its own byte, \u takes
// four hex digits of either case; a number is what the parser's greedy scan
// takes and its conversion accepts (finite, not a non-zero value that
// underflows); literals are spelled out in full. The grammar is the caller's.
class JsonTokenizer final
{
public:
    explicit JsonTokenizer(JsonInput &input) : m_input(input) {}

    // The next token after white space (described in `gap`). After String
    // the string's text comes next: read it with readString() first.
    JsonToken next(JsonGap *gap = nullptr);
    // The rest of a string up to its closing quote, its decoded text handed
    // to `sink` when given. False when it is not a string the parser takes
    // (or the input ended, or the sink stopped it).
    bool readString(JsonTextSink *sink = nullptr, JsonStringInfo *info = nullptr);
    // The last Number's text as written, when it is at most 1024 bytes long.
    QByteArrayView numberText() const { return m_numberSize <= kNumberText ? QByteArrayView(m_number) : QByteArrayView(); }
    qsizetype numberSize() const { return m_numberSize; }
    // The text opened with a byte order mark (which the writer never writes).
    bool sawByteOrderMark() const { return m_bom; }

    static constexpr qsizetype kNumberText = 1024;

private:
    bool scanNumber();
    bool expectLiteral(const char *rest);

    JsonInput &m_input;
    bool m_started = false;
    bool m_bom = false;
    QByteArray m_number;
    qsizetype m_numberSize = 0;
};

// The framework's limit on nested arrays and objects.
inline constexpr int kJsonNestingLimit = 1024;

// Whether QJsonDocument::fromJson takes the text as a document (an object
// or an array), checked in one pass without building it.
bool isJsonDocument(QByteArrayView text);
bool isJsonDocument(QIODevice &device, qsizetype chunkBytes = 1024 * 1024);

// The member `key` of the JSON object read from `device` (from its current
// position to its end), as the framework's parse of the whole would give it,
// without building the rest: the whole text is checked with the parser's
// rules and only the member's value is parsed. Undefined when the text is not
// a document the parser takes, is not an object or has no such member. Read
// `chunkBytes` at a time (small pieces let tests cut the text anywhere).
QJsonValue readJsonMember(QIODevice &device, const QString &key,
                          qsizetype chunkBytes = 1024 * 1024);

} // namespace ql
