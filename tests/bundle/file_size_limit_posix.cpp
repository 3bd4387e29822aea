/*
 * Sets the process's file-size resource limit so that a write past it fails instead of ending the
 * process.
 */
#include "tests/bundle/file_size_limit.h"

#include <csignal>
#include <sys/resource.h>

namespace ql::test {

bool limitFileSize(qint64 bytes)
{
    // SIGXFSZ would end the process at the limit; ignored, the write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

} // namespace ql::test
