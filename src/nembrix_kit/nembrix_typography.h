#pragma once

#include <QFont>
#include <QString>

#include <array>
#include <optional>

// One style of the kit's type scale; the letter spacing is kept from the base style when absent.
struct NembrixTypeStyle {
    const char *name;
    QString family;
    double size;
    double height; // line height as a multiple of the size
    int weight;
    std::optional<double> letterSpacing;

    QFont font() const;
};

// The fifteen styles, in the order display, headline, title, body, label (large, medium, small).
const std::array<NembrixTypeStyle, 15> &nembrixTypeScale();
const NembrixTypeStyle &nembrixTypeStyle(const char *name);

// A copy of `base` with the fifteen styles' family, size, line height and weight replaced
// (and the letter spacing of the two small labels); colours and everything else stay.
// Works on any text theme with the fifteen named styles.
template <typename TextTheme>
TextTheme nembrixTextTheme(TextTheme base) {
    const auto &s = nembrixTypeScale();
    auto apply = [](auto &style, const NembrixTypeStyle &e) {
        style.family = e.family;
        style.size = e.size;
        style.height = e.height;
        style.weight = e.weight;
        if (e.letterSpacing) style.letterSpacing = *e.letterSpacing;
    };
    apply(base.displayLarge, s[0]);
    apply(base.displayMedium, s[1]);
    apply(base.displaySmall, s[2]);
    apply(base.headlineLarge, s[3]);
    apply(base.headlineMedium, s[4]);
    apply(base.headlineSmall, s[5]);
    apply(base.titleLarge, s[6]);
    apply(base.titleMedium, s[7]);
    apply(base.titleSmall, s[8]);
    apply(base.bodyLarge, s[9]);
    apply(base.bodyMedium, s[10]);
    apply(base.bodySmall, s[11]);
    apply(base.labelLarge, s[12]);
    apply(base.labelMedium, s[13]);
    apply(base.labelSmall, s[14]);
    return base;
}
