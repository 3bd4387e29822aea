#include "shared/appdata/platform_defaults.h"

namespace ql::appdata_platform {

QString fallbackProgramDataFolder() { return QStringLiteral("C:/ProgramData"); }

} // namespace ql::appdata_platform
