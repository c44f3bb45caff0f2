#include "nembrix_ai/app/app_theme.h"

#include "toolkit/fonts.h"

#if __has_include("nembrix_kit/nembrix_typography.h")
#include "nembrix_kit/nembrix_typography.h"
#define LOOM_HAVE_KIT_TYPOGRAPHY 1
#endif

using namespace toolkit;

namespace {

QColor hex(QRgb rgb) {
    return QColor::fromRgb(rgb);
}

// Material's tonal-spot scheme of the seed #3087CE, computed once with
// @material/material-color-utilities 0.3.0 (SchemeTonalSpot, contrast 0,
// MaterialDynamicColors). The product's own roles replace some of these below.
ColorScheme seedScheme(Brightness b) {
    ColorScheme s;
    s.brightness = b;
    if (b == Brightness::light) {
        s.primary = hex(0x33618D), s.onPrimary = hex(0xFFFFFF);
        s.primaryContainer = hex(0xD0E4FF), s.onPrimaryContainer = hex(0x144974);
        s.secondary = hex(0x526070), s.onSecondary = hex(0xFFFFFF);
        s.secondaryContainer = hex(0xD6E4F7), s.onSecondaryContainer = hex(0x3B4857);
        s.tertiary = hex(0x695779), s.onTertiary = hex(0xFFFFFF);
        s.tertiaryContainer = hex(0xF0DBFF), s.onTertiaryContainer = hex(0x514060);
        s.error = hex(0xBA1A1A), s.onError = hex(0xFFFFFF);
        s.errorContainer = hex(0xFFDAD6), s.onErrorContainer = hex(0x93000A);
        s.surface = hex(0xF8F9FF), s.onSurface = hex(0x191C20), s.onSurfaceVariant = hex(0x42474E);
        s.surfaceDim = hex(0xD8DAE0), s.surfaceBright = hex(0xF8F9FF);
        s.surfaceContainerLowest = hex(0xFFFFFF), s.surfaceContainerLow = hex(0xF2F3F9);
        s.surfaceContainer = hex(0xECEEF4), s.surfaceContainerHigh = hex(0xE6E8EE);
        s.surfaceContainerHighest = hex(0xE0E2E8);
        s.outline = hex(0x73777F), s.outlineVariant = hex(0xC2C7CF);
        s.shadow = hex(0x000000), s.scrim = hex(0x000000);
        s.inverseSurface = hex(0x2D3135), s.onInverseSurface = hex(0xEFF1F6);
        s.inversePrimary = hex(0x9ECAFC), s.surfaceTint = hex(0x33618D);
    } else {
        s.primary = hex(0x9ECAFC), s.onPrimary = hex(0x003256);
        s.primaryContainer = hex(0x144974), s.onPrimaryContainer = hex(0xD0E4FF);
        s.secondary = hex(0xBAC8DB), s.onSecondary = hex(0x243240);
        s.secondaryContainer = hex(0x3B4857), s.onSecondaryContainer = hex(0xD6E4F7);
        s.tertiary = hex(0xD5BEE5), s.onTertiary = hex(0x3A2A48);
        s.tertiaryContainer = hex(0x514060), s.onTertiaryContainer = hex(0xF0DBFF);
        s.error = hex(0xFFB4AB), s.onError = hex(0x690005);
        s.errorContainer = hex(0x93000A), s.onErrorContainer = hex(0xFFDAD6);
        s.surface = hex(0x101418), s.onSurface = hex(0xE0E2E8), s.onSurfaceVariant = hex(0xC2C7CF);
        s.surfaceDim = hex(0x101418), s.surfaceBright = hex(0x36393E);
        s.surfaceContainerLowest = hex(0x0B0E12), s.surfaceContainerLow = hex(0x191C20);
        s.surfaceContainer = hex(0x1D2024), s.surfaceContainerHigh = hex(0x272A2F);
        s.surfaceContainerHighest = hex(0x32353A);
        s.outline = hex(0x8C9199), s.outlineVariant = hex(0x42474E);
        s.shadow = hex(0x000000), s.scrim = hex(0x000000);
        s.inverseSurface = hex(0xE0E2E8), s.onInverseSurface = hex(0x2D3135);
        s.inversePrimary = hex(0x33618D), s.surfaceTint = hex(0x9ECAFC);
    }
    return s;
}

#ifndef LOOM_HAVE_KIT_TYPOGRAPHY
// Stand-in for the kit's type scale until it is part of this tree: the same
// families, sizes, line heights and weights.
TextTheme nembrixTextTheme(TextTheme t) {
    auto set = [](TextStyle &s, const QString &family, double size, double height, int weight) {
        s.family = family, s.size = size, s.height = height, s.weight = weight;
    };
    const QString o = fontFamilies::outfit, i = fontFamilies::inter;
    set(t.displayLarge, o, 40, 1.1, 800);
    set(t.displayMedium, o, 40, 1.1, 800);
    set(t.displaySmall, o, 40, 1.1, 800);
    set(t.headlineLarge, o, 32, 1.2, 700);
    set(t.headlineMedium, o, 24, 1.25, 700);
    set(t.headlineSmall, i, 20, 1.3, 600);
    set(t.titleLarge, i, 20, 1.3, 600);
    set(t.titleMedium, i, 16, 1.6, 600);
    set(t.titleSmall, i, 14, 1.5, 600);
    set(t.bodyLarge, i, 16, 1.6, 400);
    set(t.bodyMedium, i, 14, 1.5, 400);
    set(t.bodySmall, i, 12, 1.4, 400);
    set(t.labelLarge, i, 14, 1.5, 500);
    set(t.labelMedium, i, 12, 1.4, 500);
    set(t.labelSmall, i, 12, 1.4, 500);
    t.labelMedium.letterSpacing = t.labelSmall.letterSpacing = 0.6;
    return t;
}
#endif

} // namespace

ColorScheme AppTheme::colorScheme(Brightness b) {
    const bool light = b == Brightness::light;
    ColorScheme s = seedScheme(b);
    s.primary = hex(light ? 0x2470B4 : 0x49A6EA);
    s.onPrimary = hex(light ? 0xFFFFFF : 0x0B0C0E);
    s.primaryContainer = hex(light ? 0xEFF6FC : 0x1A4064);
    s.onPrimaryContainer = hex(light ? 0x1A4064 : 0xDBEAFE);
    s.surface = hex(light ? 0xFFFFFF : 0x141519);
    s.onSurface = hex(light ? 0x141519 : 0xF6F7F9);
    s.onSurfaceVariant = hex(light ? 0x515A6E : 0xB1B8C5);
    s.surfaceContainerHighest = s.surfaceContainerHigh = s.surfaceContainer = hex(light ? 0xECEEF2 : 0x1B1D22);
    return s;
}

ThemeData AppTheme::light() {
    return build(Brightness::light);
}

ThemeData AppTheme::dark() {
    return build(Brightness::dark);
}

ThemeData AppTheme::build(Brightness b) {
    const bool light = b == Brightness::light;
    const ColorScheme s = colorScheme(b);
    const TextTheme text = nembrixTextTheme(TextTheme::material2021(fontFamilies::inter, s.onSurface));
    ThemeData t = ThemeData::fromScheme(s, text, fontFamilies::inter);
    t.pageBackground = hex(light ? 0xF6F7F9 : 0x0B0C0E);

    t.appBar.background = t.pageBackground;
    t.appBar.foreground = s.onSurface;
    t.appBar.elevation = 0;
    t.appBar.scrolledUnderElevation = false;
    t.appBar.title = text.titleLarge.withFamily(fontFamilies::outfit).withWeight(700).withColor(s.onSurface);

    t.card.color = s.surface;
    t.card.elevation = 2;
    t.card.margin = {};
    t.card.shadow = light ? hex(0xB1B8C5) : QColor(Qt::black);
    t.card.shape.cut = cuts::card;
    t.card.shape.side = light ? BorderSide::none() : BorderSide{QColor(0x93, 0xC8, 0xEE, 0x4D), 0.5, true, -1};

    const TextStyle label = text.labelLarge.withWeight(600);
    t.filledButton = {s.primary, s.onPrimary, BorderSide::none(), cuts::control, label};
    QColor half = s.primary;
    half.setAlpha(128);
    t.outlinedButton = {QColor(), s.primary, BorderSide::of(half, 1), cuts::control, label};
    t.textButton = {QColor(), s.primary, BorderSide::none(), cuts::control, label};
    t.iconButton.cut = cuts::control;
    t.floatingActionButton = {s.primary, s.onPrimary, cuts::card};

    t.input.filled = true;
    t.input.fill = s.surfaceContainer;
    t.input.hint = s.onSurfaceVariant;
    t.input.dense = false;
    t.input.floatingLabelAtStart = true;
    t.input.cut = cuts::control;
    t.input.enabledSide = BorderSide::none();
    t.input.focusedSide = BorderSide::of(s.primary, 2);
    t.input.errorSide = BorderSide::of(s.error, 1.5);
    t.input.focusedErrorSide = BorderSide::of(s.error, 2);

    t.chip.background = s.surfaceContainer;
    t.chip.foreground = s.onSurfaceVariant;
    t.chip.side = BorderSide::none();
    t.chip.cut = cuts::control;

    t.dialog = {s.surface, false, cuts::dialog};
    t.bottomSheet = {s.surface, false, cuts::dialog};
    t.popupMenu = {s.surface, false, cuts::card};
    t.listTile.cut = cuts::control;
    t.snackBar.floating = true;
    t.snackBar.cut = cuts::card;
    t.divider.color = Qt::transparent;
    return t;
}
