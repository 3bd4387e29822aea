#include "crashhelper/app/window_fit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ql {

QSize fittedWindowSize(const QSize &preferred, const QSize &minimum, const QSize &workArea,
                       const QMargins &frame)
{
    const QSize room(workArea.width() - frame.left() - frame.right(),
                     workArea.height() - frame.top() - frame.bottom());
    return preferred.expandedTo(minimum).boundedTo(room).expandedTo(minimum);
}

QPoint centredFramePosition(const QSize &size, const QRect &workArea, const QMargins &frame)
{
    const int frameWidth = size.width() + frame.left() + frame.right();
    const int frameHeight = size.height() + frame.top() + frame.bottom();
    return QPoint(workArea.left() + std::max(0, (workArea.width() - frameWidth) / 2),
                  workArea.top() + std::max(0, (workArea.height() - frameHeight) / 2));
}

void fitWindowToScreen(QWidget *window, const QSize &preferred, QScreen *screen)
{
    if (!window)
        return;
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    QMargins frame = kDefaultFrameAllowance;
    if (const QWindow *handle = window->windowHandle(); handle && !handle->frameMargins().isNull())
        frame = handle->frameMargins();

    const QRect workArea = screen->availableGeometry();
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    window->resize(fittedWindowSize(preferred, minimum, workArea.size(), frame));
    QPoint position = centredFramePosition(window->size(), workArea, frame);
    // A window that exists but has no frame yet (shown, not yet mapped by the
    // window manager) is moved by its client area: the frame would then
    // stand above the work area by the height of its title bar.
    const bool frameKnown = window->frameGeometry() != window->geometry();
    if (window->testAttribute(Qt::WA_WState_Created) && !frameKnown)
        position += QPoint(frame.left(), frame.top());
    window->move(position);
}

} // namespace ql
