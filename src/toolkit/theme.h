#pragma once
// The theme in force: one application-wide ThemeData (installed with its style,
// palette and font by apply), optionally overridden for a subtree through
// Scope<ThemeData>. Custom widgets read colours and text styles from of().

#include "toolkit/theme_data.h"

#include <QObject>
#include <QPalette>

#include <functional>

class QWidget;

namespace toolkit {

class Theme : public QObject {
    Q_OBJECT
public:
    // The one notifier; emits changed() after every apply().
    static Theme *instance();

    static const ThemeData &current();
    // The theme for `widget`: the nearest published on it or its ancestors,
    // else the application's.
    static const ThemeData &of(const QWidget *widget);

    // Installs `theme` application-wide: fonts, the style (once), the palette
    // and the default font; then every widget repaints.
    static void apply(const ThemeData &theme);

    // The palette of a theme: window = page background, base = surface (lists,
    // text views), highlight = the selection colour, placeholder = hints,
    // disabled roles dimmed.
    static QPalette paletteFor(const ThemeData &theme);

    // Runs `restyle` now and after every change of theme while `context` lives, for widgets
    // that copy the theme's colours into palettes or child widgets.
    static void follow(QObject *context, std::function<void()> restyle);

    // Publishes for `host` and its subtree a theme made by `derive` from the one around the host,
    // and made again from it after every change of theme, before any widget reads it.
    static void provideDerived(QWidget *host, std::function<ThemeData(const ThemeData &around)> derive);

signals:
    void changed();

private:
    Theme() = default;
};

// Sets the application's layout direction from a language code: right to left
// for Arabic (and the other right-to-left scripts), left to right otherwise.
Qt::LayoutDirection layoutDirectionFor(const QString &languageCode);
void applyLanguageDirection(const QString &languageCode);

} // namespace toolkit
