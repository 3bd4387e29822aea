/*
 * Every helper box goes to the observer while one is set; otherwise a QMessageBox is shown.
 */
#include "crashhelper/app/message_box.h"

namespace ql {
namespace {

CrashMessageObserver &observer()
{
    static CrashMessageObserver instance;
    return instance;
}

} // namespace

void setCrashMessageObserver(CrashMessageObserver newObserver)
{
    observer() = std::move(newObserver);
}

void showCrashMessage(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    if (const CrashMessageObserver &current = observer()) {
        current(parent, icon, text);
        return;
    }
    QMessageBox box(icon, QStringLiteral("Crash Quorlane"), text, QMessageBox::Ok, parent);
    // Only the parent window is blocked, while exec() still waits here until OK.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

} // namespace ql
