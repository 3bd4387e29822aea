#pragma once

#include <QJsonObject>
#include <QString>

class QDateTime;

namespace ql {

// The object held in the JSON file at `path`; empty when the file cannot be
// read or holds anything but an object.
QJsonObject readJsonObject(const QString &path);

// Writes `object` as indented JSON through an atomic save file, creating
// missing parent folders. On failure the previous file stays untouched and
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
