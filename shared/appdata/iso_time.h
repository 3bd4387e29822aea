#pragma once

#include <QDateTime>
#include <QString>

namespace ql {

// What moment.toUTC().toString(Qt::ISODateWithMs) gives ("2025-01-31T14:05:09.250Z";
// empty for an invalid moment), written directly for a four-digit year: the
// framework formats through printf, which costs more than the JSON record
// the text goes into.
QString isoUtcText(const QDateTime &moment);

} // namespace ql
