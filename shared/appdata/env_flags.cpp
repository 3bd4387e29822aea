/*
 * Reads on/off switches from the environment; the QString overload converts the name to the local
 * 8-bit encoding and hands it to the char overload.
 */
#include "shared/appdata/env_flags.h"

#include <QString>

namespace ql {

bool isEnvFlagSet(const char *name)
{
    const QString value = qEnvironmentVariable(name).trimmed().toLower();
    return value == QLatin1StringView("1") || value == QLatin1StringView("true")
           || value == QLatin1StringView("yes") || value == QLatin1StringView("on");
}

bool isEnvFlagSet(const QString &name)
{
    return isEnvFlagSet(name.toLocal8Bit().constData());
}

} // namespace ql
