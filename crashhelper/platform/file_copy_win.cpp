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

// A short name beside `target`, created here and kept open for the copy, so
// that any trouble with the target's folder shows as a write failure before
// the copy starts. Its form "ql.tmp.XXXXXX" is that of an interrupted save's
// leftover, so a copy cut short by a crash is never taken for data. Its
// attributes are plain: hidden files are left out by the archiver and a
// read-only copy would block the next removal.
QString createTemporaryBeside(const QString &target, HANDLE *out)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    *out = INVALID_HANDLE_VALUE;
    const QString folder = QFileInfo(target).absolutePath();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = folder + QStringLiteral("/ql.tmp.");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        const HANDLE handle = CreateFileW(longPath(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            *out = handle;
            return name;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

bool isCancelled(const std::atomic_bool *cancel)
{
    return cancel && cancel->load();
}

// Large enough for the system's cache to stream at full speed, small enough
// for a cancellation to be seen within milliseconds. The copy is made here
// rather than by CopyFileExW: its progress routine, the only place where it
// can be stopped, is not called by every implementation (Wine calls none),
// and reading the handle that was checked leaves no moment in which the
// source could be swapped for a link.
constexpr DWORD kChunk = 1024 * 1024;

FileCopyStatus copyData(HANDLE in, HANDLE out, const std::atomic_bool *cancel)
{
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        if (isCancelled(cancel))
            return FileCopyStatus::Cancelled;
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), kChunk, &got, nullptr))
            return FileCopyStatus::ReadFailed;
        if (got == 0)
            return FileCopyStatus::Copied;
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(out, buffer.constData() + done, got - done, &written, nullptr)
                || written == 0)
                return FileCopyStatus::WriteFailed;
            done += written;
        }
    }
}

} // namespace

FileCopyStatus copyPlainFile(const QString &source, const QString &target,
                             const std::atomic_bool *cancel)
{
    HANDLE in = INVALID_HANDLE_VALUE;
    switch (openPlainHandle(source, &in)) {
    case Opened::Missing:
        return FileCopyStatus::SourceMissing;
    case Opened::Unreadable:
        return FileCopyStatus::ReadFailed;
    case Opened::Plain:
        break;
    }

    HANDLE out = INVALID_HANDLE_VALUE;
    const QString temporary = createTemporaryBeside(target, &out);
    if (temporary.isEmpty()) {
        CloseHandle(in);
        return FileCopyStatus::WriteFailed;
    }
    FileCopyStatus status = copyData(in, out, cancel);
    CloseHandle(in);
    if (!CloseHandle(out) && status == FileCopyStatus::Copied)
        status = FileCopyStatus::WriteFailed;
    if (status == FileCopyStatus::Copied && isCancelled(cancel))
        status = FileCopyStatus::Cancelled;
    if (status == FileCopyStatus::Copied && !replaceFile(temporary, target))
        status = FileCopyStatus::WriteFailed;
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
