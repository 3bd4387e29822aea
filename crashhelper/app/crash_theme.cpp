#include "crashhelper/app/crash_theme.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace ql {
namespace {

// Colours beyond the 26 of the base sheet: the focus ring, the link and its
// disabled form, all derived from the same palette.
constexpr int kFocusColour = 27;
constexpr int kLinkColour = 28;
constexpr int kDisabledLinkColour = 29;
constexpr int kAllColours = 29;

// Readable text and visible focus rings.
constexpr double kTextContrast = 4.5;
constexpr double kFocusContrast = 3.0;
constexpr double kOutlineContrast = 3.0;

// Rules in cascade order; %n is colour n of the table built below.
const char kStyleTemplate[] =
    "QWidget[crashSurface='true'] { background: %1; color: %2; }\n"
    "QFrame#crashRootCard { background: %3; border: 1px solid %4; border-radius: 16px; }\n"
    "QFrame#crashHeroCard { background: %5; border: 1px solid %6; border-radius: 14px; }\n"
    "QFrame#crashPanel,QFrame#crashNoticeCard { background: %7; border: 1px solid %8; "
    "border-radius: 12px; }\n"
    "QFrame#crashNoticeCard { background: %9; }\n"
    "QLabel#crashEyebrow { color: %10; font-size: 10px; font-weight: 700; letter-spacing: 1px; }\n"
    "QLabel#crashTitle { color: %2; font-size: 18px; font-weight: 700; }\n"
    "QLabel#crashSubtitle,QLabel#crashMuted,QLabel#crashSummary,QLabel#crashInfo { color: %10; "
    "font-size: 12px; }\n"
    "QLabel#crashBadge { background: %11; color: %12; border: 1px solid %13; border-radius: 10px; "
    "padding: 4px 10px; font-size: 10px; font-weight: 700; }\n"
    "QLabel#crashSectionTitle { color: %2; font-size: 12px; font-weight: 700; }\n"
    "QDialogButtonBox { background: transparent; }\n"
    "QPushButton { min-height: 32px; min-width: 88px; padding: 6px 12px; border-radius: 8px; "
    "border: 1px solid %16; background: %14; color: %2; font-weight: 600; }\n"
    "QPushButton:hover { background: %15; border-color: %16; }\n"
    "QPushButton[crashRole='primary'] { background: %17; color: %18; border: 1px solid %17; }\n"
    "QPushButton[crashRole='primary']:hover { background: %19; border-color: %19; }\n"
    "QPushButton[crashRole='danger'] { background: %20; color: %21; border: 1px solid %22; }\n"
    "QPushButton[crashRole='danger']:hover { background: %23; border-color: %24; }\n"
    "QPushButton:disabled { background: %25; color: %26; border: 1px solid %16; }\n"
    "QProgressBar { min-height: 8px; max-height: 8px; border-radius: 4px; border: 1px solid %14; "
    "background: %14; color: %2; text-align: center; padding: 0px; }\n"
    "QProgressBar::chunk { background: %17; border-radius: 4px; }\n"
    "QPlainTextEdit { background: %7; color: %2; border: 1px solid %14; border-radius: 10px; "
    "padding: 10px 12px; selection-background-color: %17; selection-color: %18; }\n"
    // Keyboard focus: a 2 px ring, the padding giving back the extra pixel so
    // nothing moves. The primary button is accent-coloured already: its ring
    // takes the text colour.
    "QPushButton:focus,QPushButton:focus:hover,QPushButton[crashRole='danger']:focus,"
    "QPushButton[crashRole='danger']:focus:hover { border: 2px solid %27; padding: 5px 11px; }\n"
    "QPushButton[crashRole='primary']:focus,QPushButton[crashRole='primary']:focus:hover "
    "{ border: 2px solid %2; padding: 5px 11px; }\n"
    "QPlainTextEdit:focus { border: 2px solid %27; padding: 9px 11px; }\n"
    "QPushButton#crashLinkButton { background: transparent; color: %28; border: 1px solid "
    "transparent; border-radius: 4px; min-height: 0px; min-width: 0px; padding: 2px 4px; "
    "text-decoration: underline; font-weight: 600; }\n"
    "QPushButton#crashLinkButton:focus { border: 2px solid %27; padding: 1px 3px; }\n"
    "QPushButton#crashLinkButton:disabled { color: %29; }";

QString argbName(const QColor &colour)
{
    return colour.name(QColor::HexArgb).toLower();
}

QColor validOr(const QColor &colour, const QColor &fallback)
{
    return colour.isValid() ? colour : fallback;
}

// Replaces every %n (n = 1..29) in one pass, so substituted text is never
// scanned again.
QString substitute(const QString &pattern, const std::array<QString, kAllColours> &values)
{
    QString out;
    out.reserve(pattern.size() + kAllColours * 9);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%') || i + 1 >= pattern.size() || !pattern.at(i + 1).isDigit()) {
            out.append(c);
            continue;
        }
        int number = pattern.at(i + 1).digitValue();
        qsizetype length = 1;
        if (i + 2 < pattern.size() && pattern.at(i + 2).isDigit()) {
            const int twoDigits = number * 10 + pattern.at(i + 2).digitValue();
            if (twoDigits <= kAllColours) {
                number = twoDigits;
                length = 2;
            }
        }
        if (number < 1 || number > kAllColours) {
            out.append(c);
            continue;
        }
        out.append(values[size_t(number - 1)]);
        i += length;
    }
    return out;
}

QString roleName(CrashButtonRole role)
{
    switch (role) {
    case CrashButtonRole::Primary:
        return QStringLiteral("primary");
    case CrashButtonRole::Danger:
        return QStringLiteral("danger");
    case CrashButtonRole::Secondary:
        break;
    }
    return QStringLiteral("secondary");
}

// The colour as seen over an opaque background.
QColor over(const QColor &colour, const QColor &background)
{
    const QColor opaque = background.toRgb();
    return blendColors(opaque, QColor::fromRgbF(colour.redF(), colour.greenF(), colour.blueF()),
                       colour.alphaF());
}

} // namespace

double relativeLuminance(const QColor &colour)
{
    const auto linear = [](float channel) {
        const double c = double(channel);
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF())
        + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &foreground, const QColor &background)
{
    const double a = relativeLuminance(over(foreground, background));
    const double b = relativeLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor withContrast(const QColor &colour, const QColor &background, double minimum)
{
    // Judged as written into the sheet: eight bits per channel.
    const QColor written = QColor::fromRgba(colour.rgba());
    const QColor backing = QColor::fromRgba(background.rgba());
    if (contrastRatio(written, backing) >= minimum)
        return colour;
    // Black and white are equally far from a background of this luminance;
    // on either side one of them always reaches 4.58:1.
    const bool darken = relativeLuminance(backing) >= 0.1791;
    const QColor target = darken ? QColor(Qt::black) : QColor(Qt::white);
    const QColor start = over(written, backing);
    QColor adjusted = start;
    for (int step = 1; step <= 100 && contrastRatio(adjusted, backing) < minimum; ++step)
        adjusted = QColor::fromRgba(blendColors(start, target, step / 100.0).rgba());
    return adjusted;
}

QColor blendColors(const QColor &a, const QColor &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    const auto mix = [t](float x, float y) { return double(x) * (1.0 - t) + double(y) * t; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

QString crashStyleSheet(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    const QColor muted = validOr(palette.color(QPalette::PlaceholderText),
                                 blendColors(text, window, 0.48));
    const QColor accent = validOr(palette.color(QPalette::Highlight), QColor(0x3f, 0x6e, 0xa5));
    const QColor accentText = validOr(palette.color(QPalette::HighlightedText), QColor(Qt::white));
    const QColor danger(0xa5, 0x4d, 0x4d);

    std::array<QColor, kAllColours + 1> c; // 1-based, as in the rules
    c[1] = window;
    c[2] = text;
    c[10] = muted;
    c[17] = accent;
    c[18] = accentText;
    c[3] = blendColors(base, window, 0.10);
    c[5] = blendColors(base, accent, 0.05);
    c[7] = blendColors(base, window, 0.06);
    c[9] = blendColors(base, accent, 0.04);
    c[4] = blendColors(text, window, 0.78);
    c[8] = blendColors(text, window, 0.86);
    c[14] = blendColors(base, window, 0.14);
    c[15] = blendColors(c[14], accent, 0.08);
    c[16] = blendColors(c[8], accent, 0.18);
    c[11] = blendColors(base, accent, 0.10);
    c[12] = blendColors(text, accent, 0.35);
    c[13] = blendColors(c[4], accent, 0.32);
    c[20] = blendColors(window, danger, 0.10);
    c[23] = blendColors(c[20], danger, 0.18);
    c[22] = blendColors(window, danger, 0.34);
    c[24] = blendColors(c[22], danger, 0.20);
    c[21] = blendColors(text, danger, 0.52);
    c[25] = blendColors(base, window, 0.26);
    c[26] = blendColors(text, window, 0.58);
    c[19] = blendColors(accent, window, 0.10);
    c[6] = blendColors(c[4], accent, 0.20);

    // Palettes whose blends come out too faint (placeholder text, light
    // accents behind white text, disabled text) are darkened or lightened
    // just enough; colours that already read well stay as derived.
    c[10] = withContrast(withContrast(c[10], c[5], kTextContrast), c[3], kTextContrast);
    c[10] = withContrast(c[10], c[9], kTextContrast);
    c[12] = withContrast(c[12], c[11], kTextContrast);
    c[17] = withContrast(c[17], c[18], kTextContrast);
    if (c[17] != accent)
        c[19] = blendColors(c[17], window, 0.10);
    c[19] = withContrast(c[19], c[18], kTextContrast);
    c[21] = withContrast(withContrast(c[21], c[20], kTextContrast), c[23], kTextContrast);
    c[26] = withContrast(c[26], c[25], kTextContrast);
    // Button outlines are what shows a secondary or danger button at all on
    // the card it stands on (the root card in the window and the dialogs).
    c[16] = withContrast(c[16], c[3], kOutlineContrast);
    c[22] = withContrast(c[22], c[3], kOutlineContrast);
    c[24] = withContrast(c[24], c[3], kOutlineContrast);
    // A primary button is its fill: hovered, it still stands out from the
    // card, and its text still reads on it; else it keeps the accent.
    c[19] = withContrast(c[19], c[3], kOutlineContrast);
    if (contrastRatio(c[18], c[19]) < kTextContrast)
        c[19] = c[17];
    // The ring stands on the cards (buttons, link) and the panels (views).
    c[kFocusColour] = accent;
    for (int backing : {3, 5, 7, 9})
        c[kFocusColour] = withContrast(c[kFocusColour], c[size_t(backing)], kFocusContrast);
    c[kLinkColour] = withContrast(accent, c[5], kTextContrast);
    c[kDisabledLinkColour] = withContrast(c[26], c[5], kTextContrast);

    std::array<QString, kAllColours> names;
    for (int i = 1; i <= kAllColours; ++i)
        names[size_t(i - 1)] = argbName(c[size_t(i)]);
    return substitute(QString::fromLatin1(kStyleTemplate), names);
}

void applyCrashSurface(QWidget *widget)
{
    if (!widget)
        return;
    widget->setProperty("crashSurface", true);
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setStyleSheet(crashStyleSheet(widget->palette()));
}

void setCrashRole(QWidget *button, CrashButtonRole role)
{
    if (!button)
        return;
    button->setProperty("crashRole", roleName(role));
    // A button not polished yet takes the rules at its first polish; polishing
    // it now would be done again once its window's sheet is set.
    if (!button->testAttribute(Qt::WA_WState_Polished))
        return;
    if (QStyle *style = button->style()) {
        style->unpolish(button);
        style->polish(button);
        button->update();
    }
}

QFrame *makeCrashCard(const char *objectName, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(objectName));
    return frame;
}

QLabel *makeCrashLabel(const char *objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

} // namespace ql
