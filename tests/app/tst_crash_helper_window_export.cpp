/*
 * Tests what the crash window does when its Exporter button is clicked: the folder chooser it
 * opens, the modal export dialog, and what it records once that dialog has closed. init installs
 * two hooks. One replaces the folder chooser, recording the caption, start folder and parent it
 * was called with, and returns m_chosenFolder. The other records any message-box text. Each test
 * writes a raw crash under a temporary root, clicks the button, and drives the modal dialog from a
 * QTimer that fires inside the dialog's own event loop. The test then reads state.json to see what
 * the window recorded. Rows that need a real zip are skipped when systemArchiverWorks says the
 * platform archiver cannot make one.
 */
#include "crashhelper/app/crash_export_dialog.h"
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/desktop_folders.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/platform/archiver_command.h"
#include "tests/app/window_test_support.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

using namespace ql;
using ql::test::button;

namespace {

// Names the crash folder the window is opened on, and the archive expected in the chosen folder,
// `<id>.zip`.
const QString kCrashId = QStringLiteral("20250131_140509_a1");

// Whether the system's archiver makes an archive of a small folder: Wine's
// PowerShell is a stand-in without Compress-Archive.
bool systemArchiverWorks()
{
    // The probe folder and archive live here and are deleted with it when the function returns.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString archive = dir.filePath(QStringLiteral("probe.zip"));
    const platform::ArchiverCommand command = platform::archiverCommand(source, archive);
    // Gives up early when there is no temporary folder, the archiver program is not on PATH, or
    // the one-file source cannot be written.
    if (!dir.isValid() || QStandardPaths::findExecutable(command.program).isEmpty()
        || !test::writeFile(source + QStringLiteral("/file.txt"), "x"))
        return false;
    QProcess process;
    // Only set when the command asks for one; otherwise the process starts in the test's own
    // working directory.
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);
    process.start(command.program, command.arguments);
    // Closing stdin means a program that reads input sees end of stream at once instead of waiting
    // out the timeout.
    process.closeWriteChannel();
    // Waits up to 60000 ms, that is one minute.
    const bool ended = process.waitForFinished(60000);
    if (!ended) {
        // Kills and reaps a stuck archiver so it does not outlive the temporary folder it writes
        // into.
        process.kill();
        process.waitForFinished();
    }
    // The exit code is not consulted: success means the process ended in time and the zip file
    // exists.
    return ended && QFileInfo(archive).isFile();
}

} // namespace

// The window's Exporter button: folder chooser, modal export dialog, and
// what the window records and does once the dialog has closed.
class TestCrashHelperWindowExport final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void cancelledChooserDoesNothing();
    void suggestedFolderExistsWhileChoosing_data();
    void suggestedFolderExistsWhileChoosing();
    void outcome_data();
    void outcome();

private:
    // Turns a path relative to the per-test temporary root into an absolute one.
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString crashDir() const { return path(QStringLiteral("crashes/")) + kCrashId; }
    // Reads the window's state.json, where it records helperLastAction and, for a kept report,
    // status.
    QJsonObject state() const
    {
        return test::readJsonFile(crashDir() + QStringLiteral("/state.json"));
    }
    void createCrash();
    void installFakeArchiver(const QByteArray &mode)
    {
        QVERIFY(test::installFakeArchiver(path(QStringLiteral("bin")), mode));
    }

    // Optional so that init can emplace a fresh temporary root for every test function and row,
    // and cleanup can delete it.
    std::optional<QTemporaryDir> m_root;
    // PATH as it was in init, put back in cleanup.
    QByteArray m_savedPath;
    // Holds the texts handed to the message observer. Every test expects this list to be empty,
    // because the dialog reports outcomes on its own.
    QStringList m_messages;
    // Returned by the chooser override. It is cleared in init, so unless a test sets it the
    // chooser answers with an empty string, which the window treats as a cancelled choice.
    QString m_chosenFolder;
    QList<QStringList> m_chooserCalls; // caption, start folder
    // Holds the parent each chooser call received; it is compared with the window to check that
    // the chooser is owned by it.
    QList<QWidget *> m_chooserParents;
    // For each chooser call, records whether the start folder was a directory at the moment the
    // chooser was open.
    QList<bool> m_startExisted;
};

void TestCrashHelperWindowExport::init()
{
    // emplace replaces any previous root with a new, empty temporary directory.
    QVERIFY(m_root.emplace().isValid());
    m_savedPath = qgetenv("PATH");
    test::useDataRootsUnder(m_root->path());
    m_messages.clear();
    m_chooserCalls.clear();
    m_chooserParents.clear();
    m_startExisted.clear();
    m_chosenFolder.clear();
    // Only the text is kept; the parent and icon are not checked here.
    setCrashMessageObserver([this](QWidget *, QMessageBox::Icon, const QString &text) {
        m_messages.append(text);
    });
    // Records each call and answers with whatever m_chosenFolder holds when the chooser opens.
    setFolderChooserOverride([this](QWidget *parent, const QString &caption, const QString &start) {
        m_chooserCalls.append({caption, start});
        m_chooserParents.append(parent);
        m_startExisted.append(QFileInfo(start).isDir());
        return m_chosenFolder;
    });
    // Every test starts with raw/crash.json and raw/crash.log in place.
    createCrash();
}

void TestCrashHelperWindowExport::cleanup()
{
    setCrashMessageObserver({});
    setFolderChooserOverride({});
    // The suggested export folder can be created by a test, so it is removed here.
    QDir(defaultExportRoot()).removeRecursively();
    qputenv("PATH", m_savedPath);
    // These variables steer the fake tool installed by outcome; they are unset so the next row
    // starts without them.
    for (const char *name : {"QL_TEST_TOOL_MODE", "QL_TEST_TOOL_SLEEP_MS", "QL_TEST_TOOL_EXIT_CODE"})
        qunsetenv(name);
    // Deletes the temporary root with the crash folder, the fake tool and any chosen folder under
    // it.
    m_root.reset();
}

void TestCrashHelperWindowExport::createCrash()
{
    // A minimal raw crash report: one field in crash.json and a one-frame log.
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/raw/crash.json"),
                                {{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")}}));
    QVERIFY(test::writeFile(crashDir() + QStringLiteral("/raw/crash.log"), "#0 main\n"));
}

void TestCrashHelperWindowExport::cancelledChooserDoesNothing()
{
    // m_chosenFolder is empty here, so the chooser returns as if cancelled.
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button(window, QStringLiteral("Exporter")), Qt::LeftButton);

    QCOMPARE(m_chooserCalls.size(), 1);
    QCOMPARE(m_chooserCalls.at(0),
             (QStringList{QStringLiteral("Exporter le rapport de crash"), defaultExportRoot()}));
    QCOMPARE(m_chooserParents.at(0), &window);
    QVERIFY(window.isVisible());
    QVERIFY(!window.findChild<CrashExportDialog *>());
    // "presented" is what the window records on showing; a cancelled choice leaves it unchanged.
    QCOMPARE(state().value(QStringLiteral("helperLastAction")).toString(),
             QStringLiteral("presented"));
    // Nothing is prepared or created on disk when no folder was chosen.
    QVERIFY(!QFileInfo::exists(crashDir() + QStringLiteral("/bundle")));
    QVERIFY(!QFileInfo::exists(defaultExportRoot()));
    QCOMPARE(m_messages, QStringList());
}

void TestCrashHelperWindowExport::suggestedFolderExistsWhileChoosing_data()
{
    QTest::addColumn<bool>("acceptSuggestion");
    QTest::addColumn<bool>("existedBefore");
    QTest::addColumn<bool>("existsAfter");
    // acceptSuggestion makes the chooser return the suggested folder; existedBefore has the test
    // create it first; existsAfter is whether it is a directory once the click returns.
    QTest::newRow("suggestion accepted") << true << false << true;
    QTest::newRow("cancelled: made for nothing, taken away") << false << false << false;
    QTest::newRow("cancelled: the user's own folder stays") << false << true << true;
}

void TestCrashHelperWindowExport::suggestedFolderExistsWhileChoosing()
{
    QFETCH(bool, acceptSuggestion);
    QFETCH(bool, existedBefore);
    QFETCH(bool, existsAfter);
    // Only the accepting row builds a real archive.
    if (acceptSuggestion && !systemArchiverWorks())
        QSKIP("the system's archiver is needed");
    const QString suggested = defaultExportRoot();
    if (existedBefore)
        QVERIFY(QDir().mkpath(suggested));
    if (acceptSuggestion)
        m_chosenFolder = suggested;
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The export dialog is modal: take it down from inside its loop once done.
    QTimer driver;
    // Polls every 20 ms from within the modal loop.
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&window] {
        auto *dialog = window.findChild<CrashExportDialog *>();
        // Accepts only once an archive exists, so the export has finished before the dialog goes.
        if (dialog && dialog->isVisible() && dialog->hasArchive())
            dialog->accept();
    });
    driver.start();
    // The click returns only after the chooser and any modal dialog have ended, so the checks
    // below see the final state.
    QTest::mouseClick(button(window, QStringLiteral("Exporter")), Qt::LeftButton);

    // Accepting the suggestion as it stands works: the chooser opened on it.
    QCOMPARE(m_chooserCalls.size(), 1);
    QCOMPARE(m_chooserCalls.at(0).at(1), suggested);
    // In every row the folder existed while the chooser was open, including rows where the test
    // never made it.
    QCOMPARE(m_startExisted, QList<bool>{true});
    QCOMPARE(QFileInfo(suggested).isDir(), existsAfter);
    if (acceptSuggestion)
        QVERIFY(QFileInfo::exists(suggested + QLatin1Char('/') + kCrashId + QStringLiteral(".zip")));
    QCOMPARE(m_messages, QStringList());
}

void TestCrashHelperWindowExport::outcome_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("badge");        // what the dialog showed at its end
    QTest::addColumn<bool>("windowClosed");
    QTest::addColumn<QString>("lastAction");   // empty: the crash folder is gone

    // "done": the export succeeds, the window closes and the crash folder is deleted, so there is
    // no state to read.
    QTest::newRow("done") << QStringLiteral("done") << QStringLiteral("TERMINE") << true << QString();
    // "locked": raw/ is write-locked during the export, so the report is kept with status
    // "exported", yet the window still closes.
    QTest::newRow("done, report kept")
        << QStringLiteral("locked") << QStringLiteral("ATTENTION") << true << QStringLiteral("exported");
    // "failed": the chosen path is a file and the fake archiver exits with 9, so the window stays
    // open.
    QTest::newRow("failed") << QStringLiteral("failed") << QStringLiteral("ERREUR") << false
                            << QStringLiteral("presented");
    // "cancelled": the fake archiver sleeps, the driver presses Annuler, and the window stays
    // open.
    QTest::newRow("cancelled") << QStringLiteral("cancelled") << QStringLiteral("ANNULE") << false
                               << QStringLiteral("presented");
}

void TestCrashHelperWindowExport::outcome()
{
    QFETCH(QString, scenario);
    QFETCH(QString, badge);
    QFETCH(bool, windowClosed);
    QFETCH(QString, lastAction);
    // Only the two successful rows need the platform's archiver; the other two use the fake one.
    const bool needsArchiver = scenario == QLatin1StringView("done")
                               || scenario == QLatin1StringView("locked");
    if (needsArchiver && !systemArchiverWorks())
        QSKIP("the system's archiver is needed");

    m_chosenFolder = path(QStringLiteral("chosen"));
    if (scenario == QLatin1StringView("failed")) {
        // A file where the folder should be: neither archive nor copy can be made.
        QVERIFY(test::writeFile(m_chosenFolder, "a file"));
        // Fake tool in "output" mode, made to exit with code 9.
        installFakeArchiver("output");
        qputenv("QL_TEST_TOOL_EXIT_CODE", "9");
    } else if (scenario == QLatin1StringView("cancelled")) {
        // Sleeps 20000 ms, long enough for the driver to cancel while the export is still running.
        installFakeArchiver("sleep");
        qputenv("QL_TEST_TOOL_SLEEP_MS", "20000");
    }

    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Drives the modal dialog from inside its event loop.
    QString shownBadge;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        auto *dialog = window.findChild<CrashExportDialog *>();
        if (!dialog || !dialog->isVisible())
            return;
        QPushButton *cancel = button(*dialog, QStringLiteral("Annuler"));
        // Cancels only once the bundle manifest exists and Annuler is enabled, so the cancel lands
        // mid-export rather than before it starts.
        if (scenario == QLatin1StringView("cancelled") && cancel && cancel->isEnabled()
            && QFileInfo::exists(crashDir() + QStringLiteral("/bundle/manifest.json"))) {
            cancel->click();
            return;
        }
        // The finishing button reads either Terminer or Fermer depending on the outcome. The badge
        // is read just before the click, while the dialog still exists.
        QPushButton *close = button(*dialog, QStringLiteral("Terminer"));
        if (!close)
            close = button(*dialog, QStringLiteral("Fermer"));
        if (close && close->isEnabled()) {
            shownBadge = dialog->findChild<QLabel *>(QStringLiteral("crashBadge"))->text();
            close->click();
        }
    });
    driver.start();

    // The lock is held only across the click, so the export sees raw/ locked.
    std::optional<test::WriteLock> lock;
    if (scenario == QLatin1StringView("locked")) {
        lock.emplace(crashDir() + QStringLiteral("/raw"));
        QVERIFY(lock->isLocked());
    }
    QTest::mouseClick(button(window, QStringLiteral("Exporter")), Qt::LeftButton);
    // Stopped so that no tick runs during the window.close further down.
    driver.stop();
    lock.reset();

    QCOMPARE(shownBadge, badge);
    // The dialog must be gone, not merely hidden.
    QVERIFY(!window.findChild<CrashExportDialog *>());
    QCOMPARE(window.isVisible(), !windowClosed);
    // An empty lastAction means the whole crash folder was removed.
    if (lastAction.isEmpty()) {
        QVERIFY(!QFileInfo::exists(crashDir()));
    } else {
        QCOMPARE(state().value(QStringLiteral("helperLastAction")).toString(), lastAction);
    }
    if (scenario == QLatin1StringView("locked"))
        QCOMPARE(state().value(QStringLiteral("status")).toString(), QStringLiteral("exported"));
    // The dialog says what happened; the window adds no box of its own.
    QCOMPARE(m_messages, QStringList());

    // A window that stayed open still records an ordinary close afterwards;
    // one that closed on the export adds nothing.
    window.close();
    // Skipped when the crash folder is gone, because there is no state.json to read.
    if (!lastAction.isEmpty())
        QCOMPARE(state().value(QStringLiteral("helperLastAction")).toString(),
                 windowClosed ? lastAction : QStringLiteral("closed"));
}

QL_TEST_MAIN(TestCrashHelperWindowExport)
#include "tst_crash_helper_window_export.moc"
