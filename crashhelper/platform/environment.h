#pragma once

#include <QString>

namespace ql::platform {

// Sets a variable of this process's environment, inherited by every child
// process. Takes text so that a non-ASCII value (a user folder with accents)
// reads back unchanged: on Windows a narrow environment string would be taken
// in the ANSI code page, not UTF-8.
void setEnvironmentVariable(const char *name, const QString &value);

} // namespace ql::platform
