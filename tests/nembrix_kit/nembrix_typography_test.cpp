#include "nembrix_kit/nembrix_typography.h"

#include <QColor>

#include <gtest/gtest.h>

namespace {
// A text theme of the shape the toolkit uses: fifteen named styles.
struct Style {
    QString family = "Base";
    double size = 1;
    double height = 0;
    int weight = 100;
    double letterSpacing = 0.25;
    QColor color = Qt::magenta;
    bool italic = true;
};
struct Theme {
    Style displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall, titleLarge,
        titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;
};
} // namespace

TEST(NembrixTypography, ReplacesTheFifteenStylesKeepingColourAndTheRest) {
    const Theme t = nembrixTextTheme(Theme{});
    struct Row {
        const Style &s;
        const char *family;
        double size, height;
        int weight;
        double spacing;
    };
    const Row rows[] = {
        {t.displayLarge, "Outfit", 40, 1.1, 800, 0.25},  {t.displayMedium, "Outfit", 40, 1.1, 800, 0.25},
        {t.displaySmall, "Outfit", 40, 1.1, 800, 0.25},  {t.headlineLarge, "Outfit", 32, 1.2, 700, 0.25},
        {t.headlineMedium, "Outfit", 24, 1.25, 700, 0.25}, {t.headlineSmall, "Inter", 20, 1.3, 600, 0.25},
        {t.titleLarge, "Inter", 20, 1.3, 600, 0.25},     {t.titleMedium, "Inter", 16, 1.6, 600, 0.25},
        {t.titleSmall, "Inter", 14, 1.5, 600, 0.25},     {t.bodyLarge, "Inter", 16, 1.6, 400, 0.25},
        {t.bodyMedium, "Inter", 14, 1.5, 400, 0.25},     {t.bodySmall, "Inter", 12, 1.4, 400, 0.25},
        {t.labelLarge, "Inter", 14, 1.5, 500, 0.25},     {t.labelMedium, "Inter", 12, 1.4, 500, 0.6},
        {t.labelSmall, "Inter", 12, 1.4, 500, 0.6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        EXPECT_EQ(r.s.family, r.family);
        EXPECT_EQ(r.s.size, r.size);
        EXPECT_EQ(r.s.height, r.height);
        EXPECT_EQ(r.s.weight, r.weight);
        EXPECT_EQ(r.s.letterSpacing, r.spacing);
        EXPECT_EQ(r.s.color, QColor(Qt::magenta));
        EXPECT_TRUE(r.s.italic);
    }
    EXPECT_EQ(nembrixTypeStyle("headlineSmall").font().pixelSize(), 20);
    EXPECT_EQ(nembrixTypeStyle("headlineSmall").font().weight(), QFont::DemiBold);
}
