/*
 * Locates the console debugger and its symbols, builds its command line, and turns what a run left
 * behind into window text. buildSymbolPath calls symbolServerUrl and symbolRoots, and
 * fullDecodeArguments combines its result with the report's dump path. Settings come from a
 * default QSettings, so the application identity must already be set. Every function answers with
 * empty text or a fallback, never an error.
 */
#include "crashhelper/analysis/full_decode.h"

#include "crashhelper/analysis/app_locations.h"
#include "crashhelper/platform/console_text.h"
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "shared/appdata/file_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace ql {
namespace {

// Built-in symbol server, used whenever the configured one is missing or rejected.
const char kDefaultSymbolServerUrl[] = "https://msdl.microsoft.com/download/symbols";

// Trimmed path in native separators when something exists there, else empty; an unset variable or
// setting therefore counts as absent.
QString existingNative(const QString &path)
{
    const QString candidate = path.trimmed();
    if (candidate.isEmpty() || !QFileInfo::exists(candidate))
        return {};
    return QDir::toNativeSeparators(candidate);
}

// Empty when fullDecode, its message, or either's expected type is missing.
QString storedDecodeMessage(const PendingCrashReport &report)
{
    return report.analysis.value(QLatin1StringView("fullDecode"))
        .toObject()
        .value(QLatin1StringView("message"))
        .toString();
}

} // namespace

QString resolveDebuggerPath()
{
    // The first source that names an existing path wins; later sources are not looked at.
    if (QString path = existingNative(qEnvironmentVariable("QL_CDB_PATH")); !path.isEmpty())
        return path;
    const QString fromSettings =
        QSettings().value(QStringLiteral("crashReporter/cdbPath")).toString();
    if (QString path = existingNative(fromSettings); !path.isEmpty())
        return path;
    const QString onPath = QStandardPaths::findExecutable(platform::debuggerExecutableName());
    if (!onPath.isEmpty())
        return QDir::toNativeSeparators(onPath);
    const QStringList fixed = platform::fixedDebuggerPaths();
    for (const QString &candidate : fixed) {
        if (QFileInfo::exists(candidate))
            return QDir::toNativeSeparators(candidate);
    }
    return {};
}

QString symbolCacheFolder()
{
    return joinPath(localAppDataFolder(), QStringLiteral("crash-symbol-cache"));
}

QString symbolServerUrl()
{
    // The setting lands inside the debugger's symbol path, so only a plain
    // HTTPS address is taken: '*' and ';' would change the path's meaning.
    const QString configured =
        QSettings().value(QStringLiteral("crashReporter/symbolServerUrl")).toString().trimmed();
    const QUrl url(configured, QUrl::StrictMode);
    // A configured value with ';' or a space fails here, for example, and the built-in server is
    // returned instead.
    const bool usable = !configured.isEmpty() && url.isValid()
        && url.scheme() == QLatin1StringView("https") && !url.host().isEmpty()
        && !configured.contains(QLatin1Char('*')) && !configured.contains(QLatin1Char(';'))
        && !configured.contains(QLatin1Char(' '));
    return usable ? configured : QString::fromLatin1(kDefaultSymbolServerUrl);
}

QString buildSymbolPath(const PendingCrashReport &report, const QString &cacheFolder)
{
    QStringList entries;
    // The server entry comes first; with two symbol roots the result has three ';'-separated
    // entries.
    entries << QStringLiteral("srv*") + QDir::toNativeSeparators(cacheFolder)
            + QLatin1Char('*') + symbolServerUrl();
    const QStringList roots = symbolRoots(report);
    for (const QString &root : roots)
        entries << QDir::toNativeSeparators(root);
    return entries.join(QLatin1Char(';'));
}

QStringList fullDecodeArguments(const PendingCrashReport &report, const QString &symbolPath)
{
    // -z names the dump and -y the symbol path; the -c script moves to the exception context,
    // analyses it, lists the stack and modules, and quits so the process exits without input.
    return {QStringLiteral("-z"), report.dumpPath, QStringLiteral("-y"), symbolPath,
            QStringLiteral("-c"), QStringLiteral(".ecxr;!analyze -v;kv;lm;q")};
}

QString fullDecodeFailureMessage(const QString &output, const QString &errorOutput, int exitCode)
{
    // Error output wins over ordinary output; the exit code appears only when both are blank after
    // trimming.
    if (const QString err = errorOutput.trimmed(); !err.isEmpty())
        return err;
    if (const QString out = output.trimmed(); !out.isEmpty())
        return out;
    return QStringLiteral("cdb.exe a termine avec le code %1.").arg(exitCode);
}

QString fullDecodeStatusLine(const QJsonObject &analysis)
{
    const QJsonObject decode = analysis.value(QLatin1StringView("fullDecode")).toObject();
    const QString status = decode.value(QLatin1StringView("status")).toString();
    const QString message = decode.value(QLatin1StringView("message")).toString();
    if (status.isEmpty())
        return QStringLiteral("Decodage complet: inconnu");
    if (message.isEmpty())
        return QStringLiteral("Decodage complet: ") + status;
    return QStringLiteral("Decodage complet: ") + status + QLatin1Char('\n') + message;
}

QString fullDecodeOutputText(const PendingCrashReport &report)
{
    // An `analysis` folder that is a link holds no output of this crash.
    if (!isPlainDirectory(report.analysisDir))
        return storedDecodeMessage(report);
    // The output file is preferred; a missing, unreadable or blank file falls through to the error
    // file, then to the stored message.
    if (const QString out = readTextFileOrEmpty(report.fullDecodePath).trimmed(); !out.isEmpty())
        return out;
    if (const QString err = readTextFileOrEmpty(report.fullDecodeStderrPath).trimmed();
        !err.isEmpty())
        return err;
    return storedDecodeMessage(report);
}

QString readTextFileOrEmpty(const QString &path)
{
    // A link or a FIFO in place of a decode output is no output.
    if (!isPlainFile(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // The debugger writes in the system's ANSI code page on Windows.
    return platform::decodeDebuggerOutput(file.readAll());
}

} // namespace ql
