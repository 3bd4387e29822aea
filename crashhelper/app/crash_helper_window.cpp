#include "crashhelper/app/crash_helper_window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ql {

CrashHelperWindow::CrashHelperWindow(const QString &crashId, QWidget *parent)
    : QWidget(parent), m_requestedCrashId(crashId.trimmed())
{
    setWindowTitle(QStringLiteral("Crash Quorlane"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Crash ID demande: %1").arg(m_requestedCrashId), this));
}

CrashHelperWindow::~CrashHelperWindow() = default;

} // namespace ql
