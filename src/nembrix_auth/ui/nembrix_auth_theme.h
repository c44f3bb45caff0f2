#pragma once
// The account pages' theme: the application's theme with cut-corner buttons and
// fields, filling in only what the application left unset.

#include "toolkit/theme_data.h"

class QWidget;

class NembrixAuthTheme {
public:
    // Filled buttons: background primary and a black or white label by the
    // primary's estimated brightness, where the application set none; every
    // button and the text fields get the cut-8 shape. A button cut below zero
    // counts as unset; a field's outline sides stay the application's, except
    // that an idle field without one gets a thin outline-variant line.
    static toolkit::ThemeData themeFrom(const toolkit::ThemeData &theme);

    // Whether a colour reads as dark: the relative luminance test Material uses
    // to pick a label colour.
    static bool isDark(const QColor &color);

    // The minimum size of filled and outlined buttons on the account pages.
    static constexpr int minButtonWidth = 64;
    static constexpr int minButtonHeight = 48;
};
