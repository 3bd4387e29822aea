/*
 * Removes files and folder trees on Windows without following links. removeTreeNoFollow reads the
 * root's attributes and hands it to Removal::removeEntry, which goes through removeContents into
 * each real folder and deletes the children before the folder itself. Reparse points are removed
 * as entries and never entered. A single Removal serves the whole tree, so every deletion draws on
 * its one RetryBudget, and only the first path that stays is kept for the message.
 */
#include "crashhelper/platform/file_removal.h"

#include "crashhelper/platform/win32_files.h"

#include <QDir>

namespace ql::platform {

namespace {

struct Removal {
    // Shared by every deletion and folder removal made through this Removal, so all retries in one
    // tree draw on one budget rather than one per entry.
    win32::RetryBudget budget;
    QString firstFailure;

    void fail(const QString &path)
    {
        // Keeps only the first path that stayed; later failures do not replace it.
        if (firstFailure.isEmpty())
            firstFailure = path;
    }

    // A read-only entry cannot be deleted; the attribute goes first.
    static void clearReadOnly(const std::wstring &native, DWORD attributes)
    {
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(native.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    }

    bool deleteFile(const std::wstring &native)
    {
        for (;;) {
            if (DeleteFileW(native.c_str()))
                return true;
            const DWORD error = GetLastError();
            // An entry that is already gone counts as removed, so success means nothing is left
            // there.
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return true;
            if (!budget.shouldRetry(error))
                return false;
        }
    }

    bool removeDirectory(const std::wstring &native)
    {
        for (;;) {
            if (RemoveDirectoryW(native.c_str()))
                return true;
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return true;
            if (!budget.shouldRetry(error))
                return false;
        }
    }

    // Wine shows a Unix symbolic link to a folder as a folder reparse point
    // that only a file deletion removes.
    bool removeFolderLinkAsFile(const std::wstring &native, DWORD attributes)
    {
        // Tried only after RemoveDirectoryW has failed, and only when the reparse bit is set, so a
        // real folder is never file-deleted here.
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && DeleteFileW(native.c_str());
    }

    // `attributes` are those of the entry itself, as its folder lists them.
    void removeEntry(const QString &path, const std::wstring &native, DWORD attributes)
    {
        clearReadOnly(native, attributes);
        const bool isFolder = attributes & FILE_ATTRIBUTE_DIRECTORY;
        // A link or junction to a folder is removed as an empty folder: that
        // deletes the link and leaves what it points to alone.
        if (isFolder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            removeContents(path, native);
        // A folder whose contents could not all be removed still gets its removal tried. That
        // attempt fails and calls fail too, but the deeper child that failed first stays the one
        // named.
        if (!(isFolder ? removeDirectory(native) || removeFolderLinkAsFile(native, attributes)
                       : deleteFile(native)))
            fail(path);
    }

    void removeContents(const QString &path, const std::wstring &native)
    {
        WIN32_FIND_DATAW data;
        const std::wstring pattern = native + L"\\*";
        const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                             FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH);
        // A folder that cannot be listed is left to removeDirectory. Its failure then names the
        // folder.
        if (find == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::wstring name(data.cFileName);
            if (name == L"." || name == L"..")
                continue;
            // The message path keeps forward slashes, while the native name is extended with
            // backslashes under the long-path form.
            removeEntry(path + QLatin1Char('/') + QString::fromStdWString(name),
                        native + L"\\" + name, data.dwFileAttributes);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
};

} // namespace

bool removeTreeNoFollow(const QString &path, QString *errorText)
{
    if (path.isEmpty())
        return true;
    // Both native and forward separators are accepted. cleanPath drops trailing slashes and dot
    // segments, so "C:\Temp\x\" becomes "C:/Temp/x".
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const std::wstring native = win32::longPath(clean);
    Removal removal;
    const DWORD attributes = GetFileAttributesW(native.c_str());
    // If the attributes cannot be read, a missing path counts as success. Any other error, such as
    // a denied access, fails and names the root.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        removal.fail(clean);
    } else {
        removal.removeEntry(clean, native, attributes);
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
    const std::wstring native = win32::longPath(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    // Built only for its retry budget and its deletion helpers.
    Removal removal;
    Removal::clearReadOnly(native, attributes);
    // A link to a folder is itself a folder entry.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return removal.removeDirectory(native) || removal.removeFolderLinkAsFile(native, attributes);
    // A real folder is refused here. Only files and links are removed.
    return !(attributes & FILE_ATTRIBUTE_DIRECTORY) && removal.deleteFile(native);
}

} // namespace ql::platform
