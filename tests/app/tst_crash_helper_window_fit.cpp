// The window on the screens people have: it fits the work area with every
// button reachable, no button text is cut, Escape leaves like Fermer, the
// keyboard focus starts on a button and shows in the text views, and screen
// readers get French names. Under the offscreen platform the test brings its
// own screens (1366 x 768, 1280 x 720, 1920 x 1080); under Xvfb the rows whose
// screen size the display has run.
#include "crashhelper/app/crash_helper_window.h"
#include "crashhelper/app/crash_theme.h"
#include "crashhelper/app/service_status_line.h"
#include "crashhelper/app/window_fit.h"
#include "tests/app/window_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QHash>
#include <QRegularExpression>
#include <QCursor>
#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include <memory>
#include <QTemporaryDir>

using namespace ql;
using ql::test::button;
using ql::test::kButtonTexts;
using ql::test::label;

namespace {

const QString kCrashId = QStringLiteral("20250131_140509_a1");

// Returns the first screen whose full geometry, not its work area, has exactly this size, or
// nullptr, which fitsTheScreen turns into a skip.
QScreen *screenOfSize(const QSize &size)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->geometry().size() == size)
            return screen;
    }
    return nullptr;
}

// A dark palette for the second row of textViewsShowFocus, so the focus ring is checked on a dark
// card as well as on Fusion's light one. Roles not set here keep QPalette's defaults.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x31);
    const QColor text(0xe6, 0xe6, 0xe6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x22));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3c, 0x41));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x4a, 0x7f, 0xc1));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9c, 0xa1));
    return p;
}

// Returns a marker text rather than an empty string when there is no interface. That way a missing
// interface cannot compare equal to a tooltip.
QString accessibleText(QObject *object, QAccessible::Text which)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

} // namespace

class TestCrashHelperWindowFit final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fittedWindowSize_data();
    void fittedWindowSize();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void noButtonTextIsCut();
    void escapeRecordsClosed_data();
    void escapeRecordsClosed();
    void initialFocusOnAButton_data();
    void initialFocusOnAButton();
    void textViewsShowFocus_data();
    void textViewsShowFocus();
    void accessibilityTree();
    void tooltipsSayWhatButtonsDo_data();
    void tooltipsSayWhatButtonsDo();
    void enterPressesAButton_data();
    void enterPressesAButton();

private:
    void createCrash(bool withExecutable = true);
    // The crash folder sits directly under the temporary root, which init exports as
    // QL_CRASH_ROOT.
    QString crashDir() const { return m_root->filePath(kCrashId); }
    QString lastAction() const
    {
        return test::readJsonFile(crashDir() + QStringLiteral("/state.json"))
            .value(QStringLiteral("helperLastAction"))
            .toString();
    }

    // Optional so that each test function and row gets a fresh root, emplaced in init and reset in
    // cleanup.
    std::optional<QTemporaryDir> m_root;
    // Filled by test::recordMessages, which init installs.
    QList<test::ShownMessage> m_messages;
};

void TestCrashHelperWindowFit::init()
{
    QVERIFY(m_root.emplace().isValid());
    // Passed with native separators and the file-name encoding, as a path read from the
    // environment would be.
    qputenv("QL_CRASH_ROOT", QFile::encodeName(QDir::toNativeSeparators(m_root->path())));
    test::recordMessages(&m_messages);
}

void TestCrashHelperWindowFit::cleanup()
{
    setCrashMessageObserver({});
    qunsetenv("QL_CRASH_ROOT");
    // Undoes the application palette set by textViewsShowFocus, so later rows draw with the
    // style's standard colours.
    QApplication::setPalette(QApplication::style()->standardPalette());
    // Drops the service URL and secret that some tests store, so they cannot reach the next row.
    QSettings().clear();
    m_root.reset();
}

void TestCrashHelperWindowFit::createCrash(bool withExecutable)
{
    // launchArgs naming the test tool is what makes a restart possible. Without it,
    // initialFocusOnAButton expects focus on Fermer and enterPressesAButton expects no default
    // button.
    QJsonObject crash{{QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")}};
    if (withExecutable)
        crash.insert(QStringLiteral("launchArgs"), QJsonArray{QStringLiteral(QL_TEST_TOOL_PATH)});
    QVERIFY(test::writeJsonFile(crashDir() + QStringLiteral("/raw/crash.json"), crash));
    QByteArray log;
    // Writes 200 numbered frames, so the report text is far longer than the views can show at
    // once.
    for (int i = 0; i < 200; ++i)
        log += "#" + QByteArray::number(i) + " Map::draw (map.cpp:" + QByteArray::number(i) + ")\n";
    QVERIFY(test::writeFile(crashDir() + QStringLiteral("/raw/crash.log"), log));
}

void TestCrashHelperWindowFit::fittedWindowSize_data()
{
    QTest::addColumn<QSize>("preferred");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("workArea");
    QTest::addColumn<QSize>("expected");
    // The default frame allowance takes 16 x 40 off the work area.
    QTest::newRow("large screen keeps the preferred size")
        << QSize(980, 760) << QSize(700, 500) << QSize(1920, 1040) << QSize(980, 760);
    // The minimum height of 889 exceeds the preferred 760, and the work area leaves 1040 - 40 =
    // 1000, so the height becomes 889.
    QTest::newRow("content needing more than preferred")
        << QSize(980, 760) << QSize(700, 889) << QSize(1920, 1040) << QSize(980, 889);
    // 1366 - 16 = 1350 leaves the width at 980, while 728 - 40 = 688 caps the height of 889 at
    // 688, still above the minimum of 500.
    QTest::newRow("laptop with a task bar")
        << QSize(980, 889) << QSize(700, 500) << QSize(1366, 728) << QSize(980, 688);
    // 800 - 16 = 784 and 600 - 40 = 560 are both below the preferred size and above the minimum,
    // so the result is the work area itself.
    QTest::newRow("small screen")
        << QSize(980, 889) << QSize(700, 500) << QSize(800, 600) << QSize(784, 560);
    // 640 - 16 = 624 and 480 - 40 = 440 fall below 700 x 500, so the minimum wins even though it
    // is larger than the work area.
    QTest::newRow("smaller than the minimum")
        << QSize(980, 889) << QSize(700, 500) << QSize(640, 480) << QSize(700, 500);
}

void TestCrashHelperWindowFit::fittedWindowSize()
{
    QFETCH(QSize, preferred);
    QFETCH(QSize, minimum);
    QFETCH(QSize, workArea);
    QFETCH(QSize, expected);
    // The sizing function is tested on its own here, with no window or screen involved.
    QCOMPARE(ql::fittedWindowSize(preferred, minimum, workArea), expected);
}

void TestCrashHelperWindowFit::fitsTheScreen_data()
{
    QTest::addColumn<QSize>("screenSize");
    // These sizes match the offscreen screens that main configures.
    QTest::newRow("1366x768") << QSize(1366, 768);
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

void TestCrashHelperWindowFit::fitsTheScreen()
{
    QFETCH(QSize, screenSize);
    QScreen *screen = screenOfSize(screenSize);
    // On a real or Xvfb display, only rows whose size one of the screens has will run.
    if (!screen)
        QSKIP("the display has no screen of this size");
    createCrash();
    // With a configured service that cannot be reached, the status line
    // shows its longest text above the buttons (nothing listens on the
    // loopback's discard port).
    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), QStringLiteral("http://127.0.0.1:9"));
    QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral("s3cret"));
    // The window is expected to open on the screen holding the cursor; the checks below use that
    // screen's work area.
    QCursor::setPos(screen->geometry().center());
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto *line = window.findChild<CrashServiceStatusLine *>();
    // The probe of the service finishes asynchronously, so the test waits for the Unreachable
    // state before measuring.
    QTRY_COMPARE(line->state(), CrashServiceStatusLine::State::Unreachable);

    // Under a window manager, once it has framed the window: the frame is
    // what must stay on screen, title bar included.
    if (qEnvironmentVariableIsSet("QL_TEST_WINDOW_MANAGER"))
        QTRY_VERIFY(window.frameGeometry() != window.geometry());
    // The whole window, with room for a title bar when the window system
    // draws one, inside the work area.
    const QRect workArea = screen->availableGeometry();
    // frameGeometry includes the window system's frame and title bar when there is one, so the
    // whole framed window must lie within the work area.
    QVERIFY2(workArea.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 outside the work area")
                            .arg(window.frameGeometry().x()).arg(window.frameGeometry().y())
                            .arg(window.frameGeometry().width()).arg(window.frameGeometry().height())));
    // Of the three rows, only 1920 x 1080 takes this branch.
    if (screenSize.height() >= 1000) {
        // Room enough: the size it was designed for, or what its content needs.
        QCOMPARE(window.width(), 980);
        QVERIFY(window.height() >= 760);
    }

    // Every action inside the window and on screen.
    QList<QWidget *> actions;
    // Every button in kButtonTexts, plus the preview link and the status line.
    for (const QString &text : kButtonTexts)
        actions << button(window, text);
    actions << window.findChild<QPushButton *>(QStringLiteral("crashLinkButton"));
    actions << const_cast<CrashServiceStatusLine *>(line);
    for (QWidget *action : actions) {
        QVERIFY(action && action->isVisible());
        // The action's rectangle in window coordinates, so it can be compared with window.rect().
        const QRect inWindow(action->mapTo(&window, QPoint(0, 0)), action->size());
        QVERIFY2(window.rect().contains(inWindow), qPrintable(action->accessibleName()));
        // A visible region as large as the widget means no parent or sibling clips any part of it.
        QVERIFY(action->visibleRegion().boundingRect().size() == action->size());
    }
    // The status line is whole, however many lines it wraps to.
    QVERIFY2(line->height() >= line->heightForWidth(line->width()),
             qPrintable(QStringLiteral("%1 high, %2 needed at width %3")
                            .arg(line->height()).arg(line->heightForWidth(line->width()))
                            .arg(line->width())));
    // The text views gave way, but still show a few lines.
    const QList<QPlainTextEdit *> views = window.findChildren<QPlainTextEdit *>();
    // Each view may shrink to its minimum height, but not below it.
    for (QPlainTextEdit *view : views)
        QVERIFY(view->height() >= view->minimumHeight());
}

void TestCrashHelperWindowFit::noButtonTextIsCut()
{
    createCrash();
    CrashHelperWindow window(kCrashId);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The narrowest and lowest the window allows.
    window.resize(window.minimumSize());
    // QTRY because a window manager can apply the resize later.
    QTRY_COMPARE(window.size(), window.minimumSize());
    QList<QPushButton *> buttons;
    for (const QString &text : kButtonTexts)
        buttons << button(window, text);
    buttons << window.findChild<QPushButton *>(QStringLiteral("crashLinkButton"));
    for (QPushButton *b : buttons) {
        // The width in pixels of the button's text in its own font.
        const int needed = b->fontMetrics().horizontalAdvance(b->text());
        // Two checks: the button is at least as wide as its size hint, and its contents rectangle
        // holds the whole text.
        QVERIFY2(b->width() >= b->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(b->text()).arg(b->width())
                                .arg(b->sizeHint().width())));
        QVERIFY2(b->contentsRect().width() >= needed, qPrintable(b->text()));
    }
}

void TestCrashHelperWindowFit::escapeRecordsClosed_data()
{
    QTest::addColumn<int>("focusIndex");
    // -1 keeps the focus where the window put it; 0 and 1 select the report view and the decode
    // view.
    QTest::newRow("focus on the initial button") << -1;
    QTest::newRow("focus in the report text") << 0;
    QTest::newRow("focus in the decode text") << 1;
}

void TestCrashHelperWindowFit::escapeRecordsClosed()
{
    QFETCH(int, focusIndex);
    createCrash();
    CrashHelperWindow window(kCrashId);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(lastAction(), QStringLiteral("presented"));
    if (focusIndex >= 0) {
        // The index follows findChildren order, which the row names take as report first and
        // decode second.
        QPlainTextEdit *view = window.findChildren<QPlainTextEdit *>().at(focusIndex);
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
    }
    // The key goes to whatever holds the focus, so neither text view may keep Escape for itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(lastAction(), QStringLiteral("closed"));
}

void TestCrashHelperWindowFit::initialFocusOnAButton_data()
{
    QTest::addColumn<bool>("withExecutable");
    QTest::addColumn<QString>("expected");
    // With an executable the initial focus goes to Relancer; without one it goes to Fermer.
    QTest::newRow("restart possible") << true << QStringLiteral("Relancer");
    QTest::newRow("no application to restart") << false << QStringLiteral("Fermer");
}

void TestCrashHelperWindowFit::initialFocusOnAButton()
{
    QFETCH(bool, withExecutable);
    QFETCH(QString, expected);
    createCrash(withExecutable);
    CrashHelperWindow window(kCrashId);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(QApplication::focusWidget(), button(window, expected));
}

void TestCrashHelperWindowFit::textViewsShowFocus_data()
{
    QTest::addColumn<QPalette>("palette");
    // The style is deleted at the end of this function; only its palette, copied into the row, is
    // kept.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QTest::newRow("light") << fusion->standardPalette();
    QTest::newRow("dark") << darkPalette();
}

void TestCrashHelperWindowFit::textViewsShowFocus()
{
    QFETCH(QPalette, palette);
    // Set before the window is built, so every widget takes the row's palette.
    QApplication::setPalette(palette);
    createCrash();
    CrashHelperWindow window(kCrashId);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    const QList<QPlainTextEdit *> views = window.findChildren<QPlainTextEdit *>();
    // The check below covers exactly the two text views.
    QCOMPARE(views.size(), 2);
    for (QPlainTextEdit *view : views) {
        // The left edge half-way down: the border, away from the rounded corners.
        const auto edge = [view] {
            // Takes the view's leftmost column at mid height, where its border is drawn.
            const QImage image = view->grab().toImage();
            return image.pixelColor(0, image.height() / 2);
        };
        const auto panelColour = [view] {
            QWidget *card = view->parentWidget();
            const QImage image = card->grab().toImage();
            // Takes a pixel 4 px in from the card's left edge at mid height as the colour the ring
            // must stand out from.
            return image.pixelColor(4, image.height() / 2);
        };
        // The border colour without focus, which the focused border must differ from.
        const QColor unfocused = edge();
        view->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(view->hasFocus());
        // QTRY because the border changes only after a repaint.
        QTRY_VERIFY(edge() != unfocused);
        // The ring stands out from the card around the view.
        QVERIFY2(contrastRatio(edge(), panelColour()) >= 3.0,
                 qPrintable(QStringLiteral("%1 on %2").arg(edge().name(), panelColour().name())));
    }
}

// Every node of the window's accessibility tree as a screen reader gets it.
struct AccessibleNode {
    QObject *object = nullptr;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    // Taken from the interface's state, which can differ from QWidget::hasFocus for groups.
    bool focused = false;
};

// Walks the tree depth first: a node comes before its children, and children go in index order. An
// invalid interface is skipped together with everything below it.
static void collectNodes(QAccessibleInterface *iface, QList<AccessibleNode> *nodes)
{
    if (!iface || !iface->isValid())
        return;
    nodes->append({iface->object(), iface->role(), iface->text(QAccessible::Name),
                   iface->text(QAccessible::Description), bool(iface->state().focused)});
    for (int i = 0; i < iface->childCount(); ++i)
        collectNodes(iface->child(i), nodes);
}

void TestCrashHelperWindowFit::accessibilityTree()
{
    createCrash();
    // With a secret, Envoyer is enabled and can take the keyboard focus.
    QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral("s3cret"));
    CrashHelperWindow window(kCrashId);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QPushButton *send = button(window, QStringLiteral("Envoyer"));
    send->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(send->hasFocus());

    QList<AccessibleNode> nodes;
    collectNodes(QAccessible::queryAccessibleInterface(&window), &nodes);
    // Returns an empty node (null object, NoRole, no name) for an object that is not in the tree,
    // so checks fail on a value instead of crashing.
    const auto nodeOf = [&nodes](const QObject *object) {
        for (const AccessibleNode &node : nodes) {
            if (node.object == object)
                return node;
        }
        return AccessibleNode{};
    };

    // A window, not a filler panel, named by its title.
    QCOMPARE(nodes.first().object, &window);
    QCOMPARE(nodes.first().role, QAccessible::Window);
    QCOMPARE(nodes.first().name, QStringLiteral("Crash Quorlane"));

    // The buttons stand in a group named "Actions" that never has the focus
    // itself: with the keyboard on Envoyer, Envoyer alone is focused.
    auto *box = window.findChild<QDialogButtonBox *>();
    QCOMPARE(nodeOf(box).name, QStringLiteral("Actions"));
    QVERIFY(!box->hasFocus());
    QVERIFY(!nodeOf(box).focused);
    QVERIFY(nodeOf(send).focused);
    // Every node that reports focus; only Envoyer is allowed.
    QList<QObject *> focused;
    for (const AccessibleNode &node : nodes) {
        if (node.focused)
            focused << node.object;
    }
    QCOMPARE(focused, QList<QObject *>{send});

    // Each thing named once: no two nodes share a name.
    QHash<QString, int> seen;
    // Unnamed nodes are left out, so only real names are checked for repeats.
    for (const AccessibleNode &node : nodes) {
        if (!node.name.isEmpty())
            ++seen[node.name];
    }
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(QStringLiteral("\"%1\" %2 times").arg(it.key()).arg(it.value())));
    // The panel titles are spoken once, by their labels; the views say what
    // they hold.
    const QList<QPlainTextEdit *> views = window.findChildren<QPlainTextEdit *>();
    QCOMPARE(nodeOf(views.at(0)).name, QStringLiteral("Texte du rapport de crash"));
    QCOMPARE(nodeOf(views.at(1)).name, QStringLiteral("Sortie du débogueur"));
    // The panel frame stays unnamed, so its title is spoken only once, by its label.
    QCOMPARE(nodeOf(window.findChild<QFrame *>(QStringLiteral("crashPanel"))).name, QString());

    // French as a French voice reads it: accents, no English words of the
    // interface, whatever the visible texts say.
    const QList<std::pair<QObject *, QString>> expected = {
        {button(window, QStringLiteral("Relancer safe mode")),
         QStringLiteral("Relancer Quorlane en mode sans échec")},
        {label(window, "crashTitle"),
         QStringLiteral("Quorlane a planté. Identifiant du crash : ") + kCrashId},
        {label(window, "crashBadge"), QStringLiteral("État du rapport : crash")},
        {window.findChild<QPushButton *>(QStringLiteral("crashLinkButton")),
         QStringLiteral("Voir les données qu'Envoyer transmettrait")},
    };
    for (const auto &[object, name] : expected)
        QCOMPARE(nodeOf(object).name, name);
    QVERIFY(nodeOf(label(window, "crashSubtitle")).name.startsWith(QStringLiteral("Décodage complet : ")));
    // Matches whole words, in any case: English interface words, and French words spelt without
    // their accents.
    static const QRegularExpression notFrench(
        QStringLiteral("\\b(safe mode|best-effort|unavailable|not-started|running|completed|failed|"
                       "Crash ID|Fingerprint|backend|ete|donnees|envoyee?s?|decodage|immediate|"
                       "etat|fenetre|echec|resume|creee|apercu|detail|reference)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    for (const AccessibleNode &node : nodes) {
        // Checks both what is spoken as the name and what is spoken as the description.
        for (const QString &text : {node.name, node.description})
            QVERIFY2(!notFrench.match(text).hasMatch(), qPrintable(text));
    }
    // What they are, for every button and the views.
    for (const QString &text : kButtonTexts)
        QVERIFY(!nodeOf(button(window, text)).description.isEmpty());
    for (QPlainTextEdit *view : views)
        QVERIFY(!nodeOf(view).description.isEmpty());
}

void TestCrashHelperWindowFit::tooltipsSayWhatButtonsDo_data()
{
    QTest::addColumn<bool>("secret");
    QTest::newRow("service configured") << true;
    QTest::newRow("no service secret") << false;
}

void TestCrashHelperWindowFit::tooltipsSayWhatButtonsDo()
{
    QFETCH(bool, secret);
    createCrash();
    if (secret)
        QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral("s3cret"));
    // The window is never shown; tooltips and the enabled state are checked as set at
    // construction.
    CrashHelperWindow window(kCrashId);
    QList<QPushButton *> buttons;
    for (const QString &text : kButtonTexts)
        buttons << button(window, text);
    buttons << window.findChild<QPushButton *>(QStringLiteral("crashLinkButton"));
    for (QPushButton *b : buttons) {
        QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->text()));
        // The tooltip and the accessible description must be the same text, so sighted and
        // screen-reader users are told the same thing.
        QCOMPARE(b->toolTip(), accessibleText(b, QAccessible::Description));
    }
    // A greyed Envoyer says why, to the eye and to the ear.
    QPushButton *send = buttons.first();
    QCOMPARE(send->isEnabled(), secret);
    // The tooltip mentions the missing secret exactly when there is none.
    QCOMPARE(send->toolTip().contains(QStringLiteral("aucun secret")), !secret);
}

void TestCrashHelperWindowFit::enterPressesAButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("withExecutable");
    QTest::addColumn<QString>("pressed");
    // For each button, a Return row and a keypad Enter row, each expecting that same button to be
    // pressed once.
    for (const QString &text : kButtonTexts) {
        QTest::addRow("Return on %s", qPrintable(text)) << text << int(Qt::Key_Return) << true << text;
        QTest::addRow("keypad Enter on %s", qPrintable(text))
            << text << int(Qt::Key_Enter) << true << text;
    }
    QTest::newRow("Return on the preview link")
        << QStringLiteral("crashLinkButton") << int(Qt::Key_Return) << true
        << QStringLiteral("crashLinkButton");
    // Elsewhere, Enter is for the default button while it can be pressed.
    QTest::newRow("Return in the report text")
        << QStringLiteral("report") << int(Qt::Key_Return) << true << QStringLiteral("Relancer");
    QTest::newRow("keypad Enter in the report text")
        << QStringLiteral("report") << int(Qt::Key_Enter) << true << QStringLiteral("Relancer");
    // Without an executable Relancer is not the default button, so Return in the text presses
    // nothing.
    QTest::newRow("Return in the report text, nothing to restart")
        << QStringLiteral("report") << int(Qt::Key_Return) << false << QString();
}

void TestCrashHelperWindowFit::enterPressesAButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, withExecutable);
    QFETCH(QString, pressed);
    createCrash(withExecutable);
    // The secret keeps Envoyer enabled, so it can take the focus and be pressed.
    QSettings().setValue(QStringLiteral("crashReporter/appSecret"), QStringLiteral("s3cret"));
    CrashHelperWindow window(kCrashId);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Clicks are counted, not acted on: the actions have tests of their own.
    QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    QHash<QString, int> clicks;
    for (QPushButton *b : buttons) {
        // Removes every connection from clicked to the window, so no real action runs; the counter
        // below takes its place.
        QObject::disconnect(b, &QPushButton::clicked, &window, nullptr);
        // The preview link is counted by its object name and the other buttons by their text,
        // matching the row's pressed column.
        const QString id = b->objectName() == QLatin1StringView("crashLinkButton") ? b->objectName()
                                                                                  : b->text();
        QObject::connect(b, &QPushButton::clicked, &window, [&clicks, id] { ++clicks[id]; });
    }
    // The focus target is the report view (index 0), the preview link found by object name, or a
    // button found by its text.
    QWidget *target = focus == QLatin1StringView("report")
        ? static_cast<QWidget *>(window.findChildren<QPlainTextEdit *>().at(0))
        : focus == QLatin1StringView("crashLinkButton")
            ? window.findChild<QPushButton *>(focus)
            : button(window, focus);
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    // Keypad Enter is sent with KeypadModifier, as a real keypad produces it.
    const Qt::KeyboardModifiers modifiers =
        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(target, Qt::Key(key), modifiers);

    QHash<QString, int> expected;
    if (!pressed.isEmpty())
        expected.insert(pressed, 1);
    // Exactly one click on the expected button and none on any other; an empty hash when nothing
    // should be pressed.
    QCOMPARE(clicks, expected);
    // The default button is known as such while, and only while, it can be pressed.
    QCOMPARE(button(window, QStringLiteral("Relancer"))->isDefault(), withExecutable);
}

// Offscreen screens for the rows above, unless the display is a real one.
int main(int argc, char *argv[])
{
    ql::platform::prepareThisProcess();
    ql::test::IsolatedEnvironment isolatedEnvironment;
    QTemporaryDir configDir;
    // An unset QT_QPA_PLATFORM counts as offscreen, as do values such as "offscreen:..." that
    // carry options.
    if (qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen"))
            .startsWith(QLatin1StringView("offscreen"))) {
        QJsonArray screens;
        int x = 0;
        // The screens are laid side by side, at x = 0, 1366 and 2646.
        for (const QSize &size : {QSize(1366, 768), QSize(1280, 720), QSize(1920, 1080)}) {
            // Names come from the x offset, so the screens are screen0, screen1366 and screen2646.
            screens.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("screen%1").arg(x)},
                                       {QStringLiteral("x"), x},
                                       {QStringLiteral("y"), 0},
                                       {QStringLiteral("width"), size.width()},
                                       {QStringLiteral("height"), size.height()},
                                       {QStringLiteral("logicalDpi"), 96},
                                       {QStringLiteral("logicalBaseDpi"), 96},
                                       {QStringLiteral("dpr"), 1}});
            x += size.width();
        }
        const QString config = configDir.filePath(QStringLiteral("screens.json"));
        ql::test::writeFile(config, QJsonDocument(QJsonObject{{QStringLiteral("screens"), screens}})
                                        .toJson());
        // Named relative to the working folder: the platform string splits at
        // colons, and a Windows path has one after its drive letter.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    }
    const QString workingFolder = QDir::currentPath();
    // QApplication starts from inside configDir, so the relative "screens.json" is found there.
    // The previous folder is restored straight afterwards.
    QDir::setCurrent(configDir.path());
    QApplication app(argc, argv);
    QDir::setCurrent(workingFolder);
    ql::test::applyTestIdentity();
    // One look everywhere, so the rows measure the same widgets.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // configDir, declared earlier, outlives app and the test object, so screens.json is there for
    // their whole life.
    TestCrashHelperWindowFit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_crash_helper_window_fit.moc"
