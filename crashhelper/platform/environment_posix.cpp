/*
 * Sets an environment variable, storing the text as UTF-8 bytes.
 */
#include "crashhelper/platform/environment.h"

namespace ql::platform {

void setEnvironmentVariable(const char *name, const QString &value)
{
    qputenv(name, value.toUtf8());
}

} // namespace ql::platform
