#include "crashhelper/platform/archiver_command.h"

#include <QFileInfo>

namespace ql::platform {

ArchiverCommand archiverCommand(const QString &sourceFolder, const QString &archivePath)
{
    // zip runs inside the source folder and adds "." so that the folder's
    // contents, not the folder, form the archive's top level. The archive path
    // is made absolute because the working folder changes; being absolute, it
    // can never be read as an option either. -X leaves out owner and
    // extended-attribute fields, which mean nothing on the receiving side.
    ArchiverCommand command;
    command.program = QStringLiteral("zip");
    command.arguments = {QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("-X"),
                         QFileInfo(archivePath).absoluteFilePath(), QStringLiteral(".")};
    command.workingDirectory = sourceFolder;
    command.displayName = QStringLiteral("zip");
    // zip builds the archive under a mkstemp name in the archive's folder.
    command.temporaryFilePattern = QStringLiteral("zi??????");
    // SIGTERM first, then SIGKILL; kept short, as the export dialog shows
    // the end of a cancellation within a quarter of a second.
    command.endGraceMs = 100;
    return command;
}

} // namespace ql::platform
