/*
 * Switches standard output and error to binary mode, so bytes pass through untranslated.
 */
#include "tests/support/binary_output.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace ql::test {

void useBinaryOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace ql::test
