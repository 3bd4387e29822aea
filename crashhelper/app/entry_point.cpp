#include "crashhelper/app/entry_point.h"

#include "crashhelper/app/command_line.h"
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/first_paint.h"
#include "crashhelper/app/translations.h"
#include "crashhelper/bundle/work_folders.h"
#include "crashhelper/platform/process_start.h"
#include "crashhelper/platform/process_wait.h"

#include <QApplication>
#include <QThreadPool>

#include <memory>

namespace ql {

int runCrashHelper(int &argc, char **argv)
{
    // Before Qt starts and before any pattern is compiled.
    platform::prepareThisProcess();
    QApplication app(argc, argv);
    applyApplicationIdentity();
    // Missing catalogues leave Qt's own dialogs in English; the helper still runs.
    installQtFrenchTranslations(app);

    const HelperOptions options = parseHelperOptions(QApplication::arguments());
    publishCrashRoot(options.crashRoot);

    // Whatever the wait gives, the helper goes on: the folder is already written.
    if (const std::optional<quint32> pid = parseParentPid(options.parentPid))
        waitForProcessEnd(*pid, kParentWaitTimeoutMs);

    auto window = std::make_unique<CrashHelperWindow>(options.crashId);
    // What an earlier helper that was killed left in temporary folders: a
    // clean-up that nothing waits for, on a worker once the window is drawn.
    // Folders of this run are never taken (their process still runs).
    runAfterFirstPaint(window.get(), [] {
        QThreadPool::globalInstance()->start([] { removeStaleWorkFolders(); });
    });
    window->show();
    const int exitCode = QApplication::exec();
    window.reset();
    return exitCode;
}

} // namespace ql
