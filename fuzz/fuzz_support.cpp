/*
 * Shared helpers for the fuzz targets. A failed check aborts the process with its condition,
 * location and detail. Inputs are cut into parts that view the fuzzer's buffer, and files are
 * written and read inside one scratch folder that lasts for the whole process. The check functions
 * compare a reader's results with what was written, using library functions such as
 * startupStateToJson, summarizeBreadcrumbs and User::toJson. prepareUsersProcess sets the
 * environment before it creates the one static application object.
 */
#include "fuzz/fuzz_support.h"

#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "shared/appdata/user_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ql::fuzz {

// Reports on stderr and flushes before aborting, because abort is not required to flush stdio
// streams, so the message reaches the log saved with the crashing input.
void fail(const char *condition, const char *file, int line, const QString &detail)
{
    std::fprintf(stderr, "\nProperty failed at %s:%d: %s\n%s\n", file, line, condition,
                 detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

void silenceQtMessages()
{
    // The handler applies to the whole process, so messages from every later load are dropped.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Turned off at the source too: a dropped message is still formatted
    // first, which a load refusing its content pays on every input.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}

void useFixedTimeZone()
{
    // Central European rules: summer time gaps and overlaps stay reachable.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
}

// With count below 1 the whole input still comes back, as a single part.
QList<QByteArray> splitInput(const uint8_t *data, size_t size, int count)
{
    static const QByteArray separator("\n=====\n");
    // Views of the fuzzer's own buffer, which is exactly as long as the input:
    // a read past a part's end is caught, and nothing is copied.
    const char *bytes = reinterpret_cast<const char *>(data);
    const QByteArrayView all(bytes, qsizetype(size));
    QList<QByteArray> parts;
    qsizetype from = 0;
    // Only count-1 cuts are made, so the last part keeps any later separators: with count 2,
    // "a\n=====\nb\n=====\nc" gives "a" and "b\n=====\nc".
    while (parts.size() < count - 1) {
        const qsizetype at = all.indexOf(separator, from);
        if (at < 0)
            break;
        parts.append(QByteArray::fromRawData(bytes + from, at - from));
        from = at + separator.size();
    }
    // The tail after the last cut is always appended. An input that ends in the separator
    // therefore gives an empty last part.
    parts.append(QByteArray::fromRawData(bytes + from, qsizetype(size) - from));
    // Pads with empty arrays when too few separators were found, so callers can use at(0) to
    // at(count-1) without checking.
    while (parts.size() < count)
        parts.append(QByteArray());
    return parts;
}

QString scratchFolder()
{
    // A static local, created on the first call and shared by every later call. QTemporaryDir
    // removes the folder and its contents when it is destroyed at process exit.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ql-fuzz-XXXXXX"));
    return folder.path();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Any failure here shows up as the failed open below, which aborts with the path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate ensures a shorter input leaves nothing of the previous run's file behind. A failed
    // open or a short write aborts rather than letting a check read stale content.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("writeFile", __FILE__, __LINE__, path);
}

void prepareUsersProcess(int *argc, char ***argv)
{
    silenceQtMessages();
    useFixedTimeZone();
    const QString root = scratchFolder();
    // Every variable is set before the application object exists below, so anything reading them
    // at start-up sees the scratch folder.
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("QUORLANE_APP_DATA_ROOT", (root + QStringLiteral("/appdata")).toUtf8());
    // Static, so one application object lives for the whole run. QCoreApplication keeps references
    // to argc and argv, which is why they come as pointers to the fuzzer's own.
    static QCoreApplication app(*argc, *argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvark"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorlane"));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("readFile", __FILE__, __LINE__, path);
    return file.readAll();
}

QString jsonText(const QJsonValue &value)
{
    // Wrapped in an array so scalars serialise too.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

bool wellFormedFingerprint(const QString &text)
{
    // Length 20 is the four-character prefix plus 16 digits. From index 4, each character must be
    // 0-9 or a-f, so upper-case hex is refused.
    if (text.size() != 20 || !text.startsWith(QLatin1StringView("ql2-")))
        return false;
    for (qsizetype i = 4; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

void checkReportKeeps(const PendingCrashReport &report, const QJsonObject &written,
                      const QJsonObject &writtenState)
{
    QL_FUZZ_CHECK(report.isFound(), report.crashId);
    QL_FUZZ_CHECK(!report.status.isEmpty() && report.status == report.status.trimmed(),
                  report.status);
    QL_FUZZ_CHECK(report.state == writtenState, jsonText(report.state));
    // The crash id starts with a capture time, so some time is always known.
    QL_FUZZ_CHECK(report.capturedAtUtc.isValid(), report.capturedAtUtc.toString());
    // Every member of crash.json except fingerprint must reach metadata with an equal value. Extra
    // members in metadata are not checked.
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        if (it.key() != QLatin1StringView("fingerprint"))
            QL_FUZZ_CHECK(report.metadata.value(it.key()) == it.value(), it.key());
    }
}

void checkHelperActionKeeps(const QJsonObject &before, const QJsonObject &after)
{
    QL_FUZZ_CHECK(after.value(QLatin1StringView("helperLastAction")).toString()
                      == QLatin1StringView("presented"),
                  jsonText(after));
    // These four may change. Every member present in before must hold the same value in after.
    // Members that appear only in after go unchecked.
    static const QStringList set = {QStringLiteral("status"), QStringLiteral("helperPresentedAtUtc"),
                                    QStringLiteral("helperLastAction"),
                                    QStringLiteral("suppressNextLaunchPrompt")};
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (!set.contains(it.key()))
            QL_FUZZ_CHECK(after.value(it.key()) == it.value(), it.key());
    }
}

namespace {

QStringList knownUserMembers()
{
    User user;
    // Sets the birth date, both times and one permission override so toJson has a value for each
    // of them. Its keys are then taken as the member names a user record writes.
    user.birthDate = QDate(2000, 1, 1);
    user.createdAt = QDateTime::currentDateTimeUtc();
    user.updatedAt = user.createdAt;
    user.permissionOverrides.insert(QStringLiteral("p"), true);
    return user.toJson().keys();
}

// Each element that is not a record, and each member a record carries that
// no user field writes, as compact JSON text, sorted.
QStringList untouchedParts(const QJsonArray &array)
{
    // Computed once per process on first use.
    static const QStringList known = knownUserMembers();
    QStringList parts;
    // Sorting makes the result independent of order. For [3, {"zz": true}], where zz is not a user
    // member, the result is ["[3]", "zz=[true]"], because jsonText wraps each value in an array.
    for (const QJsonValue &element : array) {
        if (!element.isObject()) {
            parts.append(jsonText(element));
            continue;
        }
        const QJsonObject object = element.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!known.contains(it.key()))
                parts.append(it.key() + QLatin1Char('=') + jsonText(it.value()));
        }
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

QJsonArray usersJson(const QList<User> &users)
{
    QJsonArray array;
    for (const User &user : users)
        array.append(user.toJson());
    return array;
}

} // namespace

void checkUsersRewrite(const QJsonArray &input, const UserRepository &first,
                       const QByteArray &rewritten, const UserRepository &second)
{
    const QJsonDocument output = QJsonDocument::fromJson(rewritten);
    QL_FUZZ_CHECK(output.isArray(), QString::fromUtf8(rewritten));
    // The element count catches records dropped or added even when the untouched parts still
    // match.
    QL_FUZZ_CHECK(output.array().size() == input.size(), QString::fromUtf8(rewritten));
    QL_FUZZ_CHECK(untouchedParts(output.array()) == untouchedParts(input),
                  QString::fromUtf8(rewritten));

    const QList<User> users = first.allUsers();
    // The users first holds are serialised and compared with what second read from the rewritten
    // bytes, so any field changed in the round trip shows. findUser then confirms each login name
    // resolves in second.
    const QJsonArray written = usersJson(users);
    const QJsonArray reread = usersJson(second.allUsers());
    QL_FUZZ_CHECK(reread == written,
                  jsonText(reread) + QStringLiteral("\n--- was ---\n") + jsonText(written));
    for (const User &user : users)
        QL_FUZZ_CHECK(second.findUser(user.loginName).has_value(), user.loginName);
}

void checkStartupState(const StartupState &state, const StartupState &reread)
{
    QL_FUZZ_CHECK(state.launchId == state.launchId.trimmed(), state.launchId);
    const QJsonObject json = startupStateToJson(state);
    // An invalid time passes. A valid one must carry the UTC spec.
    QL_FUZZ_CHECK(!state.launchStartedAtUtc.isValid()
                      || state.launchStartedAtUtc.timeSpec() == Qt::UTC,
                  jsonText(json));
    const QJsonObject again = startupStateToJson(reread);
    // Compared through startupStateToJson, so only what the helper writes takes part.
    QL_FUZZ_CHECK(again == json,
                  jsonText(again) + QStringLiteral("\n--- was ---\n") + jsonText(json));
}

void checkBreadcrumbs(const QJsonArray &all, const QJsonArray &last, int limit)
{
    // Limits of 0 or below count as 1. With 5 entries in all, a limit of -2 wants 1 and a limit of
    // 253 wants 5.
    const qsizetype wanted = std::min<qsizetype>(qMax(1, limit), all.size());
    QL_FUZZ_CHECK(last.size() == wanted, QString::number(last.size()));
    for (qsizetype i = 0; i < last.size(); ++i)
        QL_FUZZ_CHECK(last.at(i) == all.at(all.size() - wanted + i), jsonText(last));
    for (const QJsonValue &entry : all)
        QL_FUZZ_CHECK(entry.isObject(), jsonText(entry));

    static const QStringList summaryKeys = {QStringLiteral("lastPage"),
                                            QStringLiteral("selectedInterfaces"),
                                            QStringLiteral("lastMissionAction"),
                                            QStringLiteral("lastAuthAction")};
    const QJsonObject summary = summarizeBreadcrumbs(all);
    // The summary may leave any of the four keys out but may carry no other key.
    for (auto it = summary.constBegin(); it != summary.constEnd(); ++it)
        QL_FUZZ_CHECK(summaryKeys.contains(it.key()), it.key());
}

} // namespace ql::fuzz
