#pragma once

#include <QString>

namespace ql {

// A file path inside a curl -F value ("field=@<path>;type=..."). curl splits
// such values at ';' and ',', so a path holding one of them (or a quote, or
// blanks at its ends) is put in double quotes with '\' and '"' escaped.
QString curlFormPath(const QString &path);

} // namespace ql
