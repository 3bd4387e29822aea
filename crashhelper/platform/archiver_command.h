#pragma once

#include <QString>
#include <QStringList>

// The external program that zips a folder: PowerShell's Compress-Archive on
// Windows, Info-ZIP's zip elsewhere. Pure functions; nothing is started here.
namespace ql::platform {

struct ArchiverCommand {
    QString program;           // a bare name is looked up on PATH; Windows gives a full path
    QStringList arguments;     // each one a separate argument, no shell in between
    QString workingDirectory;  // empty: the caller's own
    QString displayName;       // how messages name the archiver ("PowerShell", "zip")
    // Name pattern (wildcards) of the temporary file the archiver writes
    // beside the archive until it renames it; empty when it writes the
    // archive in place. A stopped archiver leaves it behind.
    QString temporaryFilePattern;
    // How long a cancelled archiver may take to end on request before it is
    // killed; 0 where the system has no end request a console program obeys.
    int endGraceMs = 0;
};

// How to zip the contents of `sourceFolder` (at the archive's top level) into
// `archivePath`. Elsewhere than on Windows the archive name needs an extension,
// or zip appends ".zip" to it.
ArchiverCommand archiverCommand(const QString &sourceFolder, const QString &archivePath);

// Compress-Archive command text for PowerShell: both paths with native
// separators inside single-quoted strings. Every quote character PowerShell
// reads as an apostrophe there (U+0027 and U+2018 to U+201B) is doubled, so no
// folder name can end the string early.
QString powerShellCompressCommand(const QString &sourceFolder, const QString &archivePath);

} // namespace ql::platform
