// The window's Envoyer button against the reference crash service on
// 127.0.0.1, with the real archiver and curl; message boxes are observed.
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/app/service_status_line.h"
#include "crashhelper/app/report_session.h"
#include "tests/app/window_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace ql;
using ql::test::button;
using ql::test::enabledStates;
using ql::test::kButtonTexts;
using ql::test::recordMessages;
using ql::test::ShownMessage;
using Service = ql::test::ReferenceCrashService;

namespace {

const QString kSecret = QStringLiteral("Wm6rD9bJ3iQ9yJ7xA7lB6eN1xV3hT2pV5vE9jY9zL8pD1yG0");
const QString kCrashId = QStringLiteral("20250131_140509_a1");
// The send runs on a worker: bundle, archiver, two requests.
constexpr int kSendTimeoutMs = 60000;

// Bytes that no archiver can shrink, from a fixed seed.
QByteArray incompressibleBytes(qsizetype size)
{
    // Uninitialized is enough here because fillRange writes size / 4 32-bit words. For the 40 MiB
    // dump, that is 10,485,760 words, which cover all 41,943,040 bytes. The fixed seed gives the
    // same bytes on every run.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(20250131).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// The reference service on a thread of its own, so that its handling of a
// large upload is not taken for a pause of the window's thread.
class ServiceOnItsThread final
{
public:
    // Builds the service on its own thread, runs `prepare` on it there, and starts it there. Every
    // step goes through run, which blocks, so the constructor returns only once the service is
    // started or has failed to start.
    explicit ServiceOnItsThread(const std::function<void(Service &)> &prepare)
    {
        // The context must move before the first run call: invokeMethod queues work to the thread
        // that owns m_context, and that has to be m_thread.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        // Capturing by reference is fine here, because BlockingQueuedConnection makes the caller
        // wait until the lambda has finished on the other thread.
        run([&] {
            m_service = std::make_unique<Service>(kSecret);
            prepare(*m_service);
            m_started = m_service->start();
        });
    }
    // The service is destroyed on the thread that built it, before the thread is told to quit and
    // is waited for, so no queued work is left behind.
    ~ServiceOnItsThread()
    {
        run([this] { m_service.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    // Tells whether Service::start succeeded during construction. Callers check it before using
    // service().
    bool isStarted() const { return m_started; }
    // Runs `work` on the service's thread and waits for it.
    void run(const std::function<void()> &work)
    {
        // Blocks until the work has run. It must be called from a thread other than m_thread:
        // called from m_thread itself, the blocking queued call would wait for its own thread.
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }
    // The reference stays valid from construction until the destructor resets the pointer. The
    // tests read the service's request lists through run, so the reads happen on the service's
    // thread.
    Service &service() { return *m_service; }

private:
    // Declared first, so it is destroyed last, after m_context and m_service.
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<Service> m_service;
    bool m_started = false;
};
} // namespace

// Each test builds a CrashHelperWindow on the same crash folder, clicks Envoyer, and checks what
// follows against the reference service: the message boxes, the window's visibility and buttons,
// the state file, and the requests the service received.
class TestCrashHelperWindowSend final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void acceptedSendClosesTheWindow_data();
    void acceptedSendClosesTheWindow();
    void unsuccessfulSendKeepsTheWindowOpen_data();
    void unsuccessfulSendKeepsTheWindowOpen();
    void serviceStatusLine_data();
    void serviceStatusLine();
    void noSecondSendWhileSending();
    void sendCanBeStoppedAndLeft_data();
    void sendCanBeStoppedAndLeft();
    void largeSendKeepsTheWindowResponsive_data();
    void largeSendKeepsTheWindowResponsive();

private:
    // An empty `relative` gives the crash folder itself. For example, "raw/crash.log" gives
    // <root>/<kCrashId>/raw/crash.log.
    QString crashDir(const QString &relative = QString()) const
    {
        const QString dir = m_root->filePath(kCrashId);
        return relative.isEmpty() ? dir : dir + QLatin1Char('/') + relative;
    }
    // Reads state.json from disk on every call, so each check sees the latest write made by the
    // window.
    QJsonObject state() const { return test::readJsonFile(crashDir(QStringLiteral("state.json"))); }
    QString lastAction() const { return state().value(QStringLiteral("helperLastAction")).toString(); }

    // An optional, so that init can build a fresh temporary root for each test and cleanup can
    // delete it by resetting.
    std::optional<QTemporaryDir> m_root;
    std::unique_ptr<Service> m_service;
    // Filled by the message observer. The tests wait for it to become non-empty as the sign that a
    // send has ended.
    QList<ShownMessage> m_messages;
};

// The order matters. The root comes first because the environment variable and the crash files
// both point into it. The service must be started before useService hands it to the windows built
// later.
void TestCrashHelperWindowSend::init()
{
    QVERIFY(m_root.emplace().isValid());
    // Points the application's crash root at this test's temporary directory.
    qputenv("QL_CRASH_ROOT", QFile::encodeName(QDir::toNativeSeparators(m_root->path())));
    m_service = std::make_unique<Service>(kSecret);
    QVERIFY(m_service->start());
    test::useService(*m_service, kSecret);

    // The report starts with metadata and a log but no dump. largeSendKeepsTheWindowResponsive
    // adds one.
    QVERIFY(test::writeJsonFile(crashDir(QStringLiteral("raw/crash.json")),
                                {{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
                                 {QStringLiteral("appVersion"), QStringLiteral("4.2.0")}}));
    QVERIFY(test::writeFile(crashDir(QStringLiteral("raw/crash.log")), "#0 Map::draw\n#1 main\n"));

    recordMessages(&m_messages);
}

// The settings are cleared so that a revoked secret, a removed secret or a changed service URL set
// by one row does not leak into the next row.
void TestCrashHelperWindowSend::cleanup()
{
    setCrashMessageObserver({});
    QSettings().clear();
    qunsetenv("QL_CRASH_ROOT");
    // The service is destroyed before the root, the reverse of the order in which init made them.
    m_service.reset();
    m_root.reset();
}

// Two rows: one where the crash folder can be deleted after an accepted send, and one where a
// write lock on raw/ keeps it in place.
void TestCrashHelperWindowSend::acceptedSendClosesTheWindow_data()
{
    QTest::addColumn<bool>("folderRemovable");
    QTest::newRow("folder removed") << true;
    QTest::newRow("folder cannot be removed") << false;
}

// An accepted send must hide the window and show one Information box, parented to the window. The
// report is then either deleted or marked uploaded and sent.
void TestCrashHelperWindowSend::acceptedSendClosesTheWindow()
{
    QFETCH(bool, folderRemovable);
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(button(window, QStringLiteral("Envoyer"))->isEnabled());
    {
        // Only the "cannot be removed" row takes the lock. The enclosing block releases it only
        // after the message box has been recorded.
        std::optional<test::WriteLock> lock;
        if (!folderRemovable) {
            lock.emplace(crashDir(QStringLiteral("raw")));
            QVERIFY(lock->isLocked());
        }
        QTest::mouseClick(button(window, QStringLiteral("Envoyer")), Qt::LeftButton);
        // The lock stays until the send has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!m_messages.isEmpty(), kSendTimeoutMs);
    }

    // Hidden rather than destroyed: the window is still on the stack and is closed again below.
    QVERIFY(!window.isVisible());
    QCOMPARE(m_service->requests(Service::Endpoint::Submit).size(), 1);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).icon, QMessageBox::Information);
    QCOMPARE(m_messages.at(0).text, QStringLiteral("Le rapport de crash a ete envoye."));
    QCOMPARE(m_messages.at(0).parent, &window);

    if (folderRemovable) {
        // Nothing left to record "sent" into, and nothing brought back.
        QVERIFY(!QFileInfo::exists(crashDir()));
    } else {
        // When the folder survives, the state file records both the upload and the helper's last
        // action.
        QCOMPARE(state().value(QStringLiteral("status")).toString(), QStringLiteral("uploaded"));
        QCOMPARE(lastAction(), QStringLiteral("sent"));
    }

    // Leaving afterwards adds nothing.
    window.close();
    // The folder exists after closing exactly when it existed before closing, and closing shows no
    // further message.
    QCOMPARE(QFileInfo::exists(crashDir()), !folderRemovable);
    if (!folderRemovable)
        QCOMPARE(lastAction(), QStringLiteral("sent"));
    QCOMPARE(m_messages.size(), 1);
}

// The busy row makes the challenge answer 503, which queues the report. The other row revokes the
// secret, which makes the send fail.
void TestCrashHelperWindowSend::unsuccessfulSendKeepsTheWindowOpen_data()
{
    QTest::addColumn<bool>("serviceBusy");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("recordedOutcome");
    QTest::newRow("queued") << true
                            << QStringLiteral("Le backend crash refuse temporairement le challenge.")
                            << QStringLiteral("queued");
    QTest::newRow("failed") << false << QStringLiteral("Le secret applicatif crash est invalide.")
                            << QStringLiteral("failed");
}

void TestCrashHelperWindowSend::unsuccessfulSendKeepsTheWindowOpen()
{
    QFETCH(bool, serviceBusy);
    QFETCH(QString, message);
    QFETCH(QString, recordedOutcome);
    // The two causes of an unsuccessful send: a forced 503 on the challenge, or a secret in the
    // settings that the service does not accept.
    if (serviceBusy)
        m_service->forceReply(Service::Endpoint::Challenge, 503);
    else
        QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral("revoked"));

    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Lets pending events run before the enabled states are taken as the baseline.
    QTest::qWait(20);
    const QList<bool> before = enabledStates(window);
    QTest::mouseClick(button(window, QStringLiteral("Envoyer")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_messages.isEmpty(), kSendTimeoutMs);

    QVERIFY(window.isVisible());
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).icon, QMessageBox::Warning);
    QCOMPARE(m_messages.at(0).text, message);
    QCOMPARE(m_messages.at(0).parent, &window);
    // After the send, every button is back in its state from before the send.
    QCOMPARE(enabledStates(window), before);
    QCOMPARE(state().value(QStringLiteral("lastUploadOutcome")).toString(), recordedOutcome);
    QCOMPARE(lastAction(), QStringLiteral("presented"));
    // A report kept for later says so under the buttons, whatever the
    // service's state; a refused secret keeps nothing to offer again.
    const auto *line = window.findChild<CrashServiceStatusLine *>();
    // Waits for the status line's probe to finish before reading its text.
    QTRY_VERIFY(line->state() != CrashServiceStatusLine::State::Checking);
    QVERIFY(line->isVisible());
    // Only the queued row shows the deferral notice. The failed row has nothing kept to offer
    // again.
    QCOMPARE(line->text().startsWith(QStringLiteral("Envoi reporte: le rapport est conserve sur cet "
                                                    "ordinateur et sera propose a nouveau.")),
             serviceBusy);

    // Closing through the window handle, as a title bar close would, moves the last action from
    // presented to closed.
    window.windowHandle()->close();
    QVERIFY(!window.isVisible());
    QCOMPARE(lastAction(), QStringLiteral("closed"));
}

// The state is stored as an int because the enum is passed through a data column. Both "up" and
// "slow" should read as reachable. Both "down" and a 503 probe should read as unreachable. With no
// secret, the line is Off and has no text.
void TestCrashHelperWindowSend::serviceStatusLine_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("up") << QStringLiteral("up") << int(CrashServiceStatusLine::State::Reachable)
                        << QStringLiteral("Service de crash joignable.");
    QTest::newRow("slow") << QStringLiteral("slow")
                          << int(CrashServiceStatusLine::State::Reachable)
                          << QStringLiteral("Service de crash joignable.");
    QTest::newRow("down") << QStringLiteral("down")
                          << int(CrashServiceStatusLine::State::Unreachable)
                          << QStringLiteral("Service de crash injoignable: le rapport reste sur cet "
                                            "ordinateur et pourra etre envoye plus tard.");
    QTest::newRow("answers 503") << QStringLiteral("busy")
                                 << int(CrashServiceStatusLine::State::Unreachable)
                                 << QStringLiteral("Service de crash injoignable: le rapport reste "
                                                   "sur cet ordinateur et pourra etre envoye plus "
                                                   "tard.");
    QTest::newRow("no secret") << QStringLiteral("no secret")
                               << int(CrashServiceStatusLine::State::Off) << QString();
}

void TestCrashHelperWindowSend::serviceStatusLine()
{
    QFETCH(QString, service);
    QFETCH(int, state);
    QFETCH(QString, text);
    using State = CrashServiceStatusLine::State;
    // Each branch sets up the service or the settings before the window is built, because the
    // probe starts with the window.
    if (service == QLatin1StringView("slow")) {
        // A 1500 ms probe delay, well within the 10 s wait below, so "slow" still ends as
        // reachable.
        m_service->setReplyDelay(Service::Endpoint::Probe, 1500);
    } else if (service == QLatin1StringView("busy")) {
        m_service->setProbeStatus(503);
    } else if (service == QLatin1StringView("down")) {
        // A loopback port that nothing listens on any more.
        QTcpServer closed;
        // Listening on port 0 picks a free loopback port. Closing the server right after leaves
        // that port refusing connections.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"),
                             QStringLiteral("http://127.0.0.1:%1").arg(port));
    } else if (service == QLatin1StringView("no secret")) {
        QSettings().remove(QStringLiteral("crashReporter/appSecret"));
    }

    CrashHelperWindow window(kCrashId);
    // Looked up before show, so the state can be checked while the probe is still in flight.
    const auto *line = window.findChild<CrashServiceStatusLine *>();
    QVERIFY(line);
    // The probe runs behind the window: built, it is still checking.
    if (state != int(State::Off))
        QCOMPARE(line->state(), State::Checking);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(int(line->state()), state, 10000);
    QCOMPARE(line->text(), text);
    QCOMPARE(line->isVisible(), !text.isEmpty());
    if (state == int(State::Off)) {
        // Envoyer is off: nothing goes out, not even a probe.
        QVERIFY(!button(window, QStringLiteral("Envoyer"))->isEnabled());
        // Gives any stray request 300 ms to arrive before the count is checked.
        QTest::qWait(300);
        QCOMPARE(m_service->requestCount(), 0);
        return;
    }
    // Spoken with its accents.
    QVERIFY(QAccessible::queryAccessibleInterface(const_cast<CrashServiceStatusLine *>(line))
                ->text(QAccessible::Name)
                .startsWith(QStringLiteral("Service de crash")));
    // Only probes reached the service: no secret, no payload.
    const QList<Service::Request> requests = m_service->requests();
    // Every request the service saw must be an OPTIONS probe with no authorization header and an
    // empty body.
    for (const Service::Request &request : requests) {
        QCOMPARE(request.endpoint, Service::Endpoint::Probe);
        QCOMPARE(request.method, QByteArray("OPTIONS"));
        QVERIFY(request.authorization.isEmpty());
        QCOMPARE(request.bodySize, 0);
    }
    // The "down" row reaches no service at all. Every other row must have sent at least one probe.
    QCOMPARE(requests.isEmpty(), service == QLatin1StringView("down"));
}

void TestCrashHelperWindowSend::noSecondSendWhileSending()
{
    // A slow, busy service keeps the send in its network wait for a while.
    m_service->forceReply(Service::Endpoint::Challenge, 503);
    // The 400 ms delay keeps the challenge in flight when the 100 ms timer fires.
    m_service->setReplyDelay(Service::Endpoint::Challenge, 400);

    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    const QList<bool> before = enabledStates(window);

    bool poked = false;
    QList<bool> duringSend;
    QList<bool> afterRefresh;
    // Fires in the middle of the send. It records the button states, calls refresh, and clicks a
    // forcibly enabled Envoyer.
    QTimer::singleShot(100, &window, [&] {
        poked = true;
        duringSend = enabledStates(window);
        // The full decode refreshes the window whenever it ends.
        window.refresh();
        afterRefresh = enabledStates(window);
        // Even a click that gets through starts nothing.
        QPushButton *send = button(window, QStringLiteral("Envoyer"));
        // Envoyer is turned on just for the click, then off again, so the state checks afterwards
        // are not skewed by the forced enable.
        send->setEnabled(true);
        QTest::mouseClick(send, Qt::LeftButton);
        send->setEnabled(false);
    });
    QTest::mouseClick(button(window, QStringLiteral("Envoyer")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_messages.isEmpty(), kSendTimeoutMs);

    QVERIFY(poked);
    // Everything off but Fermer, which leaves (and so stops the send).
    QList<bool> onlyClose(kButtonTexts.size(), false);
    onlyClose[kButtonTexts.indexOf(QStringLiteral("Fermer"))] = true;
    QCOMPARE(duringSend, onlyClose);
    QCOMPARE(afterRefresh, onlyClose);
    // Exactly one challenge request shows that the second click started no second send.
    QCOMPARE(m_service->requests(Service::Endpoint::Challenge).size(), 1);

    QVERIFY(window.isVisible());
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).text,
             QStringLiteral("Le backend crash refuse temporairement le challenge."));
    // Once the queued outcome is reported, the buttons are back in their state from before the
    // send.
    QCOMPARE(enabledStates(window), before);
    QCOMPARE(lastAction(), QStringLiteral("presented"));
    QCOMPARE(state().value(QStringLiteral("lastUploadOutcome")).toString(), QStringLiteral("queued"));

    window.windowHandle()->close();
    QVERIFY(!window.isVisible());
    QCOMPARE(lastAction(), QStringLiteral("closed"));
}

// Eight rows: four ways of stopping, each tried while the challenge is held and while curl's
// submit is held. Only "Annuler l'envoi" keeps the window open.
void TestCrashHelperWindowSend::sendCanBeStoppedAndLeft_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("duringCurl");
    QTest::addColumn<bool>("closes");
    for (const bool duringCurl : {false, true}) {
        const char *stage = duringCurl ? "curl" : "challenge";
        QTest::addRow("Escape, %s", stage) << QStringLiteral("escape") << duringCurl << true;
        QTest::addRow("Fermer, %s", stage) << QStringLiteral("fermer") << duringCurl << true;
        QTest::addRow("window close, %s", stage) << QStringLiteral("title bar") << duringCurl << true;
        QTest::addRow("Annuler l'envoi, %s", stage) << QStringLiteral("cancel") << duringCurl << false;
    }
}

// Stopping a send, by any of the four ways, must leave no message, record the send as cancelled
// and not queued, leave the report's files untouched, and leave no temporary files.
void TestCrashHelperWindowSend::sendCanBeStoppedAndLeft()
{
    QFETCH(QString, how);
    QFETCH(bool, duringCurl);
    QFETCH(bool, closes);
    // The service answers slowly: only a stop ends the send in time.
    m_service->setReplyDelay(duringCurl ? Service::Endpoint::Submit : Service::Endpoint::Challenge,
                             30000);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // Sends the process's temporary files into a directory of its own, so that leftovers can be
    // listed and checked.
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const auto tempEntries = [&] {
        return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    // Lists every entry under the crash folder, recursively and including hidden entries, as
    // sorted relative paths, so two listings can be compared directly.
    const auto crashEntries = [this] {
        QStringList entries;
        QDirIterator it(crashDir(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(crashDir()).relativeFilePath(it.next());
        entries.sort();
        return entries;
    };

    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Once the decode has said there is no dump, the folder holds what it keeps.
    QTRY_VERIFY(window.session().isFullDecodeAttempted() && !window.session().hasPendingWrites());
    const QStringList entriesBefore = crashEntries();
    const QByteArray rawLog = test::readFile(crashDir(QStringLiteral("raw/crash.log")));
    const QByteArray rawMetadata = test::readFile(crashDir(QStringLiteral("raw/crash.json")));

    // The label that names the current stage of the send. The test waits on its text to know which
    // stage has been reached.
    auto *stage = window.findChild<QLabel *>(QStringLiteral("crashSendStage"));
    QVERIFY(stage);
    const QString awaited = duringCurl
        ? QStringLiteral("Televersement des informations et de l'archive...")
        : QStringLiteral("Prise de contact avec le serveur...");
    QTest::mouseClick(button(window, QStringLiteral("Envoyer")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(stage->text(), awaited, kSendTimeoutMs);
    // The request, or curl's, has reached the service, which holds it.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_service->requests(duringCurl ? Service::Endpoint::Submit : Service::Endpoint::Challenge)
            .size(),
        1, kSendTimeoutMs);

    // Dispatches to the stop method named by the row. The fallback branch covers "cancel".
    if (how == QLatin1StringView("escape"))
        QTest::keyClick(&window, Qt::Key_Escape);
    else if (how == QLatin1StringView("fermer"))
        QTest::mouseClick(button(window, QStringLiteral("Fermer")), Qt::LeftButton);
    else if (how == QLatin1StringView("title bar"))
        window.windowHandle()->close();
    else
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("crashCancelSend")),
                          Qt::LeftButton);

    // A generous bound, for a hang only: the service would hold it 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isSendRunning(), 10000);
    QCOMPARE(window.isVisible(), !closes);
    // Nothing asked and nothing said: the user chose to stop.
    QCOMPARE(m_messages.size(), 0);
    QCOMPARE(lastAction(), closes ? QStringLiteral("closed") : QStringLiteral("presented"));
    // The outcome is recorded as failed, with the cancel message, whichever way the send was
    // stopped.
    QCOMPARE(state().value(QStringLiteral("lastUploadOutcome")).toString(), QStringLiteral("failed"));
    QCOMPARE(state().value(QStringLiteral("lastUploadMessage")).toString(),
             QStringLiteral("Envoi annule."));
    // The default of true makes a missing key fail the check, instead of passing as false.
    QCOMPARE(state().value(QStringLiteral("uploadQueued")).toBool(true), false);
    // The report as it was, but for its state file; no temporary file left.
    QCOMPARE(crashEntries(), entriesBefore);
    QCOMPARE(test::readFile(crashDir(QStringLiteral("raw/crash.log"))), rawLog);
    QCOMPARE(test::readFile(crashDir(QStringLiteral("raw/crash.json"))), rawMetadata);
    QCOMPARE(tempEntries(), QStringList());
    // Stopped while the service held curl's submit without an answer.
    QCOMPARE(m_service->requests(Service::Endpoint::Submit).size(), duringCurl ? 1 : 0);
    qunsetenv("TMPDIR");

    // Only a cancel leaves the window open, and Envoyer must be usable again afterwards.
    if (!closes) {
        // The window is as before the send, and can send again.
        QVERIFY(button(window, QStringLiteral("Envoyer"))->isEnabled());
        window.close();
        QCOMPARE(lastAction(), QStringLiteral("closed"));
    }
}

// The recorded outcomes go from empty before the send, to "started", to the final outcome. For the
// accepted row, the final value is "-" because the folder has been removed.
void TestCrashHelperWindowSend::largeSendKeepsTheWindowResponsive_data()
{
    QTest::addColumn<bool>("serviceBusy");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QString>("message");
    // The outcome recorded in the state file as the send goes; "-" once the
    // accepted report's folder is gone.
    QTest::newRow("accepted") << false
                              << QStringList{QString(), QStringLiteral("started"), QStringLiteral("-")}
                              << QStringLiteral("Le rapport de crash a ete envoye.");
    QTest::newRow("queued") << true
                            << QStringList{QString(), QStringLiteral("started"), QStringLiteral("queued")}
                            << QStringLiteral("Le backend crash refuse temporairement le challenge.");
}

// A 40 MiB dump sent to a service on another thread. The progress bar must show each stage, and
// the outcome and message must match those of a short send.
void TestCrashHelperWindowSend::largeSendKeepsTheWindowResponsive()
{
    QFETCH(bool, serviceBusy);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, message);
    // The prepare lambda runs on the service's thread, before the service starts.
    ServiceOnItsThread threaded([serviceBusy](Service &service) {
        if (serviceBusy)
            service.forceReply(Service::Endpoint::Challenge, 503);
    });
    QVERIFY(threaded.isStarted());
    // Sends the window's requests to the threaded service, not to the one built in init.
    test::useService(threaded.service(), kSecret);
    // 40 * 1024 * 1024 = 41,943,040 bytes that do not compress, so the archive and the upload stay
    // large.
    QVERIFY(test::writeFile(crashDir(QStringLiteral("raw/crash.dmp")),
                            incompressibleBytes(40 * 1024 * 1024)));

    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("crashSendProgressBar"));
    auto *stage = window.findChild<QLabel *>(QStringLiteral("crashSendStage"));
    QVERIFY(bar && stage);
    // The bar sits inside the hero card and stays hidden until a send begins.
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("crashHeroCard"))->isAncestorOf(bar));
    QVERIFY(!bar->isVisible());
    QVERIFY(!bar->accessibleName().isEmpty());

    // Every value the bar takes, with the stage text shown beside it then.
    QList<QPair<int, QString>> shown;
    // Each value change is paired with the stage text shown at that moment, which is what the
    // checks after the send compare against.
    connect(bar, &QProgressBar::valueChanged, this,
            [&](int value) { shown.append({value, stage->text()}); });

    // Returns "-" when state.json is gone, which happens once an accepted report's folder has been
    // deleted.
    const auto recordedOutcome = [this] {
        return QFileInfo::exists(crashDir(QStringLiteral("state.json")))
            ? state().value(QStringLiteral("lastUploadOutcome")).toString()
            : QStringLiteral("-");
    };
    // Starts from the outcome before the send. The data rows expect an empty string here.
    QStringList recorded{recordedOutcome()};
    bool barSeen = false;
    // The state file as the send goes, sampled while the window's thread
    // turns (how long it pauses is the benchmark's business).
    const auto sample = [&] {
        barSeen = barSeen || bar->isVisible();
        const QString outcome = recordedOutcome();
        if (outcome != recorded.last())
            recorded.append(outcome);
    };
    QTimer ticker;
    // Samples every 10 ms, fine enough to catch the short-lived "started" outcome.
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, sample);

    ticker.start();
    QTest::mouseClick(button(window, QStringLiteral("Envoyer")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_messages.isEmpty(), kSendTimeoutMs);
    ticker.stop();
    // The last write may land between the last tick and the message box.
    sample();

    // The stages and curl's upload percentage reached the window.
    QVERIFY(barSeen);
    QVERIFY(!bar->isVisible());
    // The bar must have shown 5, 15 and 25, each with its own stage text.
    QVERIFY(shown.contains(qMakePair(5, QStringLiteral("Preparation du bundle de crash..."))));
    QVERIFY(shown.contains(qMakePair(15, QStringLiteral("Compression de l'archive crash..."))));
    QVERIFY(shown.contains(qMakePair(25, QStringLiteral("Bundle de crash pret pour l'envoi."))));
    // A value above 55 shown under the upload text means curl's progress reached the bar. The busy
    // row stops at the challenge, so it never gets there.
    const bool curlPercentShown =
        std::any_of(shown.cbegin(), shown.cend(), [](const QPair<int, QString> &entry) {
            return entry.first > 55
                && entry.second == QStringLiteral("Televersement des informations et de l'archive...");
        });
    QCOMPARE(curlPercentShown, !serviceBusy);

    // What the user and the state file see is the same as for a short send.
    QCOMPARE(recorded, outcomes);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).text, message);
    QCOMPARE(m_messages.at(0).icon, serviceBusy ? QMessageBox::Warning : QMessageBox::Information);
    qsizetype submits = -1;
    // The request list is read on the service's thread, through the blocking run.
    threaded.run([&] { submits = threaded.service().requests(Service::Endpoint::Submit).size(); });
    QCOMPARE(submits, serviceBusy ? 0 : 1);
    // The window stays open only for the queued row. Closing it then records the last action as
    // closed.
    QCOMPARE(window.isVisible(), serviceBusy);
    if (serviceBusy) {
        window.windowHandle()->close();
        QCOMPARE(lastAction(), QStringLiteral("closed"));
    }
}

QL_TEST_MAIN(TestCrashHelperWindowSend)
#include "tst_crash_helper_window_send.moc"
