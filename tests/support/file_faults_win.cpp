/*
 * Windows side of the fault helpers. Each fault is reported as unavailable (an empty ChildRun with
 * supported false, false results, a reason text), so the tests skip. Only setModificationTime does
 * real work: it opens the entry itself and sets its last-write time.
 */
#include "tests/support/file_faults.h"

#include <QDir>

#include <windows.h>

namespace ql::test {

ChildRun runInChild(const std::function<QByteArray()> &, int, qint64)
{
    return {};
}

SmallFileSystem::SmallFileSystem(const QString &folder, qint64)
    : m_folder(folder)
    , m_reason(QStringLiteral("no small file system can be mounted on this system"))
{
}

SmallFileSystem::~SmallFileSystem() = default;

bool fillFileSystem(const QString &)
{
    return false;
}

bool makeFifo(const QString &)
{
    return false;
}

bool limitFileSize(qint64)
{
    return false;
}

void liftFileSizeLimit()
{
}

void openFifoBriefly(const QString &)
{
}

bool setModificationTime(const QString &path, const QDateTime &time)
{
    // A folder opens only with backup semantics; a link is opened itself.
    const QString native = QDir::toNativeSeparators(path);
    // Write-attribute access is enough for SetFileTime; sharing every mode lets the open succeed
    // while others hold the file.
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()),
                                FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // 100-nanosecond steps since 1601-01-01.
    const quint64 ticks = quint64(time.toMSecsSinceEpoch() + 11644473600000LL) * 10000ULL;
    FILETIME written;
    written.dwLowDateTime = DWORD(ticks & 0xffffffffULL);
    written.dwHighDateTime = DWORD(ticks >> 32);
    // Null creation and access pointers leave those two times unchanged.
    const bool set = SetFileTime(handle, nullptr, nullptr, &written) != 0;
    CloseHandle(handle);
    return set;
}

} // namespace ql::test
