/*
 * Reports the file-size limit as unavailable, whatever size is asked for.
 */
#include "tests/bundle/file_size_limit.h"

namespace ql::test {

bool limitFileSize(qint64)
{
    return false;
}

} // namespace ql::test
