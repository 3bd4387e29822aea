#pragma once

class QString;

namespace ql {

// An environment switch is on when its trimmed, lower-cased value is "1",
// "true", "yes" or "on"; unset or anything else is off.
bool isEnvFlagSet(const char *name);
bool isEnvFlagSet(const QString &name);

} // namespace ql
