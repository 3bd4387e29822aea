#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

// Generated inputs shared by the benchmarks, from fixed seeds so that figures
// of different builds compare.
namespace ql::bench {

// A word of letters and digits, `minLength` to `maxLength` long.
QByteArray randomWord(QRandomGenerator &random, int minLength, int maxLength);

// Log lines as the application writes them; about one line in seven holds a
// secret in a shape one of the three text rules catches. No secret spans a
// line break, so a line-by-line tool can redact the same.
QByteArray generateLog(qint64 size);

} // namespace ql::bench
