#pragma once

#include <QByteArrayView>
#include <QString>

// Pieces shared by the whole-content and the streamed redaction.
namespace ql {

// The last suffix of a file name, trimmed and lower-cased; empty without one.
QString fileSuffix(const QString &fileName);

// One line of a ".jsonl" file, terminator included: a single JSON value is
// redacted by key and written compactly with the same terminator; anything
// else goes through the text rules.
QByteArray redactJsonLine(QByteArrayView line);

} // namespace ql
