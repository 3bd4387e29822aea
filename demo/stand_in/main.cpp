// A stand-in for the Quorlane application in the demo: the demo's crash
// folder names it as the crashed program, so "Relancer" and "Relancer safe
// mode" start it. It shows (and prints) the arguments it received and the
// start-up switches a safe-mode restart sets.
#include "shared/appdata/env_flags.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

const char *const kSwitches[] = {"QL_SAFE_MODE",           "QL_DISABLE_SESSION_RESTORE",
                                 "QL_DISABLE_OPTIONAL_PLUGINS", "QL_SAFE_MODE_REASON",
                                 "QL_FORCE_BOOTSTRAP_FLOW", "QL_FORCE_GUEST_FLOW"};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    QStringList lines;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        lines << QStringLiteral("argument %1: %2").arg(i).arg(arguments.at(i));
    if (arguments.size() < 2)
        lines << QStringLiteral("(aucun argument)");
    for (const char *name : kSwitches) {
        lines << QStringLiteral("%1=%2").arg(QLatin1StringView(name),
                                             qEnvironmentVariableIsSet(name)
                                                 ? qEnvironmentVariable(name)
                                                 : QStringLiteral("(non defini)"));
    }
    // Read as the application reads its switches.
    const bool safeMode = ql::isEnvFlagSet("QL_SAFE_MODE");
    const QString heading = safeMode ? QStringLiteral("Quorlane (demo) relance en safe mode")
                                     : QStringLiteral("Quorlane (demo) relance normalement");
    std::printf("%s\n%s\n", qPrintable(heading), qPrintable(lines.join(QLatin1Char('\n'))));
    std::fflush(stdout);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Quorlane (demo)"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(heading, &window));
    auto *list = new QListWidget(&window);
    list->addItems(lines);
    layout->addWidget(list);
    window.resize(520, 320);
    window.show();

    // Lets an automated run end on its own.
    const int exitAfterMs = qEnvironmentVariableIntValue("QL_DEMO_EXIT_AFTER_MS");
    if (exitAfterMs > 0)
        QTimer::singleShot(exitAfterMs, &app, &QApplication::quit);
    return QApplication::exec();
}
