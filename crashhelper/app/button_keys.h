#pragma once

class QDialogButtonBox;
class QPushButton;
class QWidget;

namespace ql {

// Enter and keypad Enter in a plain top-level widget, as a dialog has them:
// the focused button is pressed; elsewhere (a text view) `defaultButton` is,
// while it is enabled. The default button is marked as such (screen readers
// announce it) exactly while it is enabled. Owned by `window`.
void pressButtonsOnEnter(QWidget *window, QPushButton *defaultButton);

// A button box makes its first button its focus proxy whenever it lays its
// buttons out (a style change does): a screen reader then takes the box for
// the focused object when that button has the focus. This keeps the box
// without one. Owned by `box`.
void keepFocusOffTheBox(QDialogButtonBox *box);

} // namespace ql
