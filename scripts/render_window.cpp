// Renders the helper window to PNG files for the documentation: a found
// report (with a stand-in debugger's output) and a missing one, each with a
// light and a dark palette, and the "what is sent" view of the found one; a
// local reference crash service answers, so the window shows its service line.
// With --screen, only the whole screen with the window fitted on it; with
// --sending, the window during a real send to a local reference service whose
// answer trickles in, so the send is caught while it runs.
// Usage: ql_render_window <output folder> [--screen | --sending]
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/crash_upload_preview_dialog.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/app/service_status_line.h"
#include "tests/support/test_environment.h"
#include "tests/upload/upload_test_support.h"
#include "tests/support/test_files.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

const QString kCrashId = QStringLiteral("20250131_140509_a1");

const char kSampleDecode[] =
    "Loading Dump File [crash.dmp]\n"
    "User Mini Dump File: Only registers, stack and portions of memory are available\n"
    "\n"
    "FAULTING_IP:\n"
    "QuorlaneCore!MapView::paintTiles+0x4c\n"
    "\n"
    "EXCEPTION_CODE: (NTSTATUS) 0xc0000005 - access violation\n"
    "\n"
    "STACK_TEXT:\n"
    "00 QuorlaneCore!MapView::paintTiles+0x4c\n"
    "01 QuorlaneCore!MapView::paintEvent+0x112\n"
    "02 Qt6Widgets!QWidget::event+0x2f1\n"
    "03 Qt6Widgets!QApplicationPrivate::notify_helper+0x13e\n";

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x31);
    const QColor base(0x1e, 0x1f, 0x22);
    const QColor text(0xe6, 0xe6, 0xe6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3c, 0x41));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x4a, 0x7f, 0xc1));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9c, 0xa1));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    return p;
}

bool createSampleCrash(const QString &crashRoot)
{
    const QString dir = crashRoot + QLatin1Char('/') + kCrashId;
    const QJsonObject metadata{
        {QStringLiteral("capturedAtUtc"), QStringLiteral("2025-01-31T13:05:09Z")},
        {QStringLiteral("appName"), QStringLiteral("Quorlane")},
        {QStringLiteral("appVersion"), QStringLiteral("4.2.0")},
        {QStringLiteral("buildCommitSha"), QStringLiteral("3f9c2a71d04b")},
        {QStringLiteral("buildPipelineId"), QStringLiteral("1842")},
        {QStringLiteral("buildChannel"), QStringLiteral("stable")},
        {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
        {QStringLiteral("exceptionAddress"), QStringLiteral("0x00007FF6A1B2C3D4")},
        {QStringLiteral("faultingModule"), QStringLiteral("QuorlaneCore.dll")},
        {QStringLiteral("uptimeMs"), 5423187},
        {QStringLiteral("topFrames"),
         QJsonArray{QStringLiteral("QuorlaneCore!MapView::paintTiles+0x4c"),
                    QStringLiteral("QuorlaneCore!MapView::paintEvent+0x112"),
                    QStringLiteral("Qt6Widgets!QWidget::event+0x2f1")}},
        {QStringLiteral("launchArgs"), QJsonArray{QStringLiteral(QL_TEST_TOOL_PATH)}},
    };
    return ql::test::writeJsonFile(dir + QStringLiteral("/raw/crash.json"), metadata)
        && ql::test::writeFile(dir + QStringLiteral("/raw/crash.dmp"), "MDMP")
        && ql::test::writeFile(dir + QStringLiteral("/raw/crash.log"),
                               "#0 MapView::paintTiles (mapview.cpp:412)\n"
                               "#1 MapView::paintEvent (mapview.cpp:198)\n"
                               "#2 QWidget::event\n");
}

QString decodeStatus(const ql::CrashHelperWindow &window)
{
    return window.report().analysis.value(QStringLiteral("fullDecode")).toObject()
        .value(QStringLiteral("status")).toString();
}

// The service status line still waits for the probe's answer.
bool isCheckingService(const ql::CrashHelperWindow &window)
{
    const auto *line = window.findChild<ql::CrashServiceStatusLine *>();
    return line && line->state() == ql::CrashServiceStatusLine::State::Checking;
}

bool render(const QString &crashId, const QString &path)
{
    ql::CrashHelperWindow window(crashId);
    window.show();
    QElapsedTimer timer;
    timer.start();
    // Let the decode run to its end when there is one to run.
    while (timer.elapsed() < 10000) {
        QCoreApplication::processEvents();
        const QString status = decodeStatus(window);
        if (timer.elapsed() > 300 && !window.isFullDecodeRunning()
            && status != QLatin1StringView("running") && !isCheckingService(window))
            break;
        QThread::msleep(20);
    }
    QCoreApplication::processEvents();
    const bool saved = window.grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    window.hide();
    return saved;
}

bool renderPreview(const QString &crashId, const QString &path)
{
    ql::CrashUploadPreviewDialog dialog(ql::CrashReportStore::instance().loadReport(crashId));
    dialog.show();
    QElapsedTimer timer;
    timer.start();
    while (dialog.isPreparing() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    QCoreApplication::processEvents();
    const bool saved = !dialog.isPreparing() && dialog.grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// The whole screen with the window as it opens there.
bool renderScreen(const QString &crashId, const QString &path)
{
    ql::CrashHelperWindow window(crashId);
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1500 || (isCheckingService(window) && timer.elapsed() < 10000)) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    // The X server shows the last change only once it has been painted.
    for (timer.restart(); timer.elapsed() < 300; QThread::msleep(20))
        QCoreApplication::processEvents();
    QScreen *screen = window.screen();
    const bool saved = screen->grabWindow(0).save(path);
    std::fprintf(stderr, "%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(path),
                 screen->geometry().width(), screen->geometry().height());
    window.hide();
    return saved;
}

// The window while Envoyer runs: the upload is done and the service's answer
// is on its way, one byte at a time.
bool renderSending(const QString &crashId, const QString &path)
{
    ql::test::ReferenceCrashService service(QStringLiteral("render-secret"));
    if (!service.start())
        return false;
    service.setMisbehaviour(ql::test::ReferenceCrashService::Endpoint::Submit,
                            ql::test::ReferenceCrashService::Misbehaviour::Trickle);
    ql::test::useService(service, QStringLiteral("render-secret"));

    ql::CrashHelperWindow window(crashId);
    window.show();
    QPushButton *send = nullptr;
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1StringView("Envoyer"))
            send = button;
    }
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("crashSendProgressBar"));
    if (!send || !bar)
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    send->click();
    timer.restart();
    while (timer.elapsed() < 20000 && bar->value() < 90) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    const bool saved = bar->isVisible() && window.grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    // The window waits for its send before it goes; the trickle ends in time.
    ql::setCrashMessageObserver([](QWidget *, QMessageBox::Icon, const QString &) {});
    return saved;
}

} // namespace

int main(int argc, char *argv[])
{
    ql::test::IsolatedEnvironment isolated;
    QApplication app(argc, argv);
    ql::test::applyTestIdentity();
    const bool screenOnly = app.arguments().contains(QStringLiteral("--screen"));
    const bool sending = app.arguments().contains(QStringLiteral("--sending"));
    if (app.arguments().size() != (screenOnly || sending ? 3 : 2)) {
        std::fprintf(stderr, "usage: ql_render_window <output folder> [--screen | --sending]\n");
        return 2;
    }
    const QString outDir = app.arguments().at(1);
    QDir().mkpath(outDir);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A box would block the rendering; none is expected, but say so if one comes.
    ql::setCrashMessageObserver([](QWidget *, QMessageBox::Icon, const QString &text) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    });

    QTemporaryDir root;
    qputenv("QL_CRASH_ROOT", QFile::encodeName(root.path()));
    qputenv("QL_CDB_PATH", QFile::encodeName(QStringLiteral(QL_TEST_TOOL_PATH)));
    qputenv("QL_TEST_TOOL_MODE", "output");
    qputenv("QL_TEST_TOOL_STDOUT", kSampleDecode);

    if (sending) {
        QApplication::setPalette(QApplication::style()->standardPalette());
        if (!createSampleCrash(root.path()))
            return 1;
        return renderSending(kCrashId, outDir + QStringLiteral("/crash_helper_sending.png")) ? 0
                                                                                          : 1;
    }
    // A reachable crash service, so the window shows its status line.
    ql::test::ReferenceCrashService service(QStringLiteral("render-secret"));
    if (!service.start())
        return 1;
    ql::test::useService(service, QStringLiteral("render-secret"));

    if (screenOnly) {
        QApplication::setPalette(QApplication::style()->standardPalette());
        if (!createSampleCrash(root.path()))
            return 1;
        const QSize size = QGuiApplication::primaryScreen()->geometry().size();
        return renderScreen(kCrashId, outDir + QStringLiteral("/crash_helper_screen_%1x%2.png")
                                              .arg(size.width()).arg(size.height()))
            ? 0 : 1;
    }

    const struct {
        const char *name;
        QPalette palette;
    } palettes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", darkPalette()}};

    bool ok = true;
    for (const auto &entry : palettes) {
        QApplication::setPalette(entry.palette);
        const QString suffix = QString::fromLatin1(entry.name) + QStringLiteral(".png");
        // Each found rendering starts from a fresh folder, as a new crash would.
        QDir(root.path() + QLatin1Char('/') + kCrashId).removeRecursively();
        ok = createSampleCrash(root.path()) && ok;
        ok = render(kCrashId, outDir + QStringLiteral("/crash_helper_found_") + suffix) && ok;
        if (QLatin1StringView(entry.name) == QLatin1StringView("light"))
            ok = renderPreview(kCrashId, outDir + QStringLiteral("/upload_preview.png")) && ok;
        ok = render(QStringLiteral("20250131_140509_zz"),
                    outDir + QStringLiteral("/crash_helper_not_found_") + suffix) && ok;
    }
    return ok ? 0 : 1;
}
