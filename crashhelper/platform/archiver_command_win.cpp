#include "crashhelper/platform/archiver_command.h"

namespace ql::platform {

ArchiverCommand archiverCommand(const QString &sourceFolder, const QString &archivePath)
{
    ArchiverCommand command;
    command.program = QStringLiteral("powershell");
    command.arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                         QStringLiteral("Bypass"), QStringLiteral("-Command"),
                         powerShellCompressCommand(sourceFolder, archivePath)};
    command.displayName = QStringLiteral("PowerShell");
    return command;
}

} // namespace ql::platform
