#pragma once

namespace ql::platform {

// What the helper's process needs before anything else runs; called first in
// main(), before the application object and before any regular expression.
// On Windows it switches off Qt's JIT for regular expressions: with the
// MinGW run-time the helper ships, a thread that has run JIT-compiled
// matching can crash when it ends (the per-thread JIT stack is freed through
// thread-local storage that is already gone). Its children inherit the
// setting. Nothing to do elsewhere.
void prepareThisProcess();

} // namespace ql::platform
