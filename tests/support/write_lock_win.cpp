#include "tests/support/test_files.h"

#include <QDir>

#include <windows.h>
#include <aclapi.h>

namespace ql::test {

bool runningAsRoot()
{
    return false;
}

namespace {

// The read-only attribute stops neither adding nor removing entries of a
// folder on Windows; a deny entry for everyone does, the owner included.
constexpr DWORD kFolderDenied = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE;
// Inherited by the folder's entries: a child with DELETE of its own could
// still be removed or renamed whatever the folder says.
constexpr DWORD kEntryDenied = DELETE;
constexpr DWORD kFileDenied = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;

std::wstring nativePath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    return std::wstring(reinterpret_cast<const wchar_t *>(native.utf16()), size_t(native.size()));
}

EXPLICIT_ACCESS_W denyEveryone(PSID everyone, DWORD mask, DWORD inheritance)
{
    EXPLICIT_ACCESS_W entry = {};
    entry.grfAccessPermissions = mask;
    entry.grfAccessMode = DENY_ACCESS;
    entry.grfInheritance = inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    return entry;
}

SECURITY_INFORMATION daclInformation(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    return DACL_SECURITY_INFORMATION
        | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
}

} // namespace

WriteLock::WriteLock(const QString &path)
    : m_path(path)
{
    std::wstring native = nativePath(m_path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    PACL previous = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &previous, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return;
    m_savedSecurity = descriptor;

    BYTE sidBuffer[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sidBuffer);
    if (!CreateWellKnownSid(WinWorldSid, nullptr, sidBuffer, &sidSize))
        return;
    EXPLICIT_ACCESS_W entries[2];
    ULONG count = 0;
    if (folder) {
        entries[count++] = denyEveryone(sidBuffer, kFolderDenied, NO_INHERITANCE);
        entries[count++] = denyEveryone(sidBuffer, kEntryDenied,
                                        INHERIT_ONLY_ACE | SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    } else {
        entries[count++] = denyEveryone(sidBuffer, kFileDenied, NO_INHERITANCE);
    }
    PACL locked = nullptr;
    if (SetEntriesInAclW(count, entries, previous, &locked) != ERROR_SUCCESS)
        return;
    // The entries inherited by existing children are written by this call too.
    const DWORD applied = SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                                daclInformation(descriptor), nullptr, nullptr,
                                                locked, nullptr);
    LocalFree(locked);
    if (applied != ERROR_SUCCESS)
        return;

    // Also held open without write or delete sharing: nothing can open the
    // file for writing, and neither it nor the folder can be removed or
    // renamed. For a file this is what stops removal: a folder that grants
    // FILE_DELETE_CHILD lets its entries go whatever their own list says.
    const DWORD share = folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    HANDLE handle = CreateFileW(native.c_str(), folder ? FILE_LIST_DIRECTORY : GENERIC_READ,
                                share, nullptr, OPEN_EXISTING,
                                folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        m_handle = handle;
    m_locked = true;
}

WriteLock::~WriteLock()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    if (!m_savedSecurity)
        return;
    if (m_locked) {
        PACL previous = nullptr;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorDacl(m_savedSecurity, &present, &previous, &defaulted);
        std::wstring native = nativePath(m_path);
        SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT, daclInformation(m_savedSecurity),
                              nullptr, nullptr, present ? previous : nullptr, nullptr);
    }
    LocalFree(m_savedSecurity);
}

} // namespace ql::test
