/*
 * Returns the path untouched when curl's form parser would read it as is, and otherwise quotes and
 * escapes it.
 */
#include "crashhelper/upload/curl_form_path.h"

namespace ql {

QString curlFormPath(const QString &path)
{
    const bool plain = !path.contains(QLatin1Char(';')) && !path.contains(QLatin1Char(','))
        && !path.contains(QLatin1Char('"')) && path.trimmed() == path;
    if (plain)
        return path;
    QString escaped = path;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace ql
