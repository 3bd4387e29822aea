/*
 * Gathers what a crash bundle records about the running process into JSON: build and system facts,
 * the startup switches from the environment, the saved startup state, summaries of the current and
 * last user, the screens and the most recent breadcrumbs. buildRuntimeContext calls these readers
 * in a fixed order on the GUI thread, and captureBundleContext runs it before reading the two
 * logins. The startup state and breadcrumb files are read only when they are plain files under the
 * crash root; otherwise they read as empty. Breadcrumb reads within this process are serialized by
 * one mutex. parseStartupState and startupStateToJson use the same key names.
 */
#include "crashhelper/bundle/runtime_context.h"

#include "crashhelper/platform/file_copy.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "shared/appdata/data_roots.h"
#include "shared/appdata/env_flags.h"
#include "shared/appdata/file_safety.h"
#include "shared/appdata/user.h"
#include "shared/appdata/user_access.h"
#include "shared/appdata/user_repository.h"

#include "ql_build_info.h"

#include <QCoreApplication>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <deque>

namespace ql {

namespace {

// Read through a default-constructed QSettings, so it lands in the store Qt picks from the
// application's organization and name.
const QLatin1StringView kSessionLoginKey("session/currentLogin");

// Readers inside the helper see whole files one after another; the
// application writing the file is not coordinated with.
QMutex &breadcrumbLock()
{
    // A function-local static is built on first use, and that construction is thread safe, so
    // every caller gets the same mutex.
    static QMutex lock;
    return lock;
}

// ISO 8601 text; without an offset it is local time. Invalid for anything else.
QDateTime readUtcDateTime(const QJsonValue &value)
{
    // Numbers, nulls and missing keys all give an invalid QDateTime, which callers can tell apart
    // with isValid().
    if (!value.isString())
        return {};
    // A text with an offset such as "+02:00" or "Z" has that offset applied by toUTC(); text that
    // does not parse stays invalid rather than becoming the epoch.
    const QDateTime moment = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return moment.isValid() ? moment.toUTC() : QDateTime();
}

// Keeps the list's order; an empty list gives an empty array.
QJsonArray toJsonArray(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

QString lastSessionLogin()
{
    // A missing key and a value of only blanks both give an empty string, which
    // buildRuntimeContext takes as no last login and then skips the user lookup.
    return QSettings().value(kSessionLoginKey).toString().trimmed();
}

// The switches the crashed application started with, as it combined them.
struct StartupSwitches {
    bool forceBootstrapFlow = false;
    bool forceGuestFlow = false;
    bool safeMode = false;
    QString safeModeReason;
    bool disableSessionRestore = false;
    bool disableOptionalPlugins = false;
};

StartupSwitches readStartupSwitches()
{
    // Some switches imply others, as the application combined them. For example, with only
    // QL_SAFE_MODE set, safeMode, disableSessionRestore and disableOptionalPlugins are true while
    // both flow switches stay false. With QL_FORCE_BOOTSTRAP_FLOW set, forceGuestFlow and
    // disableSessionRestore are true as well.
    StartupSwitches switches;
    switches.forceBootstrapFlow = isEnvFlagSet("QL_FORCE_BOOTSTRAP_FLOW");
    switches.forceGuestFlow = switches.forceBootstrapFlow || isEnvFlagSet("QL_FORCE_GUEST_FLOW");
    switches.safeMode = isEnvFlagSet("QL_SAFE_MODE");
    switches.safeModeReason = qEnvironmentVariable("QL_SAFE_MODE_REASON").trimmed();
    switches.disableSessionRestore = switches.forceBootstrapFlow || switches.safeMode
        || isEnvFlagSet("QL_DISABLE_SESSION_RESTORE");
    switches.disableOptionalPlugins = switches.safeMode || isEnvFlagSet("QL_DISABLE_OPTIONAL_PLUGINS");
    return switches;
}

// Key names match the struct's fields one for one.
QJsonObject startupSwitchesToJson(const StartupSwitches &switches)
{
    return {{QStringLiteral("forceBootstrapFlow"), switches.forceBootstrapFlow},
            {QStringLiteral("forceGuestFlow"), switches.forceGuestFlow},
            {QStringLiteral("safeMode"), switches.safeMode},
            {QStringLiteral("safeModeReason"), switches.safeModeReason},
            {QStringLiteral("disableSessionRestore"), switches.disableSessionRestore},
            {QStringLiteral("disableOptionalPlugins"), switches.disableOptionalPlugins}};
}

QJsonArray screensToJson()
{
    QJsonArray screens;
    // Needs a QGuiApplication; buildRuntimeContext checks for one before calling this. Geometry is
    // in device-independent pixels, so the ratio is recorded beside it to recover physical size.
    const QList<QScreen *> list = QGuiApplication::screens();
    for (const QScreen *screen : list) {
        const QRect geometry = screen->geometry();
        screens.append(QJsonObject{{QStringLiteral("name"), screen->name()},
                                   {QStringLiteral("width"), geometry.width()},
                                   {QStringLiteral("height"), geometry.height()},
                                   {QStringLiteral("devicePixelRatio"), screen->devicePixelRatio()}});
    }
    return screens;
}

} // namespace

QString defaultExportRoot()
{
    // writableLocation gives an empty string when the platform has no documents folder; that case,
    // or one of only blanks, falls back to the home folder.
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (base.trimmed().isEmpty())
        base = QDir::homePath();
    // fromNativeSeparators turns backslashes into '/', so the root has the same form on every
    // platform.
    return joinPath(QDir::fromNativeSeparators(base), QStringLiteral("QuorlaneCrashReports"));
}

StartupState readStartupState()
{
    // A link or a FIFO in place of the file reads as a missing file.
    QByteArray content;
    // Both checks must pass before anything is read; any failure yields a default-constructed
    // StartupState.
    if (!isPlainFileUnder(crashRoot(), startupStatePath())
        || !readPlainFile(startupStatePath(), &content))
        return {};
    return parseStartupState(content);
}

StartupState parseStartupState(const QByteArray &content)
{
    StartupState state;
    // Malformed JSON or a top-level array is not an object, so it gives the default state. Below,
    // a missing or wrongly typed key reads as empty text, false or 0.
    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (!document.isObject())
        return state;
    const QJsonObject object = document.object();

    state.launchId = object.value(QLatin1StringView("launchId")).toString().trimmed();
    state.launchStartedAtUtc = readUtcDateTime(object.value(QLatin1StringView("launchStartedAtUtc")));
    state.mainWindowVisibleAtUtc =
        readUtcDateTime(object.value(QLatin1StringView("mainWindowVisibleAtUtc")));
    state.stableAtUtc = readUtcDateTime(object.value(QLatin1StringView("stableAtUtc")));
    state.mainWindowVisible = object.value(QLatin1StringView("mainWindowVisible")).toBool(false);
    state.stableReached = object.value(QLatin1StringView("stableReached")).toBool(false);
    state.gracefulExit = object.value(QLatin1StringView("gracefulExit")).toBool(false);
    state.previousLaunchUnexpected =
        object.value(QLatin1StringView("previousLaunchUnexpected")).toBool(false);
    // toInt() rejects fractions and values beyond 32 bits, which then read as 0.
    state.consecutiveEarlyCrashCount =
        object.value(QLatin1StringView("consecutiveEarlyCrashCount")).toInt(0);
    state.crashLoopDetected = object.value(QLatin1StringView("crashLoopDetected")).toBool(false);
    // A missing or non-array value gives no arguments. A non-string element becomes an empty
    // string, so the argument count is kept.
    const QJsonArray args = object.value(QLatin1StringView("launchArgs")).toArray();
    for (const QJsonValue &arg : args)
        state.launchArgs.append(arg.toString());
    return state;
}

QJsonObject startupStateToJson(const StartupState &state)
{
    return {{QStringLiteral("launchId"), state.launchId},
            {QStringLiteral("launchStartedAtUtc"), isoTimestampUtc(state.launchStartedAtUtc)},
            {QStringLiteral("mainWindowVisibleAtUtc"), isoTimestampUtc(state.mainWindowVisibleAtUtc)},
            {QStringLiteral("stableAtUtc"), isoTimestampUtc(state.stableAtUtc)},
            {QStringLiteral("mainWindowVisible"), state.mainWindowVisible},
            {QStringLiteral("stableReached"), state.stableReached},
            {QStringLiteral("gracefulExit"), state.gracefulExit},
            {QStringLiteral("previousLaunchUnexpected"), state.previousLaunchUnexpected},
            {QStringLiteral("consecutiveEarlyCrashCount"), state.consecutiveEarlyCrashCount},
            {QStringLiteral("crashLoopDetected"), state.crashLoopDetected},
            {QStringLiteral("launchArgs"), toJsonArray(state.launchArgs)}};
}

QJsonArray readBreadcrumbs(int limit)
{
    // Held for the whole read and parse, so two callers here never interleave on the file.
    const QMutexLocker locker(&breadcrumbLock());
    // Never through a link, never blocked on a FIFO: those read as no file.
    QFile file;
    if (!isPlainFileUnder(crashRoot(), breadcrumbsPath())
        || !platform::openPlainFile(&file, breadcrumbsPath()))
        return {};
    return readBreadcrumbs(file, limit);
}

QJsonArray readBreadcrumbs(QIODevice &device, int limit)
{
    // A limit of zero or less still keeps one entry. The deque holds the newest `kept` objects and
    // drops the oldest first. For example, with a limit of 3 and five valid lines, lines three to
    // five are returned in file order.
    const size_t kept = size_t(std::max(limit, 1));
    std::deque<QJsonObject> last;
    const auto take = [&](QByteArrayView line) {
        line = line.trimmed();
        if (line.isEmpty())
            return;
        // A line caught half written by the application does not parse and is skipped.
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
        if (!document.isObject())
            return;
        last.push_back(document.object());
        if (last.size() > kept)
            last.pop_front();
    };
    // Read in pieces no larger than what is there: a line-by-line read sets
    // aside a 16 KiB buffer for every line, however short.
    const qint64 known = device.isSequential() ? 0 : device.size() - device.pos();
    QByteArray piece(qsizetype(known > 0 ? std::min<qint64>(known, 64 * 1024) : 64 * 1024),
                     Qt::Uninitialized);
    QByteArray pending;
    for (;;) {
        // A failed read ends the file like its end does.
        const qint64 read = device.read(piece.data(), piece.size());
        if (read <= 0)
            break;
        pending.append(piece.constData(), qsizetype(read));
        qsizetype from = 0;
        // `from` moves past each line feed taken. Whatever follows the last one is a partial line
        // and stays in `pending` to be completed by the next piece.
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', from)) {
            take(QByteArrayView(pending).sliced(from, end - from));
            from = end + 1;
        }
        pending.remove(0, from);
    }
    // The final line needs no line feed; an empty remainder is trimmed to nothing and ignored.
    take(pending);

    QJsonArray breadcrumbs;
    for (const QJsonObject &object : last)
        breadcrumbs.append(object);
    return breadcrumbs;
}

// Entries are applied oldest first, so each key ends up holding the latest value. A page or
// interface event without its detail removes the earlier value instead of leaving a stale one.
QJsonObject summarizeBreadcrumbs(const QJsonArray &breadcrumbs)
{
    const QLatin1StringView kLastPage("lastPage");
    const QLatin1StringView kSelectedInterfaces("selectedInterfaces");

    QJsonObject summary;
    for (const QJsonValue &entry : breadcrumbs) {
        const QJsonObject breadcrumb = entry.toObject();
        const QString category = breadcrumb.value(QLatin1StringView("category")).toString();
        const QString action = breadcrumb.value(QLatin1StringView("action")).toString();
        const QJsonObject details = breadcrumb.value(QLatin1StringView("details")).toObject();

        if (category == QLatin1StringView("ui") && action == QLatin1StringView("page-changed")) {
            if (details.contains(QLatin1StringView("page")))
                summary.insert(kLastPage, details.value(QLatin1StringView("page")));
            else
                summary.remove(kLastPage);
        } else if (category == QLatin1StringView("device")
                   && action == QLatin1StringView("selected-interfaces")) {
            if (details.contains(QLatin1StringView("types")))
                summary.insert(kSelectedInterfaces, details.value(QLatin1StringView("types")));
            else
                summary.remove(kSelectedInterfaces);
        }
        // This check is separate from the chain above and runs for every entry. Any mission or
        // auth breadcrumb records its action whatever its details hold.
        if (category == QLatin1StringView("mission"))
            summary.insert(QLatin1StringView("lastMissionAction"), action);
        else if (category == QLatin1StringView("auth"))
            summary.insert(QLatin1StringView("lastAuthAction"), action);
    }
    return summary;
}

// Reads the environment again on each call, through the same combination rules as the startup
// switches.
QJsonObject safeModeState()
{
    const StartupSwitches switches = readStartupSwitches();
    return {{QStringLiteral("active"), switches.safeMode},
            {QStringLiteral("reason"), switches.safeModeReason},
            {QStringLiteral("disableSessionRestore"), switches.disableSessionRestore},
            {QStringLiteral("disableOptionalPlugins"), switches.disableOptionalPlugins}};
}

QJsonObject userSummary(const std::optional<User> &user)
{
    // No user gives an empty object, so the key is still present in the context.
    if (!user)
        return {};
    return {{QStringLiteral("loginName"), user->loginName},
            {QStringLiteral("firstName"), user->firstName},
            {QStringLiteral("lastName"), user->lastName},
            {QStringLiteral("role"), roleName(user->role)},
            {QStringLiteral("status"), statusName(user->inactive)}};
}

QJsonObject buildRuntimeContext(const PendingCrashReport &report)
{
    // It creates objects and reads the screens: the GUI thread's work.
    Q_ASSERT(!QCoreApplication::instance()
             || QThread::currentThread() == QCoreApplication::instance()->thread());
    // Filled in this order on purpose: the roots create their folders, and the
    // first UserAccess use restores the session before its login is read.
    QJsonObject context;
    context.insert(QLatin1StringView("applicationName"), QCoreApplication::applicationName());
    context.insert(QLatin1StringView("applicationVersion"), QString::fromUtf8(build::kVersion));
    context.insert(QLatin1StringView("buildCommitSha"), QString::fromUtf8(build::kSourceRevision));
    context.insert(QLatin1StringView("buildPipelineId"), QString::fromUtf8(build::kPipelineId));
    context.insert(QLatin1StringView("buildChannel"), QString::fromUtf8(build::kChannel));
    context.insert(QLatin1StringView("buildDateUtc"), QString::fromUtf8(build::kBuildTimeUtc));

    // name() keeps the underscore form such as "en_US". The UI languages are rewritten to the
    // hyphen form, "en-US", before being stored.
    const QLocale locale = QLocale::system();
    context.insert(QLatin1StringView("locale"), locale.name());
    QStringList languages = locale.uiLanguages();
    for (QString &language : languages)
        language.replace(QLatin1Char('_'), QLatin1Char('-'));
    context.insert(QLatin1StringView("uiLanguages"), toJsonArray(languages));

    context.insert(QLatin1StringView("prettyProductName"), QSysInfo::prettyProductName());
    context.insert(QLatin1StringView("productType"), QSysInfo::productType());
    context.insert(QLatin1StringView("productVersion"), QSysInfo::productVersion());
    context.insert(QLatin1StringView("kernelType"), QSysInfo::kernelType());
    context.insert(QLatin1StringView("kernelVersion"), QSysInfo::kernelVersion());
    context.insert(QLatin1StringView("cpuArchitecture"), QSysInfo::currentCpuArchitecture());
    context.insert(QLatin1StringView("qtVersion"), QString::fromLatin1(qVersion()));
    // The id of the current process, like the arguments and library paths recorded further down.
    context.insert(QLatin1StringView("processId"), QCoreApplication::applicationPid());

    context.insert(QLatin1StringView("paths"),
                   QJsonObject{{QStringLiteral("crashRoot"), crashRoot()},
                               {QStringLiteral("appDataRoot"), appDataRoot()},
                               {QStringLiteral("sharedDataRoot"), sharedDataRoot()},
                               {QStringLiteral("exportRoot"), defaultExportRoot()}});

    context.insert(QLatin1StringView("startup"), startupSwitchesToJson(readStartupSwitches()));
    context.insert(QLatin1StringView("safeMode"), safeModeState());
    context.insert(QLatin1StringView("crashLoop"), startupStateToJson(readStartupState()));

    context.insert(QLatin1StringView("launchArgsCurrentProcess"),
                   toJsonArray(QCoreApplication::arguments()));
    context.insert(QLatin1StringView("libraryPaths"), toJsonArray(QCoreApplication::libraryPaths()));

    // The pointer is copied into an optional so userSummary has one signature for both users. A
    // null pointer gives an empty currentUser object.
    const User *current = UserAccess::instance().currentUser();
    context.insert(QLatin1StringView("currentUser"),
                   userSummary(current ? std::optional<User>(*current) : std::nullopt));

    const QString lastLogin = lastSessionLogin();
    context.insert(QLatin1StringView("lastSessionLogin"), lastLogin);
    if (!lastLogin.isEmpty()) {
        // Looked up only when a last login is known. Unlike currentUser, lastSessionUser is left
        // out altogether when the login matches no user.
        const UserRepository repository(usersFilePath(), UserRepository::Repairs::InMemoryOnly);
        const std::optional<User> lastUser = repository.findUser(lastLogin);
        if (lastUser)
            context.insert(QLatin1StringView("lastSessionUser"), userSummary(lastUser));
    }

    // qobject_cast gives null when there is no application or only a QCoreApplication, and then
    // the screens key is omitted.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        context.insert(QLatin1StringView("screens"), screensToJson());

    // The summary is built from this same array, so it agrees with the breadcrumbs stored beside
    // it.
    const QJsonArray breadcrumbs = readBreadcrumbs(256);
    context.insert(QLatin1StringView("breadcrumbs"), breadcrumbs);
    context.insert(QLatin1StringView("breadcrumbSummary"), summarizeBreadcrumbs(breadcrumbs));
    // The report's metadata is inserted as it is, with no filtering.
    context.insert(QLatin1StringView("crashRawMetadata"), report.metadata);
    return context;
}

BundleContext captureBundleContext(const PendingCrashReport &report)
{
    Q_ASSERT(!QCoreApplication::instance()
             || QThread::currentThread() == QCoreApplication::instance()->thread());
    BundleContext context;
    // First, so the session is restored before the two logins are read.
    context.runtimeContext = buildRuntimeContext(report);
    context.currentLogin = UserAccess::instance().currentLogin();
    // The same settings value that the context stores as lastSessionLogin, read again after the
    // context is built.
    context.lastLogin = lastSessionLogin();
    return context;
}

} // namespace ql
