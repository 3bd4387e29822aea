#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace ql {

// French names and descriptions for screen readers. A label whose text
// changes keeps its accessible name in step through setLabelText, prefixed
// with what the label is ("Etat de l'export: ") when it was described so.

// Sets the accessible name and, when not empty, the description.
void describeWidget(QWidget *widget, const QString &name, const QString &description = {});

// Like describeWidget for a label whose name follows its text: the name is
// `namePrefix` followed by the text, now and after every setLabelText.
void describeLabel(QLabel *label, const QString &namePrefix, const QString &description = {});

// Sets the label's text and its accessible name from it.
void setLabelText(QLabel *label, const QString &text);

} // namespace ql
