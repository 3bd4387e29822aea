#include "crashhelper/platform/file_copy.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <windows.h>

#include <io.h>
#include <fcntl.h>

namespace ql::platform {

namespace {

std::wstring nativeWide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// A regular file: not a folder, not a reparse point (link or junction), and
// of the disk type (named pipes and devices are not).
HANDLE openPlainHandle(const QString &path)
{
    const HANDLE handle =
            CreateFileW(nativeWide(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                        nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

QString temporaryBeside(const QString &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = target + QLatin1Char('.');
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
    return name;
}

DWORD CALLBACK copyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                            DWORD, HANDLE, HANDLE, LPVOID data)
{
    const auto *cancel = static_cast<const std::atomic_bool *>(data);
    return cancel && cancel->load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

} // namespace

FileCopyStatus copyPlainFile(const QString &source, const QString &target,
                             const std::atomic_bool *cancel)
{
    // The check is made on an open handle; the copy itself then refuses a
    // source that became a link in between (COPY_FILE_COPY_SYMLINK copies the
    // link, never what it points to, and the link is then rejected below).
    const HANDLE probe = openPlainHandle(source);
    if (probe == INVALID_HANDLE_VALUE)
        return FileCopyStatus::SourceMissing;
    CloseHandle(probe);

    const QString temporary = temporaryBeside(target);
    BOOL cancelFlag = FALSE;
    // No COPY_FILE_FAIL_IF_EXISTS: the temporary name is new; no forced flush.
    const BOOL copied = CopyFileExW(nativeWide(source).c_str(), nativeWide(temporary).c_str(),
                                    copyProgress, const_cast<std::atomic_bool *>(cancel),
                                    &cancelFlag, COPY_FILE_COPY_SYMLINK);
    if (!copied) {
        const DWORD error = GetLastError();
        DeleteFileW(nativeWide(temporary).c_str());
        if (error == ERROR_REQUEST_ABORTED || (cancel && cancel->load()))
            return FileCopyStatus::Cancelled;
        if (error == ERROR_FILE_NOT_FOUND)
            return FileCopyStatus::SourceMissing;
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
            || error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND
            || error == ERROR_WRITE_PROTECT)
            return FileCopyStatus::WriteFailed;
        return FileCopyStatus::ReadFailed;
    }
    const DWORD attributes = GetFileAttributesW(nativeWide(temporary).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        DeleteFileW(nativeWide(temporary).c_str());
        return FileCopyStatus::SourceMissing;
    }
    if (cancel && cancel->load()) {
        DeleteFileW(nativeWide(temporary).c_str());
        return FileCopyStatus::Cancelled;
    }
    if (!replaceFile(temporary, target)) {
        DeleteFileW(nativeWide(temporary).c_str());
        return FileCopyStatus::WriteFailed;
    }
    return FileCopyStatus::Copied;
}

bool openPlainFile(QFile *file, const QString &path)
{
    const HANDLE handle = openPlainHandle(path);
    if (handle == INVALID_HANDLE_VALUE)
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
    return MoveFileExW(nativeWide(from).c_str(), nativeWide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

} // namespace ql::platform
