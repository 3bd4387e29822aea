/*
 * Checks the crash helper's theme: how blendColors mixes and clamps, which rules and colours
 * crashStyleSheet derives from a palette, its fallbacks for invalid palette colours,
 * applyCrashSurface, withContrast and contrastRatio, and setCrashRole. A small regex parser reads
 * the generated sheet back into rules. declaration then looks up one property of the first rule
 * whose space-free selector matches, so expected values are written as "#aarrggbb" through hex.
 * Contrast is judged with this file's own WCAG formula, with translucent foregrounds painted over
 * their background, and the theme's contrastRatio must agree with it.
 */
#include "crashhelper/app/crash_theme.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QColor>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

#include <cmath>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

using namespace ql;

namespace {

// One style sheet rule: selector and its declarations by property.
struct Rule {
    // All whitespace is stripped from it, so a grouped selector reads as "A,B" and callers must
    // spell it that way.
    QString selector;
    // Maps each property name to its value, both trimmed; a property repeated within one rule
    // keeps its last value, since insert replaces.
    QHash<QString, QString> declarations;
};

// Each match runs from the text after the previous closing brace to the next "{...}" pair, so
// braces cannot nest and any text between rules becomes part of the next selector. Rules come back
// in sheet order, which sheetHasTheRulesInOrder relies on.
QList<Rule> parseSheet(const QString &sheet)
{
    QList<Rule> rules;
    static const QRegularExpression rulePattern(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    auto it = rulePattern.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        Rule rule;
        // simplified() folds runs of whitespace and then every space is dropped, so "QFrame#a,
        // QFrame#b" becomes "QFrame#a,QFrame#b".
        rule.selector = match.captured(1).simplified().remove(QLatin1Char(' '));
        // SkipEmptyParts keeps a trailing ';' from yielding an empty declaration.
        const QStringList parts = match.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            // Splitting at the first colon keeps any later colons in the value; a part with no
            // colon, or one that starts with it, is dropped.
            const qsizetype colon = part.indexOf(QLatin1Char(':'));
            if (colon > 0)
                rule.declarations.insert(part.left(colon).trimmed(), part.mid(colon + 1).trimmed());
        }
        rules.append(rule);
    }
    return rules;
}

// Returns an empty string when the rule exists but lacks the property, and "<no rule>" when no
// selector matches, so a failing comparison shows which of the two went wrong. Only the first rule
// with that selector is consulted.
QString declaration(const QString &sheet, const QString &selector, const QString &property)
{
    const QList<Rule> rules = parseSheet(sheet);
    for (const Rule &rule : rules) {
        if (rule.selector == selector)
            return rule.declarations.value(property);
    }
    return QStringLiteral("<no rule>");
}

// QColor::name with HexArgb writes lowercase "#aarrggbb", so alpha differences show in comparisons
// too.
QString hex(const QColor &colour)
{
    return colour.name(QColor::HexArgb);
}

// A light palette whose colours differ enough that a swapped colour shows.
QPalette samplePalette()
{
    // Only these six roles are set; every other role keeps its value from the default-constructed
    // QPalette.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::PlaceholderText, QColor(0x70, 0x60, 0x50));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x55, 0xaa));
    palette.setColor(QPalette::HighlightedText, QColor(0xfe, 0xfd, 0xfc));
    return palette;
}

// WCAG 2 contrast, computed here on its own so the theme's helper is checked
// against an independent formula. Translucent colours are painted over `bg`.
double luminance(const QColor &colour)
{
    // Converts an sRGB channel to linear light: values up to 0.04045 scale linearly, and brighter
    // ones follow the 2.4 power curve.
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights are the Rec. 709 coefficients; white gives 1.0 and black 0.0.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

double ratio(const QColor &fg, const QColor &bg)
{
    // The foreground is composited over the background by its own alpha, and the background's
    // alpha is ignored. Black at alpha 100 over white: a ≈ 0.392, each channel 0.608, luminance ≈
    // 0.328, ratio 1.05 / 0.378 ≈ 2.78.
    const double a = fg.alphaF();
    const QColor seen = QColor::fromRgbF(fg.redF() * a + bg.redF() * (1 - a),
                                         fg.greenF() * a + bg.greenF() * (1 - a),
                                         fg.blueF() * a + bg.blueF() * (1 - a));
    const double l1 = luminance(seen);
    const double l2 = luminance(bg);
    // The order of the two colours does not matter; the result runs from 1 for equal colours to 21
    // for black on white (1.05 / 0.05).
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// Text is set to the same colour as WindowText, and every other role keeps its default.
QPalette makePalette(QColor window, QColor base, QColor text, QColor accent, QColor accentText,
                     QColor placeholder)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, accentText);
    p.setColor(QPalette::PlaceholderText, placeholder);
    return p;
}

// The colour `property` of the rule `selector`, "#aarrggbb" or the last word
// of a border declaration.
QColor sheetColour(const QString &sheet, const char *selector, const char *property)
{
    // The value is split on spaces and its last word taken, so "1px solid #aarrggbb" yields the
    // colour and a bare colour value yields itself. A missing rule or property gives "<no rule>"
    // or "", and both make an invalid QColor.
    const QString value = declaration(sheet, QString::fromLatin1(selector),
                                      QString::fromLatin1(property));
    return QColor(value.split(QLatin1Char(' ')).last());
}

} // namespace

// Each slot is one test function; a slot ending in _data fills the rows that its namesake reads
// with QFETCH.
class TestCrashTheme final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blendClampsAndMixesChannels_data();
    void blendClampsAndMixesChannels();
    void sheetHasTheRulesInOrder();
    void sheetPlacesEachColour_data();
    void sheetPlacesEachColour();
    void sheetFallsBackWhenPaletteColoursAreInvalid();
    void applyCrashSurfaceStylesTheWidget();
    void contrastOfEveryText_data();
    void contrastOfEveryText();
    void withContrastMovesOnlyAsFarAsNeeded_data();
    void withContrastMovesOnlyAsFarAsNeeded();
    void setCrashRoleStoresRoleName_data();
    void setCrashRoleStoresRoleName();
    void setCrashRoleTakesEffectOnAPolishedButton();
};

// Colours are compared as "#aarrggbb" strings; b is half transparent, so the rows also show alpha
// being mixed.
void TestCrashTheme::blendClampsAndMixesChannels_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("expected");

    const QColor red(0xff, 0x00, 0x00);
    const QColor blue(0x00, 0x00, 0xff, 0x80);
    QTest::newRow("t=0 gives a") << red << blue << 0.0 << QStringLiteral("#ffff0000");
    QTest::newRow("t=1 gives b") << red << blue << 1.0 << QStringLiteral("#800000ff");
    // A t outside [0, 1] is clamped, so 1.5 and -0.5 give the same results as 1 and 0.
    QTest::newRow("t above 1 is 1") << red << blue << 1.5 << QStringLiteral("#800000ff");
    QTest::newRow("t below 0 is 0") << red << blue << -0.5 << QStringLiteral("#ffff0000");
    // Every channel moves halfway, alpha included: (0,0,0,0) and (200,100,50,200) give alpha 100
    // (0x64), red 100 (0x64), green 50 (0x32) and blue 25 (0x19).
    QTest::newRow("half of every channel, alpha too")
        << QColor(0, 0, 0, 0) << QColor(200, 100, 50, 200) << 0.5 << QStringLiteral("#64643219");
    // A quarter of the way from black: 200, 100 and 40 become 50 (0x32), 25 (0x19) and 10 (0x0a),
    // with both alphas at 255.
    QTest::newRow("quarter towards b")
        << QColor(0, 0, 0) << QColor(200, 100, 40) << 0.25 << QStringLiteral("#ff32190a");
}

void TestCrashTheme::blendClampsAndMixesChannels()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, t);
    QFETCH(QString, expected);
    // Comparing hex strings makes a failure print both colours readably.
    QCOMPARE(hex(blendColors(a, b, t)), expected);
}

// Rule order matters because a later rule of equal specificity overrides an earlier one. So this
// test pins the full list, checks that every colour is written as eight lowercase hex digits, and
// pins the few fixed sizes.
void TestCrashTheme::sheetHasTheRulesInOrder()
{
    const QString sheet = crashStyleSheet(samplePalette());
    QStringList selectors;
    for (const Rule &rule : parseSheet(sheet))
        selectors << rule.selector;
    const QStringList expected = {
        QStringLiteral("QWidget[crashSurface='true']"),
        QStringLiteral("QFrame#crashRootCard"),
        QStringLiteral("QFrame#crashHeroCard"),
        QStringLiteral("QFrame#crashPanel,QFrame#crashNoticeCard"),
        QStringLiteral("QFrame#crashNoticeCard"),
        QStringLiteral("QLabel#crashEyebrow"),
        QStringLiteral("QLabel#crashTitle"),
        QStringLiteral("QLabel#crashSubtitle,QLabel#crashMuted,QLabel#crashSummary,QLabel#crashInfo"),
        QStringLiteral("QLabel#crashBadge"),
        QStringLiteral("QLabel#crashSectionTitle"),
        QStringLiteral("QDialogButtonBox"),
        QStringLiteral("QPushButton"),
        QStringLiteral("QPushButton:hover"),
        QStringLiteral("QPushButton[crashRole='primary']"),
        QStringLiteral("QPushButton[crashRole='primary']:hover"),
        QStringLiteral("QPushButton[crashRole='danger']"),
        QStringLiteral("QPushButton[crashRole='danger']:hover"),
        QStringLiteral("QPushButton:disabled"),
        QStringLiteral("QProgressBar"),
        QStringLiteral("QProgressBar::chunk"),
        QStringLiteral("QPlainTextEdit"),
        // Added after the base rules: focus rings and the link.
        QStringLiteral("QPushButton:focus,QPushButton:focus:hover,QPushButton[crashRole='danger']:focus,"
                       "QPushButton[crashRole='danger']:focus:hover"),
        QStringLiteral("QPushButton[crashRole='primary']:focus,QPushButton[crashRole='primary']:focus:hover"),
        QStringLiteral("QPlainTextEdit:focus"),
        QStringLiteral("QPushButton#crashLinkButton"),
        QStringLiteral("QPushButton#crashLinkButton:focus"),
        QStringLiteral("QPushButton#crashLinkButton:disabled"),
    };
    // Any rule that is added, removed, renamed or moved fails here, so this list must change
    // together with the sheet.
    QCOMPARE(selectors, expected);

    // Every placeholder replaced, every colour written as #aarrggbb.
    QVERIFY(!sheet.contains(QLatin1Char('%')));
    // The pattern also catches object names such as "#crashPanel" inside selectors. Those are
    // skipped, and every other token must be exactly eight lowercase hex digits, so "#fff" or
    // uppercase digits fail.
    static const QRegularExpression colour(QStringLiteral("#[0-9A-Za-z]+"));
    auto it = colour.globalMatch(sheet);
    int colours = 0;
    while (it.hasNext()) {
        const QString token = it.next().captured();
        if (token.startsWith(QLatin1StringView("#crash")))
            continue;
        QVERIFY2(QRegularExpression(QStringLiteral("^#[0-9a-f]{8}$")).match(token).hasMatch(),
                 qPrintable(token));
        ++colours;
    }
    // This is a lower bound on the colour tokens, not an exact count.
    QVERIFY(colours >= 26);

    // The three values are concatenated with nothing between them, which is why the expected
    // string runs together.
    const QString fixed = declaration(sheet, QStringLiteral("QPushButton"), QStringLiteral("padding"))
        + declaration(sheet, QStringLiteral("QLabel#crashBadge"), QStringLiteral("padding"))
        + declaration(sheet, QStringLiteral("QLabel#crashEyebrow"), QStringLiteral("letter-spacing"));
    QCOMPARE(fixed, QStringLiteral("6px 12px4px 10px1px"));
}

// Each expected value is recomputed from the sample palette with blendColors and withContrast. The
// rows therefore pin which colours are mixed and by how much, not literal hex values.
void TestCrashTheme::sheetPlacesEachColour_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("expected");

    const QPalette p = samplePalette();
    const QColor window = p.color(QPalette::Window);
    const QColor base = p.color(QPalette::Base);
    const QColor text = p.color(QPalette::WindowText);
    const QColor accent = p.color(QPalette::Highlight);
    const QColor danger(0xa5, 0x4d, 0x4d);
    // With the sample palette this is about 32 + 0.78 × (240 − 32) ≈ 194 on each channel. The
    // c-named colours are intermediates that several rows build on, so changing one moves every
    // row derived from it.
    const QColor c4 = blendColors(text, window, 0.78);
    const QColor c8 = blendColors(text, window, 0.86);
    const QColor c14 = blendColors(base, window, 0.14);
    const QColor c16 = blendColors(c8, accent, 0.18);
    const QColor c20 = blendColors(window, danger, 0.10);
    const QColor c22 = blendColors(window, danger, 0.34);
    const QString solid = QStringLiteral("1px solid ");

    // Adds one row; the row name is what QTest prints on failure.
    const auto row = [](const char *name, const char *selector, const char *property,
                        const QString &expected) {
        QTest::newRow(name) << QString::fromLatin1(selector) << QString::fromLatin1(property)
                            << expected;
    };
    row("surface background", "QWidget[crashSurface='true']", "background", hex(window));
    row("surface text", "QWidget[crashSurface='true']", "color", hex(text));
    row("root card", "QFrame#crashRootCard", "background", hex(blendColors(base, window, 0.10)));
    row("root card border", "QFrame#crashRootCard", "border", solid + hex(c4));
    row("hero card", "QFrame#crashHeroCard", "background", hex(blendColors(base, accent, 0.05)));
    row("hero border from %4", "QFrame#crashHeroCard", "border",
        solid + hex(blendColors(c4, accent, 0.20)));
    row("panels", "QFrame#crashPanel,QFrame#crashNoticeCard", "background",
        hex(blendColors(base, window, 0.06)));
    row("panels border", "QFrame#crashPanel,QFrame#crashNoticeCard", "border", solid + hex(c8));
    row("notice card", "QFrame#crashNoticeCard", "background", hex(blendColors(base, accent, 0.04)));
    row("eyebrow is muted", "QLabel#crashEyebrow", "color", hex(p.color(QPalette::PlaceholderText)));
    row("badge", "QLabel#crashBadge", "background", hex(blendColors(base, accent, 0.10)));
    row("badge text", "QLabel#crashBadge", "color", hex(blendColors(text, accent, 0.35)));
    row("badge border from %4", "QLabel#crashBadge", "border",
        solid + hex(blendColors(c4, accent, 0.32)));
    row("button", "QPushButton", "background", hex(c14));
    // Outlines as derived are too faint to show a button on its card: they
    // are darkened just enough to reach 3:1 (see contrastOfEveryText).
    const QColor c3 = blendColors(base, window, 0.10);
    row("button border from %8", "QPushButton", "border", solid + hex(withContrast(c16, c3, 3.0)));
    row("button hover from %14", "QPushButton:hover", "background",
        hex(blendColors(c14, accent, 0.08)));
    row("primary", "QPushButton[crashRole='primary']", "background", hex(accent));
    row("primary text", "QPushButton[crashRole='primary']", "color",
        hex(p.color(QPalette::HighlightedText)));
    row("primary hover", "QPushButton[crashRole='primary']:hover", "background",
        hex(blendColors(accent, window, 0.10)));
    row("danger", "QPushButton[crashRole='danger']", "background", hex(c20));
    row("danger text", "QPushButton[crashRole='danger']", "color",
        hex(blendColors(text, danger, 0.52)));
    row("danger border", "QPushButton[crashRole='danger']", "border",
        solid + hex(withContrast(c22, c3, 3.0)));
    row("danger hover from %20", "QPushButton[crashRole='danger']:hover", "background",
        hex(blendColors(c20, danger, 0.18)));
    row("danger hover border from %22", "QPushButton[crashRole='danger']:hover", "border-color",
        hex(withContrast(blendColors(c22, danger, 0.20), c3, 3.0)));
    // This disabled background is also what the disabled text below is brought to 4.5:1 against,
    // not the card.
    row("disabled", "QPushButton:disabled", "background", hex(blendColors(base, window, 0.26)));
    // Disabled text as derived is too faint on any usual palette: it is
    // darkened just enough to read (see contrastOfEveryText).
    row("disabled text", "QPushButton:disabled", "color",
        hex(withContrast(blendColors(text, window, 0.58), blendColors(base, window, 0.26), 4.5)));
    row("progress chunk", "QProgressBar::chunk", "background", hex(accent));
    row("text view selection", "QPlainTextEdit", "selection-color",
        hex(p.color(QPalette::HighlightedText)));
}

void TestCrashTheme::sheetPlacesEachColour()
{
    QFETCH(QString, selector);
    QFETCH(QString, property);
    QFETCH(QString, expected);
    // The whole declaration is compared, so border rows include the "1px solid " prefix.
    QCOMPARE(declaration(crashStyleSheet(samplePalette()), selector, property), expected);
}

// Highlight, HighlightedText and PlaceholderText are made invalid; the primary button then gets
// fixed fallback colours instead of invalid ones.
void TestCrashTheme::sheetFallsBackWhenPaletteColoursAreInvalid()
{
    QPalette palette = samplePalette();
    palette.setColor(QPalette::Highlight, QColor());
    palette.setColor(QPalette::HighlightedText, QColor());
    palette.setColor(QPalette::PlaceholderText, QColor());
    const QString sheet = crashStyleSheet(palette);

    const QString primary = QStringLiteral("QPushButton[crashRole='primary']");
    QCOMPARE(declaration(sheet, primary, QStringLiteral("background")), QStringLiteral("#ff3f6ea5"));
    QCOMPARE(declaration(sheet, primary, QStringLiteral("color")), QStringLiteral("#ffffffff"));

    // The muted fallback reads well enough on a black window to stay as derived.
    QPalette dark;
    // White mixed 48% towards black is about 133 per channel, roughly 5.7:1 on pure black, which
    // is above the 4.5 floor.
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x55, 0xaa));
    dark.setColor(QPalette::PlaceholderText, QColor());
    QCOMPARE(declaration(crashStyleSheet(dark), QStringLiteral("QLabel#crashEyebrow"),
                         QStringLiteral("color")),
             hex(blendColors(Qt::white, Qt::black, 0.48)));
}

void TestCrashTheme::applyCrashSurfaceStylesTheWidget()
{
    // A null widget must not crash the call.
    applyCrashSurface(nullptr);

    QWidget widget;
    widget.setPalette(samplePalette());
    applyCrashSurface(&widget);
    QCOMPARE(widget.property("crashSurface"), QVariant(true));
    // WA_StyledBackground lets a plain QWidget paint the sheet's background for the crashSurface
    // rule.
    QVERIFY(widget.testAttribute(Qt::WA_StyledBackground));
    QCOMPARE(widget.styleSheet(), crashStyleSheet(samplePalette()));

    // Computed once: a later palette change leaves the sheet alone.
    QPalette dark = samplePalette();
    dark.setColor(QPalette::Window, Qt::black);
    widget.setPalette(dark);
    QCOMPARE(widget.styleSheet(), crashStyleSheet(samplePalette()));
}

// These palettes stress the derived colours: Fusion's and the application's own, the sample,
// translucent placeholders, a pale accent under white text and a bright accent under black text,
// in light and dark.
void TestCrashTheme::contrastOfEveryText_data()
{
    QTest::addColumn<QPalette>("palette");
    // The style is deleted when the unique_ptr goes out of scope; only the palette copied from it
    // is kept.
    const std::unique_ptr<QStyle> fusionStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette fusion = fusionStyle->standardPalette();
    QTest::newRow("fusion light") << fusion;
    QTest::newRow("application default") << QApplication::palette();
    QTest::newRow("sample") << samplePalette();
    QTest::newRow("windows light")
        << makePalette(QColor(0xf0, 0xf0, 0xf0), Qt::white, Qt::black, QColor(0x00, 0x78, 0xd7),
                       Qt::white, QColor(0, 0, 0, 128));
    QTest::newRow("windows dark")
        << makePalette(QColor(0x1e, 0x1e, 0x1e), QColor(0x2d, 0x2d, 0x2d), Qt::white,
                       QColor(0x00, 0x78, 0xd7), Qt::white, QColor(255, 255, 255, 128));
    QTest::newRow("documentation dark")
        << makePalette(QColor(0x2b, 0x2d, 0x31), QColor(0x1e, 0x1f, 0x22), QColor(0xe6, 0xe6, 0xe6),
                       QColor(0x4a, 0x7f, 0xc1), Qt::white, QColor(0x9a, 0x9c, 0xa1));
    QTest::newRow("pale accent, white text")
        << makePalette(QColor(0xf5, 0xf9, 0xfc), Qt::white, QColor(0x22, 0x22, 0x22),
                       QColor(0x99, 0xcc, 0xff), Qt::white, QColor(0x7a, 0x7c, 0x7e));
    QTest::newRow("yellow accent, black text")
        << makePalette(QColor(0x20, 0x20, 0x20), QColor(0x10, 0x10, 0x10), QColor(0xdd, 0xdd, 0xdd),
                       QColor(0xff, 0xcc, 0x00), Qt::black, QColor(0x60, 0x60, 0x60));
}

// Colours are read back from the generated sheet, so this checks what is actually styled. Text
// pairs need 4.5:1, while outlines, focus rings and the primary fill against their card need 3:1.
void TestCrashTheme::contrastOfEveryText()
{
    QFETCH(QPalette, palette);
    const QString sheet = crashStyleSheet(palette);
    const auto colour = [&sheet](const char *selector, const char *property) {
        return sheetColour(sheet, selector, property);
    };
    // These are the backgrounds that labels and outlines sit on, as read from the sheet.
    const QColor surface = colour("QWidget[crashSurface='true']", "background");
    const QColor rootCard = colour("QFrame#crashRootCard", "background");
    const QColor hero = colour("QFrame#crashHeroCard", "background");
    const QColor panel = colour("QFrame#crashPanel,QFrame#crashNoticeCard", "background");
    const QColor notice = colour("QFrame#crashNoticeCard", "background");
    // Grouped selectors must be spelled exactly as parseSheet stores them, comma-joined without
    // spaces.
    const char *muted = "QLabel#crashSubtitle,QLabel#crashMuted,QLabel#crashSummary,QLabel#crashInfo";
    const char *focus = "QPushButton:focus,QPushButton:focus:hover,QPushButton[crashRole='danger']:focus,"
                        "QPushButton[crashRole='danger']:focus:hover";

    struct Pair {
        const char *what;
        QColor fg;
        QColor bg;
        double minimum;
    };
    const QList<Pair> pairs = {
        {"window text", colour("QWidget[crashSurface='true']", "color"), surface, 4.5},
        {"title on hero", colour("QLabel#crashTitle", "color"), hero, 4.5},
        {"eyebrow on hero", colour("QLabel#crashEyebrow", "color"), hero, 4.5},
        {"subtitle and info on hero", colour(muted, "color"), hero, 4.5},
        {"path line on root card", colour(muted, "color"), rootCard, 4.5},
        {"badge", colour("QLabel#crashBadge", "color"), colour("QLabel#crashBadge", "background"), 4.5},
        {"section title on panel", colour("QLabel#crashSectionTitle", "color"), panel, 4.5},
        {"section title on notice", colour("QLabel#crashSectionTitle", "color"), notice, 4.5},
        {"button", colour("QPushButton", "color"), colour("QPushButton", "background"), 4.5},
        {"button hovered", colour("QPushButton", "color"), colour("QPushButton:hover", "background"), 4.5},
        {"primary", colour("QPushButton[crashRole='primary']", "color"),
         colour("QPushButton[crashRole='primary']", "background"), 4.5},
        {"primary hovered", colour("QPushButton[crashRole='primary']", "color"),
         colour("QPushButton[crashRole='primary']:hover", "background"), 4.5},
        {"danger", colour("QPushButton[crashRole='danger']", "color"),
         colour("QPushButton[crashRole='danger']", "background"), 4.5},
        {"danger hovered", colour("QPushButton[crashRole='danger']", "color"),
         colour("QPushButton[crashRole='danger']:hover", "background"), 4.5},
        {"disabled button", colour("QPushButton:disabled", "color"),
         colour("QPushButton:disabled", "background"), 4.5},
        {"text view", colour("QPlainTextEdit", "color"), colour("QPlainTextEdit", "background"), 4.5},
        {"selected text", colour("QPlainTextEdit", "selection-color"),
         colour("QPlainTextEdit", "selection-background-color"), 4.5},
        {"link on hero", colour("QPushButton#crashLinkButton", "color"), hero, 4.5},
        {"disabled link on hero", colour("QPushButton#crashLinkButton:disabled", "color"), hero, 4.5},
        {"button outline on root card", colour("QPushButton", "border"), rootCard, 3.0},
        {"hovered button outline on root card", colour("QPushButton:hover", "border-color"),
         rootCard, 3.0},
        {"danger outline on root card", colour("QPushButton[crashRole='danger']", "border"),
         rootCard, 3.0},
        {"hovered danger outline on root card",
         colour("QPushButton[crashRole='danger']:hover", "border-color"), rootCard, 3.0},
        {"primary button on root card", colour("QPushButton[crashRole='primary']", "background"),
         rootCard, 3.0},
        {"hovered primary button on root card",
         colour("QPushButton[crashRole='primary']:hover", "background"), rootCard, 3.0},
        {"button focus ring on root card", colour(focus, "border"), rootCard, 3.0},
        {"primary focus ring on root card",
         colour("QPushButton[crashRole='primary']:focus,QPushButton[crashRole='primary']:focus:hover",
                "border"),
         rootCard, 3.0},
        {"text view focus ring on panel", colour("QPlainTextEdit:focus", "border"), panel, 3.0},
        {"text view focus ring on notice", colour("QPlainTextEdit:focus", "border"), notice, 3.0},
        {"text view focus ring on its view", colour("QPlainTextEdit:focus", "border"),
         colour("QPlainTextEdit", "background"), 3.0},
        {"link focus ring on hero", colour("QPushButton#crashLinkButton:focus", "border"), hero, 3.0},
    };
    for (const Pair &pair : pairs) {
        // A missing rule or property shows up here as an invalid colour that names the pair,
        // rather than as a misleading ratio.
        QVERIFY2(pair.fg.isValid() && pair.bg.isValid(), pair.what);
        const double r = ratio(pair.fg, pair.bg);
        // The failure message gives the pair, both colours and the ratio to two decimals.
        QVERIFY2(r >= pair.minimum,
                 qPrintable(QStringLiteral("%1: %2 on %3 is %4:1").arg(QLatin1StringView(pair.what),
                    hex(pair.fg), hex(pair.bg), QString::number(r, 'f', 2))));
    }
}

// Four rows start below their floor and one already meets it; the translucent row begins at about
// 2.78:1 by the formula in ratio.
void TestCrashTheme::withContrastMovesOnlyAsFarAsNeeded_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("minimum");
    QTest::newRow("muted grey on pale blue") << QColor(0x7a, 0x7c, 0x7e) << QColor(0xf5, 0xf9, 0xfc) << 4.5;
    QTest::newRow("translucent text on white") << QColor(0, 0, 0, 100) << QColor(Qt::white) << 4.5;
    QTest::newRow("grey on dark") << QColor(0x55, 0x55, 0x55) << QColor(0x1e, 0x1e, 0x1e) << 4.5;
    QTest::newRow("accent ring on card") << QColor(0x99, 0xcc, 0xff) << QColor(0xfa, 0xfa, 0xfa) << 3.0;
    QTest::newRow("already fine") << QColor(0x20, 0x20, 0x20) << QColor(Qt::white) << 4.5;
}

void TestCrashTheme::withContrastMovesOnlyAsFarAsNeeded()
{
    QFETCH(QColor, colour);
    QFETCH(QColor, background);
    QFETCH(double, minimum);
    const QColor adjusted = withContrast(colour, background, minimum);
    const double before = ratio(colour, background);
    const double after = ratio(adjusted, background);
    // The theme's contrastRatio must agree with this file's formula, within QCOMPARE's fuzzy
    // tolerance for doubles.
    QCOMPARE(contrastRatio(colour, background), before);
    QVERIFY2(after >= minimum, qPrintable(QString::number(after)));
    // A colour that already meets the floor must come back unchanged, not nudged.
    if (before >= minimum) {
        QCOMPARE(adjusted, colour);
        return;
    }
    // A small step past the goal, not all the way to black or white.
    QVERIFY2(after < minimum + 0.35, qPrintable(QString::number(after)));
    QVERIFY(adjusted != QColor(Qt::black) && adjusted != QColor(Qt::white));
}

// The role is passed as an int and cast, so 7 tests a value outside the enum, which falls back to
// "secondary".
void TestCrashTheme::setCrashRoleStoresRoleName_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("expected");
    QTest::newRow("primary") << 0 << QStringLiteral("primary");
    QTest::newRow("secondary") << 1 << QStringLiteral("secondary");
    QTest::newRow("danger") << 2 << QStringLiteral("danger");
    QTest::newRow("unknown") << 7 << QStringLiteral("secondary");
}

void TestCrashTheme::setCrashRoleStoresRoleName()
{
    QFETCH(int, role);
    QFETCH(QString, expected);
    // A null button must not crash the call.
    setCrashRole(nullptr, CrashButtonRole(role));
    QPushButton button;
    setCrashRole(&button, CrashButtonRole(role));
    QCOMPARE(button.property("crashRole").toString(), expected);
}

// The role is set after the window is shown and styled, so the primary rule must take hold on a
// button whose style sheet was already applied.
void TestCrashTheme::setCrashRoleTakesEffectOnAPolishedButton()
{
    QWidget window;
    window.setPalette(samplePalette());
    applyCrashSurface(&window);
    // The label is only spaces, so the centre pixel is background rather than glyph.
    auto *button = new QPushButton(QStringLiteral("    "), &window);
    button->resize(160, 40);
    window.resize(200, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Renders the button to an image and samples its centre pixel.
    const auto centre = [button] {
        const QImage image = button->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    const QColor accent = samplePalette().color(QPalette::Highlight);
    QVERIFY(centre() != accent);
    setCrashRole(button, CrashButtonRole::Primary);
    // The primary rule's background is exactly the palette's Highlight, so the centre pixel must
    // match it.
    QCOMPARE(centre(), accent);
}

QL_TEST_MAIN(TestCrashTheme)
#include "tst_crash_theme.moc"
