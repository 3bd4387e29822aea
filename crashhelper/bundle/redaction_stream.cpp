#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QRegularExpression>
#include <QtAlgorithms>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace ql {

namespace {

// Lines with key words that follow each other are redacted together, up to
// about this many bytes: fewer, longer pattern runs.
constexpr qsizetype kSegmentBatch = 64 * 1024;

// Every line that a match touches holds one of these: the key words of the
// three rules, what every detector's shape holds (the ends of secret names
// and the owners of a "key", header and cookie words, "://", token
// prefixes, "private" of a key block; its other lines join through
// mayRunOn). The pattern engine, ignoring case, also takes the Kelvin sign
// for k and the long s for s, and name checks lower-case the dotted capital I
// to i, so a line holding any of those goes to the patterns too.
constexpr std::array<std::string_view, 52> kNeedles{
        // the three rules
        "authorization", "bearer", "token", "pass", "pwd", "secret", "salt",
        // secret names and owners of a key
        "api", "access", "private", "signing", "encryption", "master", "account", "auth",
        "session", "license",
        // headers, addresses, cookies
        "basic", "cookie", "://", "sig=",
        // token formats
        "eyj", "akia", "asia", "abia", "acca", "aiza", "ghp_", "gho_", "ghu_", "ghs_", "ghr_",
        "github_pat_", "glpat-", "xox", "sk_live_", "sk_test_", "rk_live_", "rk_test_", "whsec_",
        "sk-", "sg.", "npm_", "pypi-", "hf_", "ya29.", "sq0", "shp", "dop_v1_",
        // characters that fold or lower-case to ASCII letters
        "\xE2\x84\xAA", "\xC5\xBF", "\xC4\xB0"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// Where the needles may start, found 64 bytes at a time without a branch
// per byte: every other position's three bytes, reduced to their low five
// bits (the same for both ASCII cases of a letter), index a table that holds
// the first three bytes of each needle and, for a needle starting at the
// position before, its second to fourth (or, for a needle of three, its last
// two and anything after). The few places that pass, and every byte outside
// ASCII (where the other needles start), are then compared exactly.
class NeedleStarts final
{
public:
    NeedleStarts()
    {
        for (size_t i = 0; i < kNeedles.size(); ++i) {
            const std::string_view needle = kNeedles[i];
            m_table[pair(needle[0], needle[1])] |= quint64(1) << i;
            if (uchar(needle[0]) >= 0x80)
                continue;
            Q_ASSERT(needle.size() >= 3);
            m_trigrams[trigram(needle[0], needle[1], needle[2])] = 1;
            if (needle.size() >= 4) {
                m_trigrams[trigram(needle[1], needle[2], needle[3])] = 1;
            } else {
                for (int c = 0; c < 32; ++c)
                    m_trigrams[trigram(needle[1], needle[2], char(c))] = 1;
            }
        }
    }

    // First position at or after `from` where a needle starts, ignoring ASCII
    // case; -1 when none does.
    qsizetype find(QByteArrayView bytes, qsizetype from) const
    {
        const uchar *data = reinterpret_cast<const uchar *>(bytes.data());
        const qsizetype size = bytes.size();
        qsizetype i = from;
        // A block reads two bytes past its end, for its last trigram.
        for (; i + kBlock + 2 <= size; i += kBlock) {
            const quint64 passed = passingPositions(data + i);
            const quint64 high = nonAsciiBytes(data + i);
            if (!(passed | high))
                continue;
            // A needle starting just before the block shows at its first position.
            if ((passed & 1) && i > from && startsAnyAt(bytes, i - 1))
                return i - 1;
            for (quint64 places = passed | passed >> 1 | high; places; places &= places - 1) {
                const qsizetype at = i + qCountTrailingZeroBits(places);
                if (startsAnyAt(bytes, at))
                    return at;
            }
        }
        // The rest, and the place before it, which only its first trigram shows.
        for (qsizetype at = i > from ? i - 1 : i; at + 1 < size; ++at) {
            if (startsAnyAt(bytes, at))
                return at;
        }
        return -1;
    }

private:
    static constexpr qsizetype kBlock = 64;
    // Eight lanes of two bytes: a lane holds the bytes at an even offset and
    // the one after it, the first in its low half.
    using Lanes = quint16 __attribute__((vector_size(16)));
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "lanes hold their first byte in the low half");

    // The low five bits of each byte: small enough for the tables to stay in
    // the first level cache; other bytes that share them only let more
    // places through to the exact comparison.
    static size_t pair(char a, char b) { return size_t(uchar(a) & 31) << 5 | size_t(uchar(b) & 31); }
    static size_t trigram(char a, char b, char c)
    {
        return size_t(uchar(a) & 31) << 10 | size_t(uchar(b) & 31) << 5 | size_t(uchar(c) & 31);
    }

    static Lanes lanesAt(const uchar *data)
    {
        Lanes lanes;
        std::memcpy(&lanes, data, sizeof lanes);
        return lanes;
    }

    // Bit 2k set when the trigram at block[2k] is in the table.
    quint64 passingPositions(const uchar *block) const
    {
        std::array<quint16, kBlock / 2> trigrams;
        for (size_t v = 0; v < kBlock / 16; ++v) {
            const Lanes pairs = lanesAt(block + 16 * v);
            const Lanes next = lanesAt(block + 16 * v + 2);
            const Lanes indexes = (pairs & 31) << 10 | ((pairs >> 8) & 31) << 5 | (next & 31);
            std::memcpy(trigrams.data() + 8 * v, &indexes, sizeof indexes);
        }
        quint64 passed = 0;
        for (size_t k = 0; k < trigrams.size(); ++k)
            passed |= quint64(m_trigrams[trigrams[k]]) << (2 * k);
        return passed;
    }

    // Bit k set when block[k] is outside ASCII.
    static quint64 nonAsciiBytes(const uchar *block)
    {
        quint64 any = 0;
        for (qsizetype k = 0; k < kBlock; k += 8) {
            quint64 word;
            std::memcpy(&word, block + k, sizeof word);
            any |= word;
        }
        if (!(any & 0x8080808080808080ull))
            return 0;
        quint64 high = 0;
        for (qsizetype k = 0; k < kBlock; ++k)
            high |= quint64(block[k] >> 7) << k;
        return high;
    }

    bool startsAnyAt(QByteArrayView bytes, qsizetype at) const
    {
        quint64 candidates = m_table[pair(bytes.at(at), bytes.at(at + 1))];
        while (candidates) {
            const int n = qCountTrailingZeroBits(candidates);
            candidates &= candidates - 1;
            if (startsAt(bytes, at, kNeedles[size_t(n)]))
                return true;
        }
        return false;
    }

    static bool startsAt(QByteArrayView bytes, qsizetype at, std::string_view needle)
    {
        if (bytes.size() - at < qsizetype(needle.size()))
            return false;
        for (size_t k = 0; k < needle.size(); ++k) {
            if (asciiLower(bytes.at(at + qsizetype(k))) != needle[k])
                return false;
        }
        return true;
    }

    // For each pair, which needles may start with it.
    std::array<quint64, 1024> m_table{};
    std::array<uchar, 32768> m_trigrams{};
};

const NeedleStarts &needleStarts()
{
    static const NeedleStarts starts;
    return starts;
}

// UTF-8 decoding as QString::fromUtf8 does it for the whole file: only a BOM
// at the very start of the file is dropped, one inside it is kept.
QString decode(QByteArrayView bytes, bool atFileStart)
{
    if (atFileStart || !bytes.startsWith(kBom))
        return QString::fromUtf8(bytes);
    QString text;
    while (bytes.startsWith(kBom)) {
        text += QChar(0xFEFF);
        bytes = bytes.sliced(kBom.size());
    }
    return text + QString::fromUtf8(bytes);
}

// Where the line holding `bytes[at - 1]` starts, at `from` at the earliest.
// Eight bytes at a time: lines are long next to the rare places looked at.
qsizetype lineStartBefore(QByteArrayView bytes, qsizetype from, qsizetype at)
{
    constexpr quint64 lows = 0x7F7F7F7F7F7F7F7Full;
    constexpr quint64 newlines = 0x0A0A0A0A0A0A0A0Aull;
    for (; at - 8 >= from; at -= 8) {
        quint64 word;
        std::memcpy(&word, bytes.data() + at - 8, sizeof word);
        word ^= newlines;
        // High bit set in exactly the bytes that were line feeds.
        if (~(((word & lows) + lows) | word | lows))
            break;
    }
    while (at > from && bytes.at(at - 1) != '\n')
        --at;
    return at;
}

// Whether the line that ends at `last` (the segment's last byte that is not
// a blank) and starts at `lineStart` may be the start of a match that runs on
// into the next line: a key word, a header or bearer word, or a separator,
// followed by nothing but blanks. Errs towards yes.
bool lineMayRunOn(QByteArrayView segment, qsizetype lineStart, qsizetype last)
{
    if (last < 0)
        return true;
    if (segment.at(last) == ':' || segment.at(last) == '=')
        return true;
    const QByteArrayView line = segment.sliced(lineStart, last + 1 - lineStart);
    if (!isAsciiText(line)) {
        // Caseless matching takes a few other characters for ASCII letters.
        static const QRegularExpression tail(QStringLiteral(
                R"((?i)(?:authorization|\b(?:token|password|pwd|passwordhash|secret|salt)|\bbearer)\s*\z)"));
        return tail.match(QString::fromUtf8(segment.sliced(lineStart))).hasMatch();
    }
    // The same question on ASCII: the line ends with "authorization", or
    // with one of the other words starting at a word boundary.
    const auto endsWith = [&line](QByteArrayView word, bool boundary) {
        if (line.size() < word.size())
            return false;
        const qsizetype start = line.size() - word.size();
        for (qsizetype k = 0; k < word.size(); ++k) {
            if (asciiLower(line.at(start + k)) != word.at(k))
                return false;
        }
        if (!boundary || start == 0)
            return true;
        const char before = asciiLower(line.at(start - 1));
        return !((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before == '_');
    };
    if (endsWith("authorization", false))
        return true;
    for (const QByteArrayView word : {QByteArrayView("token"), QByteArrayView("password"),
                                      QByteArrayView("pwd"), QByteArrayView("passwordhash"),
                                      QByteArrayView("secret"), QByteArrayView("salt"),
                                      QByteArrayView("bearer")}) {
        if (endsWith(word, true))
            return true;
    }
    return false;
}

// Where the last private key block start in `bytes` is; -1 without one.
// Every fifth byte is looked at: one of them falls on the block's run of
// five dashes, and dashes are rare.
qsizetype lastPemBegin(QByteArrayView bytes)
{
    const qsizetype size = kPemBegin.size();
    for (qsizetype probe = bytes.size() - 1; probe >= 0; probe -= 5) {
        if (bytes.at(probe) != '-')
            continue;
        for (qsizetype i = std::min(probe, bytes.size() - size); i >= 0 && i > probe - 5; --i) {
            if (bytes.sliced(i, size) == kPemBegin)
                return i;
        }
    }
    return -1;
}

// Writes the redacted form of complete lines, keeping the text rules' result
// identical to what they give on the whole file.
class TextRedactionWriter final
{
public:
    // `fileStart`: the first bytes are the start of a file, where a byte
    // order mark is dropped as the decoding of a whole file drops it.
    TextRedactionWriter(QIODevice &output, bool fileStart)
        : m_output(output), m_fileStart(fileStart)
    {
    }

    bool failed() const { return m_failed; }

    // `lines` ends with a line feed, or is the file's last piece.
    void addLines(QByteArrayView lines)
    {
        const NeedleStarts &finder = needleStarts();
        qsizetype at = 0;
        while (at < lines.size() && !m_failed) {
            // A match may run on into the next line: that line joins.
            if (!m_segment.isEmpty() && mayRunOn()) {
                appendToSegment(lines, at, lineEnd(lines, at));
                at = lineEnd(lines, at);
                continue;
            }
            const qsizetype found = finder.find(lines, at);
            if (found < 0) {
                flushSegment();
                writePlain(lines.sliced(at));
                break;
            }
            const qsizetype start = lineStartBefore(lines, at, found);
            // Neighbouring lines with key words go to the patterns together.
            if (start > at || m_segment.size() >= kSegmentBatch)
                flushSegment();
            writePlain(lines.sliced(at, start - at));
            const qsizetype end = lineEnd(lines, found);
            appendToSegment(lines, start, end);
            at = end;
        }
    }

    void finish()
    {
        flushSegment();
        flushOutput();
    }

private:
    void appendToSegment(QByteArrayView lines, qsizetype start, qsizetype end)
    {
        if (m_segment.isEmpty())
            m_segmentOffset = m_offset;
        const qsizetype appendedAt = m_segment.size();
        const QByteArrayView appended = lines.sliced(start, end - start);
        m_segment += appended;
        m_offset += end - start;
        // Only the new bytes are looked at, so that a long run of blank lines
        // joined after a key word stays linear.
        for (qsizetype i = appended.size() - 1; i >= 0; --i) {
            if (!isBlank(appended.at(i))) {
                // `appended` is one line.
                m_lastLineStart = appendedAt;
                m_lastNonBlank = appendedAt + i;
                m_runOnKnown = false;
                break;
            }
        }
        const qsizetype begin = lastPemBegin(appended);
        if (begin >= 0)
            m_pemBegin = appendedAt + begin;
    }

    // Whether the next line joins the segment. Blank lines leave the answer
    // as it was; a private key block keeps lines joined for as far as its
    // pattern can reach.
    bool mayRunOn()
    {
        if (m_pemBegin >= 0 && m_segment.size() - m_pemBegin <= kPemReach)
            return true;
        if (!m_runOnKnown) {
            m_runOn = lineMayRunOn(m_segment, m_lastLineStart, m_lastNonBlank);
            m_runOnKnown = true;
        }
        return m_runOn;
    }

    static qsizetype lineEnd(QByteArrayView lines, qsizetype from)
    {
        const qsizetype newline = lines.indexOf('\n', from);
        return newline < 0 ? lines.size() : newline + 1;
    }

    // Short pieces are gathered and written together once they make
    // kDirectWrite, or at finish(): a system call for every few lines costs
    // more than the redaction of them. The segment waits for finish() too,
    // so the output is only whole after it anyway.
    void write(QByteArrayView bytes)
    {
        if (m_failed || bytes.isEmpty())
            return;
        if (m_pendingOutput.isEmpty() && bytes.size() >= kDirectWrite) {
            m_failed = m_output.write(bytes.data(), bytes.size()) != bytes.size();
            return;
        }
        m_pendingOutput.append(bytes);
        if (m_pendingOutput.size() >= kDirectWrite)
            flushOutput();
    }

    void flushOutput()
    {
        if (!m_failed && !m_pendingOutput.isEmpty()
            && m_output.write(m_pendingOutput.constData(), m_pendingOutput.size()) != m_pendingOutput.size())
            m_failed = true;
        m_pendingOutput.resize(0);
    }

    static constexpr qsizetype kDirectWrite = 256 * 1024;

    // Lines without a key word: unchanged when they are valid UTF-8, as the
    // decoding round trip would give them back byte for byte.
    void writePlain(QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return;
        const bool atFileStart = m_fileStart && m_offset == 0;
        m_offset += bytes.size();
        if (atFileStart && bytes.startsWith(kBom))
            bytes = bytes.sliced(kBom.size());
        if (bytes.startsWith(kBom) || !bytes.isValidUtf8())
            write(decode(bytes, false).toUtf8());
        else
            write(bytes);
    }

    void flushSegment()
    {
        if (m_segment.isEmpty())
            return;
        QByteArrayView redacted;
        if (m_ascii.redact(m_segment, &redacted))
            write(redacted);
        else
            write(redactTextWhole(decode(m_segment, m_fileStart && m_segmentOffset == 0)).toUtf8());
        m_segment.resize(0);
        m_lastNonBlank = -1;
        m_runOnKnown = false;
        m_pemBegin = -1;
    }

    QIODevice &m_output;
    const bool m_fileStart;
    QByteArray m_segment;
    AsciiRedactor m_ascii;
    QByteArray m_pendingOutput;
    qint64 m_segmentOffset = 0;
    qint64 m_offset = 0;  // input bytes handed to the writer so far
    qsizetype m_lastNonBlank = -1;  // in m_segment
    qsizetype m_lastLineStart = 0;  // of the line holding m_lastNonBlank
    bool m_runOnKnown = false;
    bool m_runOn = false;
    qsizetype m_pemBegin = -1;  // the last private key block start in m_segment
    bool m_failed = false;
};

// ".jsonl": every line on its own.
class JsonLinesWriter final
{
public:
    explicit JsonLinesWriter(QIODevice &output) : m_output(output) {}

    bool failed() const { return m_failed; }

    void addLines(QByteArrayView lines)
    {
        for (qsizetype at = 0; at < lines.size() && !m_failed;) {
            const qsizetype newline = lines.indexOf('\n', at);
            const qsizetype end = newline < 0 ? lines.size() : newline + 1;
            const QByteArray redacted = redactJsonLine(lines.sliced(at, end - at));
            m_failed = m_output.write(redacted) != redacted.size();
            at = end;
        }
    }

    void finish() {}

private:
    QIODevice &m_output;
    bool m_failed = false;
};

// UTF-16 input handed on as UTF-8.
class Utf16Input final : public QIODevice
{
public:
    Utf16Input(QIODevice &input, QStringConverter::Encoding encoding, QByteArrayView head)
        : m_input(input), m_decoder(encoding), m_pending(m_decoder.decode(head))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        while (m_pending.isEmpty() && !m_done) {
            // Sized to the request: decoded text waits in m_pending anyway.
            const qsizetype wanted = qsizetype(std::clamp<qint64>(maxSize, 4096, kReadChunk));
            QByteArray chunk(wanted, Qt::Uninitialized);
            const qint64 got = m_input.read(chunk.data(), wanted);
            if (got < 0)
                return -1;
            if (got == 0) {
                m_pending = m_decoder.finish();
                m_done = true;
            } else {
                m_pending = m_decoder.decode(QByteArrayView(chunk).first(got));
            }
        }
        const qint64 size = std::min<qint64>(maxSize, m_pending.size());
        std::copy_n(m_pending.constData(), size, data);
        m_pending.remove(0, size);
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    bool isSequential() const override { return true; }

private:
    QIODevice &m_input;
    Utf16Decoder m_decoder;
    QByteArray m_pending;
    bool m_done = false;
};

// UTF-8 written out as UTF-16, a byte order mark first.
class Utf16Output final : public QIODevice
{
public:
    Utf16Output(QIODevice &output, QStringConverter::Encoding encoding)
        : m_output(output), m_encoder(encoding)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    // The byte order mark alone when nothing else was written.
    bool finish() { return m_written || writeData(nullptr, 0) == 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_written = true;
        const QByteArray bytes = m_encoder.encode(QByteArrayView(data, size));
        return m_output.write(bytes) == bytes.size() ? size : -1;
    }

private:
    QIODevice &m_output;
    Utf16Encoder m_encoder;
    bool m_written = false;
};

constexpr qsizetype kCancelSlice = 64 * 1024;

// `pending`: bytes already read from `input`.
template <typename Writer>
RedactionStreamStatus streamLines(QIODevice &input, Writer &writer, const CancelFlag &cancelFlag,
                                  QByteArray pending = {})
{
    // Reads start small and grow while they come back full: most crash files
    // are a few kilobytes, and a mebibyte buffer for each of them is mapped,
    // faulted in and unmapped again for nothing.
    qsizetype chunk = kFirstReadChunk;
    for (;;) {
        if (isCancellationRequested(cancelFlag))
            return RedactionStreamStatus::Cancelled;
        const qsizetype before = pending.size();
        pending.resize(before + chunk);
        const qint64 got = input.read(pending.data() + before, chunk);
        if (got < 0)
            return RedactionStreamStatus::ReadFailed;
        pending.resize(before + got);
        if (got == chunk)
            chunk = std::min(chunk * 2, kReadChunk);
        const bool atEnd = got == 0;
        // Only the new bytes are searched, so a very long line stays linear.
        const qsizetype lastNewline = QByteArrayView(pending).sliced(before).lastIndexOf('\n');
        const qsizetype complete =
                atEnd ? pending.size() : (lastNewline < 0 ? 0 : before + lastNewline + 1);
        // Handed over a few lines at a time, so that a cancel is seen soon even
        // where every line keeps the patterns busy.
        for (qsizetype done = 0; done < complete;) {
            if (isCancellationRequested(cancelFlag))
                return RedactionStreamStatus::Cancelled;
            qsizetype end = complete;
            if (complete - done > kCancelSlice) {
                const qsizetype newline = QByteArrayView(pending).first(complete).indexOf(
                        '\n', done + kCancelSlice - 1);
                end = newline < 0 ? complete : newline + 1;
            }
            writer.addLines(QByteArrayView(pending).sliced(done, end - done));
            if (writer.failed())
                return RedactionStreamStatus::WriteFailed;
            done = end;
        }
        // Moved down by hand: removing from the front would leave the room
        // there unused and make the next read allocate afresh.
        const qsizetype rest = pending.size() - complete;
        if (complete > 0 && rest > 0)
            std::memmove(pending.data(), pending.constData() + complete, size_t(rest));
        pending.resize(rest);
        if (writer.failed())
            return RedactionStreamStatus::WriteFailed;
        if (atEnd) {
            writer.finish();
            return writer.failed() ? RedactionStreamStatus::WriteFailed
                                   : RedactionStreamStatus::Done;
        }
    }
}

} // namespace

namespace {

RedactionStreamStatus redactUtf8Stream(const QString &fileName, QIODevice &input,
                                       QIODevice &output, const CancelFlag &cancelFlag,
                                       const QByteArray &head)
{
    if (fileSuffix(fileName) == QLatin1StringView("jsonl")) {
        JsonLinesWriter writer(output);
        return streamLines(input, writer, cancelFlag, head);
    }
    TextRedactionWriter writer(output, true);
    return streamLines(input, writer, cancelFlag, head);
}

} // namespace

RedactionStreamStatus redactTextStream(const QString &fileName, QIODevice &input,
                                       QIODevice &output, const CancelFlag &cancelFlag)
{
    // The first two bytes tell UTF-16, which is redacted as UTF-8 and
    // written back as it came.
    QByteArray head(2, Qt::Uninitialized);
    qsizetype headSize = 0;
    while (headSize < head.size()) {
        const qint64 got = input.read(head.data() + headSize, head.size() - headSize);
        if (got < 0)
            return RedactionStreamStatus::ReadFailed;
        if (got == 0)
            break;
        headSize += got;
    }
    head.resize(headSize);
    const std::optional<QStringConverter::Encoding> encoding = utf16Encoding(head);
    if (!encoding)
        return redactUtf8Stream(fileName, input, output, cancelFlag, head);
    Utf16Input decoded(input, *encoding, head);
    Utf16Output encoded(output, *encoding);
    const RedactionStreamStatus status =
            redactUtf8Stream(fileName, decoded, encoded, cancelFlag, QByteArray());
    if (status == RedactionStreamStatus::Done && !encoded.finish())
        return RedactionStreamStatus::WriteFailed;
    return status;
}

struct TextPieceRedactor::Writer final
{
    TextRedactionWriter writer;
};

TextPieceRedactor::TextPieceRedactor(QIODevice &output)
    : m_writer(std::make_unique<Writer>(Writer{TextRedactionWriter(output, false)}))
{
}

TextPieceRedactor::~TextPieceRedactor() = default;

bool TextPieceRedactor::failed() const
{
    return m_writer->writer.failed();
}

void TextPieceRedactor::addLines(QByteArrayView lines)
{
    m_writer->writer.addLines(lines);
}

void TextPieceRedactor::finish()
{
    m_writer->writer.finish();
}

QString decodeTextPiece(QByteArrayView bytes)
{
    return decode(bytes, false);
}

QString redactLongText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    TextRedactionWriter writer(output, false);
    writer.addLines(utf8);
    writer.finish();
    return decode(output.data(), false);
}

} // namespace ql
