/*
 * Drives the crash export dialog through its states and checks what its labels, progress bar and
 * three buttons show. init gives each test a fresh temporary root, points the data roots under it
 * and swaps the folder-open and message-box hooks for observers that record URLs and warning
 * texts; cleanup removes the hooks, restores the archiver environment, unsets the test tool
 * variables and deletes the root. createCrash writes a pending crash on disk, report loads it
 * through the store, and DialogView finds the widgets by object name so every test reads them the
 * same way. Each test picks the archiver: the system's, a fake one in a given mode, or none on the
 * search path.
 */
#include "crashhelper/app/crash_export_dialog.h"
#include "crashhelper/app/desktop_folders.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

using namespace ql;
using ql::test::readFile;
using ql::test::readJsonFile;
using ql::test::writeFile;

namespace {

const QString kId = QStringLiteral("20250131_140509_a1");
// The size 6 is passed so the embedded zero bytes are kept; crashIntact compares the dump on disk
// with these bytes to show an export left the crash as written.
const QByteArray kDump("MDMP\x00\x01", 6);

// The widgets whose state the table of dialog states describes.
struct DialogView {
    QLabel *badge = nullptr;
    QLabel *info = nullptr;
    QLabel *path = nullptr;
    QLabel *subtitle = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *open = nullptr;
    QPushButton *close = nullptr;

    // Finds labels by object name and the dialog's only QProgressBar. Buttons are taken in
    // findChildren order and assigned only when exactly three exist; otherwise all three stay
    // null.
    explicit DialogView(const CrashExportDialog &dialog)
        : badge(dialog.findChild<QLabel *>(QStringLiteral("crashBadge"))),
          info(dialog.findChild<QLabel *>(QStringLiteral("crashInfo"))),
          path(dialog.findChild<QLabel *>(QStringLiteral("crashMuted"))),
          subtitle(dialog.findChild<QLabel *>(QStringLiteral("crashSubtitle"))),
          progress(dialog.findChild<QProgressBar *>())
    {
        const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
        if (buttons.size() == 3) {
            cancel = buttons.at(0);
            open = buttons.at(1);
            close = buttons.at(2);
        }
    }

    // The close button is enabled only once the job has ended, so tests wait on this to know the
    // run is over.
    bool finished() const { return close->isEnabled(); }
    // A 0..0 range is how QProgressBar shows a busy indicator with no value.
    bool busy() const { return progress->minimum() == 0 && progress->maximum() == 0; }
    // Annuler, Ouvrir le dossier, Fermer.
    QList<bool> enabled() const
    {
        return {cancel->isEnabled(), open->isEnabled(), close->isEnabled()};
    }
};

// Tests and rows that need real compression skip when this is false.
bool hasArchiver()
{
    return test::systemArchiverWorks();
}

} // namespace

class TestCrashExportDialog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void buildsTheInterface();
    void subtitle_data();
    void subtitle();
    void outcomes_data();
    void outcomes();
    void cancelWhileRunning_data();
    void cancelWhileRunning();
    void openFolderShowsTheDestination_data();
    void openFolderShowsTheDestination();
    void destructorWaitsForTheJob();
    void accessibleNamesFollowTheState();
    void titleStaysWholeWhenThePathWraps();

private:
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString crashDir(const QString &id = kId) const
    {
        return path(QStringLiteral("crashes/")) + id;
    }
    QString destination() const { return path(QStringLiteral("exports")); }
    void createCrash(const QString &id = kId, const QByteArray &metadata = "{}");
    PendingCrashReport report(const QString &id = kId) const
    {
        return CrashReportStore::instance().loadReport(id);
    }
    void installFakeArchiver(const QByteArray &mode)
    {
        QVERIFY(test::installFakeArchiver(path(QStringLiteral("bin")), mode));
    }
    // An archiver that works for 20 seconds unless it is stopped.
    void installSlowArchiver();
    // Points the archiver search path at an empty folder so none is found; cleanup's restore
    // undoes it.
    void useEmptySearchPath() { QVERIFY(test::removeArchiver(path(QStringLiteral("empty-bin")))); }
    // True only when the dump bytes and the pending status are both still as createCrash wrote
    // them.
    bool crashIntact() const
    {
        return readFile(crashDir() + QStringLiteral("/raw/crash.dmp")) == kDump
               && readJsonFile(crashDir() + QStringLiteral("/state.json"))
                          .value(QStringLiteral("status"))
                      == QStringLiteral("pending");
    }

    // Optional so init can build a fresh root each test and cleanup can delete it before the next.
    std::optional<QTemporaryDir> m_root;
    // Emplaced in init before any test changes the archiver; cleanup and outcomes call restore on
    // it.
    std::optional<test::ArchiverEnvironment> m_savedArchiver;
    // URLs the dialog asked the desktop to open, in order, recorded by the observer set in init.
    QList<QUrl> m_opened;
    // Returned by the folder-open observer, so a test can make the desktop appear to fail.
    bool m_desktopOpens = true;
    // Texts of warning boxes only; boxes with other icons are ignored.
    QStringList m_warnings;
};

void TestCrashExportDialog::init()
{
    QVERIFY(m_root.emplace().isValid());
    m_savedArchiver.emplace();
    test::useDataRootsUnder(m_root->path());
    m_opened.clear();
    m_desktopOpens = true;
    setFolderOpenObserver([this](const QUrl &url) {
        m_opened.append(url);
        return m_desktopOpens;
    });
    m_warnings.clear();
    setCrashMessageObserver([this](QWidget *, QMessageBox::Icon icon, const QString &text) {
        if (icon == QMessageBox::Warning)
            m_warnings.append(text);
    });
}

void TestCrashExportDialog::cleanup()
{
    setFolderOpenObserver({});
    setCrashMessageObserver({});
    m_savedArchiver->restore();
    for (const char *name : {"QL_TEST_TOOL_MODE", "QL_TEST_TOOL_OUTPUT", "QL_TEST_TOOL_SLEEP_MS"})
        qunsetenv(name);
    m_root.reset();
}

void TestCrashExportDialog::createCrash(const QString &id, const QByteArray &metadata)
{
    // Writes metadata, dump and a pending state under crashes/<id>, the folder that report() then
    // loads by id.
    QVERIFY(writeFile(crashDir(id) + QStringLiteral("/raw/crash.json"), metadata));
    QVERIFY(writeFile(crashDir(id) + QStringLiteral("/raw/crash.dmp"), kDump));
    QVERIFY(writeFile(crashDir(id) + QStringLiteral("/state.json"), R"({"status": "pending"})"));
}

void TestCrashExportDialog::installSlowArchiver()
{
    installFakeArchiver("sleep");
    // A 20000 ms sleep keeps the job running for the tests that inspect or cancel it.
    qputenv("QL_TEST_TOOL_SLEEP_MS", "20000");
}

void TestCrashExportDialog::buildsTheInterface()
{
    createCrash();
    // The slow archiver keeps the dialog running through the layout and running-state checks; the
    // test cancels it at the end.
    installSlowArchiver();
    CrashExportDialog dialog(report(), destination());
    const DialogView view(dialog);

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Export du rapport de crash"));
    QVERIFY(dialog.isModal());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.size(), QSize(620, 250));
    QCOMPARE(dialog.property("crashSurface"), QVariant(true));

    // The tree checked below: one root card holding the hero card, the destination label and the
    // button row; the hero holds a header of text column and badge, then info, then progress.
    auto *outer = qobject_cast<QVBoxLayout *>(dialog.layout());
    QVERIFY(outer);
    QCOMPARE(outer->contentsMargins(), QMargins(16, 16, 16, 16));
    QCOMPARE(outer->spacing(), 0);
    QCOMPARE(outer->count(), 1);
    QWidget *rootCard = outer->itemAt(0)->widget();
    QCOMPARE(rootCard->objectName(), QStringLiteral("crashRootCard"));
    auto *rootLayout = qobject_cast<QVBoxLayout *>(rootCard->layout());
    QCOMPARE(rootLayout->contentsMargins(), QMargins(16, 16, 16, 16));
    QCOMPARE(rootLayout->spacing(), 12);
    QCOMPARE(rootLayout->count(), 3);
    QWidget *hero = rootLayout->itemAt(0)->widget();
    QCOMPARE(hero->objectName(), QStringLiteral("crashHeroCard"));
    QCOMPARE(rootLayout->itemAt(1)->widget(), view.path);

    auto *heroLayout = qobject_cast<QVBoxLayout *>(hero->layout());
    QCOMPARE(heroLayout->contentsMargins(), QMargins(16, 14, 16, 14));
    QCOMPARE(heroLayout->spacing(), 8);
    auto *header = qobject_cast<QHBoxLayout *>(heroLayout->itemAt(0)->layout());
    QCOMPARE(header->spacing(), 12);
    auto *column = qobject_cast<QVBoxLayout *>(header->itemAt(0)->layout());
    QCOMPARE(column->spacing(), 3);
    QCOMPARE(header->stretch(0), 1);
    QStringList columnTexts;
    QStringList columnNames;
    for (int i = 0; i < column->count(); ++i) {
        auto *label = qobject_cast<QLabel *>(column->itemAt(i)->widget());
        columnTexts << label->text();
        columnNames << label->objectName();
    }
    QCOMPARE(columnNames, (QStringList{QStringLiteral("crashEyebrow"), QStringLiteral("crashTitle"),
                                       QStringLiteral("crashSubtitle")}));
    // Only the first two texts are fixed; the subtitle depends on the report and is checked in
    // subtitle().
    QCOMPARE(columnTexts.mid(0, 2),
             (QStringList{QStringLiteral("EXPORT DU RAPPORT"), QStringLiteral("Creation de l'archive")}));
    QCOMPARE(header->itemAt(1)->widget(), view.badge);
    QCOMPARE(header->itemAt(1)->alignment(), Qt::AlignTop);
    QCOMPARE(heroLayout->itemAt(1)->widget(), view.info);
    QCOMPARE(heroLayout->itemAt(2)->widget(), view.progress);
    for (QLabel *label : {qobject_cast<QLabel *>(column->itemAt(1)->widget()), view.subtitle,
                          view.info, view.path})
        QVERIFY(label->wordWrap());
    QVERIFY(view.path->textInteractionFlags() & Qt::TextSelectableByMouse);

    auto *buttonRow = qobject_cast<QHBoxLayout *>(rootLayout->itemAt(2)->layout());
    QCOMPARE(buttonRow->spacing(), 8);
    // A spacer item comes first in the row, ahead of the three buttons.
    QVERIFY(buttonRow->itemAt(0)->spacerItem());
    QCOMPARE(buttonRow->itemAt(1)->widget(), view.cancel);
    QCOMPARE(buttonRow->itemAt(2)->widget(), view.open);
    QCOMPARE(buttonRow->itemAt(3)->widget(), view.close);
    QCOMPARE((QStringList{view.cancel->text(), view.open->text(), view.close->text()}),
             (QStringList{QStringLiteral("Annuler"), QStringLiteral("Ouvrir le dossier"),
                          QStringLiteral("Fermer")}));
    QCOMPARE((QStringList{view.cancel->property("crashRole").toString(),
                          view.open->property("crashRole").toString(),
                          view.close->property("crashRole").toString()}),
             (QStringList{QStringLiteral("secondary"), QStringLiteral("secondary"),
                          QStringLiteral("primary")}));

    // The running state, still so once the event loop has turned.
    dialog.show();
    QTest::qWait(100);
    QCOMPARE(view.badge->text(), QStringLiteral("EXPORT"));
    QCOMPARE(view.info->text(), QStringLiteral("Creation d'une archive locale..."));
    QCOMPARE(view.path->text(),
             QStringLiteral("Dossier de destination: ") + QDir::toNativeSeparators(destination()));
    QVERIFY(view.busy());
    QVERIFY(!view.progress->isTextVisible());
    // While running, only Annuler is enabled.
    QCOMPARE(view.enabled(), (QList<bool>{true, false, false}));
    QVERIFY(!dialog.hasArchive());

    // Cancels the slow archiver so the job ends before the dialog is destroyed.
    QTest::mouseClick(view.cancel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(view.finished(), 15000);
}

void TestCrashExportDialog::subtitle_data()
{
    QTest::addColumn<QString>("crashId"); // null: no report at all
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<QString>("expected"); // "<local>": the capture time in the locale's short form

    QTest::newRow("capture time")
        << kId << QByteArray(R"({"capturedAtUtc": "2025-01-31T13:05:09Z"})") << QStringLiteral("<local>");
    // A time that cannot be parsed falls back to the crash id; no report at all gives "inconnue".
    QTest::newRow("no usable time")
        << QStringLiteral("crash-abc") << QByteArray(R"({"capturedAtUtc": "hier"})")
        << QStringLiteral("Reference locale: crash-abc");
    QTest::newRow("no report") << QString() << QByteArray() << QStringLiteral("Reference locale: inconnue");
}

void TestCrashExportDialog::subtitle()
{
    QFETCH(QString, crashId);
    QFETCH(QByteArray, metadata);
    QFETCH(QString, expected);
    // With no archiver found the job ends quickly; the test still waits for the end before the
    // dialog is destroyed.
    useEmptySearchPath();
    if (!crashId.isNull())
        createCrash(crashId, metadata);
    if (expected == QLatin1StringView("<local>")) {
        // The same instant as the row's capturedAtUtc, formatted in this machine's locale and time
        // zone so the expectation holds anywhere.
        const QDateTime utc(QDate(2025, 1, 31), QTime(13, 5, 9), Qt::UTC);
        expected = QStringLiteral("Incident du ")
                   + QLocale().toString(utc.toLocalTime(), QLocale::ShortFormat);
    }
    CrashExportDialog dialog(crashId.isNull() ? PendingCrashReport() : report(crashId), destination());
    const DialogView view(dialog);
    QCOMPARE(view.subtitle->text(), expected);
    QTRY_VERIFY_WITH_TIMEOUT(view.finished(), 15000);
}

void TestCrashExportDialog::outcomes_data()
{
    QTest::addColumn<bool>("archiver");      // the system's archiver, else none on PATH
    QTest::addColumn<bool>("lockRaw");       // the crash folder cannot be removed
    QTest::addColumn<bool>("crashGone");     // the folder vanished after the report was loaded
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("pathText");   // {archive}, {folder}, {crash} and {zip} filled in
    QTest::addColumn<bool>("produced");

    // Rows combine a working archiver, a locked raw folder and a vanished crash. Without an
    // archiver the report folder is exported uncompressed; a lock keeps the local report and adds
    // a Detail line; a vanished crash fails before anything is produced.
    const QString removed = QStringLiteral("Le rapport local a ete supprime.");
    const QString kept = QStringLiteral("mais le rapport local n'a pas pu etre supprime.");
    const QString removal = QStringLiteral("Impossible de supprimer {crash}.");
    QTest::newRow("done") << true << false << false << QStringLiteral("TERMINE")
                          << QStringLiteral("L'archive a ete creee. ") + removed
                          << QStringLiteral("Archive: {archive}") << true;
    QTest::newRow("done with warning")
        << true << true << false << QStringLiteral("ATTENTION")
        << QStringLiteral("L'archive a ete creee, ") + kept
        << QStringLiteral("Archive: {archive}\nDetail: ") + removal << true;
    QTest::newRow("folder export")
        << false << false << false << QStringLiteral("ATTENTION")
        << QStringLiteral("Le dossier du rapport a ete exporte sans compression. ") + removed
        << QStringLiteral("Dossier: {folder}\nDetail: Impossible de lancer la compression {zip}.")
        << true;
    QTest::newRow("folder export, report kept")
        << false << true << false << QStringLiteral("ATTENTION")
        << QStringLiteral("Le dossier du rapport a ete exporte sans compression, ") + kept
        << QStringLiteral("Dossier: {folder}\nDetail: ") + removal << true;
    QTest::newRow("failed") << true << false << true << QStringLiteral("ERREUR")
                            << QStringLiteral("Impossible de creer l'archive.")
                            << QStringLiteral("Detail: Crash introuvable: ") + kId << false;
}

void TestCrashExportDialog::outcomes()
{
    QFETCH(bool, archiver);
    QFETCH(bool, lockRaw);
    QFETCH(bool, crashGone);
    QFETCH(QString, badge);
    QFETCH(QString, info);
    QFETCH(QString, pathText);
    QFETCH(bool, produced);
    if (archiver && !hasArchiver())
        QSKIP("the system's archiver is needed");
    createCrash();
    // Loaded before the folder is removed, so in the "failed" row the dialog gets a report whose
    // files are gone.
    const PendingCrashReport loaded = report();
    if (crashGone)
        QVERIFY(QDir(crashDir()).removeRecursively());

    const QString archive = destination() + QLatin1Char('/') + kId + QStringLiteral(".zip");
    const QString folder = destination() + QLatin1Char('/') + kId;
    // Placeholders are filled here because the paths depend on the temporary root and the name
    // comes from the platform's archiver command.
    pathText.replace(QStringLiteral("{archive}"), QDir::toNativeSeparators(archive))
        .replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(folder))
        .replace(QStringLiteral("{crash}"), QDir::toNativeSeparators(crashDir()))
        .replace(QStringLiteral("{zip}"),
                 platform::archiverCommand({}, {}).displayName);

    std::unique_ptr<CrashExportDialog> dialog;
    {
        // The block limits the lock to the run, so it is released before the results are checked
        // and the root is deleted.
        std::optional<test::WriteLock> lock;
        if (lockRaw) {
            lock.emplace(crashDir() + QStringLiteral("/raw"));
            QVERIFY(lock->isLocked());
        }
        // After the lock, which needs the search path to be undone.
        if (!archiver)
            useEmptySearchPath();
        dialog = std::make_unique<CrashExportDialog>(loaded, destination());
        dialog->show();
        const DialogView view(*dialog);
        // The wait's result is kept and checked only after restore, so a timeout still puts the
        // archiver environment back.
        const bool finished = QTest::qWaitFor([&] { return view.finished(); }, 30000);
        m_savedArchiver->restore();
        QVERIFY(finished);
    }

    const DialogView view(*dialog);
    QCOMPARE(view.badge->text(), badge);
    QCOMPARE(view.info->text(), info);
    QCOMPARE(view.path->text(), pathText);
    QCOMPARE(view.progress->maximum(), 100);
    // The bar is full only when something was produced; a failure leaves it at 0.
    QCOMPARE(view.progress->value(), produced ? 100 : 0);
    QVERIFY(!view.progress->isTextVisible());
    // After the end Annuler is off, Ouvrir le dossier follows whether something was produced, and
    // the close button is on.
    QCOMPARE(view.enabled(), (QList<bool>{false, produced, true}));
    QCOMPARE(view.close->text(), produced ? QStringLiteral("Terminer") : QStringLiteral("Fermer"));
    QCOMPARE(dialog->hasArchive(), produced);
    // The crash folder survives only when it was locked; in the "failed" row it was already gone.
    QCOMPARE(QFileInfo::exists(crashDir()), lockRaw);
    if (produced)
        QVERIFY(QFileInfo::exists(archiver ? archive : folder));

    // Fermer or Terminer accepts the dialog.
    QTest::mouseClick(view.close, Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Closing never asks the desktop to open anything.
    QVERIFY(m_opened.isEmpty());
}

void TestCrashExportDialog::cancelWhileRunning_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("Annuler") << QStringLiteral("button");
    QTest::newRow("close request") << QStringLiteral("close");
    QTest::newRow("Escape") << QStringLiteral("escape");
}

void TestCrashExportDialog::cancelWhileRunning()
{
    QFETCH(QString, request);
    createCrash();
    installSlowArchiver();
    CrashExportDialog dialog(report(), destination());
    const DialogView view(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Wait for the archiver to run, so the job is past the bundle.
    QVERIFY(QTest::qWaitFor(
        [&] { return QFileInfo::exists(crashDir() + QStringLiteral("/bundle/manifest.json")); },
        15000));
    // Saved to show that cancelling never rewrites the destination line.
    const QString destinationText = view.path->text();

    // One of three ways to ask for a cancel; it is reused at the end, where the same request must
    // close the finished dialog.
    const auto ask = [&] {
        if (request == QLatin1StringView("button")) {
            QTest::mouseClick(view.cancel, Qt::LeftButton);
        } else if (request == QLatin1StringView("close")) {
            dialog.close();
        } else {
            // Delivered where the keyboard is, as a real key press would be.
            QWidget *target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
            QTest::keyClick(target, Qt::Key_Escape);
        }
    };
    ask();

    // Cancelling: still open, still busy.
    QVERIFY(dialog.isVisible());
    QCOMPARE(view.badge->text(), QStringLiteral("ANNULATION"));
    QCOMPARE(view.info->text(), QStringLiteral("Annulation de l'export en cours..."));
    QCOMPARE(view.cancel->text(), QStringLiteral("Annulation..."));
    QCOMPARE(view.enabled(), (QList<bool>{false, false, false}));
    QCOMPARE(view.path->text(), destinationText);
    // A second request of any kind changes nothing.
    dialog.close();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(view.badge->text(), QStringLiteral("ANNULATION"));

    QTRY_VERIFY_WITH_TIMEOUT(view.finished(), 15000);
    QCOMPARE(view.badge->text(), QStringLiteral("ANNULE"));
    QCOMPARE(view.info->text(), QStringLiteral("Creation de l'archive annulee."));
    QCOMPARE(view.path->text(), destinationText);
    QCOMPARE(view.progress->maximum(), 100);
    QCOMPARE(view.progress->value(), 0);
    QCOMPARE(view.enabled(), (QList<bool>{false, false, true}));
    QCOMPARE(view.close->text(), QStringLiteral("Fermer"));
    // The cancel is over: the button no longer says it is under way, and the
    // keyboard is on the one button left.
    QCOMPARE(view.cancel->text(), QStringLiteral("Annuler"));
    QCOMPARE(dialog.focusWidget(), view.close);
    QVERIFY(!dialog.hasArchive());
    // The job removes the bundle right after delivering its outcome.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(crashDir() + QStringLiteral("/bundle")), 5000);
    // Nothing reached the destination, and the crash keeps its dump and pending status.
    QVERIFY(QDir(destination()).isEmpty());
    QVERIFY(crashIntact());

    // Once the job has ended the same request closes the dialog.
    if (request == QLatin1StringView("button"))
        QTest::mouseClick(view.close, Qt::LeftButton);
    else
        ask();
    // Annuler is disabled by then, so the button row clicks Fermer instead; every row ends with
    // the dialog closed.
    QVERIFY(!dialog.isVisible());
}

void TestCrashExportDialog::openFolderShowsTheDestination_data()
{
    QTest::addColumn<bool>("archiver");
    QTest::addColumn<bool>("desktopOpens");
    QTest::newRow("archive") << true << true;
    QTest::newRow("folder export") << false << true;
    QTest::newRow("desktop cannot open it") << false << false;
}

void TestCrashExportDialog::openFolderShowsTheDestination()
{
    QFETCH(bool, archiver);
    QFETCH(bool, desktopOpens);
    m_desktopOpens = desktopOpens;
    if (archiver && !hasArchiver())
        QSKIP("the system's archiver is needed");
    if (!archiver)
        useEmptySearchPath();
    createCrash();
    // The destination is padded with spaces; the opened URL must still be the trimmed folder,
    // compared canonically so separators and links do not matter.
    CrashExportDialog dialog(report(), QStringLiteral(" ") + destination() + QStringLiteral(" "));
    const DialogView view(dialog);
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(view.finished(), 30000);
    // hasArchive is true for the folder export as well as for a real archive.
    QVERIFY(dialog.hasArchive());

    QTest::mouseClick(view.open, Qt::LeftButton);
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(m_opened.at(0).isLocalFile());
    QCOMPARE(QFileInfo(m_opened.at(0).toLocalFile()).canonicalFilePath(),
             QFileInfo(destination()).canonicalFilePath());
    // Opening the folder leaves the dialog open, whether or not the desktop managed it.
    QVERIFY(dialog.isVisible());
    if (desktopOpens) {
        QCOMPARE(m_warnings, QStringList());
        return;
    }
    // The user is told, with the folder so they can go there themselves.
    QCOMPARE(m_warnings.size(), 1);
    QVERIFY2(m_warnings.at(0).contains(QDir::toNativeSeparators(m_opened.at(0).toLocalFile())),
             qPrintable(m_warnings.at(0)));
    QVERIFY(m_warnings.at(0).startsWith(QLatin1StringView("Impossible d'ouvrir le dossier ")));
}

void TestCrashExportDialog::destructorWaitsForTheJob()
{
    // The stand-in archiver works a little, then leaves an (empty) archive.
    createCrash();
    installFakeArchiver("linger");
    const QString archive = destination() + QLatin1Char('/') + kId + QStringLiteral(".zip");
    // The tool writes at the path the dialog expects, destination/<id>.zip.
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(archive));
    qputenv("QL_TEST_TOOL_SLEEP_MS", "800");

    auto dialog = std::make_unique<CrashExportDialog>(report(), destination());
    // The bundle manifest shows the job has reached the archiver stage.
    QVERIFY(QTest::qWaitFor(
        [&] { return QFileInfo::exists(crashDir() + QStringLiteral("/bundle/manifest.json")); },
        15000));
    QVERIFY(!QFileInfo::exists(archive));
    // Destroyed while the archiver is still sleeping; the archive existing and the crash folder
    // gone right afterwards show the destructor waited and the job finished normally.
    dialog.reset();

    // Not cancelled, and over by the time the dialog is gone.
    QVERIFY(QFileInfo::exists(archive));
    QVERIFY(!QFileInfo::exists(crashDir()));
}

void TestCrashExportDialog::accessibleNamesFollowTheState()
{
    if (!hasArchiver())
        QSKIP("the system's archiver is needed");
    createCrash();
    CrashExportDialog dialog(report(), destination());
    const DialogView view(dialog);
    // Both helpers go through the accessible interface, so they read what assistive tools read
    // rather than the label's text.
    const auto name = [](QObject *object) {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    };
    const auto description = [](QObject *object) {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Description);
    };
    QCOMPARE(name(view.progress), QStringLiteral("Progression de l'export"));
    QVERIFY(!description(view.progress).isEmpty());
    // Accessible names are the spoken French forms, with accents and French spacing, while the
    // visible texts stay unaccented.
    QCOMPARE(name(view.badge), QStringLiteral("État de l'export : export"));
    QCOMPARE(name(view.path), QStringLiteral("Dossier de destination : ")
                                  + QDir::toNativeSeparators(destination()));
    QVERIFY(!description(view.path).isEmpty());
    QCOMPARE(name(dialog.findChild<QLabel *>(QStringLiteral("crashTitle"))),
             QStringLiteral("Création de l'archive"));
    // The dialog's title names the whole; the root card adds nothing to it.
    QCOMPARE(name(&dialog), QStringLiteral("Export du rapport de crash"));
    QCOMPARE(name(dialog.findChild<QFrame *>(QStringLiteral("crashRootCard"))), QString());
    // The hero card, unlike the root card, carries a name of its own.
    QCOMPARE(name(dialog.findChild<QFrame *>(QStringLiteral("crashHeroCard"))),
             QStringLiteral("Avancement de l'export"));

    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(view.finished(), 30000);
    // What the dialog says now, not what it said when it opened, in French
    // as it is spoken.
    QCOMPARE(name(view.badge), QStringLiteral("État de l'export : terminé"));
    QCOMPARE(name(view.info), QStringLiteral("L'archive a été créée. Le rapport local a été supprimé."));
    QVERIFY(name(view.path).startsWith(QLatin1StringView("Archive : ")));
    QCOMPARE(name(view.close), QStringLiteral("Terminer"));
}

void TestCrashExportDialog::titleStaysWholeWhenThePathWraps()
{
    createCrash();
    // A destination whose line wraps at the dialog's width, and wraps again
    // once it names the archive.
    const QString deep = path(QStringLiteral("exports/") + QString(70, u'd') + QLatin1Char('/')
                              + QString(70, u'e'));
    // Two 70-letter segments make a destination too long for one line at the dialog's width.
    CrashExportDialog dialog(report(), deep);
    const DialogView view(dialog);
    auto *title = dialog.findChild<QLabel *>(QStringLiteral("crashTitle"));
    // Whole means at least as tall as the text needs at its current width, and not clipped
    // anywhere.
    const auto whole = [](const QLabel *label) {
        return label->height() >= label->heightForWidth(label->width())
            && label->visibleRegion().boundingRect() == label->rect();
    };
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Waits until the destination label spans at least two lines, so the wrapping case really is
    // the one under test.
    QTRY_VERIFY(view.path->height() >= 2 * view.path->fontMetrics().lineSpacing());
    // On failure, prints the title's height next to the height it needs.
    QTRY_VERIFY2(whole(title) && whole(view.path),
                 qPrintable(QStringLiteral("%1 < %2").arg(title->height())
                                .arg(title->heightForWidth(title->width()))));

    QTRY_VERIFY_WITH_TIMEOUT(view.finished(), 30000);
    // Under X the dialog's growth is the window system's answer to a request.
    QTRY_VERIFY(whole(title) && whole(view.path));
    // The end is where the keyboard is: on the button that closes.
    QCOMPARE(view.close->text(), QStringLiteral("Terminer"));
    QCOMPARE(dialog.focusWidget(), view.close);
    // Terminer is also the default button, so Enter ends the dialog.
    QVERIFY(view.close->isDefault());
}

QL_TEST_MAIN(TestCrashExportDialog)
#include "tst_crash_export_dialog.moc"
