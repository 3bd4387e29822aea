#pragma once

#include <QtGlobal>

namespace ql::test {

// Limits the size of every file this process writes to `bytes`; a write past
// it then fails with an error instead of raising a signal. False where the
// system has no such limit.
bool limitFileSize(qint64 bytes);

} // namespace ql::test
