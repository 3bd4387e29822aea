/*
 * Runs a callback once, just after a window's first paint. A watcher parented to the window
 * filters its events; the first paint removes the filter and queues the callback. A window
 * destroyed before painting takes the watcher with it, so nothing runs.
 */
#include "crashhelper/app/first_paint.h"

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <utility>

namespace ql {
namespace {

class FirstPaintWatcher final : public QObject
{
public:
    FirstPaintWatcher(QWidget *window, std::function<void()> then)
        : QObject(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            // Queued: the paint under way and the flush to the screen end first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Moved out first, so the callback is held locally while the watcher is queued
                    // for deletion.
                    const std::function<void()> then = std::move(m_then);
                    deleteLater();
                    then();
                },
                Qt::QueuedConnection);
        }
        // The event goes on unchanged, so the paint itself still happens.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_then;
    bool m_seen = false;
};

} // namespace

void runAfterFirstPaint(QWidget *window, std::function<void()> then)
{
    // A null window or an empty callback creates no watcher.
    if (!window || !then)
        return;
    new FirstPaintWatcher(window, std::move(then));
}

} // namespace ql
