/*
 * Sets the application's identity and reads the helper's command line into HelperOptions. A
 * separate check turns the parent process id text into a number, and another step publishes the
 * crash root through platform::setEnvironmentVariable.
 */
#include "crashhelper/app/command_line.h"

#include "crashhelper/platform/environment.h"
#include "ql_build_info.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace ql {

// Call this before any default-constructed QSettings, which takes its organisation and application
// from these values.
void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvark"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(build::kOrganizationDomain));
    QCoreApplication::setApplicationName(QStringLiteral("Quorlane"));
}

HelperOptions parseHelperOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quorlane post-crash helper"));
    parser.addHelpOption();
    const QCommandLineOption crashIdOption(QStringLiteral("crash-id"),
                                           QStringLiteral("Crash identifier."),
                                           QStringLiteral("crash-id"));
    const QCommandLineOption crashRootOption(QStringLiteral("crash-root"),
                                             QStringLiteral("Crash root path."),
                                             QStringLiteral("crash-root"));
    const QCommandLineOption parentPidOption(QStringLiteral("parent-pid"),
                                             QStringLiteral("PID of the crashed process."),
                                             QStringLiteral("parent-pid"));
    parser.addOption(crashIdOption);
    parser.addOption(crashRootOption);
    parser.addOption(parentPidOption);
    // process ends the program after printing help or an error when the arguments are not
    // understood; an option left out gives an empty value.
    parser.process(arguments);

    HelperOptions options;
    options.crashId = parser.value(crashIdOption).trimmed();
    options.crashRoot = parser.value(crashRootOption).trimmed();
    // Left untrimmed and unchecked here; parseParentPid validates it.
    options.parentPid = parser.value(parentPidOption);
    return options;
}

std::optional<quint32> parseParentPid(const QString &text)
{
    bool ok = false;
    const uint pid = text.toUInt(&ok, 10);
    // Decimal only: "0" and negative or non-numeric text yield no value, while "1234" gives 1234.
    if (!ok || pid == 0)
        return std::nullopt;
    return static_cast<quint32>(pid);
}

void publishCrashRoot(const QString &crashRoot)
{
    const QString trimmed = crashRoot.trimmed();
    // A blank root leaves the environment as it was.
    if (trimmed.isEmpty())
        return;
    platform::setEnvironmentVariable("QL_CRASH_ROOT", QDir::toNativeSeparators(trimmed));
}

} // namespace ql
