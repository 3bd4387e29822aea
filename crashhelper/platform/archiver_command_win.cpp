#include "crashhelper/platform/archiver_command.h"

#include <QDir>

namespace ql::platform {

namespace {

// By its full path in the system folder: a bare name is looked up in the
// helper's own folder and the current folder before PATH, so a
// "powershell.exe" left in either would run instead.
QString powerShellProgram()
{
    QString root = QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot").trimmed());
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        root = QStringLiteral("C:/Windows");
    while (root.size() > 3 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (!root.endsWith(QLatin1Char('/')))
        root.append(QLatin1Char('/'));
    return root + QStringLiteral("System32/WindowsPowerShell/v1.0/powershell.exe");
}

} // namespace

ArchiverCommand archiverCommand(const QString &sourceFolder, const QString &archivePath)
{
    ArchiverCommand command;
    command.program = powerShellProgram();
    command.arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                         QStringLiteral("Bypass"), QStringLiteral("-Command"),
                         powerShellCompressCommand(sourceFolder, archivePath)};
    command.displayName = QStringLiteral("PowerShell");
    return command;
}

} // namespace ql::platform
