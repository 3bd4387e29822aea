/*
 * Gives the names used outside Windows: bare program names with no suffix and no fixed debugger
 * folders, so the debugger is found through PATH alone.
 */
#include "crashhelper/platform/platform_names.h"

namespace ql::platform {

QString applicationExecutableName() { return QStringLiteral("Quorlane"); }

QString debuggerExecutableName() { return QStringLiteral("cdb"); }

QStringList fixedDebuggerPaths() { return {}; }

QString curlProgramName() { return QStringLiteral("curl"); }

QString executableSuffix() { return {}; }

} // namespace ql::platform
