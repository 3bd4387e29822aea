#pragma once

#include <QString>

class QDialog;
class QPlainTextEdit;
class QSize;
class QVBoxLayout;

namespace ql {

// Pieces of the themed surfaces that the helper window and its dialogs build
// the same way.

// The text views are what gives way on a small screen: a few lines each,
// scrolled, leave every button on screen at 1280 x 720 with a task bar.
constexpr int kCrashTextViewMinimumHeight = 72;

// A stretching card with object name `cardName` and a section title over a
// read-only text view, added to `into`; returns the view. The view's
// accessible name says what it holds without repeating the title.
QPlainTextEdit *addCrashTextSection(QVBoxLayout *into, const char *cardName, const QString &title,
                                    const QString &viewName, const QString &viewDescription);

// Makes `dialog` a modal crash dialog of `size` whose content is one root
// card; returns the root card's layout.
QVBoxLayout *setUpCrashDialog(QDialog *dialog, const QString &windowTitle, const QSize &size);

// The hero card at the top of a crash dialog; returns its layout.
QVBoxLayout *addCrashDialogHero(QVBoxLayout *rootLayout, const QString &accessibleName);

} // namespace ql
