// The helper's side of bench/run.sh: one measured operation per call, on the
// crash root named by QL_CRASH_ROOT, printing one number on standard output.
//   sha256 <file>                    the archive hash: hex digest, seconds
//   redact <source> <target>         the bundle's redacting copy (seconds)
//   bundle <crash id>                the upload-minimal bundle (seconds)
//   send <crash id>                  the whole send, no window (seconds)
//   window-send <crash id>           Envoyer in the window: longest pause of
//                                    the GUI thread (milliseconds)
//   export-cancel <crash id> <destination> <delay ms>
//                                    Annuler after the delay: time until the
//                                    dialog shows the end (milliseconds; -1 when
//                                    the export ended before the click)
//   window-close <crash id>          GUI stall of closing the window (ms)
//   window-failed-send <crash id>    longest GUI pause of a send the service
//                                    refuses, warning box included (ms)
//   send-cancel <crash id> <delay ms>
//                                    Annuler l'envoi after the delay: time
//                                    until the send has ended (ms; -1 when
//                                    it ended before the click)
//   preview-cancel <crash id> <delay ms>
//                                    Fermer on the preview after the delay:
//                                    GUI stall of the close and time until its
//                                    job has ended, "stall end" (ms)
#include "crashhelper/app/crash_export_dialog.h"
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/crash_upload_preview_dialog.h"
#include "crashhelper/app/report_job.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/send_flow.h"
#include "crashhelper/upload/upload_payload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void applyIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvark"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorlane"));
}

QPushButton *buttonNamed(const QWidget &parent, const QString &text)
{
    const auto buttons = parent.findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_helper sha256|redact|bundle|send|window-send|"
                         "export-cancel ...\n");
    return 2;
}

int bundle(const QString &crashId)
{
    // As the send loads it before a bundle: state and metadata only.
    const ql::PendingCrashReport report = ql::CrashReportStore::instance().loadReport(crashId, {});
    QElapsedTimer clock;
    clock.start();
    QString errorText;
    const ql::BundleContext context = ql::captureBundleContext(report);
    const ql::PendingCrashReport built =
        ql::buildSupportBundle(crashId, context, ql::BundleProfile::UploadMinimal, {}, &errorText);
    if (!built.isFound()) {
        std::fprintf(stderr, "bundle failed: %s\n", qPrintable(errorText));
        return 1;
    }
    std::printf("%.3f\n", double(clock.nsecsElapsed()) / 1e9);
    return 0;
}

int send(const QString &crashId)
{
    QElapsedTimer clock;
    clock.start();
    QString message;
    const bool sent = ql::sendReportFromWindow(crashId, &message);
    if (!sent) {
        std::fprintf(stderr, "send failed: %s\n", qPrintable(message));
        return 1;
    }
    std::printf("%.3f\n", double(clock.nsecsElapsed()) / 1e9);
    return 0;
}

int windowSend(const QString &crashId)
{
    ql::CrashHelperWindow window(crashId);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QPushButton *sendButton = buttonNamed(window, QStringLiteral("Envoyer"));
    if (!sendButton || !sendButton->isEnabled()) {
        std::fprintf(stderr, "Envoyer is not available\n");
        return 1;
    }

    QEventLoop loop;
    QString shown;
    ql::setCrashMessageObserver([&](QWidget *, QMessageBox::Icon, const QString &text) {
        shown = text;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    qint64 longestAt = 0;
    // The stage shown when the longest pause ended (a label of newer builds).
    QString longestStage;
    const QLabel *stage = window.findChild<QLabel *>(QStringLiteral("crashSendStage"));
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - lastTick > longest) {
            longest = now - lastTick;
            longestAt = now;
            longestStage = stage ? stage->text() : QString();
        }
        lastTick = now;
    });
    QTimer::singleShot(0, &window, [&] {
        clock.start();
        ticker.start();
        sendButton->click();
    });
    loop.exec();
    longest = std::max(longest, clock.elapsed() - lastTick);
    ql::setCrashMessageObserver({});
    if (!shown.startsWith(QStringLiteral("Le rapport de crash a ete envoye"))) {
        std::fprintf(stderr, "send failed: %s\n", qPrintable(shown));
        return 1;
    }
    std::fprintf(stderr, "longest pause %lld ms, ending %lld ms after the click (stage \"%s\")\n",
                 static_cast<long long>(longest), static_cast<long long>(longestAt),
                 qPrintable(longestStage));
    std::printf("%lld\n", static_cast<long long>(longest));
    return 0;
}

int exportCancel(const QString &crashId, const QString &destination, int delayMs)
{
    const ql::PendingCrashReport report = ql::CrashReportStore::instance().loadReport(crashId);
    if (!report.isFound())
        return 1;
    ql::CrashExportDialog dialog(report, destination);
    dialog.show();
    QLabel *badge = dialog.findChild<QLabel *>(QStringLiteral("crashBadge"));
    QPushButton *cancel = buttonNamed(dialog, QStringLiteral("Annuler"));
    if (!badge || !cancel)
        return 1;
    const auto ended = [badge] {
        const QString text = badge->text();
        return text != QLatin1String("EXPORT") && text != QLatin1String("ANNULATION");
    };

    QEventLoop loop;
    QElapsedTimer sinceClick;
    qint64 latency = -2;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ended())
            return;
        latency = sinceClick.isValid() ? sinceClick.elapsed() : -1;
        loop.quit();
    });
    QTimer::singleShot(delayMs, &dialog, [&] {
        if (ended())
            return;
        sinceClick.start();
        cancel->click();
    });
    poll.start();
    loop.exec();
    std::printf("%lld\n", static_cast<long long>(latency));
    return 0;
}


// --- Leaving and stopping: close, failed send, send and preview cancels ---

// Shows the window and waits until its first decode states are written, so
// that what is measured next is alone on the GUI thread.
void showSettled(ql::CrashHelperWindow &window)
{
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed()
           || window.session().hasPendingWrites())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int windowClose(const QString &crashId)
{
    ql::CrashHelperWindow window(crashId);
    showSettled(window);
    QElapsedTimer clock;
    clock.start();
    window.close();
    std::printf("%lld\n", static_cast<long long>(clock.elapsed()));
    return window.isVisible() ? 1 : 0;
}

int windowFailedSend(const QString &crashId)
{
    // A revoked secret: the service refuses the challenge at once. The
    // settings are shared with the other rows: put back afterwards.
    const QString key = QStringLiteral("crashReporter/appSecret");
    const QVariant secret = QSettings().value(key);
    QSettings().setValue(key, QStringLiteral("revoked"));
    const auto restore = qScopeGuard([&] { QSettings().setValue(key, secret); });
    ql::CrashHelperWindow window(crashId);
    showSettled(window);
    QPushButton *sendButton = buttonNamed(window, QStringLiteral("Envoyer"));
    if (!sendButton || !sendButton->isEnabled())
        return 1;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    bool warned = false;
    ql::setCrashMessageObserver([&](QWidget *, QMessageBox::Icon icon, const QString &) {
        warned = icon == QMessageBox::Warning;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    QTimer::singleShot(0, &window, [&] {
        clock.start();
        ticker.start();
        sendButton->click();
    });
    loop.exec();
    longest = std::max(longest, clock.elapsed() - lastTick);
    ql::setCrashMessageObserver({});
    std::printf("%lld\n", static_cast<long long>(longest));
    return warned ? 0 : 1;
}

int sendCancel(const QString &crashId, int delayMs)
{
    ql::CrashHelperWindow window(crashId);
    showSettled(window);
    QPushButton *sendButton = buttonNamed(window, QStringLiteral("Envoyer"));
    QPushButton *cancel = window.findChild<QPushButton *>(QStringLiteral("crashCancelSend"));
    if (!sendButton || !sendButton->isEnabled() || !cancel)
        return 1;
    ql::setCrashMessageObserver([](QWidget *, QMessageBox::Icon, const QString &) {});
    QEventLoop loop;
    QElapsedTimer sinceClick;
    qint64 latency = -2;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.isSendRunning())
            return;
        latency = sinceClick.isValid() ? sinceClick.elapsed() : -1;
        loop.quit();
    });
    sendButton->click();
    QTimer::singleShot(delayMs, &window, [&] {
        if (!window.isSendRunning())
            return;
        const QLabel *stage = window.findChild<QLabel *>(QStringLiteral("crashSendStage"));
        std::fprintf(stderr, "send cancelled at stage \"%s\"\n",
                     qPrintable(stage ? stage->text() : QString()));
        sinceClick.start();
        cancel->click();
    });
    poll.start();
    loop.exec();
    ql::setCrashMessageObserver({});
    std::printf("%lld\n", static_cast<long long>(latency));
    return 0;
}

int previewCancel(const QString &crashId, int delayMs)
{
    const ql::PendingCrashReport report =
        ql::CrashReportStore::instance().loadReport(crashId, {});
    if (!report.isFound())
        return 1;
    auto *dialog = new ql::CrashUploadPreviewDialog(report);
    dialog->deleteWhenDone();
    auto *job = dialog->findChild<ql::ReportJob *>();
    QPushButton *close = buttonNamed(*dialog, QStringLiteral("Fermer"));
    if (!job || !close)
        return 1;
    dialog->show();
    QEventLoop loop;
    QElapsedTimer sinceClick;
    qint64 stall = -1;
    qint64 ended = -1;
    QPointer<ql::CrashUploadPreviewDialog> alive(dialog);
    QObject::connect(job, &ql::ReportJob::finished, [&] {
        ended = sinceClick.isValid() ? sinceClick.elapsed() : -1;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    QTimer::singleShot(delayMs, [&] {
        if (!alive || !alive->isPreparing())
            return;
        sinceClick.start();
        close->click();
        stall = sinceClick.elapsed();
    });
    loop.exec();
    std::printf("%lld %lld\n", static_cast<long long>(stall), static_cast<long long>(ended));
    if (alive && !alive->isVisible())
        delete alive.data();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return usage();
    const char *command = argv[1];
    const QString first = QString::fromLocal8Bit(argv[2]);

    // The plain computations run without a GUI, like their baselines.
    if (std::strcmp(command, "sha256") == 0) {
        QCoreApplication app(argc, argv);
        // Timed inside: loading the helper's libraries is not hashing.
        QElapsedTimer clock;
        clock.start();
        const QString digest = ql::sha256OfFile(first);
        std::printf("%s %.4f\n", qPrintable(digest), double(clock.nsecsElapsed()) / 1e9);
        return digest.size() == 64 ? 0 : 1;
    }
    if (std::strcmp(command, "redact") == 0 && argc == 4) {
        QCoreApplication app(argc, argv);
        QElapsedTimer clock;
        clock.start();
        QString errorText;
        if (!ql::copyRedactedFile(first, QString::fromLocal8Bit(argv[3]), {}, &errorText)) {
            std::fprintf(stderr, "%s\n", qPrintable(errorText));
            return 1;
        }
        std::printf("%.4f\n", double(clock.nsecsElapsed()) / 1e9);
        return 0;
    }

    QApplication app(argc, argv);
    applyIdentity();
    if (std::strcmp(command, "bundle") == 0)
        return bundle(first);
    if (std::strcmp(command, "send") == 0)
        return send(first);
    if (std::strcmp(command, "window-send") == 0)
        return windowSend(first);
    if (std::strcmp(command, "export-cancel") == 0 && argc == 5)
        return exportCancel(first, QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    if (std::strcmp(command, "window-close") == 0)
        return windowClose(first);
    if (std::strcmp(command, "window-failed-send") == 0)
        return windowFailedSend(first);
    if (std::strcmp(command, "send-cancel") == 0 && argc == 4)
        return sendCancel(first, std::atoi(argv[3]));
    if (std::strcmp(command, "preview-cancel") == 0 && argc == 4)
        return previewCancel(first, std::atoi(argv[3]));
    return usage();
}
