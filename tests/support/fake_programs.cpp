/*
 * Puts copies of the test tool under program file names and builds PATH values from chosen
 * folders. searchPath joins the folders, and setSearchPath and setEmptySearchPath write the result
 * into this process's environment, which child processes started later inherit.
 */
#include "tests/support/fake_programs.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>

namespace ql::test {

bool installFakeProgram(const QString &binDir, const QString &programFileName)
{
    const QString fake = binDir + QLatin1Char('/') + programFileName;
    // QFile::copy refuses an existing destination, so installing the same name twice returns
    // false; the owner's execute bit is added to whatever permissions the copy got.
    return QDir().mkpath(binDir) && QFile::copy(QStringLiteral(QL_TEST_TOOL_PATH), fake)
           && QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
}

QByteArray searchPath(const QStringList &folders)
{
    QStringList entries;
    for (const QString &folder : folders)
        entries.append(QDir::toNativeSeparators(folder));
    // Comes after the test's folders, so a fake program placed there is found first.
    entries.append(QDir::toNativeSeparators(QLibraryInfo::path(QLibraryInfo::BinariesPath)));
    // A deployed Qt (the Windows run under Wine) keeps its libraries elsewhere.
    const QString libraries = qEnvironmentVariable("QL_TEST_LIBRARY_PATH");
    if (!libraries.isEmpty())
        entries.append(libraries);
    // Example: folders {"/a"} on POSIX give "/a:" followed by the Qt binaries folder.
    return QFile::encodeName(entries.join(QDir::listSeparator()));
}

void setSearchPath(const QStringList &folders)
{
    qputenv("PATH", searchPath(folders));
}

bool setEmptySearchPath(const QString &emptyFolder)
{
    if (!QDir().mkpath(emptyFolder))
        return false;
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(emptyFolder)));
    return true;
}

} // namespace ql::test
