#include "crashhelper/app/restart.h"

#include "crashhelper/analysis/app_locations.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/platform/process_start.h"
#include "crashhelper/store/crash_report_store.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace ql {
namespace {

// The switches the application reads at start to come up in safe mode.
QProcessEnvironment safeModeEnvironment()
{
    QProcessEnvironment environment = platform::inheritedEnvironment();
    environment.insert(QStringLiteral("QL_SAFE_MODE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QL_DISABLE_SESSION_RESTORE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QL_DISABLE_OPTIONAL_PLUGINS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QL_SAFE_MODE_REASON"), QStringLiteral("post-crash-helper"));
    return environment;
}

} // namespace

bool restartApplication(const PendingCrashReport &report, bool safeMode, QWidget *parent)
{
    const QString program = applicationExecutablePath(report);
    if (program.isEmpty()) {
        showCrashWarning(parent, QStringLiteral("Impossible de retrouver Quorlane.exe pour relancer "
                                                "l'application."));
        return false;
    }

    // Program and arguments go to the system as a list: no shell ever sees them.
    QProcess process;
    process.setProgram(program);
    process.setArguments(restartArguments(report));
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    // The application gets the environment the helper was given, not the
    // settings the helper made for itself.
    process.setProcessEnvironment(safeMode ? safeModeEnvironment()
                                           : platform::inheritedEnvironment());
    return process.startDetached();
}

} // namespace ql
