/*
 * Formats a moment as UTC ISO 8601 text with milliseconds, filling a fixed 24-character buffer one
 * digit at a time.
 */
#include "shared/appdata/iso_time.h"

namespace ql {

QString isoUtcText(const QDateTime &moment)
{
    const QDateTime utc = moment.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // A year outside 0 to 9999 does not fit four digits, so the framework's formatting handles it,
    // as it does an invalid moment.
    if (!utc.isValid() || date.year() < 0 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    // Each field with the character that follows it.
    const struct {
        int value;
        int digits;
        char after;
    } fields[] = {{date.year(), 4, '-'},   {date.month(), 2, '-'},  {date.day(), 2, 'T'},
                  {time.hour(), 2, ':'},   {time.minute(), 2, ':'}, {time.second(), 2, '.'},
                  {time.msec(), 3, 'Z'}};
    char text[24]; // yyyy-MM-ddTHH:mm:ss.zzzZ
    int at = 0;
    for (const auto &field : fields) {
        int value = field.value;
        // Digits go in from right to left: for the year 2025 the digits 5, 2, 0 and 2 land at
        // positions 3, 2, 1 and 0.
        for (int i = at + field.digits - 1; i >= at; --i, value /= 10)
            text[i] = char('0' + value % 10);
        at += field.digits;
        text[at++] = field.after;
    }
    // The buffer has no terminating NUL, so its length is passed explicitly.
    return QString::fromLatin1(text, sizeof text);
}

} // namespace ql
