// Renders the export dialog in its done state to a PNG file for the
// documentation: a sample crash exported for real (with the system's
// archiver) into a temporary folder. Usage: ql_render_export_dialog <output file>
#include "crashhelper/app/crash_export_dialog.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    ql::test::IsolatedEnvironment isolated;
    QApplication app(argc, argv);
    ql::test::applyTestIdentity();
    // arguments() includes the program name, so 2 means exactly one output file.
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: ql_render_export_dialog <output file>\n");
        return 2;
    }
    // The Fusion style and its own palette make the image independent of the machine's platform
    // style and theme.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());

    QTemporaryDir root;
    const QString crashId = QStringLiteral("20250131_140509_a1");
    const QString crashDir = root.filePath(QStringLiteral("crashes/")) + crashId;
    // These point the store and data roots under the temporary folder. They are set before the
    // store is first reached, when the dialog is built below.
    qputenv("QL_CRASH_ROOT", QFile::encodeName(root.filePath(QStringLiteral("crashes"))));
    qputenv("QUORLANE_APP_DATA_ROOT", QFile::encodeName(root.filePath(QStringLiteral("appdata"))));
    qputenv("QUORLANE_SHARED_DATA_ROOT", QFile::encodeName(root.filePath(QStringLiteral("shared"))));
    // A crash folder with crash.json and a crash.dmp under raw. Either write failing stops before
    // any dialog is made.
    if (!ql::test::writeFile(crashDir + QStringLiteral("/raw/crash.json"),
                             R"({"capturedAtUtc": "2025-01-31T13:05:09Z", "appVersion": "4.2.0"})")
        || !ql::test::writeFile(crashDir + QStringLiteral("/raw/crash.dmp"), "MDMP")) {
        std::fprintf(stderr, "cannot write the sample crash\n");
        return 1;
    }

    ql::CrashExportDialog dialog(ql::CrashReportStore::instance().loadReport(crashId),
                                 root.filePath(QStringLiteral("QuorlaneCrashReports")));
    dialog.show();
    const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms for up to 30 seconds until the last push button found is enabled.
    // buttons.last() requires the dialog to have at least one push button.
    while (timer.elapsed() < 30000 && !buttons.last()->isEnabled()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    // One more pass so the last change is painted before the grab.
    QCoreApplication::processEvents();
    const QString path = app.arguments().at(1);
    // Without an archive nothing is saved and the exit code is 1, even if the grab would have
    // worked.
    const bool saved = dialog.hasArchive() && dialog.grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved ? 0 : 1;
}
