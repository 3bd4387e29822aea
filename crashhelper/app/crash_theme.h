#pragma once

#include <QString>

class QColor;
class QFrame;
class QLabel;
class QPalette;
class QWidget;

namespace ql {

// The three looks of a push button, stored as the `crashRole` property.
enum class CrashButtonRole { Primary = 0, Secondary = 1, Danger = 2 };

// Shared look of the helper window and the export dialog: one style sheet
// derived from the widget's own palette (so light and dark systems both work)
// plus two fixed colours. None of these fail; null widgets are ignored.

// Channel-wise mix of two colours in floating point; `t` is clamped to 0..1.
QColor blendColors(const QColor &a, const QColor &b, double t);

// WCAG 2 relative luminance (0 black .. 1 white) and contrast ratio (1..21);
// a translucent foreground counts as painted over the background.
double relativeLuminance(const QColor &colour);
double contrastRatio(const QColor &foreground, const QColor &background);

// `colour` (made opaque over `background`), moved towards black or white just
// far enough to reach `minimum` against `background`; unchanged when it does.
QColor withContrast(const QColor &colour, const QColor &background, double minimum);

// The full style sheet for `palette`, colours written as #aarrggbb.
QString crashStyleSheet(const QPalette &palette);

// Marks `widget` as a crash surface and sets the style sheet computed from
// its current palette; a later palette change does not recompute it.
void applyCrashSurface(QWidget *widget);

// Sets the `crashRole` property ("secondary" for an unknown role) and
// re-polishes a widget already polished so the matching rules apply at once
// (one not polished yet takes them at its first polish).
void setCrashRole(QWidget *button, CrashButtonRole role);

// Building blocks of the themed surfaces: the style sheet finds them by
// object name ("crashRootCard", "crashTitle", ...).
QFrame *makeCrashCard(const char *objectName, QWidget *parent);
QLabel *makeCrashLabel(const char *objectName, const QString &text, QWidget *parent);

} // namespace ql
