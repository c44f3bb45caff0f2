#include "nembrix_auth/ui/nembrix_auth_theme.h"

#include <cmath>

namespace {

double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

void fillCut(toolkit::ButtonTheme &button) {
    if (button.cut < 0) button.cut = toolkit::cuts::control;
}

} // namespace

bool NembrixAuthTheme::isDark(const QColor &color) {
    const double l = 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    constexpr double threshold = 0.15;
    return (l + 0.05) * (l + 0.05) <= threshold;
}

toolkit::ThemeData NembrixAuthTheme::themeFrom(const toolkit::ThemeData &theme) {
    toolkit::ThemeData out = theme;
    const QColor primary = theme.colorScheme.primary;
    if (!out.filledButton.background.isValid()) out.filledButton.background = primary;
    if (!out.filledButton.foreground.isValid())
        out.filledButton.foreground = isDark(primary) ? QColor(Qt::white) : QColor(Qt::black);
    fillCut(out.filledButton);
    fillCut(out.outlinedButton);
    fillCut(out.textButton);
    out.input.cut = toolkit::cuts::control;
    // The card's low container and the fields' fill can be all but the same colour (the
    // dark theme's are); an idle field without a line of its own gets the scheme's line for
    // quiet boundaries, so that it can be told from the card.
    if (!out.input.enabledSide.solid && theme.colorScheme.outlineVariant.isValid())
        out.input.enabledSide = toolkit::BorderSide::of(theme.colorScheme.outlineVariant, 1);
    return out;
}
