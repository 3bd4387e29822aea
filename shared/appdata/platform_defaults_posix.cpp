#include "shared/appdata/platform_defaults.h"

namespace ql::appdata_platform {

// A relative "C:/ProgramData" would land in the current folder here.
QString fallbackProgramDataFolder() { return QStringLiteral("/var/lib"); }

int saveRetryWindowMs() { return 0; }

} // namespace ql::appdata_platform
