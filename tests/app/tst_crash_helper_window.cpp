/*
 * Drives CrashHelperWindow through Qt Test: each test builds a crash folder under a fresh
 * temporary root named by QL_CRASH_ROOT, constructs the window on a crash id, then checks its
 * widget tree, button enablement, text views and what lands in state.json and
 * analysis/analysis.json. init and cleanup bracket every test: init creates the root and routes
 * message boxes into m_messages, and cleanup drops that observer, the environment variables and
 * QSettings. The window holds its analysis write until releaseWrites or a show, and starts the
 * full decode only after its first paint. Tests therefore wait with processEvents, releaseWrites
 * and the QTRY_ macros.
 */
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/service_status_line.h"
#include "crashhelper/app/message_box.h"
#include "crashhelper/app/report_text.h"
#include "tests/app/window_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QWindow>

using namespace ql;
using ql::test::button;
using ql::test::enabledStates;
using ql::test::kButtonTexts;
using ql::test::label;
using ql::test::recordMessages;
using ql::test::ShownMessage;

namespace {

// Crash id shared by every test that creates a folder; crashDir joins it to the temporary root, so
// the folder always sits directly under that root.
const QString kCrashId = QStringLiteral("20250131_140509_a1");
// Returns every QPlainTextEdit under the window; the tests rely on index 0 being the
// immediate-analysis view and index 1 the full-decode view, the order buildsTheWidgetTree checks.
QList<QPlainTextEdit *> textViews(const CrashHelperWindow &window)
{
    return window.findChildren<QPlainTextEdit *>();
}

// Notes what the window's session had done when the window got its first
// paint event.
class FirstPaintProbe final : public QObject
{
public:
    // Installs the filter at construction, so the probe must exist before the window is shown or
    // the first Paint event would go unseen.
    explicit FirstPaintProbe(CrashHelperWindow &window) : m_window(window)
    {
        window.installEventFilter(this);
    }
    bool painted = false;
    // Starts true, so a probe that never saw a paint cannot pass a check for false; tests wait on
    // painted first anyway.
    bool decodeAttemptedAtPaint = true;
    // Holds analysis.fullDecode.status as it stood at first paint; empty until a paint is seen.
    QString decodeStatusAtPaint;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Records only the first Paint addressed to the window itself; paints of child widgets and
        // later repaints pass through unrecorded.
        if (watched == &m_window && event->type() == QEvent::Paint && !painted) {
            painted = true;
            decodeAttemptedAtPaint = m_window.session().isFullDecodeAttempted();
            decodeStatusAtPaint = m_window.report().analysis.value(QStringLiteral("fullDecode"))
                                      .toObject().value(QStringLiteral("status")).toString();
        }
        // Hands the event on to the base filter, which does not consume it, so the window still
        // paints normally.
        return QObject::eventFilter(watched, event);
    }

private:
    CrashHelperWindow &m_window;
};

// Shorthand in left, top, right, bottom order for comparing layout margins below.
QMargins margins(int l, int t, int r, int b)
{
    return QMargins(l, t, r, b);
}

} // namespace

// Qt Test class: each private slot is one test run between init and cleanup, and each _data slot
// feeds rows to the slot of the same name through QFETCH.
class TestCrashHelperWindow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void buildsTheWidgetTree();
    void notFoundState_data();
    void notFoundState();
    void foundReportState();
    void decodeStartsAfterTheFirstPaint();
    void longLogShownAsFromDisk();
    void sendNeedsAnApplicationSecret_data();
    void sendNeedsAnApplicationSecret();
    void restartNeedsAnExecutable_data();
    void restartNeedsAnExecutable();
    void deleteRemovesFolderAndCloses();
    void deleteFailureKeepsWindowOpen();
    void restartRecordsAndClosesWithoutClosed_data();
    void restartRecordsAndClosesWithoutClosed();
    void closeAfterFailedRestartRecordsClosed();
    void stateWriteFailureShownOnlyWhileVisible();
    void analysisWriteFailureShownAtStart();

private:
    // Writes raw/crash.json from metadata plus a two-frame raw/crash.log and returns the folder
    // path; callers pass appVersion or launchArgs through metadata.
    QString createCrash(const QJsonObject &metadata = {});
    QString crashDir() const { return m_root->filePath(kCrashId); }
    // Reads helperLastAction from the folder's state.json; an absent key gives an empty string.
    QString lastAction() const;

    // Per-test root; reset in init destroys the previous QTemporaryDir, which removes its folder
    // and every crash written under it.
    QScopedPointer<QTemporaryDir> m_root;
    // Message boxes captured by recordMessages instead of shown; counts of zero prove an action
    // stayed silent, counts of one that a failure was reported.
    QList<ShownMessage> m_messages;
};

void TestCrashHelperWindow::init()
{
    // A new root each test, so no crash folder, state file or analysis carries over.
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    // Points crash lookups at the temporary root in native form, so the window only ever finds
    // folders this test created.
    qputenv("QL_CRASH_ROOT", QFile::encodeName(QDir::toNativeSeparators(m_root->path())));
    recordMessages(&m_messages);
}

void TestCrashHelperWindow::cleanup()
{
    // An empty observer stops writes into m_messages once the test ends.
    setCrashMessageObserver({});
    qunsetenv("QL_CRASH_ROOT");
    qunsetenv("QL_TEST_TOOL_MODE");
    qunsetenv("QL_TEST_TOOL_OUTPUT");
    // Removes any crashReporter/appSecret stored by sendNeedsAnApplicationSecret, so later tests
    // start with no secret and a disabled send button.
    QSettings().clear();
}

QString TestCrashHelperWindow::createCrash(const QJsonObject &metadata)
{
    QJsonObject crash = metadata;
    // A caller-supplied exceptionCode is kept; otherwise this default lets foundReportState check
    // the code line in the report text.
    if (!crash.contains(QStringLiteral("exceptionCode")))
        crash.insert(QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005"));
    test::writeJsonFile(crashDir() + QStringLiteral("/raw/crash.json"), crash);
    test::writeFile(crashDir() + QStringLiteral("/raw/crash.log"), "#0 Map::draw\n#1 main\n");
    return crashDir();
}

QString TestCrashHelperWindow::lastAction() const
{
    return test::readJsonFile(crashDir() + QStringLiteral("/state.json"))
        .value(QStringLiteral("helperLastAction"))
        .toString();
}

void TestCrashHelperWindow::buildsTheWidgetTree()
{
    createCrash();
    CrashHelperWindow window(kCrashId);

    // Title, fixed starting size and the crashSurface property the style sheet can select on.
    QCOMPARE(window.windowTitle(), QStringLiteral("Crash Quorlane"));
    QCOMPARE(window.size(), QSize(980, 760));
    QCOMPARE(window.property("crashSurface"), QVariant(true));
    QVERIFY(window.styleSheet().contains(QLatin1StringView("QFrame#crashRootCard")));

    // The window holds exactly one item, the root card, with 20 px margins and no spacing.
    auto *windowLayout = qobject_cast<QVBoxLayout *>(window.layout());
    QVERIFY(windowLayout);
    QCOMPARE(windowLayout->contentsMargins(), margins(20, 20, 20, 20));
    QCOMPARE(windowLayout->spacing(), 0);
    auto *rootCard = window.findChild<QFrame *>(QStringLiteral("crashRootCard"));
    QVERIFY(rootCard);
    QCOMPARE(windowLayout->count(), 1);
    QCOMPARE(windowLayout->itemAt(0)->widget(), rootCard);

    // Root card: 18 px margins and 14 px between the five items checked below.
    auto *rootLayout = qobject_cast<QVBoxLayout *>(rootCard->layout());
    QCOMPARE(rootLayout->contentsMargins(), margins(18, 18, 18, 18));
    QCOMPARE(rootLayout->spacing(), 14);
    // The three cards, the service status line (hidden here: no service is
    // configured) right above the buttons, the buttons.
    QCOMPARE(rootLayout->count(), 5);
    const QStringList cardNames = {QStringLiteral("crashHeroCard"), QStringLiteral("crashPanel"),
                                   QStringLiteral("crashNoticeCard")};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rootLayout->itemAt(i)->widget()->objectName(), cardNames.at(i));
    // Index 3 is the status line, hidden because no service is configured in these tests.
    QVERIFY(qobject_cast<CrashServiceStatusLine *>(rootLayout->itemAt(3)->widget()));
    QVERIFY(rootLayout->itemAt(3)->widget()->isHidden());
    auto *buttonBox = qobject_cast<QDialogButtonBox *>(rootLayout->itemAt(4)->widget());
    QVERIFY(buttonBox);
    // Only the two text panels at indexes 1 and 2 get stretch 1, so extra height goes to them
    // while hero, status line and buttons keep their natural height.
    QCOMPARE((QList<int>{rootLayout->stretch(0), rootLayout->stretch(1), rootLayout->stretch(2),
                         rootLayout->stretch(3), rootLayout->stretch(4)}),
             (QList<int>{0, 1, 1, 0, 0}));

    // Hero card: texts on the left, the badge at the top right.
    QWidget *hero = rootLayout->itemAt(0)->widget();
    // Hero row: a text column at stretch 1 on the left, the badge at stretch 0 on the right.
    auto *heroLayout = qobject_cast<QHBoxLayout *>(hero->layout());
    QCOMPARE(heroLayout->contentsMargins(), margins(16, 14, 16, 14));
    QCOMPARE(heroLayout->spacing(), 12);
    auto *heroText = qobject_cast<QVBoxLayout *>(heroLayout->itemAt(0)->layout());
    QVERIFY(heroText);
    QCOMPARE(heroText->spacing(), 4);
    QCOMPARE(heroLayout->stretch(0), 1);
    // Eyebrow, title and subtitle stack in this order; title and subtitle wrap, and the subtitle
    // can be selected with the mouse.
    QCOMPARE(heroText->itemAt(0)->widget(), label(window, "crashEyebrow"));
    QCOMPARE(heroText->itemAt(1)->widget(), label(window, "crashTitle"));
    QCOMPARE(heroText->itemAt(2)->widget(), label(window, "crashSubtitle"));
    QCOMPARE(label(window, "crashEyebrow")->text(), QStringLiteral("ANALYSE POST-CRASH"));
    QVERIFY(label(window, "crashTitle")->wordWrap());
    QVERIFY(label(window, "crashSubtitle")->wordWrap());
    QVERIFY(label(window, "crashSubtitle")->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(heroLayout->itemAt(1)->widget(), label(window, "crashBadge"));
    // The badge sticks to the top, so a wrapped multi-line title does not centre it vertically.
    QCOMPARE(heroLayout->itemAt(1)->alignment(), Qt::AlignTop);
    QCOMPARE(heroLayout->stretch(1), 0);
    QCOMPARE(label(window, "crashBadge")->text(), QStringLiteral("CRASH"));

    // The two panels: a section title over a read-only text view.
    const QStringList sectionTitles = {QStringLiteral("Analyse immediate"),
                                       QStringLiteral("Decodage complet best-effort")};

    for (int i = 0; i < 2; ++i) {
        // Panel i sits at root index i + 1; both share margins and spacing, a section title first
        // and the read-only view second at stretch 1.
        auto *panelLayout = qobject_cast<QVBoxLayout *>(rootLayout->itemAt(i + 1)->widget()->layout());
        QCOMPARE(panelLayout->contentsMargins(), margins(16, 14, 16, 14));
        QCOMPARE(panelLayout->spacing(), 8);
        auto *title = qobject_cast<QLabel *>(panelLayout->itemAt(0)->widget());
        QCOMPARE(title->objectName(), QStringLiteral("crashSectionTitle"));
        QCOMPARE(title->text(), sectionTitles.at(i));
        auto *view = qobject_cast<QPlainTextEdit *>(panelLayout->itemAt(1)->widget());
        QVERIFY(view && view->isReadOnly());
        // The views give way first on small screens (tst_crash_helper_window_fit).
        QVERIFY(view->minimumHeight() > 0 && view->minimumHeight() <= 100);
        QCOMPARE(panelLayout->stretch(1), 1);
    }

    // Buttons in their order, with box role and look.
    const QList<QPushButton *> buttons =
        buttonBox->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly);
    QStringList texts;
    QStringList looks;
    QList<QDialogButtonBox::ButtonRole> roles;
    for (QPushButton *b : buttons) {
        texts << b->text();
        looks << b->property("crashRole").toString();
        roles << buttonBox->buttonRole(b);
    }
    QCOMPARE(texts, kButtonTexts);
    // Style roles by position: one danger, one primary, four secondary; the danger button is also
    // the single DestructiveRole button.
    QCOMPARE(looks, (QStringList{QStringLiteral("secondary"), QStringLiteral("secondary"),
                                 QStringLiteral("danger"), QStringLiteral("primary"),
                                 QStringLiteral("secondary"), QStringLiteral("secondary")}));
    // Box roles: the first is AcceptRole and the last RejectRole, the rest ActionRole apart from
    // the destructive one.
    QCOMPARE(roles, (QList<QDialogButtonBox::ButtonRole>{
                        QDialogButtonBox::AcceptRole, QDialogButtonBox::ActionRole,
                        QDialogButtonBox::DestructiveRole, QDialogButtonBox::ActionRole,
                        QDialogButtonBox::ActionRole, QDialogButtonBox::RejectRole}));
}

void TestCrashHelperWindow::notFoundState_data()
{
    QTest::addColumn<QString>("crashId");
    QTest::addColumn<QString>("shownId");
    // Null and blank ids both show an empty id; padded ids are trimmed before display.
    QTest::newRow("no identifier") << QString() << QString();
    QTest::newRow("blank identifier") << QStringLiteral("  ") << QString();
    QTest::newRow("no such folder") << QStringLiteral(" 20990101_000000_zz ")
                                    << QStringLiteral("20990101_000000_zz");
    // ".." is shown as given yet still yields the not-found state, so an id naming the root's
    // parent is not taken as a crash folder.
    QTest::newRow("parent folder") << QStringLiteral("..") << QStringLiteral("..");
}

void TestCrashHelperWindow::notFoundState()
{
    QFETCH(QString, crashId);
    QFETCH(QString, shownId);
    {
        // Scoped so the window is destroyed before the checks after the block on messages and on
        // the root's contents.
        CrashHelperWindow window(crashId);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A short wait gives queued work a chance to run; with no folder found, none of it may
        // write anything.
        QTest::qWait(20);

        QCOMPARE(label(window, "crashTitle")->text(), QStringLiteral("Rapport de crash introuvable."));
        QCOMPARE(label(window, "crashSubtitle")->text(),
                 QStringLiteral("Aucun dossier de crash correspondant n'a ete retrouve."));
        QCOMPARE(textViews(window).at(0)->toPlainText(), QStringLiteral("Crash ID demande: ") + shownId);
        QCOMPARE(textViews(window).at(1)->toPlainText(), QString());
        // Only the sixth button stays enabled; the click below uses it to close the window.
        QCOMPARE(enabledStates(window), (QList<bool>{false, false, false, false, false, true}));

        QTest::mouseClick(button(window, QStringLiteral("Fermer")), Qt::LeftButton);
        QVERIFY(!window.isVisible());
    }
    QCOMPARE(m_messages.size(), 0);
    // The root is still empty, so a not-found window creates neither a folder nor state.json.
    QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestCrashHelperWindow::foundReportState()
{
    createCrash({{QStringLiteral("appVersion"), QStringLiteral("4.2.0")}});
    // Spaces around the id are trimmed before lookup; the title below shows the bare id.
    CrashHelperWindow window(QStringLiteral(" ") + kCrashId + QStringLiteral(" "));

    // Built: presented recorded, widgets filled from the analysis worked out
    // in memory; its file and the decode wait for the first frame.
    QCOMPARE(lastAction(), QStringLiteral("presented"));
    const QString analysisFile = crashDir() + QStringLiteral("/analysis/analysis.json");
    QVERIFY(!QFile::exists(analysisFile));
    // The analysis write is held in the session: processEvents alone does not flush it and the
    // file stays absent.
    QVERIFY(window.session().hasPendingWrites());
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(analysisFile));
    QCOMPARE(label(window, "crashTitle")->text(), QStringLiteral("Quorlane a crash. Crash ID: ") + kCrashId);
    QCOMPARE(label(window, "crashSubtitle")->text(),
             QStringLiteral("Decodage complet: not-started\nLe decodage complet n'a pas encore ete tente."));
    const QString reportText = textViews(window).at(0)->toPlainText();
    // The first view shows exactly buildReportText of the in-memory report, with the stack section
    // at its end.
    QCOMPARE(reportText, buildReportText(window.report()));
    QVERIFY(reportText.contains(QStringLiteral("\nCrash ID: ") + kCrashId + QLatin1Char('\n')));
    QVERIFY(reportText.contains(QLatin1StringView("\nVersion: 4.2.0\n")));
    QVERIFY(reportText.contains(QLatin1StringView("Code exception: 0xC0000005")));
    QVERIFY(reportText.endsWith(QLatin1StringView("Stack complete:\n#0 Map::draw\n#1 main")));
    QCOMPARE(textViews(window).at(1)->toPlainText(),
             QStringLiteral("Le decodage complet n'a pas encore ete tente."));
    // Once written, the folder as a load reads it is the report it showed
    // (the file is not parsed back, but must be the same).
    window.session().releaseWrites();
    QTRY_VERIFY(!window.session().hasPendingWrites());
    QVERIFY(!window.session().isFullDecodeAttempted());
    // A fresh load of the folder must give the same analysis, manifest and state as the window
    // showed before writing.
    const PendingCrashReport loaded = CrashReportStore::instance().loadReport(kCrashId);
    QCOMPARE(window.report().analysis, loaded.analysis);
    QCOMPARE(window.report().manifest, loaded.manifest);
    QCOMPARE(window.report().state, loaded.state);

    // First turn of the event loop: the decode finds no minidump.
    window.show();
    const QString unavailable = QStringLiteral("Aucun minidump n'est disponible pour ce crash.");
    QTRY_COMPARE(label(window, "crashSubtitle")->text(),
                 QStringLiteral("Decodage complet: unavailable\n") + unavailable);
    QCOMPARE(textViews(window).at(1)->toPlainText(), unavailable);
    const QJsonObject decode = test::readJsonFile(crashDir() + QStringLiteral("/analysis/analysis.json"))
                                   .value(QStringLiteral("fullDecode")).toObject();
    // With no minidump the decode records empty cdbPath and symbolPath rather than leaving them
    // out.
    QCOMPARE(decode.value(QStringLiteral("cdbPath")), QJsonValue(QString()));
    QCOMPARE(decode.value(QStringLiteral("symbolPath")), QJsonValue(QString()));
    // The decode result reached both the window's report and the file.
    QCOMPARE(window.report().analysis,
             CrashReportStore::instance().loadReport(kCrashId).analysis);
    QCOMPARE(m_messages.size(), 0);
}

// The decode's first state rewrites analysis.json, the whole crash log with
// it: it comes after the first frame, never before, however the event loop
// orders its first turn.
void TestCrashHelperWindow::decodeStartsAfterTheFirstPaint()
{
    createCrash({});
    CrashHelperWindow window(kCrashId);
    FirstPaintProbe probe(window);
    // Without a show there is no paint, so an event-loop turn must not start the decode.
    QCoreApplication::processEvents();
    QVERIFY(!window.session().isFullDecodeAttempted()); // not shown, not painted: nothing
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(probe.painted);
    // At first paint the decode had not been attempted and the status still read not-started.
    QVERIFY(!probe.decodeAttemptedAtPaint);
    QCOMPARE(probe.decodeStatusAtPaint, QStringLiteral("not-started"));
    // Then it runs, once.
    QTRY_VERIFY(window.session().isFullDecodeAttempted() && !window.session().hasPendingWrites());
    QCOMPARE(window.report().analysis.value(QStringLiteral("fullDecode")).toObject()
                 .value(QStringLiteral("status")).toString(),
             QStringLiteral("unavailable"));
}

// A crash log of MiB is shown by its end, exactly as a full load of the
// folder would show it, though the window keeps only that end in memory.
void TestCrashHelperWindow::longLogShownAsFromDisk()
{
    createCrash({});
    QByteArray log;
    // Appends numbered lines until the log reaches 3 MiB; each holds multi-byte UTF-8 characters
    // and a CRLF ending, so any cut into the log meets both.
    for (int i = 0; log.size() < 3 * 1024 * 1024; ++i)
        log += "#" + QByteArray::number(i) + " Carte::dessiner \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xba\r\n";
    // A recognisable final line to check the shown text ends on the log's true end.
    log += "#last main\r\n";
    QVERIFY(test::writeFile(crashDir() + QStringLiteral("/raw/crash.log"), log));

    CrashHelperWindow window(kCrashId);
    // Captured before any file is written, to compare with what a later load from disk gives.
    const QString shownFirst = textViews(window).at(0)->toPlainText();
    const QJsonObject analysisShownFirst = window.report().analysis;
    window.session().releaseWrites();
    QTRY_VERIFY(!window.session().hasPendingWrites());
    // True when the first view matches the report text built from a fresh load of the folder.
    const auto shownAsFromDisk = [&window] {
        const PendingCrashReport loaded = CrashReportStore::instance().loadReport(kCrashId);
        return textViews(window).at(0)->toPlainText() == buildReportText(loaded);
    };
    QVERIFY(shownAsFromDisk());
    // What it showed before the file was written is what the file holds.
    QCOMPARE(shownFirst, textViews(window).at(0)->toPlainText());
    QCOMPARE(analysisShownFirst, window.report().analysis);
    QVERIFY(textViews(window).at(0)->toPlainText().endsWith(QLatin1StringView("\n#last main")));
    // The kept stack text is under half the log's byte size, so the window holds only a tail, not
    // the whole log.
    QVERIFY(window.report().analysis.value(QStringLiteral("stackText")).toString().size()
            < log.size() / 2);

    window.show();
    // After the decode updates the window, the first view still matches a load from disk.
    QTRY_VERIFY(label(window, "crashSubtitle")->text().contains(QLatin1StringView("unavailable")));
    QVERIFY(shownAsFromDisk());
}

void TestCrashHelperWindow::sendNeedsAnApplicationSecret_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("enabled");
    // A null secret leaves the setting unset; a blank stored value counts the same as none.
    QTest::newRow("no secret") << QString() << false;
    QTest::newRow("blank secret") << QStringLiteral("   ") << false;
    QTest::newRow("secret") << QStringLiteral("c2VjcmV0c2VjcmV0") << true;
}

void TestCrashHelperWindow::sendNeedsAnApplicationSecret()
{
    QFETCH(QString, secret);
    QFETCH(bool, enabled);
    if (!secret.isNull())
        QSettings().setValue(QStringLiteral("crashReporter/appSecret"), secret);
    createCrash();
    CrashHelperWindow window(kCrashId);
    QCOMPARE(button(window, QStringLiteral("Envoyer"))->isEnabled(), enabled);
    QVERIFY(button(window, QStringLiteral("Exporter"))->isEnabled());
    QVERIFY(button(window, QStringLiteral("Supprimer"))->isEnabled());
    QVERIFY(button(window, QStringLiteral("Fermer"))->isEnabled());
    // The secret never reaches the screen.
    if (!secret.trimmed().isEmpty()) {
        for (QPlainTextEdit *view : textViews(window))
            QVERIFY(!view->toPlainText().contains(secret));
    }
}

void TestCrashHelperWindow::restartNeedsAnExecutable_data()
{
    QTest::addColumn<QJsonValue>("launchArgs");
    QTest::addColumn<bool>("enabled");
    // Undefined means the launchArgs key is left out of crash.json entirely.
    QTest::newRow("no launchArgs") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("empty launchArgs") << QJsonValue(QJsonArray()) << false;
    QTest::newRow("existing program")
        << QJsonValue(QJsonArray{QStringLiteral(QL_TEST_TOOL_PATH), QStringLiteral("--x")}) << true;
    // A program path that no longer exists still enables both restart buttons; enablement depends
    // on launchArgs having an entry, and a missing program only shows at click time.
    QTest::newRow("program that no longer exists")
        << QJsonValue(QJsonArray{QStringLiteral("/nonexistent/Quorlane")}) << true;
}

void TestCrashHelperWindow::restartNeedsAnExecutable()
{
    QFETCH(QJsonValue, launchArgs);
    QFETCH(bool, enabled);
    QJsonObject metadata;
    if (!launchArgs.isUndefined())
        metadata.insert(QStringLiteral("launchArgs"), launchArgs);
    createCrash(metadata);
    CrashHelperWindow window(kCrashId);
    QCOMPARE(button(window, QStringLiteral("Relancer"))->isEnabled(), enabled);
    QCOMPARE(button(window, QStringLiteral("Relancer safe mode"))->isEnabled(), enabled);
}

void TestCrashHelperWindow::deleteRemovesFolderAndCloses()
{
    createCrash();
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button(window, QStringLiteral("Supprimer")), Qt::LeftButton);
    // The removal runs on a worker; the window closes once it is done.
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(!QFileInfo::exists(crashDir()));
    QCOMPARE(m_messages.size(), 0);
}

void TestCrashHelperWindow::deleteFailureKeepsWindowOpen()
{
    createCrash();
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    const QList<bool> before = enabledStates(window);
    {
        // The lock makes the removal fail; the message is awaited inside the scope, before the
        // lock is released.
        test::WriteLock lock(crashDir());
        QVERIFY(lock.isLocked());
        QTest::mouseClick(button(window, QStringLiteral("Supprimer")), Qt::LeftButton);
        QTRY_COMPARE(m_messages.size(), 1);
    }
    QCOMPARE(m_messages.at(0).text,
             QStringLiteral("Impossible de supprimer %1.").arg(QDir::toNativeSeparators(crashDir())));
    QCOMPARE(m_messages.at(0).icon, QMessageBox::Warning);
    QCOMPARE(m_messages.at(0).parent, &window);
    QVERIFY(window.isVisible());
    // A failed delete restores the button states as they were before the click.
    QCOMPARE(enabledStates(window), before);
    QVERIFY(QFileInfo::exists(crashDir()));

    // Leaving after the failed action is an ordinary close.
    window.windowHandle()->close();
    QVERIFY(!window.isVisible());
    QCOMPARE(lastAction(), QStringLiteral("closed"));
    QCOMPARE(m_messages.size(), 1);
}

void TestCrashHelperWindow::restartRecordsAndClosesWithoutClosed_data()
{
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("action");
    QTest::newRow("normal") << QStringLiteral("Relancer") << QStringLiteral("restart-normal");
    QTest::newRow("safe mode") << QStringLiteral("Relancer safe mode")
                               << QStringLiteral("restart-safe-mode");
}

void TestCrashHelperWindow::restartRecordsAndClosesWithoutClosed()
{
    QFETCH(QString, buttonText);
    QFETCH(QString, action);
    // In record mode the test tool writes the arguments it received to this file; the variables
    // reach it through the launched process's environment.
    const QString started = m_root->filePath(QStringLiteral("started.json"));
    qputenv("QL_TEST_TOOL_MODE", "record");
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(started));
    createCrash({{QStringLiteral("launchArgs"),
                  QJsonArray{QStringLiteral(QL_TEST_TOOL_PATH), QStringLiteral("--profile")}}});

    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button(window, buttonText), Qt::LeftButton);
    // The window hides at once on click, while the launched tool writes its file later, hence
    // QTRY_VERIFY.
    QVERIFY(!window.isVisible());
    QTRY_VERIFY(QFileInfo::exists(started));
    // Only the entries after the first are passed as arguments; the first entry is the program
    // started.
    QCOMPARE(test::readJsonFile(started).value(QStringLiteral("arguments")).toArray(),
             QJsonArray{QStringLiteral("--profile")});
    QCOMPARE(lastAction(), action);

    // A later close of any kind adds nothing.
    window.close();
    // The restart action stays in state.json; the later close does not overwrite it with closed.
    QCOMPARE(lastAction(), action);
    QCOMPARE(m_messages.size(), 0);
}

void TestCrashHelperWindow::closeAfterFailedRestartRecordsClosed()
{
    // A program path under the root that was never created, so the launch fails.
    createCrash({{QStringLiteral("launchArgs"), QJsonArray{m_root->filePath(QStringLiteral("gone/Quorlane"))}}});
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button(window, QStringLiteral("Relancer")), Qt::LeftButton);
    // A failed launch keeps the window open and leaves helperLastAction at presented.
    QVERIFY(window.isVisible());
    QCOMPARE(lastAction(), QStringLiteral("presented"));

    window.windowHandle()->close();
    QVERIFY(!window.isVisible());
    QCOMPARE(lastAction(), QStringLiteral("closed"));
    QCOMPARE(m_messages.size(), 0);
}

void TestCrashHelperWindow::stateWriteFailureShownOnlyWhileVisible()
{
    createCrash();
    const QString statePath = crashDir() + QStringLiteral("/state.json");
    // A state.json exists and is then locked, so every write to it from the window fails.
    QVERIFY(test::writeJsonFile(statePath, {{QStringLiteral("status"), QStringLiteral("pending")}}));
    test::WriteLock lock(statePath);
    QVERIFY(lock.isLocked());

    CrashHelperWindow window(kCrashId);
    QCOMPARE(m_messages.size(), 0); // "presented" could not be written, silently

    // The failure is kept until the window is visible, then reported over it when Fermer records
    // its close.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button(window, QStringLiteral("Fermer")), Qt::LeftButton);
    QVERIFY(!window.isVisible()); // the close itself goes on
    QCOMPARE(m_messages.size(), 1);
    const QString native = QDir::toNativeSeparators(statePath);
    // Depending on where the lock bites, opening or writing state.json fails, so either text is
    // accepted.
    const QStringList expected = {QStringLiteral("Impossible d'ouvrir %1.").arg(native),
                                  QStringLiteral("Impossible d'ecrire %1.").arg(native)};
    QVERIFY2(expected.contains(m_messages.at(0).text), qPrintable(m_messages.at(0).text));
    QCOMPARE(m_messages.at(0).parent, &window);
}

void TestCrashHelperWindow::analysisWriteFailureShownAtStart()
{
    createCrash();
    // A file where the analysis folder should be.
    QVERIFY(test::writeFile(crashDir() + QStringLiteral("/analysis"), "in the way"));
    CrashHelperWindow window(kCrashId);
    // Told once the window is on screen, over it.
    QCOMPARE(m_messages.size(), 0);
    window.show();
    // The failed analysis write is reported only after show, asynchronously, hence QTRY_VERIFY.
    QTRY_VERIFY(!m_messages.isEmpty());
    QVERIFY(window.isVisible());
    QCOMPARE(m_messages.at(0).parent, &window);
    QCOMPARE(m_messages.at(0).text,
             QStringLiteral("Impossible d'ouvrir %1.")
                 .arg(QDir::toNativeSeparators(crashDir() + QStringLiteral("/analysis/analysis.json"))));
    QCOMPARE(m_messages.at(0).icon, QMessageBox::Warning);
    // The window still opens on the report as loaded.
    QCOMPARE(label(window, "crashTitle")->text(), QStringLiteral("Quorlane a crash. Crash ID: ") + kCrashId);
    QCOMPARE(lastAction(), QStringLiteral("presented"));
}

QL_TEST_MAIN(TestCrashHelperWindow)
#include "tst_crash_helper_window.moc"
