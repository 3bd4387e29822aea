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

namespace ql {
namespace {

constexpr int kColourCount = 26;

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
    "padding: 10px 12px; selection-background-color: %17; selection-color: %18; }";

QString argbName(const QColor &colour)
{
    return colour.name(QColor::HexArgb).toLower();
}

QColor validOr(const QColor &colour, const QColor &fallback)
{
    return colour.isValid() ? colour : fallback;
}

// Replaces every %n (n = 1..26) in one pass, so substituted text is never
// scanned again.
QString substitute(const QString &pattern, const std::array<QString, kColourCount> &values)
{
    QString out;
    out.reserve(pattern.size() + kColourCount * 9);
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
            if (twoDigits <= kColourCount) {
                number = twoDigits;
                length = 2;
            }
        }
        if (number < 1 || number > kColourCount) {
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

} // namespace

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

    std::array<QColor, kColourCount + 1> c; // 1-based, as in the rules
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

    std::array<QString, kColourCount> names;
    for (int i = 1; i <= kColourCount; ++i)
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
