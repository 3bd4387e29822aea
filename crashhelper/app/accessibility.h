#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace ql {

// French names and descriptions for screen readers, and the tooltips that
// show the same descriptions. The visible texts leave out accents and keep a
// few English words; what a screen reader speaks is spokenFrench() of them.
// A label whose text changes keeps its accessible name in step through
// setLabelText, prefixed with what the label is ("État de l'export : ") when
// it was described so.

// Sets the accessible name and, when not empty, the description; a button
// shows the description as its tooltip too.
void describeWidget(QWidget *widget, const QString &name, const QString &description = {});

// Like describeWidget for a label whose name follows its text: the name is
// `namePrefix` followed by the spoken form of the text, now and after every
// setLabelText.
void describeLabel(QLabel *label, const QString &namePrefix, const QString &description = {});

// Sets the label's text and its accessible name from it.
void setLabelText(QLabel *label, const QString &text);

// The French a voice should read for a visible text: accents restored, the
// interface's English words in French, words in capitals as words, one line.
QString spokenFrench(const QString &visible);

// A top-level plain widget reads as a filler panel to screen readers; this
// gives it the role of a window.
void setAccessibleWindowRole(QWidget *window);

} // namespace ql
