#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace ql {
struct PendingCrashReport;
struct StartupState;
class UserRepository;
} // namespace ql

// What every fuzz target shares: a failing property aborts with a message
// (libFuzzer then saves the input), inputs are cut into parts, and readers
// that need files get one scratch folder for the whole run. The properties
// an in-memory target and its disk form both check are here too, so the two
// cannot drift apart.
namespace ql::fuzz {

[[noreturn]] void fail(const char *condition, const char *file, int line, const QString &detail);

// Drops Qt's warnings and the program's own (every logging category is
// turned off): malformed input is expected and printing it would dominate
// the run time.
void silenceQtMessages();

// Local time from a fixed rule with summer time instead of /etc/localtime:
// the C library otherwise checks that file on every conversion, which costs
// more than the parsing around it, and a finding replays the same anywhere.
void useFixedTimeZone();

// `data` cut at each "\n=====\n" into exactly `count` parts; missing parts
// are empty. The parts are views of `data`, valid while it is.
QList<QByteArray> splitInput(const uint8_t *data, size_t size, int count);

// A folder that lasts as long as the process.
QString scratchFolder();

// Quiet messages, fixed local time, HOME, settings and application data in
// the scratch folder, and the application object the users store needs.
void prepareUsersProcess(int *argc, char ***argv);

// Replaces the file at `path`, creating its folders.
void writeFile(const QString &path, const QByteArray &bytes);

// The whole content of the file at `path`.
QByteArray readFile(const QString &path);

// Compact JSON text of any value, for messages and comparisons.
QString jsonText(const QJsonValue &value);

// "ql2-" and 16 lower-case hex digits.
bool wellFormedFingerprint(const QString &text);

// A report made from a crash folder whose crash.json held `written` and whose
// state.json held `writtenState`: found, with a trimmed status and a capture
// time, the state as written and every member of crash.json but the
// fingerprint kept.
void checkReportKeeps(const PendingCrashReport &report, const QJsonObject &written,
                      const QJsonObject &writtenState);

// Recording the helper's action turned `before` into `after`: the action is
// "presented" and every member but the four it sets is kept.
void checkHelperActionKeeps(const QJsonObject &before, const QJsonObject &after);

// `first` loaded the users array `input` and rewrote it as `rewritten`, which
// `second` loaded: every element is still there, members no user field
// writes are unchanged, and the same users come back.
void checkUsersRewrite(const QJsonArray &input, const UserRepository &first,
                       const QByteArray &rewritten, const UserRepository &second);

// A start-up state as read has a trimmed launch id and UTC times, and what
// the helper writes of it reads back as `reread`, the same state.
void checkStartupState(const StartupState &state, const StartupState &reread);

// `all` is every breadcrumb read and `last` those read with `limit`: the
// newest max(limit, 1) in order, each an object, and the summary only has
// the members it knows.
void checkBreadcrumbs(const QJsonArray &all, const QJsonArray &last, int limit);

} // namespace ql::fuzz

#define QL_FUZZ_CHECK(condition, detail)                                                      \
    do {                                                                                      \
        if (!(condition))                                                                     \
            ::ql::fuzz::fail(#condition, __FILE__, __LINE__, (detail));                      \
    } while (false)
