#include "nembrix_ai/app/app_theme.h"

#include <gtest/gtest.h>

using namespace toolkit;

TEST(AppTheme, ReplacesTheProductRolesOfTheSeedScheme) {
    struct Row {
        const char *role;
        QColor ColorScheme::*member;
        QRgb light, dark;
    };
    const Row rows[] = {
        {"primary", &ColorScheme::primary, 0x2470B4, 0x49A6EA},
        {"onPrimary", &ColorScheme::onPrimary, 0xFFFFFF, 0x0B0C0E},
        {"primaryContainer", &ColorScheme::primaryContainer, 0xEFF6FC, 0x1A4064},
        {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, 0x1A4064, 0xDBEAFE},
        {"surface", &ColorScheme::surface, 0xFFFFFF, 0x141519},
        {"onSurface", &ColorScheme::onSurface, 0x141519, 0xF6F7F9},
        {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 0x515A6E, 0xB1B8C5},
        {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xECEEF2, 0x1B1D22},
        {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 0xECEEF2, 0x1B1D22},
        {"surfaceContainer", &ColorScheme::surfaceContainer, 0xECEEF2, 0x1B1D22},
        // From the seed's tonal scheme.
        {"error", &ColorScheme::error, 0xBA1A1A, 0xFFB4AB},
        {"secondaryContainer", &ColorScheme::secondaryContainer, 0xD6E4F7, 0x3B4857},
        {"outline", &ColorScheme::outline, 0x73777F, 0x8C9199},
    };
    const ThemeData light = AppTheme::light(), dark = AppTheme::dark();
    EXPECT_FALSE(light.isDark());
    EXPECT_TRUE(dark.isDark());
    for (const Row &r : rows) {
        EXPECT_EQ((light.colorScheme.*r.member).rgb(), 0xFF000000 | r.light) << r.role;
        EXPECT_EQ((dark.colorScheme.*r.member).rgb(), 0xFF000000 | r.dark) << r.role;
    }
    EXPECT_EQ(light.pageBackground, QColor(0xF6F7F9));
    EXPECT_EQ(dark.pageBackground, QColor(0x0B0C0E));
}

TEST(AppTheme, ComponentsFollowTheTable) {
    for (const ThemeData &t : {AppTheme::light(), AppTheme::dark()}) {
        const ColorScheme &s = t.colorScheme;
        SCOPED_TRACE(t.isDark() ? "dark" : "light");
        EXPECT_EQ(t.appBar.background, t.pageBackground);
        EXPECT_EQ(t.appBar.title.family, "Outfit");
        EXPECT_EQ(t.appBar.title.weight, 700);
        EXPECT_EQ(t.card.color, s.surface);
        EXPECT_EQ(t.card.elevation, 2);
        EXPECT_EQ(t.card.shape.cut, 14);
        EXPECT_EQ(t.card.shadow, t.isDark() ? QColor(Qt::black) : QColor(0xB1B8C5));
        if (t.isDark()) {
            EXPECT_TRUE(t.card.shape.side.solid);
            EXPECT_EQ(t.card.shape.side.width, 0.5);
            EXPECT_EQ(t.card.shape.side.color, QColor(0x93, 0xC8, 0xEE, 0x4D));
            EXPECT_EQ(t.card.shape.side.strokeAlign, -1);
        } else {
            EXPECT_FALSE(t.card.shape.side.solid);
        }
        EXPECT_EQ(t.filledButton.background, s.primary);
        EXPECT_EQ(t.filledButton.foreground, s.onPrimary);
        EXPECT_EQ(t.filledButton.label.weight, 600);
        EXPECT_EQ(t.filledButton.label.size, t.textTheme.labelLarge.size);
        EXPECT_EQ(t.outlinedButton.side.color.alpha(), 128);
        EXPECT_EQ(t.outlinedButton.side.color.rgb(), s.primary.rgb());
        EXPECT_EQ(t.textButton.foreground, s.primary);
        for (double cut : {t.filledButton.cut, t.outlinedButton.cut, t.textButton.cut, t.iconButton.cut, t.input.cut,
                           t.chip.cut, t.listTile.cut})
            EXPECT_EQ(cut, 8);
        EXPECT_EQ(t.floatingActionButton.cut, 14);
        EXPECT_EQ(t.popupMenu.cut, 14);
        EXPECT_EQ(t.snackBar.cut, 14);
        EXPECT_TRUE(t.snackBar.floating);
        EXPECT_EQ(t.dialog.cut, 22);
        EXPECT_EQ(t.bottomSheet.cut, 22);
        EXPECT_EQ(t.dialog.background, s.surface);
        EXPECT_EQ(t.input.fill, s.surfaceContainer);
        EXPECT_FALSE(t.input.enabledSide.solid);
        EXPECT_EQ(t.input.focusedSide, BorderSide::of(s.primary, 2));
        EXPECT_EQ(t.input.errorSide, BorderSide::of(s.error, 1.5));
        EXPECT_EQ(t.input.focusedErrorSide, BorderSide::of(s.error, 2));
        EXPECT_FALSE(t.chip.side.solid);
        EXPECT_EQ(t.chip.background, s.surfaceContainer);
        EXPECT_EQ(t.divider.color.alpha(), 0);
    }
}

TEST(AppTheme, TextUsesTheKitTypeScaleOverInter) {
    const ThemeData t = AppTheme::light();
    EXPECT_EQ(t.bodyFamily, "Inter");
    EXPECT_EQ(t.textTheme.displayLarge.family, "Outfit");
    EXPECT_EQ(t.textTheme.displayLarge.size, 40);
    EXPECT_EQ(t.textTheme.headlineSmall.family, "Inter");
    EXPECT_EQ(t.textTheme.bodyMedium.size, 14);
    EXPECT_EQ(t.textTheme.labelMedium.letterSpacing, 0.6);
    EXPECT_EQ(t.textTheme.bodyLarge.color, t.colorScheme.onSurface);
    EXPECT_EQ(AppTheme::dark().textTheme.bodyLarge.color, QColor(0xF6F7F9));
}
