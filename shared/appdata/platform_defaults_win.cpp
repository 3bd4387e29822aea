#include "shared/appdata/platform_defaults.h"

namespace ql::appdata_platform {

QString fallbackProgramDataFolder() { return QStringLiteral("C:/ProgramData"); }

int saveRetryWindowMs() { return 2000; }

} // namespace ql::appdata_platform
