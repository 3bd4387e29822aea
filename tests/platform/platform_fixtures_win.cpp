/*
 * Windows forms of the platform test fixtures, built directly on Win32 calls. Each link is checked
 * afterwards through its reparse-point attribute rather than trusted from the creating call's
 * result. HeldFile opens a handle with the chosen sharing and can hand it to a thread that closes
 * it after a delay. The two text encoders convert through WideCharToMultiByte with the OEM or ANSI
 * code page.
 */
#include "tests/platform/platform_fixtures.h"

#include <QDir>

#include <windows.h>
#include <winioctl.h>

#include <thread>
#include <vector>

namespace ql::test {

namespace {

std::wstring wide(const QString &path)
{
    // cleanPath removes "." parts and doubled separators, then the separators become backslashes
    // for the Win32 calls.
    return QDir::toNativeSeparators(QDir::cleanPath(path)).toStdWString();
}

QByteArray encoded(UINT codePage, const QString &text)
{
    const std::wstring source = text.toStdWString();
    // The first call, with no buffer, only returns the byte count needed; the explicit length
    // means no terminating NUL is counted. A count of 0 gives an empty array.
    const int size = WideCharToMultiByte(codePage, 0, source.c_str(), int(source.size()), nullptr,
                                         0, nullptr, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(codePage, 0, source.c_str(), int(source.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

// The reparse data of a mount point, as the system's own mklink /J writes it.
struct MountPointBuffer {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    WCHAR PathBuffer[1];
};

} // namespace

bool makeFolderLink(const QString &link, const QString &target)
{
    constexpr DWORD kAllowUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Wine's CreateSymbolicLinkW says it succeeded and makes nothing.
    const DWORD attributes =
            CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                                SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged)
            ? GetFileAttributesW(wide(link).c_str())
            : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool makeJunction(const QString &link, const QString &target)
{
    // A junction is set on an existing empty directory, so one is created first; this fails if
    // anything is already at link.
    if (!CreateDirectoryW(wide(link).c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + wide(target);
    const std::wstring print = wide(target);
    // Both names are stored with their NULs, one after the other. For a four-character target such
    // as C:\x: (8 + 1 + 4 + 1) * 2 = 28 bytes.
    const size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
    // The vector zero-fills, so Reserved and any padding are 0.
    std::vector<char> storage(sizeof(MountPointBuffer) + pathBytes);
    auto *buffer = reinterpret_cast<MountPointBuffer *>(storage.data());
    buffer->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // The data length counts everything after the 8-byte header: the four WORD fields (8 bytes)
    // plus the names, 8 + 28 = 36 in the example.
    buffer->ReparseDataLength = WORD(8 + pathBytes);
    buffer->SubstituteNameOffset = 0;
    buffer->SubstituteNameLength = WORD(substitute.size() * sizeof(WCHAR));
    // The print name starts after the substitute name and its NUL: (8 + 1) * 2 = 18 in the
    // example. The lengths set above exclude the NULs.
    buffer->PrintNameOffset = WORD((substitute.size() + 1) * sizeof(WCHAR));
    buffer->PrintNameLength = WORD(print.size() * sizeof(WCHAR));
    memcpy(buffer->PathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
    memcpy(buffer->PathBuffer + substitute.size() + 1, print.c_str(),
           (print.size() + 1) * sizeof(WCHAR));

    // Backup semantics are needed to open a directory, and opening the reparse point itself keeps
    // the call on the link's own directory.
    const HANDLE handle = CreateFileW(wide(link).c_str(), GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Removes the empty directory again so no plain folder is left where the link was asked
        // for.
        RemoveDirectoryW(wide(link).c_str());
        return false;
    }
    DWORD returned = 0;
    // Input size is the 8-byte header plus the data length, 8 + 36 = 44 in the example.
    const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer,
                                      DWORD(8 + buffer->ReparseDataLength), nullptr, 0, &returned,
                                      nullptr);
    CloseHandle(handle);
    const DWORD attributes = GetFileAttributesW(wide(link).c_str());
    // A failed call or a directory without the reparse-point bit both count as no junction, and
    // the directory is removed.
    if (!made || attributes == INVALID_FILE_ATTRIBUTES
        || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveDirectoryW(wide(link).c_str());
        return false;
    }
    return true;
}

bool makeReadOnlyHidden(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // Keeps the existing attributes and adds the two; an unreadable path gives false without
    // changing anything.
    return attributes != INVALID_FILE_ATTRIBUTES
        && SetFileAttributesW(wide(path).c_str(),
                              attributes | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
}

bool isReadOnlyOrHidden(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
}

// The open handle, and the thread that closes it when a delayed release was asked for.
struct HeldFile::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::thread releaser;
};

HeldFile::HeldFile(const QString &path, bool exclusive, int releaseAfterMs)
    : m_state(std::make_unique<State>())
{
    // Exclusive opens share nothing, so every other open fails; the reader shares read and write
    // but not delete, so renaming or removing the file fails while it is held. A missing file
    // gives an invalid handle and isHeld false.
    m_state->handle = CreateFileW(wide(path).c_str(),
                                  exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                  exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A negative delay starts no thread, leaving the handle for the destructor to close.
    if (m_state->handle != INVALID_HANDLE_VALUE && releaseAfterMs >= 0) {
        const HANDLE handle = m_state->handle;
        // The thread gets its own copy of the handle; m_state keeps the value after the close, so
        // isHeld stays true.
        m_state->releaser = std::thread([handle, releaseAfterMs] {
            Sleep(DWORD(releaseAfterMs));
            CloseHandle(handle);
        });
    }
}

HeldFile::~HeldFile()
{
    // With a releaser, the destructor waits for it instead of closing, so the handle is closed
    // once; destroying a joinable std::thread would terminate the program.
    if (m_state->releaser.joinable())
        m_state->releaser.join();
    else if (m_state->handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_state->handle);
}

bool HeldFile::isHeld() const
{
    return m_state->handle != INVALID_HANDLE_VALUE;
}

QString sharingModesMissingReason()
{
    // An empty reason is how the file-operation tests tell that sharing modes exist here.
    return {};
}

QByteArray archiverEncoded(const QString &text)
{
    // The OEM code page, in which the archiver's messages are expected.
    return encoded(GetOEMCP(), text);
}

QByteArray debuggerEncoded(const QString &text)
{
    // CP_ACP is the ANSI code page, in which the debugger's output is expected.
    return encoded(CP_ACP, text);
}

} // namespace ql::test
