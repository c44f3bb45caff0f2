#include "nembrix_kit/nembrix_typography.h"

#include <cstring>

namespace {
const QString outfit = QStringLiteral("Outfit");
const QString inter = QStringLiteral("Inter");
} // namespace

const std::array<NembrixTypeStyle, 15> &nembrixTypeScale() {
    static const std::array<NembrixTypeStyle, 15> scale = {{
        {"displayLarge", outfit, 40, 1.1, 800, std::nullopt},
        {"displayMedium", outfit, 40, 1.1, 800, std::nullopt},
        {"displaySmall", outfit, 40, 1.1, 800, std::nullopt},
        {"headlineLarge", outfit, 32, 1.2, 700, std::nullopt},
        {"headlineMedium", outfit, 24, 1.25, 700, std::nullopt},
        {"headlineSmall", inter, 20, 1.3, 600, std::nullopt},
        {"titleLarge", inter, 20, 1.3, 600, std::nullopt},
        {"titleMedium", inter, 16, 1.6, 600, std::nullopt},
        {"titleSmall", inter, 14, 1.5, 600, std::nullopt},
        {"bodyLarge", inter, 16, 1.6, 400, std::nullopt},
        {"bodyMedium", inter, 14, 1.5, 400, std::nullopt},
        {"bodySmall", inter, 12, 1.4, 400, std::nullopt},
        {"labelLarge", inter, 14, 1.5, 500, std::nullopt},
        {"labelMedium", inter, 12, 1.4, 500, 0.6},
        {"labelSmall", inter, 12, 1.4, 500, 0.6},
    }};
    return scale;
}

const NembrixTypeStyle &nembrixTypeStyle(const char *name) {
    for (const NembrixTypeStyle &s : nembrixTypeScale())
        if (std::strcmp(s.name, name) == 0) return s;
    return nembrixTypeScale()[10]; // bodyMedium
}

QFont NembrixTypeStyle::font() const {
    QFont f(family);
    f.setPixelSize(int(size));
    f.setWeight(QFont::Weight(weight));
    if (letterSpacing) f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    return f;
}
