#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace ql {

// Every box the helper shows: modal, parented, titled "Crash Quorlane", one OK button.
void showCrashMessage(QWidget *parent, QMessageBox::Icon icon, const QString &text);

inline void showCrashWarning(QWidget *parent, const QString &text)
{
    showCrashMessage(parent, QMessageBox::Warning, text);
}

inline void showCrashInformation(QWidget *parent, const QString &text)
{
    showCrashMessage(parent, QMessageBox::Information, text);
}

// Seam for tests: while an observer is set, boxes are handed to it instead of
// being shown, so a test can see them without blocking on a modal loop.
using CrashMessageObserver =
    std::function<void(QWidget *parent, QMessageBox::Icon icon, const QString &text)>;
void setCrashMessageObserver(CrashMessageObserver observer);

} // namespace ql
