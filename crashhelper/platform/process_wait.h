#pragma once

#include <QtGlobal>

namespace ql {

enum class ProcessWaitResult {
    Ended,     // the process ended (or had already ended) within the bound
    TimedOut,  // still running when the bound ran out
    Failed,    // the process could not be opened or waited on
};

// Blocks the calling thread until the process `pid` ends or `timeoutMs` have
// passed. A pid of 0 returns Failed at once without waiting.
ProcessWaitResult waitForProcessEnd(quint32 pid, int timeoutMs);

} // namespace ql
