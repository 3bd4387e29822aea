#pragma once

#include <functional>

class QWidget;

namespace ql {

// Runs `then` once, on the event-loop turn right after `window` has first
// been painted (its first frame is on screen by then): work that the first
// frame does not show waits for it. Nothing runs when the window is
// destroyed before it was painted.
void runAfterFirstPaint(QWidget *window, std::function<void()> then);

} // namespace ql
