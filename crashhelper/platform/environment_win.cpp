#include "crashhelper/platform/environment.h"

#include <stdlib.h>
#include <windows.h>

namespace ql::platform {

void setEnvironmentVariable(const char *name, const QString &value)
{
    const QString wideName = QString::fromLatin1(name);
    const auto *nameText = reinterpret_cast<const wchar_t *>(wideName.utf16());
    const auto *valueText = reinterpret_cast<const wchar_t *>(value.utf16());
    // The C runtime's copy serves getenv; the process block serves CreateProcess.
    _wputenv_s(nameText, valueText);
    SetEnvironmentVariableW(nameText, valueText);
}

} // namespace ql::platform
