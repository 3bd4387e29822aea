/*
 * Gives plain top-level widgets the keyboard behaviour of a dialog and keeps button boxes from
 * standing in for their focused button. Each helper allocates an event-filter object parented to
 * the widget it watches, so it lives and dies with that widget and needs no other handle.
 */
#include "crashhelper/app/button_keys.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace ql {
namespace {

// Outside a dialog a push button ignores Enter, and the key travels up to
// the window: this filter on the window takes it there.
class EnterPresses final : public QObject
{
public:
    EnterPresses(QWidget *window, QPushButton *defaultButton)
        : QObject(window), m_window(window), m_defaultButton(defaultButton)
    {
        window->installEventFilter(this);
        if (defaultButton) {
            defaultButton->installEventFilter(this);
            // Marked default only while enabled; the EnabledChange branch below keeps the mark in
            // step later.
            defaultButton->setDefault(defaultButton->isEnabled());
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && watched == m_defaultButton) {
            m_defaultButton->setDefault(m_defaultButton->isEnabled());
            return false;
        }
        if (event->type() != QEvent::KeyPress || watched != m_window)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Keypad Enter carries the keypad modifier, so that modifier is masked out; Shift, Ctrl or
        // Alt with Enter pass through untouched.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QAbstractButton *target = qobject_cast<QAbstractButton *>(m_window->focusWidget());
        // The focused widget may be no button, or a hidden or disabled one; the default button is
        // tried next, and a deleted default leaves the QPointer null, which isPressable rejects.
        if (!isPressable(target))
            target = m_defaultButton;
        if (!isPressable(target))
            return false;
        target->click();
        // Returning true stops the event here, so the press goes no further.
        return true;
    }

private:
    static bool isPressable(const QAbstractButton *button)
    {
        return button && button->isEnabled() && button->isVisible();
    }

    QWidget *m_window;
    QPointer<QPushButton> m_defaultButton;
};

// The box sets its proxy while it handles the event: cleared right after.
class NoFocusProxy final : public QObject
{
public:
    explicit NoFocusProxy(QDialogButtonBox *box) : QObject(box), m_box(box)
    {
        box->installEventFilter(this);
        clear();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Queued so that clear runs after the box has finished handling the event and set its
        // proxy again.
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::ChildAdded)
            QMetaObject::invokeMethod(this, &NoFocusProxy::clear, Qt::QueuedConnection);
        return false;
    }

private:
    void clear() { m_box->setFocusProxy(nullptr); }

    QDialogButtonBox *m_box;
};

} // namespace

void keepFocusOffTheBox(QDialogButtonBox *box)
{
    if (box)
        new NoFocusProxy(box);
}

void pressButtonsOnEnter(QWidget *window, QPushButton *defaultButton)
{
    if (window)
        new EnterPresses(window, defaultButton);
}

} // namespace ql
