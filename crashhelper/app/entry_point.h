#pragma once

namespace ql {

// Bound of the wait for the crashed process before the window opens.
inline constexpr int kParentWaitTimeoutMs = 15000;

// The helper's whole life: identity, options, crash root, bounded wait for
// the crashed process, then the window until it closes. Returns the exit code.
int runCrashHelper(int &argc, char **argv);

} // namespace ql
