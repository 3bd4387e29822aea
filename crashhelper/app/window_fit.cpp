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

namespace {

// The screen fitWindowToScreen uses, and the frame it allows for.
QScreen *fitScreen(const QWidget *window, QScreen *screen, QMargins *frame)
{
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = window->screen();
    *frame = kDefaultFrameAllowance;
    if (const QWindow *handle = window->windowHandle(); handle && !handle->frameMargins().isNull())
        *frame = handle->frameMargins();
    return screen;
}

void resizeToWorkArea(QWidget *window, const QSize &preferred, const QRect &workArea,
                      const QMargins &frame)
{
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    window->resize(fittedWindowSize(preferred, minimum, workArea.size(), frame));
}

} // namespace

void fitWindowToScreen(QWidget *window, const QSize &preferred, QScreen *screen)
{
    if (!window)
        return;
    QMargins frame;
    screen = fitScreen(window, screen, &frame);
    if (!screen)
        return;
    const QRect workArea = screen->availableGeometry();
    resizeToWorkArea(window, preferred, workArea, frame);
    QPoint position = centredFramePosition(window->size(), workArea, frame);
    // A window that exists but has no frame yet (shown, not yet mapped by the
    // window manager) is moved by its client area: the frame would then
    // stand above the work area by the height of its title bar.
    const bool frameKnown = window->frameGeometry() != window->geometry();
    if (window->testAttribute(Qt::WA_WState_Created) && !frameKnown)
        position += QPoint(frame.left(), frame.top());
    window->move(position);
}

void fitWindowSizeToScreen(QWidget *window, const QSize &preferred, QScreen *screen)
{
    if (!window)
        return;
    QMargins frame;
    screen = fitScreen(window, screen, &frame);
    if (screen)
        resizeToWorkArea(window, preferred, screen->availableGeometry(), frame);
}

} // namespace ql
