#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace ql {

// Keeps a top-level window inside the work area of its screen (the screen
// less task bars and docks), so its buttons can always be reached.

// Room kept for the title bar and borders while the window system has not
// said how large they are.
inline constexpr QMargins kDefaultFrameAllowance{8, 32, 8, 8};

// `preferred` grown to `minimum` where the content needs more, then bounded
// by `workArea` less `frame`; never below `minimum` (a screen smaller than
// that cannot be helped).
QSize fittedWindowSize(const QSize &preferred, const QSize &minimum, const QSize &workArea,
                       const QMargins &frame = kDefaultFrameAllowance);

// Where a window of `size` with `frame` stands centred on `workArea`
// (the frame's top-left corner), never above or left of it.
QPoint centredFramePosition(const QSize &size, const QRect &workArea,
                            const QMargins &frame = kDefaultFrameAllowance);

// Resizes `window` to fittedWindowSize on the work area of `screen` (the
// screen under the mouse pointer, else the window's own, when null) and
// centres it there. Uses the real frame once the window system knows it.
void fitWindowToScreen(QWidget *window, const QSize &preferred, QScreen *screen = nullptr);

// Only the resize of fitWindowToScreen, for a window not created yet: it is
// laid out at that size once, and placed when it exists.
void fitWindowSizeToScreen(QWidget *window, const QSize &preferred, QScreen *screen = nullptr);

} // namespace ql
