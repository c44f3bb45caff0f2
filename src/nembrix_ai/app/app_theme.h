#pragma once
// The application's light and dark themes.

#include "toolkit/theme_data.h"

class AppTheme {
public:
    // Built on every call; nothing is cached.
    static toolkit::ThemeData light();
    static toolkit::ThemeData dark();

    // The colour scheme alone (the seed's tonal scheme with the product's roles).
    static toolkit::ColorScheme colorScheme(toolkit::Brightness brightness);

private:
    static toolkit::ThemeData build(toolkit::Brightness brightness);
};
