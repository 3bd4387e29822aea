#pragma once

// Helpers the helper-window tests share: finding the window's widgets and
// recording the message boxes it would show.
#include "crashhelper/app/message_box.h"

#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ql::test {

// The window's action buttons, in the order they stand.
inline const QStringList kButtonTexts = {QStringLiteral("Envoyer"), QStringLiteral("Exporter"),
                                         QStringLiteral("Supprimer"), QStringLiteral("Relancer"),
                                         QStringLiteral("Relancer safe mode"), QStringLiteral("Fermer")};

struct ShownMessage {
    QWidget *parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
};

// Hands every message box to `messages` (emptied first) instead of showing it,
// until setCrashMessageObserver({}) is called.
inline void recordMessages(QList<ShownMessage> *messages)
{
    messages->clear();
    setCrashMessageObserver([messages](QWidget *parent, QMessageBox::Icon icon, const QString &text) {
        messages->append({parent, icon, text});
    });
}

// The push button below `parent` showing `text`; null when there is none.
inline QPushButton *button(const QWidget &parent, const QString &text)
{
    const auto buttons = parent.findChildren<QPushButton *>();
    for (QPushButton *candidate : buttons) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Whether each of kButtonTexts is enabled, in that order.
inline QList<bool> enabledStates(const QWidget &window)
{
    QList<bool> states;
    for (const QString &text : kButtonTexts)
        states << button(window, text)->isEnabled();
    return states;
}

inline QLabel *label(const QWidget &window, const char *name)
{
    return window.findChild<QLabel *>(QString::fromLatin1(name));
}

} // namespace ql::test
