#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: a failing property aborts with a message
// (libFuzzer then saves the input), inputs are cut into parts, and readers
// that need files get one scratch folder for the whole run.
namespace ql::fuzz {

[[noreturn]] void fail(const char *condition, const char *file, int line, const QString &detail);

// Drops Qt's warnings: malformed input is expected and printing it would
// dominate the run time.
void silenceQtMessages();

// `data` cut at each "\n=====\n" into exactly `count` parts; missing parts
// are empty. The parts are views of `data`, valid while it is.
QList<QByteArray> splitInput(const uint8_t *data, size_t size, int count);

// A folder that lasts as long as the process.
QString scratchFolder();

// Replaces the file at `path`, creating its folders.
void writeFile(const QString &path, const QByteArray &bytes);

// The whole content of the file at `path`.
QByteArray readFile(const QString &path);

// Compact JSON text of any value, for messages and comparisons.
QString jsonText(const QJsonValue &value);

} // namespace ql::fuzz

#define QL_FUZZ_CHECK(condition, detail)                                                      \
    do {                                                                                      \
        if (!(condition))                                                                     \
            ::ql::fuzz::fail(#condition, __FILE__, __LINE__, (detail));                      \
    } while (false)
