#pragma once

#include <QProcessEnvironment>

namespace ql::platform {

// What the helper's process needs before anything else runs; called first in
// main(), before the application object and before any regular expression.
// On Windows it switches off Qt's JIT for regular expressions: with the
// MinGW run-time the helper ships, a thread that has run JIT-compiled
// matching can crash when it ends (the per-thread JIT stack is freed through
// thread-local storage that is already gone). The helper's own tools inherit
// the setting. Nothing to do elsewhere.
void prepareThisProcess();

// The environment as the helper was given it, without what
// prepareThisProcess() changed: for a program that is not one of the
// helper's tools (the restarted application).
QProcessEnvironment inheritedEnvironment();

} // namespace ql::platform
