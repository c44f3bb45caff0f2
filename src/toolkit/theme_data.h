#pragma once
// Theme data: the colour scheme's named roles, the text theme and the component
// themes. Plain values; ThemeStyle paints Qt's widgets from them and custom
// widgets read them through Theme::of.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QString>

#include <optional>

namespace toolkit {

enum class Brightness { light, dark };

// The Material colour roles. Every role is an opaque or translucent sRGB colour.
struct ColorScheme {
    Brightness brightness = Brightness::light;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer;
    QColor surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant, shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary, surfaceTint;

    bool isDark() const { return brightness == Brightness::dark; }
};

// One text style. Sizes and letter spacing are logical pixels; `height` is the
// line height as a multiple of the size (0 = the font's own).
struct TextStyle {
    QString family;
    double size = 14;
    double height = 0;
    int weight = 400; // 100..900
    double letterSpacing = 0;
    QColor color; // invalid: the surrounding colour

    QFont font() const;
    // Line height in logical pixels (the font's own when `height` is 0).
    double lineHeight() const;

    TextStyle withColor(const QColor &c) const {
        TextStyle s = *this;
        s.color = c;
        return s;
    }
    TextStyle withWeight(int w) const {
        TextStyle s = *this;
        s.weight = w;
        return s;
    }
    TextStyle withFamily(const QString &f) const {
        TextStyle s = *this;
        s.family = f;
        return s;
    }
    bool operator==(const TextStyle &) const = default;
};

// The fifteen styles of the type scale.
struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;

    // Calls fn(style) for each of the fifteen styles, in the order above.
    template <typename Fn>
    void forEach(Fn &&fn) {
        for (TextStyle *s : {&displayLarge, &displayMedium, &displaySmall, &headlineLarge, &headlineMedium,
                             &headlineSmall, &titleLarge, &titleMedium, &titleSmall, &bodyLarge, &bodyMedium,
                             &bodySmall, &labelLarge, &labelMedium, &labelSmall})
            fn(*s);
    }

    // The Material 2021 type scale in `family`, coloured: display, headline,
    // title and body styles in `onSurface`, labels too.
    static TextTheme material2021(const QString &family, const QColor &onSurface);
    bool operator==(const TextTheme &) const = default;
};

// An outline: colour, width, whether it is drawn at all, and where the stroke
// sits (-1 inside, 0 centred, +1 outside).
struct BorderSide {
    QColor color;
    double width = 0;
    bool solid = false;
    double strokeAlign = -1;

    static BorderSide none() { return {}; }
    static BorderSide of(const QColor &c, double w) { return {c, w, true, -1}; }
    bool operator==(const BorderSide &) const = default;
};

// A cut-corner shape: top-left and bottom-right corners cut at 45 degrees.
struct CutShape {
    double cut = 0;
    BorderSide side;
    bool operator==(const CutShape &) const = default;
};

// Cut sizes used across the product.
namespace cuts {
inline constexpr double control = 8;
inline constexpr double card = 14;
inline constexpr double dialog = 22;
} // namespace cuts

struct AppBarTheme {
    QColor background, foreground;
    double elevation = 0;
    bool scrolledUnderElevation = false;
    TextStyle title;
};

struct CardTheme {
    QColor color;
    double elevation = 1;
    QColor shadow;
    QMarginsF margin;
    CutShape shape;
};

struct ButtonTheme {
    QColor background; // invalid: transparent
    QColor foreground;
    BorderSide side;
    double cut = cuts::control;
    TextStyle label;
};

struct IconButtonTheme {
    double cut = cuts::control;
};

struct FloatingActionButtonTheme {
    QColor background, foreground;
    double cut = cuts::card;
};

struct InputTheme {
    bool filled = true;
    QColor fill;
    QColor hint;
    bool dense = false;
    bool floatingLabelAtStart = true;
    double cut = cuts::control;
    BorderSide enabledSide;      // idle
    BorderSide focusedSide;      // focused
    BorderSide errorSide;        // error, not focused
    BorderSide focusedErrorSide; // error and focused
};

struct ChipTheme {
    QColor background;
    QColor foreground;
    BorderSide side;
    double cut = cuts::control;
};

struct SurfaceTheme { // dialogs, bottom sheets, pop-up menus
    QColor background;
    bool tint = false;
    double cut = cuts::dialog;
};

struct ListTileTheme {
    double cut = cuts::control;
};

struct SnackBarTheme {
    bool floating = true;
    double cut = cuts::card;
    QColor background, foreground, action;
};

struct DividerTheme {
    QColor color;
};

struct SwitchTheme {
    QColor trackOn, trackOff, thumbOn, thumbOff, outline;
};

// Everything a screen needs to look like the product.
struct ThemeData {
    Brightness brightness = Brightness::light;
    ColorScheme colorScheme;
    TextTheme textTheme;
    QString bodyFamily;
    QColor pageBackground;

    AppBarTheme appBar;
    CardTheme card;
    ButtonTheme filledButton, outlinedButton, textButton;
    IconButtonTheme iconButton;
    FloatingActionButtonTheme floatingActionButton;
    InputTheme input;
    ChipTheme chip;
    SurfaceTheme dialog, bottomSheet, popupMenu;
    ListTileTheme listTile;
    SnackBarTheme snackBar;
    DividerTheme divider;
    SwitchTheme switchTheme;

    bool isDark() const { return brightness == Brightness::dark; }

    // Component defaults derived from a scheme and a text theme: Material's
    // choices with the product's cut corners. Callers override what they need.
    static ThemeData fromScheme(const ColorScheme &scheme, const TextTheme &text, const QString &bodyFamily);
};

} // namespace toolkit
