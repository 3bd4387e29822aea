// The "what is sent" view: opened from the window's link, it shows the
// payload fields and the archive's files as the send would build them,
// prepared off the GUI thread; closing it early stops the preparation, and
// nothing is left behind either way.
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/crash_upload_preview_dialog.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/app/window_test_support.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <optional>

using namespace ql;
using ql::test::button;

namespace {

// The report folder's name under crashes/; crash() builds every path the tests check from it.
const QString kId = QStringLiteral("20250131_140509_a1");

// True when a zip executable is on PATH; tests that build a real archive skip without one.
bool hasZip()
{
    return !QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty();
}

} // namespace

// init and cleanup run around every test function, so each one gets a fresh root, temporary
// folder, settings and recorded messages.
class TestCrashUploadPreviewDialog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void showsWhatWouldBeSent();
    void closingWhilePreparingStopsIt();
    void windowLinkOpensIt_data();
    void windowLinkOpensIt();

private:
    // Returns the path of the report folder, or of a file inside it when relative is given.
    QString crash(const QString &relative = QString()) const
    {
        const QString dir = m_root->filePath(QStringLiteral("crashes/") + kId);
        return relative.isEmpty() ? dir : dir + QLatin1Char('/') + relative;
    }
    // The folder the temporary-directory variables point at; anything that preparation leaves
    // there shows up in tempEntries, hidden files included.
    QString temp() const { return m_root->filePath(QStringLiteral("tmp")); }
    QStringList tempEntries() const
    {
        return QDir(temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Held in an optional so that init can create a new directory for each test and cleanup can
    // delete it.
    std::optional<QTemporaryDir> m_root;
    std::array<std::optional<test::ScopedEnvironmentVariable>, 3> m_tmpdir;
    // Saved so that cleanup can put PATH back, whatever a test did to it.
    QByteArray m_savedPath;
    // Messages shown to the user during a test; showsWhatWouldBeSent expects none.
    QList<test::ShownMessage> m_messages;
};

void TestCrashUploadPreviewDialog::init()
{
    QVERIFY(m_root.emplace().isValid());
    m_savedPath = qgetenv("PATH");
    test::useDataRootsUnder(m_root->path());
    QVERIFY(QDir().mkpath(temp()));
    // The temporary folder's variables: TMPDIR here, TMP and TEMP on Windows.
    const QByteArray temporary = QFile::encodeName(QDir::toNativeSeparators(temp()));
    // All three variables are set so that QDir::tempPath resolves to temp() on every platform, and
    // the check after them confirms this before any test relies on tempEntries.
    m_tmpdir[0].emplace("TMPDIR", temporary);
    m_tmpdir[1].emplace("TMP", temporary);
    m_tmpdir[2].emplace("TEMP", temporary);
    QCOMPARE(QDir::fromNativeSeparators(QDir::tempPath()), temp());
    test::recordMessages(&m_messages);
    // Three raw files form the report: a JSON record whose exceptionCode the payload must carry, a
    // log, and a 2048-byte dump.
    QVERIFY(test::writeJsonFile(crash(QStringLiteral("raw/crash.json")),
                                {{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
                                 {QStringLiteral("capturedAtUtc"),
                                  QStringLiteral("2025-01-31T14:05:09.123Z")}}));
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.log")), "#0 Map::draw\n#1 main\n"));
    // At 2048 bytes, the file listing's line for the dump starts with "raw/crash.dmp  (2".
    QVERIFY(test::writeFile(crash(QStringLiteral("raw/crash.dmp")), QByteArray(2048, 'D')));
}

void TestCrashUploadPreviewDialog::cleanup()
{
    // The message observer is cleared before the environment and folders are torn down.
    setCrashMessageObserver({});
    qputenv("PATH", m_savedPath);
    qunsetenv("QL_TEST_TOOL_MODE");
    qunsetenv("QL_TEST_TOOL_SLEEP_MS");
    // Settings are cleared so that nothing saved in one test reaches the next.
    QSettings().clear();
    for (auto &variable : m_tmpdir)
        variable.reset();
    // The variables are reset before the root that temp() lies inside is deleted.
    m_root.reset();
}

// The dialog lives in an inner block, so it is destroyed before the checks that the temporary
// folder is empty, the report folder is unchanged and no message was shown.
void TestCrashUploadPreviewDialog::showsWhatWouldBeSent()
{
    if (!hasZip())
        QSKIP("the system's archiver is needed");
    const PendingCrashReport report = CrashReportStore::instance().loadReport(kId);
    const QStringList crashBefore = test::filesUnder(crash());
    {
        CrashUploadPreviewDialog dialog(report);
        dialog.show();
        QVERIFY(dialog.isPreparing());
        // Says what would be sent, not what was: nothing is.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("crashTitle"))->text(),
                 QStringLiteral("Donnees qu'Envoyer transmettrait"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Apercu de l'envoi - Crash Quorlane"));
        auto *progress = dialog.findChild<QProgressBar *>();
        QVERIFY(progress->isVisible());
        // Preparation runs a real archiver, so up to 30 seconds are allowed.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isPreparing(), 30000);
        // Ready: a bar would say nothing more.
        QVERIFY(progress->isHidden());
        const UploadPreview &preview = dialog.preview();
        QVERIFY(!preview.isEmpty());

        const QList<QPlainTextEdit *> views = dialog.findChildren<QPlainTextEdit *>();
        // The first view holds the payload JSON, and the second holds the archive's file list.
        QCOMPARE(views.size(), 2);
        const QJsonObject shown = QJsonDocument::fromJson(views.at(0)->toPlainText().toUtf8()).object();
        QCOMPARE(shown, QJsonDocument::fromJson(preview.payloadJson).object());
        QCOMPARE(shown.value(QStringLiteral("crash")).toObject().value(QStringLiteral("exceptionCode")),
                 QJsonValue(QStringLiteral("0xC0000005")));
        QVERIFY(views.at(1)->toPlainText().contains(QStringLiteral("raw/crash.dmp  (2")));
        // A heading (archive, size, count, a note), then one line per file.
        const QStringList fileLines = views.at(1)->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(fileLines.size(), preview.files.size() + 3);
        // The size is formatted with the French locale's digit grouping, as the dialog shows it.
        QCOMPARE(fileLines.first(), QStringLiteral("Archive %1.zip: %2 octets, %3 fichiers.")
                                        .arg(kId, QLocale(QLocale::French).toString(preview.archiveSizeBytes))
                                        .arg(preview.files.size()));
        QVERIFY(views.at(0)->isReadOnly() && views.at(1)->isReadOnly());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("crashBadge"))->text(),
                 QStringLiteral("APERCU"));
        // Each view and the progress bar must have a non-empty accessible name.
        for (QObject *object : {static_cast<QObject *>(views.at(0)), static_cast<QObject *>(views.at(1)),
                                static_cast<QObject *>(dialog.findChild<QProgressBar *>())})
            QVERIFY(!QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name).isEmpty());
    }
    QCOMPARE(tempEntries(), QStringList());
    QCOMPARE(test::filesUnder(crash()), crashBefore);
    QCOMPARE(m_messages.size(), 0);
}

void TestCrashUploadPreviewDialog::closingWhilePreparingStopsIt()
{
    // An archiver that would work for 20 s unless stopped.
    QVERIFY(test::installFakeArchiver(m_root->filePath(QStringLiteral("bin")), "sleep"));
    // The fake archiver sleeps for 20 seconds, far longer than the 5-second limit on closing
    // below.
    qputenv("QL_TEST_TOOL_SLEEP_MS", "20000");
    const PendingCrashReport report = CrashReportStore::instance().loadReport(kId);
    auto dialog = std::make_unique<CrashUploadPreviewDialog>(report);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    // The archiver runs on the job's worker (how long the GUI thread may
    // pause meanwhile is the benchmark's business).
    QTest::qWait(1000);
    QVERIFY(dialog->isPreparing());
    QVERIFY(!tempEntries().isEmpty());

    QElapsedTimer closing;
    closing.start();
    QTest::mouseClick(button(*dialog, QStringLiteral("Fermer")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    // Gone at once: the job is told to stop and cleans up on its own.
    dialog.reset();
    // Closing took under 5 seconds against the archiver's 20, so it cannot have waited for the
    // archiver to finish.
    QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
    // The stopped job may clean up after the dialog is gone, so up to 10 seconds are allowed.
    QTRY_COMPARE_WITH_TIMEOUT(tempEntries(), QStringList(), 10000);
}

void TestCrashUploadPreviewDialog::windowLinkOpensIt_data()
{
    QTest::addColumn<bool>("found");
    QTest::newRow("report found, no secret") << true;
    QTest::newRow("report not found") << false;
}

void TestCrashUploadPreviewDialog::windowLinkOpensIt()
{
    QFETCH(bool, found);
    if (found && !hasZip())
        QSKIP("the system's archiver is needed");
    // An id that matches no folder gives the "not found" row.
    CrashHelperWindow window(found ? kId : QStringLiteral("20990101_000000_zz"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *link = window.findChild<QPushButton *>(QStringLiteral("crashLinkButton"));
    QVERIFY(link);
    QCOMPARE(link->text(), QStringLiteral("Voir les donnees envoyees"));
    // Not one of the six: the button box is as it was.
    auto *box = window.findChild<QDialogButtonBox *>();
    QCOMPARE(box->buttons().size(), 6);
    QVERIFY(!box->buttons().contains(link));
    // The link is enabled only when the report was found.
    QCOMPARE(link->isEnabled(), found);
    if (!found)
        return;
    // In the found row, Envoyer stays disabled while the preview is still available.
    QVERIFY(!button(window, QStringLiteral("Envoyer"))->isEnabled());

    // The view is modal: read it from inside its loop, then close it.
    QString shownFiles;
    // mouseClick below does not return until the modal dialog closes. This timer therefore polls
    // from inside the dialog's loop every 20 ms and acts only once the dialog is visible and has
    // finished preparing.
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        auto *dialog = window.findChild<CrashUploadPreviewDialog *>();
        if (!dialog || !dialog->isVisible() || dialog->isPreparing())
            return;
        shownFiles = dialog->findChildren<QPlainTextEdit *>().at(1)->toPlainText();
        dialog->reject();
    });
    driver.start();
    QTest::mouseClick(link, Qt::LeftButton);
    // The file list includes manifest.json, as the send would build it.
    QVERIFY2(shownFiles.contains(QStringLiteral("manifest.json")), qPrintable(shownFiles));
    QVERIFY(window.isVisible());
    // Opening the preview leaves the report's last action as "presented", with no bundle folder
    // and no temporary files behind.
    QCOMPARE(test::readJsonFile(crash(QStringLiteral("state.json")))
                 .value(QStringLiteral("helperLastAction")).toString(),
             QStringLiteral("presented"));
    QVERIFY(!QFileInfo::exists(crash(QStringLiteral("bundle"))));
    QCOMPARE(tempEntries(), QStringList());
}

QL_TEST_MAIN(TestCrashUploadPreviewDialog)
#include "tst_crash_upload_preview_dialog.moc"
