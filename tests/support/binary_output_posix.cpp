#include "tests/support/binary_output.h"

namespace ql::test {

// POSIX streams never translate line ends.
void useBinaryOutput() {}

} // namespace ql::test
