/*
 * Windows versions of the platform defaults: the fallback shared data folder, and a one-step
 * replacement of a file through MoveFileExW.
 */
#include "shared/appdata/platform_defaults.h"

#include <QDir>

#include <windows.h>

namespace ql::appdata_platform {

QString fallbackProgramDataFolder() { return QStringLiteral("C:/ProgramData"); }

bool replaceFile(const QString &from, const QString &to)
{
    // MoveFileExW is given backslash paths, as the strings' UTF-16 buffers read as wide strings.
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    return MoveFileExW(reinterpret_cast<const wchar_t *>(source.utf16()),
                       reinterpret_cast<const wchar_t *>(target.utf16()), MOVEFILE_REPLACE_EXISTING)
        != 0;
}

} // namespace ql::appdata_platform
