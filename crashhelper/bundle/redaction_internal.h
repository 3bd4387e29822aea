#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

class QIODevice;

// Pieces shared by the whole-content and the streamed redaction.
namespace ql {

// Files are read in pieces of this size.
inline constexpr qsizetype kReadChunk = 1024 * 1024;
inline constexpr QByteArrayView kBom("\xEF\xBB\xBF");

// From this length on, redactText() goes through redactLongText().
inline constexpr qsizetype kLongText = 256 * 1024;

// The three rules applied to the whole text at once.
QString redactTextWhole(const QString &text);

// The same result for a text without unpaired surrogates, a line (or a few
// joined lines) at a time, lines without key words passed over.
QString redactLongText(const QString &text);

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
