#include "crashhelper/platform/file_copy.h"

#include "crashhelper/platform/file_removal.h"
#include "crashhelper/platform/win32_files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <io.h>
#include <fcntl.h>

namespace ql::platform {

namespace {

using win32::longPath;

bool isMissingError(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
        || error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH
        || error == ERROR_BAD_PATHNAME;
}

enum class Opened { Plain, Missing, Unreadable };

bool sameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
        && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// A regular file: not a folder, not a link or junction (a name surrogate),
// and of the disk type (named pipes and devices are not). Other reparse
// points (cloud placeholders, deduplicated or compressed files) are files
// like any other and are opened through their filter. A file another program
// holds without read sharing is unreadable, not missing.
Opened openPlainHandle(const QString &path, HANDLE *out)
{
    *out = INVALID_HANDLE_VALUE;
    const std::wstring native = longPath(path);
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE entry = CreateFileW(native.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return isMissingError(GetLastError()) ? Opened::Missing : Opened::Unreadable;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(entry) != FILE_TYPE_DISK || !GetFileInformationByHandle(entry, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(entry);
        return Opened::Missing;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *out = entry;
        return Opened::Plain;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    const bool tagRead =
            GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof(tag));
    CloseHandle(entry);
    if (!tagRead || IsReparseTagNameSurrogate(tag.ReparseTag))
        return Opened::Missing;
    // Opened again through the reparse point's filter, so the data is the
    // file's; it must still be the same file (not a link put there meanwhile).
    HANDLE data = CreateFileW(native.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (data == INVALID_HANDLE_VALUE)
        return isMissingError(GetLastError()) ? Opened::Missing : Opened::Unreadable;
    BY_HANDLE_FILE_INFORMATION dataInfo;
    if (!GetFileInformationByHandle(data, &dataInfo) || !sameFile(info, dataInfo)) {
        CloseHandle(data);
        return Opened::Missing;
    }
    *out = data;
    return Opened::Plain;
}

// A short name beside `target`, created empty here so that any trouble with
// the target's folder shows as a write failure before the copy starts. Its
// form "ql.tmp.XXXXXX" is that of an interrupted save's leftover, so a copy
// cut short by a crash is never taken for data.
QString createTemporaryBeside(const QString &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QString folder = QFileInfo(target).absolutePath();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = folder + QStringLiteral("/ql.tmp.");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        const HANDLE handle = CreateFileW(longPath(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return name;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

DWORD CALLBACK copyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                            DWORD, HANDLE, HANDLE, LPVOID data)
{
    const auto *cancel = static_cast<const std::atomic_bool *>(data);
    return cancel && cancel->load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

bool isWriteSideError(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
        || error == ERROR_WRITE_PROTECT || error == ERROR_WRITE_FAULT
        || error == ERROR_FILE_TOO_LARGE || error == ERROR_NOT_ENOUGH_QUOTA;
}

} // namespace

FileCopyStatus copyPlainFile(const QString &source, const QString &target,
                             const std::atomic_bool *cancel)
{
    // The check is made on an open handle; the copy itself then refuses a
    // source that became a link in between (checked on the temporary below).
    HANDLE probe = INVALID_HANDLE_VALUE;
    switch (openPlainHandle(source, &probe)) {
    case Opened::Missing:
        return FileCopyStatus::SourceMissing;
    case Opened::Unreadable:
        return FileCopyStatus::ReadFailed;
    case Opened::Plain:
        break;
    }
    CloseHandle(probe);

    const QString temporary = createTemporaryBeside(target);
    if (temporary.isEmpty())
        return FileCopyStatus::WriteFailed;
    const std::wstring nativeTemporary = longPath(temporary);
    BOOL cancelFlag = FALSE;
    // The temporary exists, so no COPY_FILE_FAIL_IF_EXISTS; COPY_FILE_COPY_SYMLINK
    // copies a link that appeared meanwhile as a link, which is refused below.
    const BOOL copied = CopyFileExW(longPath(source).c_str(), nativeTemporary.c_str(),
                                    copyProgress, const_cast<std::atomic_bool *>(cancel),
                                    &cancelFlag, COPY_FILE_COPY_SYMLINK);
    FileCopyStatus status = FileCopyStatus::Copied;
    if (!copied) {
        const DWORD error = GetLastError();
        if (error == ERROR_REQUEST_ABORTED || (cancel && cancel->load()))
            status = FileCopyStatus::Cancelled;
        else if (isWriteSideError(error))
            status = FileCopyStatus::WriteFailed;
        else if (isMissingError(error)
                 && GetFileAttributesW(longPath(source).c_str()) == INVALID_FILE_ATTRIBUTES)
            status = FileCopyStatus::SourceMissing;
        else if (isMissingError(error))
            status = FileCopyStatus::WriteFailed;
        else
            status = FileCopyStatus::ReadFailed;
    } else {
        const DWORD tag = win32::reparseTagOf(nativeTemporary);
        if (tag != 0 && IsReparseTagNameSurrogate(tag))
            status = FileCopyStatus::SourceMissing;
        // Wine calls no progress routine: a cancellation during the copy
        // is seen here, once the copy is done.
        else if (cancel && cancel->load())
            status = FileCopyStatus::Cancelled;
        // The copy takes the source's attributes; hidden files are left out
        // by the archiver and a read-only copy blocks the next removal.
        else if (!SetFileAttributesW(nativeTemporary.c_str(), FILE_ATTRIBUTE_NORMAL))
            status = FileCopyStatus::WriteFailed;
        else if (!replaceFile(temporary, target))
            status = FileCopyStatus::WriteFailed;
    }
    if (status != FileCopyStatus::Copied)
        removeFileNoFollow(temporary);
    return status;
}

bool openPlainFile(QFile *file, const QString &path)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (openPlainHandle(path, &handle) != Opened::Plain)
        return false;
    const int fd = _open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return false;
    }
    file->setFileName(path);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return false;
    }
    return true;
}

bool replaceFile(const QString &from, const QString &to)
{
    const std::wstring nativeFrom = longPath(from);
    const std::wstring nativeTo = longPath(to);
    win32::RetryBudget budget;
    for (;;) {
        if (MoveFileExW(nativeFrom.c_str(), nativeTo.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        const DWORD error = GetLastError();
        // A read-only file in the way cannot be replaced; it is ours to replace.
        const DWORD attributes = GetFileAttributesW(nativeTo.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            SetFileAttributesW(nativeTo.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        if (!budget.shouldRetry(error))
            return false;
    }
}

} // namespace ql::platform
