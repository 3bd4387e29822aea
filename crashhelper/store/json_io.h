#pragma once

#include "crashhelper/store/json_text.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QByteArrayView>
#include <QString>

class QDateTime;
class QIODevice;

namespace ql {

// The object held in the JSON file at `path`; empty when it is not a regular
// file (a link, FIFO or folder counts as missing), cannot be read or holds
// anything but an object.
QJsonObject readJsonObject(const QString &path);

// The member `key` of the JSON object in the file at `path`, found without
// building the rest of the document (analysis.json carries the whole crash
// log); see the device form in json_text.h. Undefined as well when the file
// is not a regular file or cannot be read.
QJsonValue readJsonMember(const QString &path, const QString &key,
                          qsizetype chunkBytes = 1024 * 1024);

// What writeIndentedJsonWithStreamedText read of its text.
struct StreamedText {
    qsizetype size = 0; // bytes, carriage returns dropped
    QByteArray end;     // the last of those bytes, as many as were asked for
};

// Writes to `out` the indented JSON of `object` with the text member `key`
// added, its value the UTF-8 content of `source` read as a text-mode read
// gives it (every carriage return dropped) and decoded as QString::fromUtf8
// does: byte for byte what QJsonDocument writes for that object. The text is
// read and written `chunkBytes` at a time, never whole: analysis.json holds
// the whole crash log. `object` must not hold `key`. False when a write to
// `out` failed; a read error ends the text.
bool writeIndentedJsonWithStreamedText(QIODevice &out, const QJsonObject &object,
                                       const QString &key, QIODevice &source,
                                       qsizetype keptEndBytes, StreamedText *text,
                                       qsizetype chunkBytes = 1024 * 1024);

// Writes `object` as indented JSON through writeFileAtomically (checked
// writes, leftovers removed, a link replaced). On failure the previous file
// stays byte-identical and
// `errorText` (when given) gets "Impossible d'ouvrir %1." or
// "Impossible d'ecrire %1." with the path in native separators.
bool writeJsonAtomically(const QString &path, const QJsonObject &object,
                         QString *errorText = nullptr);
// The same for a file below `folder` (a crash folder), which is never
// created: once it is gone the write is skipped and fails.
bool writeJsonAtomicallyInside(const QString &folder, const QString &path,
                               const QJsonObject &object, QString *errorText = nullptr);

// UTC time in ISO 8601 with milliseconds and a trailing Z, e.g. 2025-01-31T14:05:09.123Z.
QString isoTimestampUtc(const QDateTime &moment);
QString currentIsoTimestampUtc();

// Sets `*errorText` to `message` when the caller asked for one.
void setErrorText(QString *errorText, const QString &message);

} // namespace ql
