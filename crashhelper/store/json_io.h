#pragma once

#include <QJsonObject>
#include <QString>

class QDateTime;

namespace ql {

// The object held in the JSON file at `path`; empty when it is not a regular
// file (a link, FIFO or folder counts as missing), cannot be read or holds
// anything but an object.
QJsonObject readJsonObject(const QString &path);

// Writes `object` as indented JSON through writeFileAtomically (checked
// writes, leftovers removed, a link replaced). On failure the previous file
// stays byte-identical and
// `errorText` (when given) gets "Impossible d'ouvrir %1." or
// "Impossible d'ecrire %1." with the path in native separators.
bool writeJsonAtomically(const QString &path, const QJsonObject &object,
                         QString *errorText = nullptr);

// UTC time in ISO 8601 with milliseconds and a trailing Z, e.g. 2025-01-31T14:05:09.123Z.
QString isoTimestampUtc(const QDateTime &moment);
QString currentIsoTimestampUtc();

// Sets `*errorText` to `message` when the caller asked for one.
void setErrorText(QString *errorText, const QString &message);

} // namespace ql
