/*
 * POSIX forms of the platform test fixtures. Folder links are symbolic links and read-only means
 * mode 0444. Junctions and held files cannot be made here, so those report false and the tests
 * that need them skip with sharingModesMissingReason.
 */
#include "tests/platform/platform_fixtures.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace ql::test {

bool makeFolderLink(const QString &link, const QString &target)
{
    // symlink takes the target first and the link second; only a return of 0 counts as made.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
        == 0;
}

bool makeJunction(const QString &, const QString &)
{
    return false;
}

bool makeReadOnlyHidden(const QString &path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0444) == 0;
}

bool isReadOnlyOrHidden(const QString &path)
{
    struct stat info;
    // Only the owner's write bit is checked, as hidden has no meaning here; a failing stat gives
    // false.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !(info.st_mode & S_IWUSR);
}

struct HeldFile::State {};

// The arguments are ignored and nothing is opened, so isHeld always reports false.
HeldFile::HeldFile(const QString &, bool, int) {}

HeldFile::~HeldFile() = default;

bool HeldFile::isHeld() const
{
    return false;
}

QString sharingModesMissingReason()
{
    return QStringLiteral("files have no sharing modes here: an open file never blocks a rename or a removal");
}

QByteArray archiverEncoded(const QString &text)
{
    return text.toLocal8Bit();
}

QByteArray debuggerEncoded(const QString &text)
{
    return text.toUtf8();
}

} // namespace ql::test
