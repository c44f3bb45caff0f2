#include "toolkit/theme_data.h"

#include <QFontMetricsF>

#include <algorithm>

namespace toolkit {

namespace {
QFont::Weight qtWeight(int w) {
    return static_cast<QFont::Weight>(std::clamp(w, 100, 900));
}

TextStyle style(const QString &family, double size, double lineHeight, int weight, double spacing,
                const QColor &color) {
    TextStyle s;
    s.family = family;
    s.size = size;
    s.height = lineHeight / size;
    s.weight = weight;
    s.letterSpacing = spacing;
    s.color = color;
    return s;
}
} // namespace

QFont TextStyle::font() const {
    QFont f(family);
    if (!family.isEmpty()) f.setFamilies({family});
    f.setPixelSize(std::max(1, int(size + 0.5)));
    f.setWeight(qtWeight(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double TextStyle::lineHeight() const {
    if (height > 0) return size * height;
    return QFontMetricsF(font()).height();
}

TextTheme TextTheme::material2021(const QString &family, const QColor &onSurface) {
    TextTheme t;
    const QColor c = onSurface;
    t.displayLarge = style(family, 57, 64, 400, -0.25, c);
    t.displayMedium = style(family, 45, 52, 400, 0, c);
    t.displaySmall = style(family, 36, 44, 400, 0, c);
    t.headlineLarge = style(family, 32, 40, 400, 0, c);
    t.headlineMedium = style(family, 28, 36, 400, 0, c);
    t.headlineSmall = style(family, 24, 32, 400, 0, c);
    t.titleLarge = style(family, 22, 28, 400, 0, c);
    t.titleMedium = style(family, 16, 24, 500, 0.15, c);
    t.titleSmall = style(family, 14, 20, 500, 0.1, c);
    t.bodyLarge = style(family, 16, 24, 400, 0.5, c);
    t.bodyMedium = style(family, 14, 20, 400, 0.25, c);
    t.bodySmall = style(family, 12, 16, 400, 0.4, c);
    t.labelLarge = style(family, 14, 20, 500, 0.1, c);
    t.labelMedium = style(family, 12, 16, 500, 0.5, c);
    t.labelSmall = style(family, 11, 16, 500, 0.5, c);
    return t;
}

ThemeData ThemeData::fromScheme(const ColorScheme &s, const TextTheme &text, const QString &bodyFamily) {
    ThemeData d;
    d.brightness = s.brightness;
    d.colorScheme = s;
    d.textTheme = text;
    d.bodyFamily = bodyFamily;
    d.pageBackground = s.surface;

    d.appBar = {s.surface, s.onSurface, 0, true, text.titleLarge.withColor(s.onSurface)};

    d.card.color = s.surfaceContainerLow;
    d.card.elevation = 1;
    d.card.shadow = s.shadow;
    d.card.shape = {cuts::card, BorderSide::none()};

    const TextStyle label = text.labelLarge;
    d.filledButton = {s.primary, s.onPrimary, BorderSide::none(), cuts::control, label};
    d.outlinedButton = {QColor(), s.primary, BorderSide::of(s.outline, 1), cuts::control, label};
    d.textButton = {QColor(), s.primary, BorderSide::none(), cuts::control, label};
    d.floatingActionButton = {s.primaryContainer, s.onPrimaryContainer, cuts::card};

    d.input.filled = true;
    d.input.fill = s.surfaceContainerHighest;
    d.input.hint = s.onSurfaceVariant;
    d.input.cut = cuts::control;
    d.input.enabledSide = BorderSide::none();
    d.input.focusedSide = BorderSide::of(s.primary, 2);
    d.input.errorSide = BorderSide::of(s.error, 1.5);
    d.input.focusedErrorSide = BorderSide::of(s.error, 2);

    d.chip = {s.surfaceContainerLow, s.onSurfaceVariant, BorderSide::of(s.outlineVariant, 1), cuts::control};
    d.dialog = {s.surfaceContainerHigh, false, cuts::dialog};
    d.bottomSheet = {s.surfaceContainerLow, false, cuts::dialog};
    d.popupMenu = {s.surfaceContainer, false, cuts::card};
    d.snackBar = {true, cuts::card, s.inverseSurface, s.onInverseSurface, s.inversePrimary};
    d.divider = {s.outlineVariant};
    d.switchTheme = {s.primary, s.surfaceContainerHighest, s.onPrimary, s.outline, s.outline};
    return d;
}

} // namespace toolkit
