#include "crashhelper/platform/file_removal.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ql::platform {

namespace {

// Every step is taken relative to an open folder with O_NOFOLLOW, so a
// folder swapped for a link while the tree is removed is not followed.
struct Removal {
    QString firstFailure;

    void fail(const QString &path)
    {
        if (firstFailure.isEmpty())
            firstFailure = path;
    }

    // Removes the entry `name` of the open folder `parent`; `path` names it in messages.
    void removeEntry(int parent, const QByteArray &name, const QString &path)
    {
        struct stat info;
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail(path);
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            const int folder = ::openat(parent, name.constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder >= 0)
                removeContents(folder, path);
            // A folder replaced by a link meanwhile fails to open and to
            // rmdir; it is then taken as a file below.
            if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                return;
            if (errno != ENOTDIR) {
                fail(path);
                return;
            }
        }
        if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
            fail(path);
    }

    // Takes ownership of `folder`.
    void removeContents(int folder, const QString &path)
    {
        DIR *listing = ::fdopendir(folder);
        if (!listing) {
            ::close(folder);
            fail(path);
            return;
        }
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        for (const QByteArray &name : names)
            removeEntry(::dirfd(listing), name, path + QLatin1Char('/') + QFile::decodeName(name));
        ::closedir(listing);
    }
};

} // namespace

bool removeTreeNoFollow(const QString &path, QString *errorText)
{
    if (path.isEmpty())
        return true;
    const QString clean = QDir::cleanPath(path);
    const QByteArray encoded = QFile::encodeName(clean);
    Removal removal;
    // The parent is opened as given: only what lies below `path` is guarded.
    const QString parentPath = QDir::cleanPath(clean + QStringLiteral("/.."));
    const int parent = ::open(QFile::encodeName(parentPath).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        struct stat info;
        if (::lstat(encoded.constData(), &info) != 0 && errno == ENOENT)
            return true;
        removal.fail(clean);
    } else {
        const int slash = encoded.lastIndexOf('/');
        const QByteArray name = slash < 0 ? encoded : encoded.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..")
            removal.fail(clean);
        else
            removal.removeEntry(parent, name, clean);
        ::close(parent);
    }
    if (removal.firstFailure.isEmpty())
        return true;
    if (errorText)
        *errorText = QStringLiteral("Impossible de supprimer %1.")
                         .arg(QDir::toNativeSeparators(removal.firstFailure));
    return false;
}

bool removeFileNoFollow(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

} // namespace ql::platform
