#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Stack frame texts and the crash fingerprint. Pure functions: no state beyond
// three patterns compiled once per process, safe from any thread.
namespace ql {

// Last path component of `path`, after turning backslashes into slashes.
QString frameFileName(const QString &path);

// Display text of one `topFrames` entry: a text as it stands, an object as
// "module!symbol (file:line)"; empty for any other JSON value.
QString describeFrame(const QJsonValue &entry);

// Form of a frame text in which addresses, line numbers, letter case and
// folders no longer differ between two occurrences of the same crash.
QString normalizeFrame(const QString &text);

// Normalised, non-empty frame texts of `frames`, at most max(limit, 1) of them.
QJsonArray normalizedTopFrames(const QJsonArray &frames, int limit);

// "ql2-" followed by the first 16 hex digits of the SHA-1 of the crash's
// identifying facts (exception, module, top frames, build, channel).
QString computeFingerprint(const QJsonObject &metadata);

} // namespace ql
