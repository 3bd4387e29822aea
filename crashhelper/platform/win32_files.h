#pragma once

// Internal to the platform layer's Windows sources: the forms every Win32
// file call takes and the bounded retry for files another program holds.

#include <QString>

#include <windows.h>

#include <string>

namespace ql::platform::win32 {

// `path` as a Win32 file call needs it: absolute, cleaned and with the
// \\?\ (or \\?\UNC\) prefix, so that no call stops at 260 characters.
std::wstring longPath(const QString &path);

// True for the errors an antivirus, the indexer, a backup tool or another
// Quorlane process cause while it briefly holds a file open.
bool isTransientError(DWORD error);

// Waits for transient errors for up to about two seconds in all, counted from
// the first one: one budget for a whole operation, so many held files cannot
// add up to a long stall.
class RetryBudget final
{
public:
    // True (after a short sleep) when `error` is worth another try now.
    bool shouldRetry(DWORD error);

private:
    ULONGLONG m_deadline = 0;
};

} // namespace ql::platform::win32
