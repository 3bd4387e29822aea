#pragma once

#include <QByteArrayView>
#include <QString>

// Pieces shared by the whole-content and the streamed redaction.
namespace ql {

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

// The whole content of a ".json" file: parsed, redacted by key and written
// indented when it holds an object or an array, redacted as text otherwise.
QByteArray redactJsonContent(const QByteArray &bytes);

} // namespace ql
