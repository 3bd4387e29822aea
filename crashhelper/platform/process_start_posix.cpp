#include "crashhelper/platform/process_start.h"

namespace ql::platform {

void prepareThisProcess() {}

} // namespace ql::platform
