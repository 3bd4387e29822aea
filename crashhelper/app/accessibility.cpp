#include "crashhelper/app/accessibility.h"

#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace ql {
namespace {

constexpr char kNamePrefix[] = "crashAccessiblePrefix";

// A name is read out as one line.
QString oneLine(const QString &text)
{
    return text.simplified();
}

} // namespace

void describeWidget(QWidget *widget, const QString &name, const QString &description)
{
    if (!widget)
        return;
    widget->setAccessibleName(name);
    if (!description.isEmpty())
        widget->setAccessibleDescription(description);
}

void describeLabel(QLabel *label, const QString &namePrefix, const QString &description)
{
    if (!label)
        return;
    label->setProperty(kNamePrefix, namePrefix);
    describeWidget(label, oneLine(namePrefix + label->text()), description);
}

void setLabelText(QLabel *label, const QString &text)
{
    if (!label)
        return;
    label->setText(text);
    label->setAccessibleName(oneLine(label->property(kNamePrefix).toString() + text));
}

} // namespace ql
