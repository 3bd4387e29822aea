#include "crashhelper/platform/win32_files.h"

#include <QDir>
#include <QFileInfo>

namespace ql::platform::win32 {

namespace {

constexpr ULONGLONG kRetryWindowMs = 2000;
constexpr DWORD kRetryPauseMs = 25;

} // namespace

std::wstring longPath(const QString &path)
{
    QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1StringView("\\\\?\\")))
        return native.toStdWString();
    // The prefix turns off the system's own clean-up of "." and ".." and
    // of forward slashes, so it is done here first.
    QString absolute = QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
    native = QDir::toNativeSeparators(absolute);
    // A share path such as \\server\share becomes \\?\UNC\server\share, with its two leading
    // backslashes dropped.
    if (native.startsWith(QLatin1StringView("\\\\")))
        return QString(QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    // Prefixed, a bare "C:" would name the volume itself, so the root backslash is added.
    if (native.size() == 2 && native.at(1) == QLatin1Char(':'))
        native.append(QLatin1Char('\\'));
    return QString(QStringLiteral("\\\\?\\") + native).toStdWString();
}

bool isTransientError(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
        || error == ERROR_LOCK_VIOLATION || error == ERROR_DIR_NOT_EMPTY;
}

bool RetryBudget::shouldRetry(DWORD error)
{
    if (!isTransientError(error))
        return false;
    const ULONGLONG now = GetTickCount64();
    // Zero means no transient error yet. A first one at tick 10000 allows retries until 12000,
    // about 80 pauses of 25 ms.
    if (m_deadline == 0)
        m_deadline = now + kRetryWindowMs;
    if (now >= m_deadline)
        return false;
    Sleep(kRetryPauseMs);
    return true;
}

} // namespace ql::platform::win32
