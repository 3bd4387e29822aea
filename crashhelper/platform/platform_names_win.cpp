/*
 * Gives the Windows names: executables carry ".exe", and the console debugger also has fixed
 * install folders to fall back on.
 */
#include "crashhelper/platform/platform_names.h"

namespace ql::platform {

QString applicationExecutableName() { return QStringLiteral("Quorlane.exe"); }

QString debuggerExecutableName() { return QStringLiteral("cdb.exe"); }

QStringList fixedDebuggerPaths()
{
    // These are the Windows Kits 10 debugger folders, with one cdb.exe per architecture, tried in
    // the order x64, x86, arm64.
    const QString root = QStringLiteral("C:/Program Files (x86)/Windows Kits/10/Debuggers/");
    return {root + QStringLiteral("x64/cdb.exe"), root + QStringLiteral("x86/cdb.exe"),
            root + QStringLiteral("arm64/cdb.exe")};
}

QString curlProgramName() { return QStringLiteral("curl.exe"); }

QString executableSuffix() { return QStringLiteral(".exe"); }

} // namespace ql::platform
