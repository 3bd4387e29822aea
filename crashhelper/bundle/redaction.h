#pragma once

#include "crashhelper/bundle/bundle_types.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class QByteArray;
class QFileDevice;
class QIODevice;
class QVariant;

namespace ql {

// What every removed secret is replaced with.
inline constexpr QLatin1StringView RedactionMarker("[redacted]");

// Removal of credentials from everything copied into a support bundle. Two
// levels always apply: a value stored under a sensitive key is replaced whole
// by the marker, whatever its type; every other text is rewritten by three
// inline patterns (authorization header, bearer credential, "password=value"
// and kin), then by detectors of known credential shapes. The functions are
// pure, never fail and may be called from several threads at once; the
// patterns are compiled once per process.

// True for keys that contain password, token or secret and for the exact keys
// pwd, salt and authorization, ignoring case and surrounding white space.
bool isSensitiveKey(QStringView key);

// Applies the header, bearer and key-word rules in that order, then the
// detectors of known credential shapes (secret key names, Basic credentials,
// URL user info, JSON members in a text, cookies, token formats, private key
// blocks, flags followed by a value); see redaction_detectors.cpp.
QString redactText(const QString &text);

// `key` is the member name the value is stored under; empty for array
// elements and top-level values, and an empty key is never sensitive.
QJsonValue redactJsonValue(const QJsonValue &value, const QString &key = QString());
QJsonObject redactJsonObject(const QJsonObject &object);
QJsonArray redactJsonArray(const QJsonArray &array);

// Each argument through the text rules, and the argument after a flag that
// names a secret ("--password", "--api-key") replaced whole by the marker.
QStringList redactArgumentList(const QStringList &arguments);

// For settings values. Bytes come back as text; maps and lists keep their
// shape; other JSON-convertible values come back as a map or a list of values;
// scalars (numbers, dates, colours...) come back unchanged.
QVariant redactVariant(const QVariant &value, const QString &key = QString());

// The content of one text-like file. A file starting with a UTF-16 byte
// order mark is decoded, redacted as below and written back in its own
// encoding. A ".json" file holding an object or an
// array is redacted by key and re-serialised indented; in a ".jsonl" file each
// line holding one JSON value is redacted by key and re-serialised compactly
// on its line, every other line redacted as text; anything else is decoded as
// UTF-8 (invalid sequences become U+FFFD) and redacted as text.
QByteArray redactFileContent(const QString &fileName, const QByteArray &bytes);

enum class RedactionStreamStatus { Done, ReadFailed, WriteFailed, Cancelled };

// The same bytes as redactFileContent() for a file that is not ".json", read
// from `input` to its end and written to `output` a line at a time, never the
// whole file at once. Lines where none of the rules' key words occur skip the
// patterns; lines are only joined where a match could run across a line end.
// The cancel flag is looked at between chunks of about a mebibyte.
RedactionStreamStatus redactTextStream(const QString &fileName, QIODevice &input,
                                       QIODevice &output, const CancelFlag &cancelFlag = {});

// Which way redactJsonStream() went.
enum class JsonRedactionPath { Streamed, Parsed };

// The same bytes as redactFileContent() for a ".json" file. A document in
// the exact indented form the JSON writer produces (every file this program
// writes) is redacted as it streams, in bounded memory; at the first byte
// that differs from that form, what was written is cut off again and the
// document is parsed whole. `input` must be able to seek back.
RedactionStreamStatus redactJsonStream(QIODevice &input, QFileDevice &output,
                                       const CancelFlag &cancelFlag = {},
                                       JsonRedactionPath *path = nullptr);

} // namespace ql
