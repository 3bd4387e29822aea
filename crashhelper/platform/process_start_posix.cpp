/*
 * Outside Windows the helper needs no early setup, so the environment passes through unchanged.
 */
#include "crashhelper/platform/process_start.h"

namespace ql::platform {

void prepareThisProcess() {}

QProcessEnvironment inheritedEnvironment()
{
    return QProcessEnvironment::systemEnvironment();
}

} // namespace ql::platform
