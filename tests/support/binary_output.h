#pragma once

namespace ql::test {

// Standard output and error pass bytes on unchanged: a stand-in debugger's
// output must reach the helper as the test wrote it (Windows' C library would
// otherwise turn each "\n" into "\r\n").
void useBinaryOutput();

} // namespace ql::test
